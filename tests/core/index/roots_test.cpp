// The settings' roots as an index run takes them, and the walk over roots
// that overlap: each path is one entry.
#include "core/index/roots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/index/walk.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using namespace std::string_literals;

// Trailing slashes are cut before roots are compared, so "/a/", "/a" and "/a//" are one. The first
// mention wins whole: the excludes of a repeated root are dropped, not merged.
TEST(CheckRoots, DuplicatesSlashesAndNulCharacters) {
  struct Case {
    const char* name;
    std::vector<Root> given;
    std::vector<Root> walked;
    std::size_t notes;
    // What stands before the NUL in a root left out: "/a" for "/a\0junk", nothing when the NUL
    // comes first.
    std::vector<std::string> kept;
  };
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would end there and test
  // an ordinary root.
  const std::vector<Case> cases = {
      {"plain roots pass unchanged", {{"/a", {"x"}}, {"/b", {}}}, {{"/a", {"x"}}, {"/b", {}}}, 0, {}},
      {"the same root twice counts once", {{"/a", {"x"}}, {"/a", {"y"}}}, {{"/a", {"x"}}}, 0, {}},
      {"a trailing slash names the same folder", {{"/a/", {}}, {"/a", {}}, {"/a//", {}}}, {{"/a", {}}}, 0, {}},
      {"the file system's top keeps its slash", {{"/", {}}}, {{"/", {}}}, 0, {}},
      {"a root inside another is still walked", {{"/a", {}}, {"/a/b", {}}}, {{"/a", {}}, {"/a/b", {}}}, 0, {}},
      {"a NUL root is left out, its folder kept", {{"/a\0junk"s, {}}, {"/b", {}}}, {{"/b", {}}}, 1, {"/a"}},
      {"a NUL at the start keeps nothing", {{"\0/a"s, {}}}, {}, 1, {}},
      {"a NUL exclude is left out, the root kept", {{"/a", {"ok", "bad\0x"s}}}, {{"/a", {"ok"}}}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedRoots checked = check_roots(c.given);
    EXPECT_EQ(checked.roots, c.walked);
    EXPECT_EQ(checked.notes.size(), c.notes);
    EXPECT_EQ(checked.kept, c.kept);
    // Notes spell the NUL as a backslash and a zero, since a raw one would end the text wherever
    // it is read as a C string.
    for (const std::string& note : checked.notes) {
      EXPECT_EQ(note.find('\0'), std::string::npos);
      EXPECT_NE(note.find("\\0"), std::string::npos) << note;
    }
  }
}

TEST(CheckRoots, NotesNameTheEntryLeftOut) {
  const CheckedRoots checked = check_roots({{"/home/u/Pictures\0x"s, {}}, {"/d", {"tmp\0"s}}});
  ASSERT_EQ(checked.notes.size(), 2u);
  EXPECT_EQ(checked.notes[0], "left out the folder \"/home/u/Pictures\\0x\": its path holds a NUL character");
  EXPECT_EQ(checked.notes[1],
            "left out the excluded folder \"tmp\\0\" of \"/d\": its path holds a NUL character");
}

TEST(WalkRoots, OverlappingRootsGiveEachPathOnceWithTheInnermostRoot) {
  testing::TempDir t;
  const std::string outer = t.file("docs");
  t.write("docs/top.txt", "some words");
  t.write("docs/inner/deep.txt", "more words");
  const std::string inner = outer + "/inner";
  std::atomic<bool> stop{false};
  // Both orders of the nested roots, then one root twice. The list goes straight to the walk
  // without check_roots, so the walk itself has to drop the repeats.
  for (const auto& roots : std::vector<std::vector<Root>>{
           {{outer, {}}, {inner, {}}}, {{inner, {}}, {outer, {}}}, {{outer, {}}, {outer, {}}}}) {
    const Scan scan = walk_roots(roots, {}, stop);
    ASSERT_EQ(scan.files.size(), 2u);
    for (const ScannedFile& f : scan.files) {
      const bool deep = f.path == inner + "/deep.txt";
      // In the third list the inner folder is not a root, so deep.txt belongs to the outer one
      // there.
      const bool inner_listed = roots[0].path == inner || roots[1].path == inner;
      EXPECT_EQ(f.root, deep && inner_listed ? inner : outer) << f.path;
    }
  }
}

}  // namespace
}  // namespace quenzo
