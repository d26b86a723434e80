// The speed commands: speed measures this machine on the model it has
// (--quick for the short form); speed-gpu is the child that tries the GPU
// back-end where a crash can't take the worker down (speed_test.h).
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_speed(const Args& args);
Status run_speed_gpu(const Args& args);

}  // namespace quenzo
