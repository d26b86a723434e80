/*
 * Hashes all the bytes in one pass with the BLAKE3 library and writes the result as hex; empty
 * input is hashed too.
 */
#include "app/native/digest.h"

#include "base/hex.h"

extern "C" {
#include "blake3.h"
}

namespace quenzo {

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  return hex_lower(out);
}

}  // namespace quenzo
