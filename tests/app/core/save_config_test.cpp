/*
 * Saves a Config to disk and checks what is left there: the bytes, the permission bits and the
 * absence of a temporary file. A save goes through a neighbouring .tmp name that is renamed over
 * the target, so the tests look at both names after success, after a refused rename and after a
 * race between threads. Expected contents come from config_file_text, so the exact format is not
 * fixed here.
 */
#include "app/core/save_config.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/core/settings_json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::read_all;
using testing::TempDir;

// Gives -1 when stat fails, so a missing file can't pass for one with the expected mode.
int mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(SaveConfig, MakesAPrivateDataHomeAndAPrivateFile) {
  TempDir dir;
  testing::ScopedEnv env{"QUENZO_HOME"};
  // Nothing has made data or data/home before this, so the save must create both levels.
  env.set("QUENZO_HOME", dir.file("data/home"));
  Config c = default_config();
  c.theme = "sepia";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(mode_of(dir.file("data/home")), 0700);
  EXPECT_EQ(mode_of(dir.file("data/home/config.json")), 0600);
  EXPECT_EQ(read_all(dir.file("data/home/config.json")), *config_file_text(c));
  EXPECT_EQ(load_config(), c);
  EXPECT_EQ(::access(dir.file("data/home/config.json.tmp").c_str(), F_OK), -1);
}

TEST(SaveConfig, TemporaryNamesReplaceTheExtension) {
  EXPECT_EQ(temporary_config_path("/h/config.json"), "/h/config.json.tmp");
  EXPECT_EQ(temporary_config_path("/h/Cache/estimate-5-1.json"), "/h/Cache/estimate-5-1.json.tmp");
  // The dot in h.d belongs to the folder, so settings counts as having no extension and gets
  // .json.tmp added.
  EXPECT_EQ(temporary_config_path("/h.d/settings"), "/h.d/settings.json.tmp");
}

TEST(SaveConfig, AFailedRenameKeepsTheOldFile) {
  // A folder in the target's place refuses the rename for root as well.
  TempDir dir;
  std::string target = dir.file("config.json");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  dir.write("config.json/keep", "x");
  Status s = save_config_to(default_config(), target);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "Is a directory");
  EXPECT_EQ(read_all(dir.file("config.json/keep")), "x");
  // A refused save leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json.tmp")));
}

TEST(SaveConfig, ALeftoverTemporaryFileIsMadePrivateAndReplaced) {
  TempDir dir;
  // 5000 bytes are more than the default settings take, so a tail of z would remain if the old
  // file were not emptied. The 0644 matters too: opening an existing file with a create mode
  // leaves its mode as it was.
  dir.write("config.json.tmp", std::string(5000, 'z'));
  ASSERT_EQ(::chmod(dir.file("config.json.tmp").c_str(), 0644), 0);
  ASSERT_TRUE(save_config_to(default_config(), dir.file("config.json")).ok());
  EXPECT_EQ(mode_of(dir.file("config.json")), 0600);
  EXPECT_EQ(read_all(dir.file("config.json")), *config_file_text(default_config()));
}

TEST(SaveConfig, ConcurrentSavesOfOneTargetLeaveOneWholeFile) {
  TempDir dir;
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i)
    savers.emplace_back([&, i] {
      Config c = default_config();
      // Lengths run from 1000 times a to 8000 times h, so a short text written over a longer one
      // would leave a tail that no longer parses.
      c.theme = std::string(1000 * (i + 1), 'a' + i);
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(save_config_to(c, dir.file("config.json")).ok());
    });
  for (auto& t : savers) t.join();
  EXPECT_TRUE(parse_config(read_all(dir.file("config.json"))).has_value());
}

}  // namespace
}  // namespace quenzo
