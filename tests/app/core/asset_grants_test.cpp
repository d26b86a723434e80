// The asset grant check on a real tree: files under a granted folder are
// served by their real path; "..", links out of a grant, missing files,
// relative paths and look-alike siblings are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/asset_grants.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

TEST(AssetGrants, OnlyRealPathsUnderAGrantAreServed) {
  TempDir t;
  std::string top = t.path();
  t.write("granted/a.jpg", "a");
  t.write("granted/sub/b.jpg", "b");
  t.write("granted-sibling/c.jpg", "c");
  t.write("secret/key.txt", "k");
  // The links cover both directions: out and key-link lead from the grant to secret, in-link stays
  // inside it, and alias reaches the grant from beside it. ASSERT ends the test if a link can't be
  // made, because the cases below would then prove nothing.
  ASSERT_EQ(::symlink((top + "/secret").c_str(), (top + "/granted/out").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/secret/key.txt").c_str(), (top + "/granted/key-link").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/granted/sub/b.jpg").c_str(), (top + "/granted/in-link").c_str()), 0);
  ASSERT_EQ(::symlink((top + "/granted").c_str(), (top + "/alias").c_str()), 0);

  AssetGrants grants;
  grants.grant(top + "/alias/");  // a link to the folder grants the folder itself
  grants.grant("relative/folder");
  grants.grant("");
  // Three calls leave one entry. The relative and the empty folder add nothing, and alias is kept
  // as its target, without the trailing slash.
  EXPECT_EQ(grants.granted(), std::vector<std::string>{top + "/granted"});

  // A dot segment is refused even where it would stay inside: granted/sub/../a.jpg names a granted
  // file and still gets nullopt. Doubled slashes are only folded.
  struct Case {
    std::string path;
    std::optional<std::string> served;
  } cases[] = {
      {top + "/granted/a.jpg", top + "/granted/a.jpg"},
      {top + "/granted/sub/b.jpg", top + "/granted/sub/b.jpg"},
      {top + "/alias/a.jpg", top + "/granted/a.jpg"},
      {top + "/granted/in-link", top + "/granted/sub/b.jpg"},
      {top + "/granted", top + "/granted"},
      {top + "/granted//sub///b.jpg", top + "/granted/sub/b.jpg"},
      {top + "/granted/../secret/key.txt", std::nullopt},
      {top + "/granted/sub/../a.jpg", std::nullopt},
      {top + "/granted/./a.jpg", std::nullopt},
      {top + "/granted/out/key.txt", std::nullopt},
      {top + "/granted/key-link", std::nullopt},
      {top + "/granted-sibling/c.jpg", std::nullopt},
      {top + "/secret/key.txt", std::nullopt},
      {top + "/granted/missing.jpg", std::nullopt},
      {"granted/a.jpg", std::nullopt},
      {"", std::nullopt},
      {top + "/granted/a.jpg" + std::string(1, '\0') + "x", std::nullopt},
  };
  // The last case has a NUL after a.jpg. A C call would stop there and find a granted file, so the
  // refusal must come from the whole string.
  for (const auto& c : cases) EXPECT_EQ(grants.resolve(c.path), c.served) << c.path;
}

TEST(AssetGrants, GrantsOnlyGrowAndAFolderMadeLaterIsCovered) {
  TempDir t;
  AssetGrants grants;
  // Neither later nor x exists yet, so the dots are folded by text alone; the second grant then
  // names the same folder and adds no entry.
  grants.grant(t.path() + "/later/./x/..");
  grants.grant(t.path() + "/later");
  EXPECT_EQ(grants.granted(), std::vector<std::string>{t.path() + "/later"});
  std::string file = t.write("later/thumb.jpg", "t");
  EXPECT_EQ(grants.resolve(file), file);
  grants.grant(t.path() + "/other");
  EXPECT_EQ(grants.granted().size(), 2u);
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  // A text prefix isn't enough, the match has to end at a slash.
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_is_within("/x", "/"));
}

}  // namespace
}  // namespace quenzo::testing
