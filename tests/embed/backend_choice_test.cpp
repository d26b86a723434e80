// The remembered CPU back-end variant: what a folder's listing counts, the
// file that keeps the pick and when it holds, and, in child processes, that a
// remembered variant is the one loaded alone.
#include "embed/backend_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "embed/embedder.h"
#include "platform/process/program_path.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

namespace fs = std::filesystem;

// Sets a file's modification time to `seconds` past the epoch.
void set_time(const std::string& path, long seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

TEST(BackendFolder, CountsTheFilesGgmlWouldLoad) {
  TempDir dir;
  dir.write("libggml-cpu-x64.so", "x");
  dir.write("libggml-cpu-haswell.so", "hh");
  dir.write("libggml-cpu.so", "plain");        // the fallback, not a variant
  dir.write("libggml-base.so", "base");        // no back-end at all
  dir.write("libggml-cpu-x64.so.1", "x");      // not a .so name to ggml
  dir.write("libggml-cpu-dir.so/inside", "");  // a folder
  dir.write("notes.txt", "");
  fs::create_symlink(dir.file("libggml-cpu-x64.so"), dir.file("libggml-cpu-link.so"));
  fs::create_symlink(dir.file("nowhere"), dir.file("libggml-cpu-dangling.so"));

  const BackendFolder found = read_backend_folder(dir.path());
  EXPECT_EQ(found.cpu_variants, (std::vector<std::string>{"libggml-cpu-haswell.so",
                                                          "libggml-cpu-link.so",
                                                          "libggml-cpu-x64.so"}));
  EXPECT_FALSE(found.others);
  EXPECT_NE(found.key.find("folder " + dir.path() + "\n"), std::string::npos) << found.key;
  EXPECT_NE(found.key.find("processor " + processor_signature() + "\n"), std::string::npos);

  // Any other back-end's library sends the folder ggml's own way.
  for (const char* other : {"libggml-vulkan.so", "libggml-blas-openblas.so"}) {
    TempDir with;
    with.write("libggml-cpu-x64.so", "x");
    with.write(other, "gpu");
    EXPECT_TRUE(read_backend_folder(with.path()).others) << other;
  }

  EXPECT_TRUE(read_backend_folder(dir.file("absent")).cpu_variants.empty());
  TempDir none;
  none.write("libggml-cpu.so", "plain");
  const BackendFolder plain = read_backend_folder(none.path());
  EXPECT_TRUE(plain.cpu_variants.empty());
  EXPECT_TRUE(plain.key.empty());
}

TEST(BackendFolder, KeyFollowsEveryVariantFile) {
  TempDir dir;
  const std::string x64 = dir.write("libggml-cpu-x64.so", "x");
  dir.write("libggml-cpu-haswell.so", "hh");
  set_time(x64, 1000);
  const std::string before = read_backend_folder(dir.path()).key;
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(read_backend_folder(dir.path()).key, before);

  set_time(x64, 2000);
  const std::string touched = read_backend_folder(dir.path()).key;
  EXPECT_NE(touched, before);

  dir.write("libggml-cpu-x64.so", "xx");  // a new build of the same name
  set_time(x64, 2000);
  const std::string rebuilt = read_backend_folder(dir.path()).key;
  EXPECT_NE(rebuilt, touched);

  dir.write("libggml-cpu-zen4.so", "z");
  EXPECT_NE(read_backend_folder(dir.path()).key, rebuilt);
}

TEST(BackendChoice, RememberedForTheSameKeyOnly) {
  TempDir dir, home;
  dir.write("libggml-cpu-x64.so", "x");
  dir.write("libggml-cpu-haswell.so", "hh");
  const std::string file = home.file("cpu-backend");
  const BackendFolder found = read_backend_folder(dir.path());

  EXPECT_FALSE(remembered_cpu_variant(file, found));
  remember_cpu_variant(file, found, "libggml-cpu-haswell.so");
  EXPECT_EQ(remembered_cpu_variant(file, found), "libggml-cpu-haswell.so");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"cpu-backend"});

  // Another processor, or changed files, and the pick is asked for again.
  BackendFolder elsewhere = found;
  elsewhere.key.replace(elsewhere.key.find("processor ") + 10, 3, "???");
  EXPECT_FALSE(remembered_cpu_variant(file, elsewhere));
  set_time(dir.file("libggml-cpu-x64.so"), 3000);
  EXPECT_FALSE(remembered_cpu_variant(file, read_backend_folder(dir.path())));

  // A name that is no variant of the folder is never taken or kept.
  std::ofstream(file) << "quenzo cpu back-end 1\n../libevil.so\n" << found.key;
  EXPECT_FALSE(remembered_cpu_variant(file, found));
  const std::string kept = read_all(file);
  remember_cpu_variant(file, found, "libggml-cpu-zen4.so");
  remember_cpu_variant(file, found, "");
  EXPECT_EQ(read_all(file), kept);

  for (const char* text : {"", "quenzo cpu back-end 1\n", "quenzo cpu back-end 2\nlibggml-cpu-x64.so\n",
                           "libggml-cpu-x64.so\n"}) {
    std::ofstream(file) << text << (std::string(text).empty() ? "" : found.key);
    EXPECT_FALSE(remembered_cpu_variant(file, found)) << text;
  }

  // No folder for the file: nothing is written, nothing fails.
  remember_cpu_variant(home.file("absent/cpu-backend"), found, "libggml-cpu-x64.so");
  EXPECT_FALSE(fs::exists(home.file("absent")));
}

