/*
 * Builds real folder trees in temporary folders and compares what the walk, its name tests and the
 * single-path check report with hand-written lists. Trees are made first with put and mkdirs, then
 * scanned through walk, and paths_of turns the result into a set so that listing order does not
 * matter; tests about order read scan.files directly. Permission cases cannot be shown to a
 * process running as root, so run_probe starts walk_probe and compares its printed lines instead.
 * The PathInRoots fixture asks the same kind of questions about one path at a time, and its
 * answers differ from the walk's in a few places that the tests pin down.
 */
#include "core/index/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/program_path.h"
#include "tests/support/long_paths.h"
#include "tests/support/temp_dir.h"

// Passed to posix_spawn so the probe inherits this program's environment. It has to be declared
// outside the namespaces, or it would name a different variable than the C library's.
extern char** environ;

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kPicture = 5000;  // big enough for the picture size rule

// A file of size bytes at dir/rel (folders made as needed); its full path.
std::string put(const TempDir& dir, const std::string& rel, std::size_t size = 10) {
  // The default of 10 bytes is relied on further down: the vanishing-files and long-path tests
  // compare sizes with 10.
  return dir.write(rel, std::string(size, 'x'));
}

std::string mkdirs(const TempDir& dir, const std::string& rel) {
  // Folders that already exist are no error here, so a test may make "Media" and then
  // "Media/Work", or call this after put has created the parents.
  fs::create_directories(dir.file(rel));
  return dir.file(rel);
}

// A set hides both order and repeats, so a file reported twice would pass unseen here. Tests that
// care compare scan.files or its size.
std::set<std::string> paths_of(const Scan& scan) {
  std::set<std::string> out;
  for (const ScannedFile& f : scan.files) out.insert(f.path);
  return out;
}

// The stop flag stays false for the whole call, so the scan is always a complete one; stopping is
// tested with walk_roots itself.
Scan walk(const std::vector<Root>& roots, const Custom& rules = {}) {
  std::atomic<bool> stop{false};
  return walk_roots(roots, rules, stop);
}

TEST(Walk, FolderAndFileRulesAcrossATree) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  put(t, "root/a.jpg", kPicture);
  put(t, "root/notes.txt");
  put(t, "root/empty.txt", 0);
  put(t, "root/.hidden.txt");
  put(t, "root/id_rsa");
  put(t, "root/.hiddendir/x.txt");
  put(t, "root/node_modules/x.txt");
  put(t, "root/Build/x.txt");  // built-in names match in any letter case
  put(t, "root/~old/x.txt");
  put(t, "root/$trash/x.txt");
  put(t, "root/photos/b.png", kPicture);
  put(t, "root/photos/deeper/c.pdf", 2000);
  put(t, "root/photos/Screenshots/IMG_1.png", kPicture);
  put(t, "root/\xff\xfe-name.txt");  // not UTF-8: kept byte for byte
  // The name ends in .txt so that only the file's type can leave it out. Opening a pipe that has
  // no writer for reading would also block, so a walk that opened it would hang here.
  ASSERT_EQ(mkfifo(t.file("root/pipe.txt").c_str(), 0644), 0);

  const Scan scan = walk({Root{r, {}}});
  const std::set<std::string> want = {
      r + "/a.jpg", r + "/notes.txt", r + "/photos/b.png", r + "/photos/deeper/c.pdf",
      r + "/photos/Screenshots/IMG_1.png", r + "/\xff\xfe-name.txt"};
  EXPECT_EQ(paths_of(scan), want);
  EXPECT_TRUE(scan.datasets.empty());
  EXPECT_EQ(scan.cloud_only, 0);
  EXPECT_TRUE(scan.unreadable.empty());
  for (const ScannedFile& f : scan.files) {
    EXPECT_EQ(f.root, r);
    EXPECT_EQ(f.size, static_cast<std::int64_t>(fs::file_size(f.path)));
  }
  // A path that was not found gives video, a kind none of the checks below expects, so a missing
  // file fails the check instead of passing by chance.
  const auto kind_of = [&](const std::string& path) {
    for (const ScannedFile& f : scan.files)
      if (f.path == path) return f.kind;
    return FileKind::video;
  };
  EXPECT_EQ(kind_of(r + "/a.jpg"), FileKind::image);
  EXPECT_EQ(kind_of(r + "/photos/Screenshots/IMG_1.png"), FileKind::screenshot);
  EXPECT_EQ(kind_of(r + "/photos/deeper/c.pdf"), FileKind::pdf);
}

