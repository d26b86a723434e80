// The speed and speed-gpu commands: the speed test, and its GPU child.
#include "helper/speed/speed_command.h"
#include "helper/speed/speed_test.h"

namespace quenzo {

Status run_speed(const Args& args) { return speed_test(args.flag("quick")); }

Status run_speed_gpu(const Args& args) { return run_speed_child(args.flag("quick")); }

}  // namespace quenzo
