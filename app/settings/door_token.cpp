#include "app/settings/door_token.h"

#include <sys/random.h>

#include <cerrno>

namespace quenzo {

Result<std::string> new_door_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // A few bounded tries: EINTR while the pool is still filling at boot.
  for (int tries = 0; got < sizeof bytes && tries < 100; ++tries) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (got < sizeof bytes) return Error("the system has a random generator");
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

}  // namespace quenzo