TEST(Walk, ProjectFoldersKeepOnlyScreenshotsBelowThem) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  // The marker here is a folder, while the ones below are a file with a fixed name and a file with
  // a marker ending. logo.png has the size of an accepted picture, so it is dropped for lying
  // below a project, and the second screenshot lies two folders down to show that the rule reaches
  // the whole subtree.
  mkdirs(t, "root/git/.git");
  put(t, "root/git/README.md");
  put(t, "root/git/screenshot 1.png", kPicture);
  put(t, "root/git/src/logo.png", kPicture);
  put(t, "root/git/src/deep/screen shot 2.png", kPicture);
  put(t, "root/make/Makefile");
  put(t, "root/make/a.txt");
  put(t, "root/sln/App.sln");
  put(t, "root/sln/b.txt");
  put(t, "root/plain/c.txt");

  const Scan scan = walk({Root{r, {}}});
  EXPECT_EQ(paths_of(scan), (std::set<std::string>{r + "/git/screenshot 1.png",
                                                    r + "/git/src/deep/screen shot 2.png",
                                                    r + "/plain/c.txt"}));
}

TEST(Walk, LinksAreNeverFollowedBelowARoot) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  // Lies beside the root, not in it, so far.txt could only appear in a scan by way of a link.
  const std::string target = put(t, "elsewhere/far.txt");
  put(t, "root/real.txt");
  ASSERT_EQ(symlink(t.file("root/real.txt").c_str(), t.file("root/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(t.file("elsewhere").c_str(), t.file("root/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", t.file("root/dangling.txt").c_str()), 0);

  EXPECT_EQ(paths_of(walk({Root{r, {}}})), (std::set<std::string>{r + "/real.txt"}));

  // Even when asked to walk it directly (a folder that became a link after
  // its parent was listed), a link below the root is not entered.
  Scan scan;
  std::atomic<bool> stop{false};
  // Results are added to the scan passed in, which starts empty. Both lists must stay empty: the
  // link is not entered, and it is not reported as an unreadable folder either.
  walk_root(r + "/linkdir", Root{r, {}}, false, Custom{}, stop, scan);
  EXPECT_TRUE(scan.files.empty());
  EXPECT_TRUE(scan.unreadable.empty());

  // A link's name still counts as a project marker.
  put(t, "root/proj/a.txt");
  // If the link's name were ignored, proj/a.txt would join the result; the expected set is the
  // same as before proj was added, so the whole folder was dropped.
  ASSERT_EQ(symlink(target.c_str(), t.file("root/proj/Makefile").c_str()), 0);
  EXPECT_EQ(paths_of(walk({Root{r, {}}})), (std::set<std::string>{r + "/real.txt"}));
}

TEST(Walk, RootsThemselves) {
  TempDir t;
  const std::string hidden = mkdirs(t, ".photos");
  put(t, ".photos/a.txt");
  const std::string skipped = mkdirs(t, "node_modules");
  put(t, "node_modules/b.txt");
  const std::string real = mkdirs(t, "real");
  put(t, "real/c.txt");
  put(t, "real/linked/d.txt");
  const std::string link = t.file("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string file = put(t, "plain.txt");

  // Hidden and skip-listed roots are walked; a root that is a link to a
  // folder is walked under its own path; missing roots and files add nothing.
  const Scan scan = walk({Root{hidden, {}}, Root{t.file("missing"), {}}, Root{file, {}},
                          Root{skipped, {}}, Root{link, {}}, Root{"", {}}});
  std::vector<std::string> got;
  for (const ScannedFile& f : scan.files) got.push_back(f.path + " @ " + f.root);
  // The first two entries stay unsorted to check that roots are walked in the order given: hidden,
  // then skipped, with the missing root and the plain file between them adding nothing. Only the
  // files of the linked root are sorted.
  std::sort(got.begin() + 2, got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     hidden + "/a.txt @ " + hidden, skipped + "/b.txt @ " + skipped,
                     link + "/c.txt @ " + link, link + "/linked/d.txt @ " + link}));
  EXPECT_TRUE(scan.unreadable.empty());

  // A root spelled with a trailing "/" keeps its spelling; paths get one "/".
  const Scan slash = walk({Root{real + "/", {}}});
  EXPECT_EQ(paths_of(slash), (std::set<std::string>{real + "/c.txt", real + "/linked/d.txt"}));
  for (const ScannedFile& f : slash.files) EXPECT_EQ(f.root, real + "/");
}

// A root is away when it cannot be listed, or when it is empty: an
// unplugged drive leaves an empty mount point, not a folder whose files
// were all deleted.
TEST(Walk, UnreachableRoots) {
  TempDir t;
  put(t, "reachable/still.jpg");
  const std::string reachable = t.file("reachable");
  const std::string missing = t.file("missing");     // stat fails
  const std::string not_a_folder = put(t, "plain");  // stat works, opendir fails
  const std::string mount_point = mkdirs(t, "mnt");  // empty folder
  // As a C string this path ends at the NUL and would name the reachable folder, so a check that
  // just passed it to the system would call it reachable. The NUL is added as a counted string
  // because a literal would stop at it.
  const std::string with_nul = reachable + std::string(1, '\0') + "x";
  EXPECT_EQ(unreachable_roots({reachable, missing, not_a_folder, mount_point, with_nul}),
            (std::vector<std::string>{missing, not_a_folder, mount_point, with_nul}));
  // One entry is enough to turn the same folder from away to reachable; the answer depends on its
  // content at the time of the call.
  put(t, "mnt/now-mounted.jpg");
  EXPECT_EQ(unreachable_roots({reachable, missing, not_a_folder, mount_point}),
            (std::vector<std::string>{missing, not_a_folder}));
  EXPECT_TRUE(unreachable_roots({}).empty());
}

TEST(Walk, OrderIsFilesFirstThenEachSubfolderDepthFirst) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  for (const char* rel : {"root/f1.txt", "root/f2.txt", "root/A/a1.txt", "root/A/a2.txt",
                          "root/A/A1/x.txt", "root/A/A1/y.txt", "root/A/A2/z.txt",
                          "root/B/b1.txt", "root/B/B1/w.txt"})
    put(t, rel);
  const Scan scan = walk({Root{r, {}}});
  ASSERT_EQ(scan.files.size(), 9u);
  std::vector<std::string> rel;
  for (const ScannedFile& f : scan.files) rel.push_back(f.path.substr(r.size() + 1));
  // The root's files come first; each folder's subtree is one run, its own
  // files before its subfolders.
  EXPECT_EQ(std::set<std::string>(rel.begin(), rel.begin() + 2),
            (std::set<std::string>{"f1.txt", "f2.txt"}));
  // Gives the positions of the files below a folder. They form one run when last - first + 1
  // equals their number: A/ holds 5 files, so at positions 2 to 6 it gives 6 - 2 + 1 = 5, and if
  // B/ is listed first, 8 - 4 + 1 = 5. Either order of siblings passes, since the system decides
  // it.
  const auto run_of = [&](const std::string& prefix) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < rel.size(); ++i)
      if (rel[i].starts_with(prefix)) at.push_back(i);
    return at;
  };
  for (const char* folder : {"A/", "B/", "A/A1/", "A/A2/", "B/B1/"}) {
    const auto at = run_of(folder);
    ASSERT_FALSE(at.empty()) << folder;
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << folder << " is not contiguous";
  }
  const auto a = run_of("A/");
  EXPECT_EQ(std::set<std::string>(rel.begin() + a.front(), rel.begin() + a.front() + 2),
            (std::set<std::string>{"A/a1.txt", "A/a2.txt"}));
}

