/*
 * Computes SHA-256 digests through function pointers bound at run time to OpenSSL's EVP calls.
 * start makes and initialises a context, update feeds it, and finish_hex ends it and writes the
 * result as hex; the one-shot functions run the same sequence. The pointer table is filled once
 * and shared by the digests, while each object owns its context.
 */
#include "platform/digest/sha256.h"

#include <openssl/evp.h>

#include <utility>

#include "base/hex.h"
#include "platform/loader/system_library.h"

namespace quenzo {

// The name is the library's ABI (OpenSSL 3).
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// decltype takes the signatures from OpenSSL's header without calling anything, so no link to the
// library is needed.
struct CryptoCalls {
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

namespace {

Result<const CryptoCalls*> crypto_library() {
  // The static is initialised once even when threads arrive together. A failure is kept as well:
  // later calls get the same error without another try.
  static const Result<const CryptoCalls*> loaded = []() -> Result<const CryptoCalls*> {
    auto lib = SystemLibrary::open(kCryptoLibrary, "can't start SHA-256");
    if (!lib) return lib.error();
    static CryptoCalls c;
    lib->bind(c.ctx_new, "EVP_MD_CTX_new");
    lib->bind(c.ctx_free, "EVP_MD_CTX_free");
    lib->bind(c.sha256, "EVP_sha256");
    lib->bind(c.init, "EVP_DigestInit_ex");
    lib->bind(c.update, "EVP_DigestUpdate");
    lib->bind(c.final, "EVP_DigestFinal_ex");
    if (Status all = lib->complete(); !all) return all.error();
    return &c;
  }();
  return loaded;
}

}  // namespace

Result<Sha256> Sha256::start() {
  auto calls = crypto_library();
  if (!calls) return calls.error();
  EVP_MD_CTX* ctx = (*calls)->ctx_new();
  // ctx_free accepts null, so this branch serves both a failed allocation and a failed
  // initialisation.
  if (!ctx || (*calls)->init(ctx, (*calls)->sha256(), nullptr) != 1) {
    (*calls)->ctx_free(ctx);
    return Error("can't start SHA-256");
  }
  return Sha256(*calls, ctx);
}

// The moved-from object is left with a null context, so only the new owner frees it.
Sha256::Sha256(Sha256&& other) noexcept
    : calls_(other.calls_), context_(std::exchange(other.context_, nullptr)) {}

Sha256::~Sha256() {
  if (context_) calls_->ctx_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  calls_->update(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  calls_->final(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

Result<std::string> sha256_digest_hex(std::span<const std::uint8_t> bytes) {
  auto digest = Sha256::start();
  if (!digest) return digest.error();
  digest->update(bytes);
  return digest->finish_hex();
}

Result<std::string> sha256_digest_hex(std::string_view bytes) {
  return sha256_digest_hex(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quenzo
