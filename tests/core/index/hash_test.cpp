#include "core/index/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

// b3sum's digest of a file, cut to the 32 characters the index keeps.
std::string b3sum_of(const std::string& path) {
  std::string cmd = std::string(QUENZO_B3SUM) + " --no-names '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[128] = {};
  std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  return std::string(buf, n).substr(0, 32);
}

TEST(ContentHash, MatchesKnownVectorsAndB3sum) {
  testing::TempDir dir;
  EXPECT_EQ(content_hash(dir.write("empty", ""), 0), "af1349b9f5f9a1a6a0404dea36dcc949");
  EXPECT_EQ(content_hash(dir.write("abc", "abc"), 3), "6437b3ac38465133ffb63b75273a8db5");
  std::mt19937 rng(7);
  // Around the 1 KiB chunk, the 8 KiB read block, and a many-chunk tree.
  for (std::size_t size : {1u, 1023u, 1024u, 1025u, 8192u, 8193u, 65536u, 300001u}) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::string path = dir.write("f" + std::to_string(size), bytes);
    auto h = content_hash(path, static_cast<std::int64_t>(size));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(*h, b3sum_of(path)) << size;
  }
}

TEST(ContentHash, SizeLimitAndUnreadableFiles) {
  testing::TempDir dir;
  std::string path = dir.write("small", "x");
  // The limit follows the recorded size, not the bytes on disk.
  EXPECT_TRUE(content_hash(path, kMaxHashedBytes).has_value());
  EXPECT_FALSE(content_hash(path, kMaxHashedBytes + 1).has_value());
  EXPECT_FALSE(content_hash(path, 300ll * 1024 * 1024).has_value());
  EXPECT_FALSE(content_hash(dir.file("missing"), 1).has_value());
  // A folder opens but cannot be read.
  EXPECT_FALSE(content_hash(dir.path(), 0).has_value());
}

}  // namespace
}  // namespace quenzo