TEST(Walk, ExcludesCompareWholeComponentsAndLetterCase) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  put(t, "root/Old/Scans/x.txt");
  put(t, "root/Old/Scans/deeper/y.txt");
  put(t, "root/Old/keep.txt");
  put(t, "root/old/scans/z.txt");
  put(t, "root/Older/Scans/w.txt");
  put(t, "root/Other/n.txt");
  put(t, "root/Other/file.txt");
  // Other/file.txt is kept although the loop below excludes it by name: the walk applies excludes
  // to folders only. The single-path check does honour an exclude that names a file, as the
  // PathInRoots tests show.
  const std::set<std::string> kept = {r + "/Old/keep.txt", r + "/old/scans/z.txt",
                                      r + "/Older/Scans/w.txt", r + "/Other/n.txt",
                                      r + "/Other/file.txt"};
  for (const char* entry : {"Old/Scans", "Old/Scans/", "Old//Scans", "/Old/Scans/"}) {
    std::set<std::string> want = kept;
    if (std::string(entry).starts_with("/")) {  // absolute: excludes nothing
      want.insert(r + "/Old/Scans/x.txt");
      want.insert(r + "/Old/Scans/deeper/y.txt");
    }
    // The empty exclude must match nothing; if it meant the root itself, the whole result would be
    // empty.
    EXPECT_EQ(paths_of(walk({Root{r, {entry, "Other/file.txt", ""}}})), want) << entry;
  }
  EXPECT_EQ(paths_of(walk({Root{r, {"Other"}}})).count(r + "/Other/n.txt"), 0u);
  // Excludes are relative to the root, and a root spelled with a trailing "/" must not shift that
  // comparison.
  EXPECT_EQ(paths_of(walk({Root{r + "/", {"Old/Scans"}}})).count(r + "/Old/Scans/x.txt"), 0u);
}

