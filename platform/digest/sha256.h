// SHA-256 through OpenSSL's libcrypto, opened at the first digest rather
// than linked: it is large to load (thousands of relocations), and only the
// downloads and the cached page and frame pictures take digests. Failures:
// "can't start SHA-256" with the reason (the library cannot be opened, or
// lacks a call). One Sha256 is used by one thread at a time; any number of
// them on different threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

struct CryptoCalls;  // the library's calls

class Sha256 {
 public:
  static Result<Sha256> start();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given, as 64 lower-case hexadecimal digits.
  // The digest is finished: no further update.
  std::string finish_hex();

 private:
  Sha256(const CryptoCalls* calls, void* context) : calls_(calls), context_(context) {}
  const CryptoCalls* calls_;
  void* context_;  // the library's digest context
};

// The digest of `bytes` in one go, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_digest_hex(std::span<const std::uint8_t> bytes);
Result<std::string> sha256_digest_hex(std::string_view bytes);

}  // namespace quenzo
