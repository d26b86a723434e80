// Lower-case hexadecimal BLAKE3 digests (256-bit) of bytes in memory, for
// the names of thumbnail and example files. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

// The full 64-character digest of the bytes.
std::string blake3_hex(std::string_view bytes);

}  // namespace quenzo