TEST(Walk, UserSkipFolders) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  put(t, "root/Archive/a.txt");
  put(t, "root/deep/ARCHIVE/b.txt");
  put(t, "root/deep/archived/c.txt");
  put(t, "root/full/path/d.txt");
  put(t, "root/other/path/e.txt");
  put(t, "root/other/Path2/f.txt");
  Custom rules;
  // An entry without a leading "/" matches a folder's name at any depth and in any letter case,
  // once its trailing "/" is dropped, so deep/ARCHIVE goes but deep/archived stays. An absolute
  // entry matches that one path only, which keeps other/path. "/" and "" match nothing, or the
  // scan would be empty.
  rules.skip_folders = {"Archive/", r + "/full/path/", "/", ""};
  EXPECT_EQ(paths_of(walk({Root{r, {}}}, rules)),
            (std::set<std::string>{r + "/deep/archived/c.txt", r + "/other/path/e.txt",
                                   r + "/other/Path2/f.txt"}));
}

TEST(Walk, NumberedDatasetFolders) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  char name[64];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(name, sizeof name, "root/set/%05d.txt", i);
    put(t, name, 1);
    // "set" gets 2000 numbered files and "almost" one fewer, so the two folders sit on either side
    // of the size at which a folder counts as a dataset.
    if (i < 1999) {
      std::snprintf(name, sizeof name, "root/almost/%05d.txt", i);
      put(t, name, 1);
    }
  }
  put(t, "root/set/inner/kept.txt");
  const Scan scan = walk({Root{r, {}}});
  EXPECT_EQ(scan.datasets, (std::vector<std::string>{r + "/set"}));
  std::size_t in_set = 0;
  std::vector<std::string> almost;
  for (const ScannedFile& f : scan.files) {
    if (f.path.starts_with(r + "/set/")) ++in_set;
    if (f.path.starts_with(r + "/almost/")) almost.push_back(f.path);
  }
  EXPECT_EQ(in_set, 1u);  // only set/inner/kept.txt: the subfolder is judged by itself
  EXPECT_EQ(paths_of(scan).count(r + "/set/inner/kept.txt"), 1u);

  // A large folder's details are read on several threads; the files still
  // come in the folder's listing order.
  std::vector<std::string> listed;
  // Reads the folder again with plain readdir as the reference. This works because nothing changes
  // the folder between the walk and this loop, so both see the same order; the vectors are then
  // compared without sorting.
  DIR* dir = opendir((r + "/almost").c_str());
  ASSERT_NE(dir, nullptr);
  for (const dirent* e; (e = readdir(dir));)
    if (e->d_name[0] != '.') listed.push_back(r + "/almost/" + e->d_name);
  closedir(dir);
  ASSERT_EQ(listed.size(), 1999u);
  EXPECT_EQ(almost, listed);
}

TEST(Walk, DatasetTestOnNames) {
  // Makes a list of names with the given number of copies of num followed by copies of word; only
  // the counts and the digit share of each name matter to the test.
  const auto names = [](std::size_t numbered, std::size_t other, const std::string& num,
                        const std::string& word) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < numbered; ++i) v.push_back(num);
    for (std::size_t i = 0; i < other; ++i) v.push_back(word);
    return v;
  };
  // A folder needs at least 2000 names, of which at least 90% are numbered: 1800 of 2000 is
  // exactly 0.9 and passes, while 1799 of 2000 is 0.8995 and fails. The 2000 counts all names, not
  // just the numbered ones.
  EXPECT_TRUE(is_dataset_folder(names(2000, 0, "000123.png", "")));
  EXPECT_FALSE(is_dataset_folder(names(1999, 0, "000123.png", "")));
  EXPECT_TRUE(is_dataset_folder(names(1800, 200, "2021-05-03.txt", "IMG_0001.JPG")));
  EXPECT_FALSE(is_dataset_folder(names(1799, 201, "2021-05-03.txt", "IMG_0001.JPG")));
  // A name is numbered by the share of digits in its stem. IMG_0001 has 4 of 8 and fails,
  // 1234567abc has 7 of 10 and passes, and the 5 of 8 case below fails, so the bar lies above
  // 0.625 and no higher than 0.7.
  EXPECT_FALSE(is_dataset_folder(names(2000, 0, "IMG_0001.JPG", "")));    // half digits
  EXPECT_FALSE(is_dataset_folder(names(2000, 0, ".123", "")));            // empty stem
  EXPECT_TRUE(is_dataset_folder(names(2000, 0, "1234567abc", "")));       // no dot: whole name
  // Stems are counted in code points, an ill-formed part as one U+FFFD.
  EXPECT_TRUE(is_dataset_folder(names(2000, 0, "é123.png", "")));
  // The cut-off sequence counts as one character, giving 3 digits of 4; counted in bytes it would
  // be 3 of 5 and fail. The literal is split because a hex escape would otherwise take in the
  // digits after it.
  EXPECT_TRUE(is_dataset_folder(names(2000, 0, "\xe2\x82" "123.png", "")));
  EXPECT_FALSE(is_dataset_folder(names(2000, 0, "\xff\xff\xff" "12345", "")));
  EXPECT_TRUE(is_dataset_folder(names(2000, 0, "\xff" "1234567.x.y", "")));  // stem before last dot
}

