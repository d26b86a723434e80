// Example files: the extension and size rules, BLAKE3 names, and keeping
// the newest few so another window's example survives a save.
#include "app/native/examples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/native/digest.h"
#include "core/settings/paths.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Sorted because a directory iterator gives entries in no fixed order. Sub-folders are listed as
// well, and a missing folder throws.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The limit of 5 counts the characters kept, not those read: in "a-b_c d1234567" the dash,
// underscore and space are dropped and "abcd1" remains. Bytes outside ASCII are dropped too, and
// case is left as it is.
TEST(Examples, ExtensionCharacters) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{".JPEG", "JPEG"}, {"image/png", "image"}, {"tar.gz", "targz"}, {"...", ""}, {"", ""},
              {"webm", "webm"}, {"a-b_c d1234567", "abcd1"}, {"\xc3\xa9png", "png"}};
  for (const auto& r : rows) EXPECT_EQ(keep_ext_chars(r.in, 5), r.out) << r.in;
}

// A name is "example-", the first 12 hex digits of the BLAKE3 digest, and the extension in lower
// case. Saving equal bytes therefore lands on the same file, whether the extension comes as "JPG"
// or ".jpg". The folder and its parent don't exist beforehand, so the save has to make them.
TEST(Examples, NamesAreTheDigestOfTheBytes) {
  testing::TempDir dir;
  const std::string folder = dir.file("Cache/examples");
  Bytes bytes = {1, 2, 3, 4};
  auto saved = save_example_in(folder, bytes, "JPG");
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  std::string digest = blake3_hex(std::string("\x01\x02\x03\x04", 4)).substr(0, 12);
  EXPECT_EQ(*saved, folder + "/example-" + digest + ".jpg");
  EXPECT_EQ(testing::read_all(*saved), std::string("\x01\x02\x03\x04", 4));
  // The same bytes again: the same path, one file.
  EXPECT_EQ(*save_example_in(folder, bytes, ".jpg"), *saved);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"example-" + digest + ".jpg"});
  // Same bytes, another extension: another name.
  EXPECT_EQ(*save_example_in(folder, bytes, "image/png"), folder + "/example-" + digest + ".image");
}

// The size limit is inclusive: kMaxExampleBytes is accepted and one byte more is refused. An
// extension of only dots counts as none, since nothing is left after filtering.
TEST(Examples, RefusesNothingTooMuchAndNoExtension) {
  testing::TempDir dir;
  const std::string folder = dir.file("examples");
  struct Row {
    std::size_t size;
    const char* extension;
    bool ok;
  } rows[] = {{0, "png", false}, {1, "", false}, {1, "...", false}, {kMaxExampleBytes + 1, "png", false},
              {kMaxExampleBytes, "png", true}, {1, "p", true}};
  for (const auto& r : rows) {
    auto saved = save_example_in(folder, Bytes(r.size, 7), r.extension);
    EXPECT_EQ(saved.ok(), r.ok) << r.size << " " << r.extension;
    if (!r.ok) {
      EXPECT_EQ(saved.error().text(), "that can't be searched by");
    }
  }
  // Only the two accepted rows leave a file, so a refused save writes nothing.
  EXPECT_EQ(names_in(folder).size(), 2u);
  // Saving the largest example again gives the same path, and its size shows that it was written
  // whole.
  EXPECT_EQ(fs::file_size(*save_example_in(folder, Bytes(kMaxExampleBytes, 7), "png")), kMaxExampleBytes);
}

TEST(Examples, KeepsTheNewestFewAndRemovesOnlyOlderOnes) {
  testing::TempDir dir;
  const std::string folder = dir.file("examples");
  std::vector<std::string> saved;
  for (int i = 0; i < 12; ++i) {
    // The first byte differs each time, so every save gets a digest and a file of its own.
    saved.push_back(*save_example_in(folder, Bytes{std::uint8_t(i), 9}, "png"));
    // Distinct change times, so the order is the saving order.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    // The example another window still searches by stays while it is recent.
    if (i >= 1 && i < 8) {
      // With eight kept, the first example survives up to the save with i = 7, which makes the
      // eighth file; the save with i = 8 is the first that pushes it out.
      EXPECT_TRUE(fs::exists(saved[0])) << i;
    }
  }
  EXPECT_EQ(names_in(folder).size(), kKeptExamples);
  // Of the twelve saves, 0 to 3 are gone and 4 to 11 remain.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(saved[i])) << i;
  for (int i = 4; i < 12; ++i) EXPECT_TRUE(fs::exists(saved[i])) << i;
  // A sub-folder is never removed.
  fs::create_directories(folder + "/keep-me");
  (void)save_example_in(folder, Bytes{200}, "png");
  EXPECT_TRUE(fs::is_directory(folder + "/keep-me"));
}

// Six saves race to create the same folder and write into it. Six is below the number kept, so
// none of them may remove another's file.
TEST(Examples, SavesAtOnceEachKeepTheirFile) {
  testing::TempDir dir;
  const std::string folder = dir.file("examples");
  std::vector<std::future<Result<std::string>>> saves;
  for (int i = 0; i < 6; ++i)
    saves.push_back(std::async(std::launch::async, [&, i] {
      return save_example_in(folder, Bytes(100000, std::uint8_t(i)), "png");
    }));
  for (auto& s : saves) {
    auto path = s.get();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(fs::file_size(*path), 100000u);
  }
  // Exactly six entries also means that no temporary file is left beside the examples.
  EXPECT_EQ(names_in(folder).size(), 6u);
}

TEST(Examples, TheCommandSavesIntoTheCacheFolder) {
  auto saved = save_example(Bytes{1}, "png");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(fs::path(*saved).parent_path().string(), cache_dir() + "/examples");
}

}  // namespace
}  // namespace quenzo
