// The serve command: the request server over standard input and output
// until its input ends or it has been quiet too long (serve_loop.h).
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_serve(const Args& args);

}  // namespace quenzo