TEST(Walk, ProjectAndSkipNameTests) {
  // One marker among other names is enough. Full names and endings both match in any letter case,
  // and a bare ending such as ".sln" counts too.
  for (const char* n : {"Makefile", "App.sln", ".sln", "x.xcodeproj", "CMakeLists.txt",
                        "GO.MOD", ".git", "Web.CSPROJ", "Cargo.toml"})
    EXPECT_TRUE(is_project_folder({"a.txt", n})) << n;
  for (const char* n : {"makefile.bak", "readme", "sln", "gitignore", "\xff.git"})
    EXPECT_FALSE(is_project_folder({n})) << n;
  EXPECT_FALSE(is_project_folder({}));

  Custom rules;
  // The backslash is an ordinary character here, so only a folder really named with it matches.
  // Names ignore letter case beyond ASCII as well, while an absolute entry is compared exactly.
  // "/data/Exact/x" is false because the test judges the given folder alone, not its parents.
  rules.skip_folders = {"Private\\", "Ünïcode", "/data/Exact"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/d/.cache", true},        {"/d/$RECYCLE.BIN", true}, {"/d/~tmp", true},
      {"/d/Node_Modules", true},  {"/d/Program Files (x86)", true},
      {"/d/photos", false},       {"/", false},              {"", false},
      {"/d/ÜNÏCODE", true},       {"/data/Exact", true},     {"/data/exact", false},
      {"/data/Exact/x", false},   {"/d/Private\\", true},    {"/d/Private", false},
      {"/d/Exact", false},        {"/d/libraries", false}};
  for (const auto& [folder, want] : cases)
    EXPECT_EQ(is_skipped_folder(folder, rules), want) << folder;
}

TEST(Walk, StopFlag) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 5; ++f)
      put(t, "root/d" + std::to_string(d) + "/sub/f" + std::to_string(f) + ".txt");
  std::atomic<bool> stop{true};
  EXPECT_TRUE(walk_roots({Root{r, {}}}, Custom{}, stop).files.empty());

  // Stopped part-way, the scan is what the full walk found up to then.
  const Scan full = walk({Root{r, {}}});
  ASSERT_EQ(full.files.size(), 200u);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> flag{false};
    // The flag is raised at an unpredictable moment, so the rounds stop the walk at different
    // points. Whatever was found must be a prefix of the full list, which holds because the tree
    // does not change between walks.
    std::thread stopper([&] { flag.store(true); });
    const Scan part = walk_roots({Root{r, {}}}, Custom{}, flag);
    // Joined before the checks: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the program.
    stopper.join();
    ASSERT_LE(part.files.size(), full.files.size());
    for (std::size_t i = 0; i < part.files.size(); ++i)
      ASSERT_EQ(part.files[i].path, full.files[i].path);
  }
}

TEST(Walk, TimesAreUnixSecondsWithTheFraction) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  const std::string now = put(t, "root/now.txt");
  const std::string old = put(t, "root/old.txt");
  // UTIME_OMIT leaves the access time alone, so only the second entry, the modification time, is
  // set. A quarter second is exact in a double, which is why the results can be compared with
  // plain equality.
  const timespec set_now[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  const timespec set_old[2] = {{0, UTIME_OMIT}, {-100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, now.c_str(), set_now, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), set_old, 0), 0);
  const Scan scan = walk({Root{r, {}}});
  ASSERT_EQ(scan.files.size(), 2u);
  for (const ScannedFile& f : scan.files)
    EXPECT_EQ(f.mtime, f.path == now ? 1700000000.25 : 0.0) << f.path;
  EXPECT_EQ(unix_seconds(1, 500000000), 1.5);
  EXPECT_EQ(unix_seconds(0, 0), 0.0);
  // A time before 1970 gives 0, and the sign is judged on the whole value: -1 s plus 999999999 ns
  // is one nanosecond before zero, so it is still clamped.
  EXPECT_EQ(unix_seconds(-1, 999999999), 0.0);
}

