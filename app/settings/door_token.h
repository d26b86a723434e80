// new_door_token: 32 bytes from getrandom(2), written as 64 lower-case hex
// digits, first byte first. The only failure is a system that gives no
// random bytes at all.
#pragma once

#include <string>

#include "base/error.h"

namespace quenzo {

inline constexpr std::size_t kShortestDoorToken = 24;

Result<std::string> new_door_token();

}  // namespace quenzo
