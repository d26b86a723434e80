#include "app/link/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace quenzo {
namespace {

// The lines a reader gives for bytes written to a pipe.
std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < bytes.size()) at += ::write(fds[1], bytes.data() + at, bytes.size() - at);
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> out;
  while (auto l = reader.next()) out.push_back(*l);
  writer.join();
  ::close(fds[0]);
  return out;
}

TEST(LineReader, SplitsAsTheWorkerWrites) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},  // CRLF endings
      {"a\nb", {"a", "b"}},        // no final newline
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},        // a lone CR stays
      {"ok\n\xff\xfe\nnever\n", {"ok"}},  // invalid UTF-8 ends the reading
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
}

TEST(LineReader, ReadsALineOfManyMegabytesWhole) {
  std::string big(5 * 1024 * 1024 + 17, 'x');
  auto lines = lines_of("first\n" + big + "\nlast\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), big.size());
  EXPECT_EQ(lines[2], "last");
}

}  // namespace
}  // namespace quenzo