TEST(Walk, FilesThatVanishMidWalkLoseNothingElse) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  std::set<std::string> stable;
  for (int i = 0; i < 30; ++i) stable.insert(put(t, "root/s" + std::to_string(i) + ".txt"));
  for (int i = 0; i < 5; ++i) stable.insert(put(t, "root/sub/t" + std::to_string(i) + ".txt"));
  mkdirs(t, "root/churn");
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // Keeps making and deleting 20 file names and 5 folders while the main thread walks, so
    // entries disappear between being listed and being looked at.
    for (int n = 0; !done.load(); ++n) {
      const std::string f = t.file("root/c" + std::to_string(n % 20) + ".txt");
      const std::string d = t.file("root/churn/d" + std::to_string(n % 5));
      put(t, "root/c" + std::to_string(n % 20) + ".txt");
      fs::create_directories(d);
      put(t, "root/churn/d" + std::to_string(n % 5) + "/x.txt");
      unlink(f.c_str());
      // The error code form is used so that a failed removal does not throw; an exception leaving
      // the thread function would end the program.
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  });
  for (int round = 0; round < 200; ++round) {
    const Scan scan = walk({Root{r, {}}});
    const auto got = paths_of(scan);
    for (const std::string& s : stable) ASSERT_EQ(got.count(s), 1u) << s;
    for (const ScannedFile& f : scan.files) ASSERT_EQ(f.size, 10);
    // Something that has vanished is gone, not unreadable, so it must not be reported here.
    ASSERT_TRUE(scan.unreadable.empty()) << scan.unreadable.front();
  }
  done = true;
  churn.join();
}

// Runs walk_probe (beside this test program) with the arguments and returns
// its output lines, sorted; the probe walks as an unprivileged user.
std::vector<std::string> run_probe(std::vector<std::string> args) {
  const std::string probe = own_program_folder() + "/walk_probe";
  args.insert(args.begin(), probe);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change until the probe has been
  // started. The list ends with a null pointer, as posix_spawn requires.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the probe. The copy made as its standard output does
  // not carry the flag, so that one stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid;
  const int rc = posix_spawn(&pid, probe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go before reading, or read would never see the end of the output
  // and would wait forever.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return {"cannot start " + probe};
  }
  std::string text;
  char buf[4096];
  // The output is read to its end before waitpid. Waiting first could deadlock once the probe had
  // filled the pipe and was blocked in a write.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failure comes back as a single line that no expected list contains, so it shows up in the
  // comparison. Exit code 2, for a user that cannot be changed, ends up here too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"probe failed"};
  std::vector<std::string> lines;
  // Relies on the output ending with a newline, as each line the probe prints does.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const char* state_name(PathState s) {
  switch (s) {
    case PathState::indexed: return "indexed";
    case PathState::left_out: return "left_out";
    case PathState::folder: return "folder";
    case PathState::gone: return "gone";
    case PathState::unreadable: return "unreadable";
  }
  return "?";
}

