#include "base/checked_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;
using Kind = OpenRefusal::Kind;

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// What may stand where a regular file was: each is refused with its reason,
// and none is waited on (a pipe with no writer) or read (a device).
TEST(CheckedFile, OnlyARegularFileOfTheExpectedSizeOpens) {
  TempDir dir;
  const std::string plain = dir.write("plain.txt", "twelve bytes");
  ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.txt").c_str()), 0);
  ASSERT_EQ(::symlink(plain.c_str(), dir.file("link.txt").c_str()), 0);
  std::filesystem::create_directory(dir.file("folder.txt"));
  // A socket cannot even be opened for reading.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("sock.txt");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Row {
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<Kind> refused;  // none: it opens
    std::string reason;
  } rows[] = {
      {plain, std::nullopt, std::nullopt, ""},
      {plain, 12, std::nullopt, ""},
      {plain, 11, Kind::other_size, "its size changed"},
      {dir.file("pipe.txt"), std::nullopt, Kind::not_regular, "not a regular file"},
      {dir.file("zero.txt"), std::nullopt, Kind::link, "it is a link"},
      {dir.file("link.txt"), 12, Kind::link, "it is a link"},
      {dir.file("folder.txt"), std::nullopt, Kind::folder, "it is a folder"},
      {sock_path, std::nullopt, Kind::not_regular, "not a regular file"},
      {"/dev/null", std::nullopt, Kind::not_regular, "not a regular file"},
      {dir.file("missing.txt"), std::nullopt, Kind::system, "no such file or directory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    OpenRefusal why;
    auto file = CheckedFile::open(r.path, r.size, &why);
    ASSERT_EQ(file.ok(), !r.refused);
    if (file) {
      EXPECT_EQ(file->size(), 12u);
      EXPECT_EQ(file->path(), r.path);
      EXPECT_EQ(*file->read_all(), "twelve bytes");
      EXPECT_TRUE(file->unchanged());
      // Reads block again once the file is known to be a regular one.
      EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
      continue;
    }
    EXPECT_EQ(why.kind, *r.refused);
    EXPECT_EQ(why.changed(), *r.refused != Kind::system);
    EXPECT_EQ(file.error().text(), r.reason);
  }
  ::close(sock);
}

// Whatever the name turns into after the check, the descriptor and its /proc
// names still read the checked inode, and never more than its checked size.
TEST(CheckedFile, ReadsTheCheckedInodeUpToItsCheckedSize) {
  TempDir dir;
  const std::string path = dir.write("a.txt", "first");
  auto file = CheckedFile::open(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(::rename(path.c_str(), dir.file("moved.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

  EXPECT_EQ(testing::read_all(file->proc_path()), "first");
  const std::string child = file->child_path();
  EXPECT_EQ(child, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file->fd()));
  EXPECT_EQ(testing::read_all(child), "first");

  append(dir.file("moved.txt"), " and more");
  EXPECT_EQ(*file->read_all(), "first");  // the checked size, not the new end
  char buf[16] = {};
  EXPECT_EQ(*file->read_at(buf, sizeof buf, 2), 3u);
  EXPECT_EQ(std::string(buf, 3), "rst");
  EXPECT_EQ(*file->read_at(buf, sizeof buf, 5), 0u);
  EXPECT_EQ(file->unchanged().error().text(), kFileChangedText);

  // Cut short after the check: the whole file can no longer be read.
  const std::string shrinking = dir.write("b.txt", "0123456789");
  auto cut = CheckedFile::open(shrinking);
  ASSERT_TRUE(cut);
  ASSERT_EQ(::truncate(shrinking.c_str(), 4), 0);
  EXPECT_EQ(cut->read_all().error().text(), kFileChangedText);
  EXPECT_EQ(cut->unchanged().error().text(), kFileChangedText);

  // Moved, the descriptor goes with the object and is closed once.
  const int fd = file->fd();
  CheckedFile moved = std::move(*file);
  EXPECT_EQ(moved.fd(), fd);
  EXPECT_EQ(file->fd(), -1);
}

}  // namespace
}  // namespace quenzo
