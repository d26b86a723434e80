// The index run's lock between real processes: refused while held (with the
// holder's id), free again once the holder closes it or dies, never handed
// to the holder's children, and told without being taken.
#include "core/store/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;

// A child that takes the lock, reports through a pipe, then waits to be
// killed (run = nullptr) or runs a program that outlives it.
struct Holder {
  pid_t pid = -1;
  bool took = false;
  Holder(const std::string& db, const char* program) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      auto lock = take_index_run_lock(db);
      const char ok = lock && lock->held() ? 'y' : 'n';
      (void)!::write(report[1], &ok, 1);
      ::close(report[1]);
      if (program) {
        ::execlp(program, program, "30", nullptr);  // the lock's descriptor closes here
        ::_exit(127);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    char ok = 'n';
    took = ::read(report[0], &ok, 1) == 1 && ok == 'y';
    ::close(report[0]);
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Holder() { kill(); }
};

// What another process finds: 0 when it takes the lock, 1 when it is
// refused, 2 when it finds a run going without taking it, 3 otherwise.
int seen_from_another_process(const std::string& db, bool take) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);  // a wait on the lock's name ends the child, not the suite
    if (!take) ::_exit(index_run_going(db) ? 2 : 3);
    auto lock = take_index_run_lock(db);
    ::_exit(lock ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IndexRunLock, RefusedWhileAnotherProcessHoldsIt) {
  TempDir t;
  const std::string db = t.file("home/index.db");  // its folder not made yet
  EXPECT_FALSE(index_run_going(db));
  Holder holder(db, nullptr);
  ASSERT_TRUE(holder.took);
  EXPECT_TRUE(index_run_going(db));
  auto refused = take_index_run_lock(db);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), std::string(kAnotherIndexRun) + " (process " +
                                        std::to_string(holder.pid) + ")");
  // Telling is not taking: asked again and again, the holder keeps it.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(index_run_going(db));
  struct stat st;
  ASSERT_EQ(::stat(index_run_lock_path(db).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  holder.kill();  // as by SIGKILL: nothing of the holder runs
  EXPECT_FALSE(index_run_going(db));
  auto taken = take_index_run_lock(db);
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken->held());
  EXPECT_EQ(seen_from_another_process(db, false), 2);
  EXPECT_EQ(seen_from_another_process(db, true), 1);
  *taken = IndexRunLock();
  EXPECT_EQ(seen_from_another_process(db, false), 3);
  EXPECT_EQ(seen_from_another_process(db, true), 0);
}

// A child forked by the holder, and not yet running a program of its own
// when the holder dies, does not keep the lock (as one holding the same open
// file would).
TEST(IndexRunLock, AForkedChildDoesNotKeepIt) {
  TempDir t;
  const std::string db = t.file("index.db");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = take_index_run_lock(db);
    pid_t child = ::fork();
    if (child == 0) {  // outlives its parent, never execs
      ::sleep(30);
      ::_exit(0);
    }
    (void)!::write(ready[1], &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(ready[0]);
  EXPECT_TRUE(index_run_going(db));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(index_run_going(db));
  EXPECT_TRUE(take_index_run_lock(db).ok());
  ::kill(child, SIGKILL);
}

TEST(IndexRunLock, NoProgramTheHolderStartsKeepsIt) {
  TempDir t;
  const std::string db = t.file("index.db");
  // The holder becomes sleep, as a child does after its fork: the process
  // lives on, its descriptor of the lock does not.
  Holder holder(db, "sleep");
  ASSERT_TRUE(holder.took);
  for (int i = 0; i < 200 && index_run_going(db); ++i) ::usleep(10000);
  EXPECT_FALSE(index_run_going(db));
  EXPECT_TRUE(take_index_run_lock(db).ok());
}

TEST(IndexRunLock, AFolderThatCannotHoldTheFileLeavesTheRunUnguarded) {
  TempDir t;
  // A file where the folder should be: nothing can be made there.
  const std::string db = t.write("file", "x") + "/index.db";
  auto lock = take_index_run_lock(db);
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(index_run_going(db));
}

// Anything but a regular file at the lock's name would let two runs read the
// same files at once: a folder and a link could not be opened for the lock
// (the run went on unguarded), and a lock through a link is not one on the
// file for a process that opens the file itself. Each is refused, named.
TEST(IndexRunLock, OnlyARegularFileHoldsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, TempDir& t)> make;
    const char* kind;
  } cases[] = {
      {"folder", [](const std::string& lock, TempDir&) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
       "a folder"},
      {"link to a file",
       [](const std::string& lock, TempDir& t) {
         ASSERT_EQ(::symlink(t.write("elsewhere", "").c_str(), lock.c_str()), 0);
       },
       "a symbolic link"},
      {"link to nowhere",
       [](const std::string& lock, TempDir& t) { ASSERT_EQ(::symlink(t.file("gone").c_str(), lock.c_str()), 0); },
       "a symbolic link"},
      {"link to a folder",
       [](const std::string& lock, TempDir& t) {
         ASSERT_EQ(::mkdir(t.file("dir").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(t.file("dir").c_str(), lock.c_str()), 0);
       },
       "a symbolic link"},
      {"named pipe", [](const std::string& lock, TempDir&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string db = t.file("index.db");
    const std::string lock = index_run_lock_path(db);
    c.make(lock, t);
    auto taken = take_index_run_lock(db);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().text(), "the index run's lock " + lock + " is " + c.kind +
                                        ", not a regular file: remove it and start the run again");
    // Refused in every process alike, and told as no run, without waiting.
    EXPECT_EQ(seen_from_another_process(db, true), 1);
    EXPECT_EQ(seen_from_another_process(db, false), 3);
    // What stands there is left as it is.
    struct stat st;
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

}  // namespace
}  // namespace quenzo
