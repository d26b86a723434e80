#include "platform/process/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/process.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPath, OwnPathAndFolderAreTheRunningPrograms) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(own_program_path().value(), self.string());
  EXPECT_EQ(own_program_folder(), self.parent_path().string());
}

// A copy of the probe run from a folder whose path is longer than any first
// guess at its length: the whole path is read, not a cut one.
TEST(ProgramPath, ALongPathIsReadWhole) {
  testing::TempDir dir;
  fs::path folder = dir.path();
  for (int i = 0; i < 6; ++i) folder /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(folder);
  const fs::path probe = folder / "probe";
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "program_path_probe", probe);
  auto child = ChildProcess::start({probe.string()});
  ASSERT_TRUE(child) << child.error().text();
  auto out = child->read_all();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, probe.string() + "\n" + folder.string() + "\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0);
}

TEST(ProgramPath, RunnableFilesAreRegularAndExecutable) {
  testing::TempDir dir;
  const std::string program = dir.write("program", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0700);
  const std::string text = dir.write("text", "words");
  ::chmod(text.c_str(), 0600);
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);  // folders have the execute bit too
  const std::string link = dir.file("link");
  fs::create_symlink(program, link);
  struct Case {
    std::string path;
    bool runnable;
  };
  const Case cases[] = {
      {program, true},
      {link, true},  // a link counts as what it points at
      {text, false},
      {folder, false},
      {dir.file("missing"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_runnable_file(c.path), c.runnable) << c.path;
}

}  // namespace
}  // namespace quenzo
