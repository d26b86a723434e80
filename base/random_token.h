// Random tokens from the system's generator (getrandom(2)): the door's and
// the file server's secrets. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace quenzo {

// `bytes` random bytes written as hex_lower digits (twice as many). Waits
// for the generator as getrandom(2) does while the system's pool is still
// filling at boot, but tries a bounded number of times: a system that gives
// no random bytes at all fails with "no random bytes" rather than hanging.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace quenzo
