#include "base/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/hex.h"

namespace quenzo {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  std::size_t got = 0;
  // A few bounded tries: EINTR while the pool is still filling at boot.
  for (int tries = 0; got < bytes && tries < 100; ++tries) {
    ssize_t n = ::getrandom(out.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (got < bytes) return Error("no random bytes");
  return hex_lower(out);
}

}  // namespace quenzo
