// The worker commands other than index and touch, one runner each: the
// parsed command line in, success or the failure that run_main prints as the
// error event. Each runner prints its own lines through emit_line.
#pragma once

#include "core/base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_serve(const Args& args);
Status run_status(const Args& args);
Status run_estimate(const Args& args);
Status run_ocr(const Args& args);
Status run_search(const Args& args);
Status run_looks(const Args& args);
Status run_faces(const Args& args);
Status run_speech(const Args& args);
Status run_model(const Args& args);
Status run_speed(const Args& args);
Status run_speed_gpu(const Args& args);

}  // namespace quenzo
