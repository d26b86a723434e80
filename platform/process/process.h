// ChildProcess: one outside program run by the worker (ffmpeg, ffprobe, the
// kit programs, the worker itself). Started from an argv, never a shell; its
// standard input is the null device or a pipe, standard error is discarded,
// standard output is a pipe or discarded. Each child leads its own process
// group and gets SIGKILL when the thread that started it ends, so no child
// outlives the worker; keep a ChildProcess inside the thread that made it.
//
// The object owns the child: destroying it (or stop()) kills the group and
// reaps the child. One thread at a time. Failures carry the system's text
// ("No such file or directory"), "timed out" when a deadline passed, and
// "unexpected end of output" from read_exact.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzo {

// A point in time after which a call gives up with "timed out". kNoDeadline
// waits as long as the child neither writes nor exits.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
inline Deadline deadline_after(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

struct ChildOptions {
  // Set on top of the worker's own environment (a name given here replaces
  // the inherited value).
  std::vector<std::pair<std::string, std::string>> env;
  bool input_pipe = false;   // else standard input reads the null device
  bool output_pipe = true;   // else standard output goes to the null device
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); else by the signal below
  int code = 0;         // exit code when exited
  int signal = 0;       // the signal that ended it otherwise
};

class ChildProcess {
 public:
  // argv[0] is the program: a path, or a bare name looked up in PATH.
  // Fails with the system's error when the program cannot be started
  // (missing, not executable, wrong format); no child is left behind then.
  static Result<ChildProcess> start(const std::vector<std::string>& argv,
                                    const ChildOptions& options = {});

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }

  // Up to n bytes of output; 0 means the output has ended.
  Result<std::size_t> read_some(std::uint8_t* out, std::size_t n,
                                Deadline deadline = kNoDeadline);
  // Exactly n bytes, or "unexpected end of output".
  Status read_exact(std::uint8_t* out, std::size_t n,
                    Deadline deadline = kNoDeadline);
  // Everything up to the end of the output.
  Result<std::string> read_all(Deadline deadline = kNoDeadline);

  // Writes all bytes to the child's input (input_pipe only). A child that
  // closed its input gives the system's "Broken pipe", never SIGPIPE.
  Status write_input(std::string_view bytes, Deadline deadline = kNoDeadline);
  void close_input();

  // Waits for the child to end and reaps it; "timed out" leaves it running.
  Result<ExitStatus> wait(Deadline deadline = kNoDeadline);
  // SIGKILL to the child's whole process group (a no-op once reaped).
  void kill();
  // kill(), reap, close every pipe; what the destructor does. Never fails.
  void stop();

 private:
  void close_fds();

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  int out_fd_ = -1;    // read end of the output pipe
  int in_fd_ = -1;     // write end of the input pipe
  int pid_fd_ = -1;    // pidfd for waiting with a deadline, or -1
  std::vector<std::uint8_t> buf_;  // output read ahead, from buf_pos_
  std::size_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;        // valid bytes in buf_
};

}  // namespace quenzo