TEST(Walk, UnreadableFoldersAndFilesAreNamedNotDropped) {
  TempDir t;
  // The probe runs as another user and must be able to pass through the temporary folder to reach
  // the root.
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  const std::string r = mkdirs(t, "root");
  put(t, "root/ok.txt");
  put(t, "root/locked/x.txt");    // cannot be listed
  put(t, "root/noentry/y.txt");   // listed, but its entries cannot be read
  for (int i = 0; i < 40; ++i)     // enough to be read on several threads
    put(t, "root/crowd/c" + std::to_string(i) + ".txt");
  put(t, "root/after/z.txt");
  // 0311 leaves others the right to enter but not to list, so the folder itself is reported. 0644
  // on the next two lets names be listed but not looked up, so their files are reported one by
  // one. The modes are set only after the files have been written.
  ASSERT_EQ(chmod(t.file("root/locked").c_str(), 0311), 0);
  ASSERT_EQ(chmod(t.file("root/noentry").c_str(), 0644), 0);
  ASSERT_EQ(chmod(t.file("root/crowd").c_str(), 0644), 0);

  const std::vector<std::string> lines =
      run_probe({r, t.file("root/noentry/y.txt"), t.file("root/missing.txt"),
                 t.file("root/ok.txt/x"), t.file("root/ok.txt")});
  std::vector<std::string> want = {
      "F " + r + "/after/z.txt", "F " + r + "/ok.txt",
      "P " + r + "/missing.txt gone", "P " + r + "/noentry/y.txt unreadable",
      "P " + r + "/ok.txt indexed", "P " + r + "/ok.txt/x gone",
      "U " + r + "/locked", "U " + r + "/noentry/y.txt"};
  for (int i = 0; i < 40; ++i) want.push_back("U " + r + "/crowd/c" + std::to_string(i) + ".txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
}

// Folders of long names reach paths the system refuses to open whole: the
// walk goes on into them and lists their files, also a file whose own path
// is the first to pass the limit, so none is left out without a word.
TEST(Walk, PathsPastTheSystemsLimitAreWalked) {
  TempDir t;
  const std::string r = mkdirs(t, "root");
  // The temporary folder's own removal takes paths whole.
  struct Tidy {
    std::string root;
    // tidy is declared after t and so is destroyed before it, which removes the long trees while
    // the temporary folder still exists, also when an ASSERT leaves the test early. The first
    // component of each tree is 200 times its letter; the 'e' folders lie inside the 'd' tree.
    ~Tidy() {
      for (char letter : {'n', 'd'}) testing::remove_long_tree(root + "/" + std::string(200, letter));
    }
  } tidy{r};
  put(t, "root/short.txt");
  // A folder just short of the limit holding a file past it, and a folder
  // past it holding a file and a folder with one more file.
  const std::string near = testing::make_long_folder(r, PATH_MAX - 256, 'n');
  // The name is 251 + 4 = 255 bytes. With a folder of at least PATH_MAX - 256 bytes and the "/",
  // the path reaches PATH_MAX - 256 + 1 + 255 = PATH_MAX, which no longer fits because the limit
  // includes the ending NUL.
  const std::string long_file = testing::write_long_file(near, std::string(251, 'f') + ".txt", "x");
  const std::string far = testing::make_long_folder(r, PATH_MAX + 300, 'd');
  const std::string deep_file = testing::write_long_file(far, "deep.txt", "x");
  const std::string deeper = testing::make_long_folder(far, far.size() + 30, 'e');
  const std::string deepest_file = testing::write_long_file(deeper, "deepest.txt", "x");
  // Checks that the helpers really made the lengths this test is about; otherwise it could pass
  // without crossing the limit.
  ASSERT_GE(long_file.size(), std::size_t{PATH_MAX});
  ASSERT_LT(near.size(), std::size_t{PATH_MAX});

  Scan scan = walk({{r, {}}});
  EXPECT_EQ(paths_of(scan),
            (std::set<std::string>{r + "/short.txt", long_file, deep_file, deepest_file}));
  EXPECT_TRUE(scan.unreadable.empty());
  for (const ScannedFile& f : scan.files) {
    // short.txt has the default 10 bytes, and the long-path files hold a single "x": 10 - 9 * 1 =
    // 1.
    EXPECT_EQ(f.size, 10 - 9 * (f.path != r + "/short.txt")) << f.path;
    EXPECT_EQ(f.root, r);
  }
}

// The single-path check of touch runs.
class PathInRoots : public ::testing::Test {
 protected:
  PathCheck check(const std::string& rel, const std::vector<Root>& roots,
                  const Custom& rules = {}) {
    return path_in_roots(t.file(rel), roots, rules);
  }
  TempDir t;
};

TEST_F(PathInRoots, LongestRootAndItsExcludes) {
  const std::string media = mkdirs(t, "Media");
  const std::string work = mkdirs(t, "Media/Work");
  const std::string pdf = put(t, "Media/Work/a.pdf", 2000);
  put(t, "Media/Work/Sub/b.pdf", 2000);
  // Both roots contain the file, and only the longer one counts. Media's own excludes would let
  // Work/Sub/b.pdf in, so its being left out below shows that the excludes of Work were used.
  const std::vector<Root> roots = {Root{media, {"Work/Sub/c"}}, Root{work, {"Sub"}}};
  const PathCheck c = check("Media/Work/a.pdf", roots);
  ASSERT_EQ(c.state, PathState::indexed);
  EXPECT_EQ(c.file.path, pdf);
  EXPECT_EQ(c.file.root, work);
  EXPECT_EQ(c.file.kind, FileKind::pdf);
  EXPECT_EQ(c.file.size, 2000);
  struct stat st;
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(c.file.mtime, unix_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_EQ(check("Media/Work/Sub/b.pdf", roots).state, PathState::left_out);

  // Of equally long root paths the last in the settings decides.
  const std::vector<Root> twins = {Root{work, {}}, Root{work, {"Sub"}}};
  EXPECT_EQ(check("Media/Work/Sub/b.pdf", twins).state, PathState::left_out);
  EXPECT_EQ(check("Media/Work/Sub/b.pdf", {twins[1], twins[0]}).state, PathState::indexed);
}

TEST_F(PathInRoots, ExcludesPrefixesAndOutsidePaths) {
  const std::string media = mkdirs(t, "Media");
  put(t, "Media/Old/x.jpg", kPicture);
  put(t, "Media/Older/x.jpg", kPicture);
  put(t, "Media/notes.txt");
  put(t, "Media2/x.txt");
  const std::vector<Root> roots = {Root{media, {"Old", "notes.txt", "", "/abs"}}};
  EXPECT_EQ(check("Media/Old/x.jpg", roots).state, PathState::left_out);
  // A folder is answered as a folder even when it is excluded, so the caller cannot take this
  // state to mean that its files are indexed.
  EXPECT_EQ(check("Media/Old", roots).state, PathState::folder);
  EXPECT_EQ(check("Media/Older/x.jpg", roots).state, PathState::indexed);
  EXPECT_EQ(check("Media/notes.txt", roots).state, PathState::left_out);  // a file exclude
  EXPECT_EQ(check("Media2/x.txt", roots).state, PathState::left_out);     // not a prefix
  // With no roots, an existing file belongs nowhere and is left out.
  EXPECT_EQ(check("Media/Older/x.jpg", {}).state, PathState::left_out);
  // ".." cannot lead out of the root while looking like a path under it.
  EXPECT_EQ(check("Media/Older/../../Media2/x.txt", roots).state, PathState::left_out);
  // Repeated separators still compare by component.
  EXPECT_EQ(path_in_roots(media + "//Older/x.jpg", roots, {}).state, PathState::indexed);
}

TEST_F(PathInRoots, SkippedFoldersProjectsAndUnwalkedRules) {
  const std::string media = mkdirs(t, "Media");
  put(t, "Media/node_modules/x.txt");
  put(t, "Media/.config/x.txt");
  put(t, "Media/app/package.json");
  put(t, "Media/app/src/deep/code.txt");
  put(t, "Media/app/src/deep/screenshot 1.png", kPicture);
  put(t, "Media/Archive/y.txt");
  std::vector<Root> roots = {Root{media, {}}};
  Custom rules;
  rules.skip_folders = {"archive"};
  EXPECT_EQ(check("Media/node_modules/x.txt", roots).state, PathState::left_out);
  EXPECT_EQ(check("Media/.config/x.txt", roots).state, PathState::left_out);
  EXPECT_EQ(check("Media/Archive/y.txt", roots, rules).state, PathState::left_out);
  EXPECT_EQ(check("Media/Archive/y.txt", roots).state, PathState::indexed);
  EXPECT_EQ(check("Media/app/src/deep/code.txt", roots).state, PathState::left_out);
  // The marker package.json sits two folders above the file, so the check has to look at the
  // folders between the root and the file, not just at the parent.
  EXPECT_EQ(check("Media/app/src/deep/screenshot 1.png", roots).file.kind,
            FileKind::screenshot);

  // A root holding .git drops everything below it except screenshots.
  mkdirs(t, "Repo/.git");
  put(t, "Repo/a/b.txt");
  put(t, "Repo/a/Screenshot.png", kPicture);
  roots = {Root{t.file("Repo"), {}}};
  EXPECT_EQ(check("Repo/a/b.txt", roots).state, PathState::left_out);
  EXPECT_EQ(check("Repo/a/Screenshot.png", roots).state, PathState::indexed);

  // Unlike the walk, a file in a dataset folder is judged on its own.
  char name[32];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(name, sizeof name, "Media/set/%05d.txt", i);
    put(t, name, 1);
  }
  EXPECT_EQ(check("Media/set/00007.txt", {Root{media, {}}}).state, PathState::indexed);
}

TEST_F(PathInRoots, LinksFoldersSpecialFilesAndGonePaths) {
  const std::string media = mkdirs(t, "Media");
  const std::string real = put(t, "Media/real.txt");
  // Points at a file that is indexed under its own name, so only being a link can leave it out.
  ASSERT_EQ(symlink(real.c_str(), t.file("Media/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", t.file("Media/dangling.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(t.file("Media/pipe.txt").c_str(), 0644), 0);
  put(t, "Media/id_rsa");
  put(t, "Media/empty.txt", 0);
  const std::string elsewhere = mkdirs(t, "Elsewhere");
  put(t, "Elsewhere/far.txt");
  ASSERT_EQ(symlink(elsewhere.c_str(), t.file("Media/linked").c_str()), 0);
  const std::vector<Root> roots = {Root{media, {}}};
  // A path that does not exist is gone even outside the roots, so existence is settled before the
  // roots are. The dangling link is left out instead, since the link itself is there, and a path
  // below a plain file counts as gone.
  const std::vector<std::pair<std::string, PathState>> cases = {
      {"Media/real.txt", PathState::indexed},
      {"Media/link.txt", PathState::left_out},
      {"Media/dangling.txt", PathState::left_out},
      {"Media/pipe.txt", PathState::left_out},
      {"Media/id_rsa", PathState::left_out},
      {"Media/empty.txt", PathState::left_out},
      {"Media/linked/far.txt", PathState::left_out},  // under a linked folder
      {"Media", PathState::folder},
      {"Media/missing.txt", PathState::gone},
      {"Media/real.txt/below", PathState::gone},
      {"Outside/missing.txt", PathState::gone}};
  // States are compared as words so that a failure prints names instead of raw enum values; the
  // std::string makes the comparison go by content, not by pointer.
  for (const auto& [rel, want] : cases)
    EXPECT_EQ(state_name(check(rel, roots).state), std::string(state_name(want))) << rel;
}

}  // namespace
}  // namespace quenzo
