#include "core/index/control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

namespace quenzo {
namespace {

struct Flags {
  bool pause;
  bool stop;
};

Flags read_lines(const std::string& input) {
  SharedFlag pause = make_flag(), stop = make_flag();
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  // fmemopen refuses an empty buffer; an empty input is the null device.
  if (!in) in = std::fopen("/dev/null", "r");
  control_reader_from(in, pause, stop);
  std::fclose(in);
  return {pause->load(), stop->load()};
}

TEST(ControlReader, EveryEndSetsStopAndClearsPause) {
  for (const std::string input : {"", "pause\n", "stop\nresume\n", "  stop  \n", "pause"}) {
    Flags f = read_lines(input);
    EXPECT_TRUE(f.stop) << input;
    EXPECT_FALSE(f.pause) << input;
  }
}

TEST(ControlReader, PauseAndResumeLines) {
  // The reader blocks on a pipe, so its flags can be watched between lines.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SharedFlag pause = make_flag(), stop = make_flag();
  std::FILE* in = fdopen(fds[0], "r");
  std::thread reader([&] { control_reader_from(in, pause, stop); });
  auto send = [&](const std::string& s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), (ssize_t)s.size()); };
  auto wait_for = [](const SharedFlag& f, bool v) {
    while (f->load() != v) std::this_thread::yield();
  };
  send("Pause\nhello\n \t pause \r\n");
  wait_for(pause, true);
  EXPECT_FALSE(stop->load());
  send("resume\n");
  wait_for(pause, false);
  send("pause\n");
  wait_for(pause, true);
  send("stop\n");
  reader.join();
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(pause->load());
  std::fclose(in);
  close(fds[1]);
}

TEST(ControlReader, CapitalisedWordsAreIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SharedFlag pause = make_flag(), stop = make_flag();
  std::FILE* in = fdopen(fds[0], "r");
  std::thread reader([&] { control_reader_from(in, pause, stop); });
  const std::string s = "Pause\nSTOP\npause\n";
  ASSERT_EQ(write(fds[1], s.data(), s.size()), (ssize_t)s.size());
  // "pause" after "STOP" is still read: the capitalised stop did nothing.
  while (!pause->load()) std::this_thread::yield();
  EXPECT_FALSE(stop->load());
  close(fds[1]);  // end of input stops
  reader.join();
  EXPECT_TRUE(stop->load());
  std::fclose(in);
}

}  // namespace
}  // namespace quenzo
