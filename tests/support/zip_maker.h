// ZIP fixtures for the document reader tests, made by code. make_zip writes
// a well-formed archive through libzip (deflated or stored parts, optionally
// encrypted with a password). make_raw_zip writes the bytes by hand so a
// test can state a size the data does not have, or name a compression
// method nobody supports. Both abort the test program on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenzo::testing {

struct ZipEntry {
  ZipEntry(std::string n, std::string c, bool s = false, std::string p = {})
      : name(std::move(n)), content(std::move(c)), stored(s), password(std::move(p)) {}
  std::string name;
  std::string content;
  bool stored = false;   // otherwise deflated
  std::string password;  // non-empty: the part is encrypted (AES-256)
};

void make_zip(const std::string& path, const std::vector<ZipEntry>& entries);

struct RawZipEntry {
  RawZipEntry(std::string n, std::string c, std::uint16_t m = 8,
              std::optional<std::uint32_t> size = std::nullopt)
      : name(std::move(n)), content(std::move(c)), method(m), stated_size(size) {}
  std::string name;
  std::string content;                      // the uncompressed bytes
  std::uint16_t method = 8;                 // 0 stored, 8 deflated; others: bytes as given
  std::optional<std::uint32_t> stated_size; // uncompressed size written in the headers
};

void make_raw_zip(const std::string& path, const std::vector<RawZipEntry>& entries);

}  // namespace quenzo::testing
