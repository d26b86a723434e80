// The model command: the embedding model's download into the models folder
// (model_download.h), its events printed through emit_line.
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_model(const Args& args);

}  // namespace quenzo