// The CPU variants mapped into this process.
std::set<std::string> mapped_variants() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> out;
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libggml-cpu-") != std::string::npos) {
      out.insert(fs::path(line.substr(line.find('/'))).filename().string());
    }
  }
  return out;
}

// Each runs in a child process (back-ends load once per process) and exits
// 0 when the rule held, else says what it saw.
[[noreturn]] void finish(bool ok, const std::string& seen) {
  if (!ok) std::fprintf(stderr, "%s\n", seen.c_str());
  std::exit(ok ? 0 : 1);
}

std::string names(const std::set<std::string>& set) {
  std::string out;
  for (const auto& n : set) out += n + " ";
  return out;
}

[[noreturn]] void first_load_remembers_its_pick() {
  TempDir home;
  const std::string file = home.file("cpu-backend");
  load_backends(own_program_folder(), true, file);
  const std::set<std::string> mapped = mapped_variants();
  const auto remembered = remembered_cpu_variant(file, read_backend_folder(own_program_folder()));
  finish(mapped.size() == 1 && remembered && mapped.count(*remembered) == 1 &&
             backend_names().find("CPU") != std::string::npos,
         "mapped " + names(mapped) + "remembered " + remembered.value_or("none"));
}

[[noreturn]] void remembered_variant_loads_alone() {
  TempDir home;
  const std::string file = home.file("cpu-backend");
  // Any x86-64 processor runs the plainest variant.
  remember_cpu_variant(file, read_backend_folder(own_program_folder()), "libggml-cpu-x64.so");
  load_backends(own_program_folder(), true, file);
  const std::set<std::string> mapped = mapped_variants();
  finish(mapped == std::set<std::string>{"libggml-cpu-x64.so"} &&
             backend_names().find("CPU") != std::string::npos,
         "mapped " + names(mapped));
}

[[noreturn]] void stale_pick_is_asked_again() {
  TempDir home;
  const std::string file = home.file("cpu-backend");
  BackendFolder other = read_backend_folder(own_program_folder());
  other.key += "libggml-cpu-gone.so 1 1.000000000\n";
  remember_cpu_variant(file, other, "libggml-cpu-x64.so");
  load_backends(own_program_folder(), true, file);
  const std::set<std::string> mapped = mapped_variants();
  const auto remembered = remembered_cpu_variant(file, read_backend_folder(own_program_folder()));
  finish(mapped.size() == 1 && remembered && mapped.count(*remembered) == 1,
         "mapped " + names(mapped) + "remembered " + remembered.value_or("none"));
}

TEST(BackendChoiceDeathTest, FirstLoadRemembersWhatGgmlPicked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_load_remembers_its_pick(), ::testing::ExitedWithCode(0), "");
}

TEST(BackendChoiceDeathTest, RememberedVariantLoadsAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(remembered_variant_loads_alone(), ::testing::ExitedWithCode(0), "");
}

TEST(BackendChoiceDeathTest, StalePickIsAskedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stale_pick_is_asked_again(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenzo::testing
