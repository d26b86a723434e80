/*
 * Checks the rules that turn environment variables into the paths of the data folder and what lies
 * in it. The tests set variables through the fixture's env, then compare the returned strings byte
 * for byte. The order they pin down is QUENZO_HOME, then XDG_DATA_HOME, then HOME, then a folder
 * under the working folder, with QUENZO_MODELS overriding the models folder alone. A variable that
 * is set but empty still wins its place. The last test runs the path functions under each rule and
 * checks that no file or folder appears.
 */
#include "core/settings/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class PathsTest : public ::testing::Test {
 protected:
  // The tests count on these four being unset at the start: a HOME left over from the shell would
  // turn "./app.quenzo.search" into a path under that home.
  ScopedEnv env{"QUENZO_HOME", "QUENZO_MODELS", "XDG_DATA_HOME", "HOME"};
};

// A slash goes in only if the base is neither empty nor already ends in one. Existing slashes are
// not tidied up, so "a//" and "b" give "a//b".
TEST(JoinPathTest, PutsOneSlashOnlyWhereNeeded) {
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {
      {"", "index.db", "index.db"},
      {"/q", "index.db", "/q/index.db"},
      {"/q/", "index.db", "/q/index.db"},
      {"/", "x", "/x"},
      {"/a/b", "c.txt", "/a/b/c.txt"},
      {"/a/b/", "c", "/a/b/c"},
      {"a//", "b", "a//b"},
      {"/home/me", ".local/share", "/home/me/.local/share"},
      {"a\\", "b", "a\\/b"},  // a backslash is an ordinary byte here
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.name), c.want) << c.base;
}

TEST_F(PathsTest, NothingSetGivesAFolderInTheWorkingFolder) {
  EXPECT_EQ(data_home(), "./app.quenzo.search");
  EXPECT_EQ(index_db_path(), "./app.quenzo.search/index.db");
  EXPECT_EQ(config_json_path(), "./app.quenzo.search/config.json");
  EXPECT_EQ(speed_json_path(), "./app.quenzo.search/speed.json");
  EXPECT_EQ(cache_dir(), "./app.quenzo.search/Cache");
  EXPECT_EQ(models_dir(), "./app.quenzo.search/Models");
}

TEST_F(PathsTest, QuenzoHomeIsTakenAsItIs) {
  env.set("XDG_DATA_HOME", "/x");
  env.set("HOME", "/home/me");
  env.set("QUENZO_HOME", "/q/");
  EXPECT_EQ(data_home(), "/q/");
  EXPECT_EQ(index_db_path(), "/q/index.db");
  EXPECT_EQ(config_json_path(), "/q/config.json");
  EXPECT_EQ(speed_json_path(), "/q/speed.json");
  EXPECT_EQ(cache_dir(), "/q/Cache");
  EXPECT_EQ(models_dir(), "/q/Models");

  env.set("QUENZO_HOME", "/q");
  EXPECT_EQ(index_db_path(), "/q/index.db");
  env.set("QUENZO_HOME", "rel/home");
  EXPECT_EQ(index_db_path(), "rel/home/index.db");
  // Blanks are part of the folder name and are not trimmed.
  env.set("QUENZO_HOME", " /q ");
  EXPECT_EQ(index_db_path(), " /q /index.db");
}

TEST_F(PathsTest, EmptyQuenzoHomeIsTheWorkingFolder) {
  env.set("HOME", "/home/me");
  // The empty value stops the search before HOME is looked at, and joining onto an empty base adds
  // no slash, so "index.db" stays relative instead of becoming "/index.db".
  env.set("QUENZO_HOME", "");
  EXPECT_EQ(data_home(), "");
  EXPECT_EQ(index_db_path(), "index.db");
  EXPECT_EQ(config_json_path(), "config.json");
  EXPECT_EQ(speed_json_path(), "speed.json");
  EXPECT_EQ(cache_dir(), "Cache");
  EXPECT_EQ(models_dir(), "Models");
}

TEST_F(PathsTest, XdgDataHomeComesBeforeHome) {
  env.set("HOME", "/home/me");
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(data_home(), "/x/app.quenzo.search");
  env.set("XDG_DATA_HOME", "/x/");
  EXPECT_EQ(data_home(), "/x/app.quenzo.search");
  // Set but empty still counts as set.
  env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(data_home(), "app.quenzo.search");
  EXPECT_EQ(index_db_path(), "app.quenzo.search/index.db");
}

TEST_F(PathsTest, HomeGivesLocalShare) {
  env.set("HOME", "/home/me");
  EXPECT_EQ(data_home(), "/home/me/.local/share/app.quenzo.search");
  EXPECT_EQ(models_dir(), "/home/me/.local/share/app.quenzo.search/Models");
  env.set("HOME", "/");
  EXPECT_EQ(data_home(), "/.local/share/app.quenzo.search");
  env.set("HOME", "");
  EXPECT_EQ(data_home(), ".local/share/app.quenzo.search");
}

TEST_F(PathsTest, QuenzoModelsWinsOverTheDataHome) {
  env.set("QUENZO_HOME", "/q");
  env.set("QUENZO_MODELS", "/models/here/");
  EXPECT_EQ(models_dir(), "/models/here/");
  EXPECT_EQ(cache_dir(), "/q/Cache");
  env.unset("QUENZO_HOME");
  EXPECT_EQ(models_dir(), "/models/here/");
  env.set("QUENZO_MODELS", "");
  EXPECT_EQ(models_dir(), "");
}

TEST_F(PathsTest, EveryCallReadsTheEnvironmentAfresh) {
  env.set("QUENZO_HOME", "/a");
  EXPECT_EQ(index_db_path(), "/a/index.db");
  env.set("QUENZO_HOME", "/b");
  EXPECT_EQ(index_db_path(), "/b/index.db");
  env.unset("QUENZO_HOME");
  EXPECT_EQ(index_db_path(), "./app.quenzo.search/index.db");
}

void compute_all() {
  (void)data_home();
  (void)index_db_path();
  (void)config_json_path();
  (void)speed_json_path();
  (void)cache_dir();
  (void)models_dir();
}

TEST_F(PathsTest, ComputingCreatesNothing) {
  namespace fs = std::filesystem;
  TempDir tmp;
  // The parent folder is absent too, so creating any part of this path would leave an entry in
  // tmp.
  env.set("QUENZO_HOME", tmp.file("missing/home"));
  compute_all();
  env.unset("QUENZO_HOME");
  env.set("XDG_DATA_HOME", tmp.file("xdg"));
  compute_all();
  env.unset("XDG_DATA_HOME");
  env.set("HOME", tmp.file("home"));
  compute_all();
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // The last rule is relative to the working folder.
  env.unset("HOME");
  fs::path before = fs::current_path();
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  compute_all();
  // The result is kept and checked only after the working folder is restored, since chdir acts on
  // the whole process and a later test would inherit it.
  bool empty = fs::is_empty(tmp.path());
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace quenzo
