/*
 * Reads process records for the test itself and for a forked child, following the child from
 * running to zombie to gone. Two pipes keep parent and child in step, so each read happens in a
 * known state.
 */
#include "platform/process/process_stat.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace quenzo {
namespace {

TEST(ProcessStat, OwnProcessParentAndStart) {
  auto own = read_process_stat(::getpid());
  ASSERT_TRUE(own.has_value());
  // The process is running while it reads its own record, hence R.
  EXPECT_EQ(own->state, 'R');
  EXPECT_EQ(own->parent, ::getppid());
  EXPECT_GT(own->start, 0u);
  EXPECT_EQ(read_process_stat(::getpid())->start, own->start);
}

// A child is read past a command name with spaces and parentheses; once
// it has ended it is a zombie until reaped, and then gone.
TEST(ProcessStat, AChildsNameItsEndAndItsReaping) {
  // The child reports on `named` once its name is set, then blocks on `go` until the parent has
  // read its record.
  int named[2], go[2];
  ASSERT_EQ(::pipe(named), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    ::prctl(PR_SET_NAME, "a) (b c");
    (void)!::write(named[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    std::_Exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(named[0], &byte, 1), 1);
  auto running = read_process_stat(child);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->parent, ::getpid());
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  for (int fd : {named[0], named[1], go[0], go[1]}) ::close(fd);
  siginfo_t info{};
  // WNOWAIT waits for the end without reaping, which leaves the zombie for the next read.
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  auto ended = read_process_stat(child);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->state, 'Z');
  EXPECT_EQ(ended->parent, ::getpid());
  EXPECT_EQ(ended->start, running->start);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(read_process_stat(child).has_value());
}

}  // namespace
}  // namespace quenzo
