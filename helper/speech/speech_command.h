// The speech command: the speech pass over the recordings of the database
// (pass.h), its events printed through emit_line.
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_speech(const Args& args);

}  // namespace quenzo
