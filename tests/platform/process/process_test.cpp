/*
 * Starts real programs such as printf, cat and sleep through ChildProcess and checks what they
 * receive, what comes back and what is left of them afterwards. The usual path is start, read the
 * output to its end, then wait; run() packs it up for programs that should exit with 0. What the
 * kernel thinks of a process is read from /proc by child_pids and process_state, so those checks
 * do not rest on ChildProcess's own word. Programs that would sleep for 100 seconds stand for
 * children that have to be killed.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/children.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using namespace std::chrono_literals;
using testing::child_pids;
using testing::process_state;

// TearDown runs after the locals of the test body are destroyed, so a ChildProcess still held at
// the end of a body has already been dropped when the children are counted.
class ProcessTest : public ::testing::Test {
 protected:
  // Every test must leave no child behind, running or zombie.
  void TearDown() override { EXPECT_TRUE(child_pids().empty()); }
};

// Reads before it waits: a child with more output than the pipe holds would block in its write and
// never exit if the wait came first. The checks are EXPECT because ASSERT returns without a value
// and cannot be used in a function returning a string; a failed start gives an empty one.
std::string run(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
  auto child = ChildProcess::start(argv, options);
  EXPECT_TRUE(child) << (child ? "" : child.error().text());
  if (!child) return "";
  auto out = child->read_all();
  EXPECT_TRUE(out);
  auto status = child->wait();
  EXPECT_TRUE(status && status->exited && status->code == 0);
  return out ? *out : "";
}

// A dead process is gone, or a zombie its new parent has not reaped yet.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    char state = process_state(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ProcessTest, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  // printf applies its format again for each remaining argument, so seven arguments give seven
  // pieces, each ended by a bar. The empty one shows as two bars in a row.
  std::string out = run({"printf", "%s|", "a b", "$HOME", "; echo hi", "'q'", "", "*", "`id`"});
  EXPECT_EQ(out, "a b|$HOME|; echo hi|'q'||*|`id`|");
}

TEST_F(ProcessTest, InputIsTheNullDeviceErrorsAreDiscardedOutputIsAPipe) {
  std::string out = run({"readlink", "/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"});
  std::istringstream lines(out);
  std::string in, output, err;
  std::getline(lines, in);
  std::getline(lines, output);
  std::getline(lines, err);
  EXPECT_EQ(in, "/dev/null");
  // rfind from position 0 can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(output.rfind("pipe:", 0), 0u) << output;
  EXPECT_EQ(err, "/dev/null");
  // Error output of the child never reaches the test's own.
  EXPECT_EQ(run({"sh", "-c", "echo noise >&2; echo quiet"}), "quiet\n");
}

TEST_F(ProcessTest, DescriptorsOpenedWithoutCloseOnExecDoNotLeak) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // ls sees its three streams and the folder it lists, nothing else.
  std::string out = run({"ls", "/proc/self/fd"});
  ::close(leaked);
  EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST_F(ProcessTest, EnvironmentAdditionsReplaceOrExtendTheInheritedOne) {
  ChildOptions options;
  options.env = {{"QUENZO_TEST_EXTRA", "1"}, {"HOME", "/nowhere"}};
  std::string out = run({"env"}, options);
  // The newlines on both sides make this match a whole line, not the tail of a longer name.
  EXPECT_NE(out.find("\nQUENZO_TEST_EXTRA=1\n"), std::string::npos);
  EXPECT_NE(out.find("PATH="), std::string::npos);  // inherited
  // An environment block can hold one name twice, so the count shows that HOME was replaced and
  // not joined by a second entry.
  std::size_t homes = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("HOME=")) {
      ++homes;
      EXPECT_EQ(line, "HOME=/nowhere");
    }
  }
  EXPECT_EQ(homes, 1u);
}

TEST_F(ProcessTest, TheChildLeadsItsOwnProcessGroup) {
  auto child = ChildProcess::start({"cat", "/proc/self/stat"});
  ASSERT_TRUE(child);
  auto out = child->read_all();
  ASSERT_TRUE(out);
  // The command name stands in parentheses and may itself hold spaces or parentheses, so parsing
  // starts after the last one. From "412 (cat) R 400 412" this reads state R, parent 400 and group
  // 412.
  std::istringstream rest(out->substr(out->rfind(')') + 1));
  char state;
  pid_t parent, group;
  rest >> state >> parent >> group;
  EXPECT_EQ(parent, ::getpid());
  EXPECT_EQ(group, child->pid());
  ASSERT_TRUE(child->wait());
}

TEST_F(ProcessTest, WaitGivesTheExitCodeOrTheSignal) {
  auto exits = ChildProcess::start({"sh", "-c", "exit 3"});
  ASSERT_TRUE(exits);
  auto status = exits->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);

  auto killed = ChildProcess::start({"sleep", "100"});
  ASSERT_TRUE(killed);
  killed->kill();
  status = killed->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(killed->running());
}

TEST_F(ProcessTest, InputPipeCarriesBytesToTheChild) {
  ChildOptions options;
  options.input_pipe = true;
  auto child = ChildProcess::start({"cat"}, options);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_input("hello\nworld"));
  // cat copies until its input ends. Without this close, cat and read_all would wait for each
  // other until the deadline.
  child->close_input();
  auto out = child->read_all(deadline_after(10s));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "hello\nworld");
  ASSERT_TRUE(child->wait());
}

TEST_F(ProcessTest, WritingToAClosedInputFailsInsteadOfRaisingSigpipe) {
  ChildOptions options;
  options.input_pipe = true;
  auto child = ChildProcess::start({"true"}, options);
  ASSERT_TRUE(child);
  // Once the program has exited, nothing reads the input pipe. Writing to such a pipe raises
  // SIGPIPE by default, which would end the whole test program, so the failure has to come back as
  // an error.
  ASSERT_TRUE(child->wait());
  auto written = child->write_input(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "Broken pipe");
}

TEST_F(ProcessTest, OutputIsReadWholeInPiecesOrDiscarded) {
  // 1000003 bytes are the 3 taken by read_exact plus the 1000000 left for read_all.
  auto child = ChildProcess::start({"head", "-c", "1000003", "/dev/zero"});
  ASSERT_TRUE(child);
  std::uint8_t first[3];
  ASSERT_TRUE(child->read_exact(first, 3));  // served from the read-ahead
  auto rest = child->read_all();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 1000000u);
  std::uint8_t more;
  auto end = child->read_some(&more, 1);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);  // the end stays the end
  auto past = child->read_exact(&more, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "unexpected end of output");
  ASSERT_TRUE(child->wait());

  ChildOptions discard;
  discard.output_pipe = false;
  auto quiet = ChildProcess::start({"echo", "lost"}, discard);
  ASSERT_TRUE(quiet);
  auto none = quiet->read_all();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  ASSERT_TRUE(quiet->wait());
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemsErrorAndLeaveNoChild) {
  testing::TempDir dir;
  std::string plain = dir.write("plain", "just text\n");
  // The literal is split because E is a hex digit and would be taken into the escape before it;
  // the parts make 1 + 11 = 12 bytes.
  std::string garbage = dir.write("garbage", std::string("\x7f" "ELF garbage", 12));
  ::chmod(garbage.c_str(), 0755);
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  } cases[] = {
      {{dir.file("missing")}, "No such file or directory"},
      {{"quenzo-no-such-program"}, "No such file or directory"},
      {{dir.path()}, "Permission denied"},
      {{plain}, "Permission denied"},
      {{garbage}, "Exec format error"},
      {{}, "Invalid argument"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::start(c.argv);
    ASSERT_FALSE(child) << c.error;
    EXPECT_EQ(child.error().text(), c.error);
  }
}

TEST_F(ProcessTest, DeadlinesEndWaitingButLeaveTheChildRunning) {
  auto child = ChildProcess::start({"sleep", "100"});
  ASSERT_TRUE(child);
  std::uint8_t byte;
  // sleep writes nothing and keeps its output open, so the deadline is what ends this read.
  auto read = child->read_some(&byte, 1, deadline_after(50ms));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "timed out");
  auto waited = child->wait(deadline_after(50ms));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "timed out");
  EXPECT_TRUE(child->running());
  EXPECT_EQ(process_state(child->pid()), 'S');
}

TEST_F(ProcessTest, DroppingTheChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = ChildProcess::start({"sleep", "100"});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // State 0 and not 'Z' means the child was reaped as well as killed; waitpid then finds no such
  // child.
  EXPECT_EQ(process_state(pid), 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, DroppingTheChildKillsItsWholeGroup) {
  pid_t grandchild;
  {
    auto child = ChildProcess::start({"sh", "-c", "sleep 100 & echo $!; wait"});
    ASSERT_TRUE(child);
    // Read byte by byte up to the newline: the shell and its sleep both hold the pipe open, so
    // reading to the end would last 100 seconds.
    std::string line;
    std::uint8_t c;
    while (child->read_exact(&c, 1) && c != '\n') line.push_back(static_cast<char>(c));
    grandchild = std::stoi(line);
    char state = process_state(grandchild);
    EXPECT_TRUE(state != 0 && state != 'Z') << state;
  }
  // The orphan is reaped by its new parent at some later moment, hence the polling.
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST_F(ProcessTest, AChildDiesWithTheThreadThatStartedIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    auto child = ChildProcess::start({"sleep", "100"});
    pid_t pid = child ? child->pid() : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    ::_exit(0);  // no destructor runs: only the parent-death signal can end it
  }
  ::close(report[1]);
  // With this side's write end closed, the read returns 0 if the middle process dies without
  // reporting, instead of blocking.
  pid_t sleeper = -1;
  ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), (ssize_t)sizeof sleeper);
  ::close(report[0]);
  // The middle process is this test's own child and must be reaped here, or TearDown would find
  // it.
  ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(ends_within(sleeper, 5s));
}

}  // namespace
}  // namespace quenzo
