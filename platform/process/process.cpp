/*
 * Starts a program with fork and exec, then serves its pipes, its exit status and its end. start()
 * does the allocating and the PATH search before the fork, hands the descriptors to exec_child,
 * and learns from a close-on-exec report pipe whether the exec worked. Reads go through one shared
 * buffer in read_some, so read_exact and read_all can be mixed with it. wait() and stop() both
 * reap the child, and reaped_ keeps the pid from being waited for or signalled afterwards.
 */
#include "platform/process/process.h"

#include "platform/process/exec_child.h"
#include "platform/process/program_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace quenzo {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr int kPipeBytes = 1024 * 1024;

Error system_error(int err) { return Error(std::strerror(err)); }

// Setting the descriptor to -1 makes a second close do nothing; the old number may by then belong
// to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left before the deadline, rounded up, for poll(); -1 waits
// without end.
int poll_ms(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // Rounded down, 0.3 ms left would become 0 and the callers' loops would spin until the deadline;
  // rounded up it is 1.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Waits until fd is ready for `events`; false when the deadline passed first.
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
  // Without a deadline the blocking read or write that follows does the waiting itself.
  if (deadline == kNoDeadline) return true;
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, poll_ms(deadline));
    // A hang-up or an error on the pipe also counts as ready, so the read that follows sees the
    // end of the output and the write gets its error.
    if (r > 0) return true;
    if (r == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return system_error(errno);
  }
}

// A bare program name is looked up in PATH here, in the parent, because the
// child may only make async-signal-safe calls. Empty PATH entries are skipped:
// the working folder is never searched for a program.
Result<std::string> resolve_program(const std::string& name) {
  if (name.empty()) return system_error(ENOENT);
  // A name with a slash is not checked here; if it can't be run, the exec fails and start()
  // returns that error.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_runnable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return system_error(ENOENT);
}

// An inherited entry is left out when options.env has its name, so the child doesn't get both:
// PATH=/bin inherited and PATH set to /opt passes only PATH=/opt.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the exec;
// the null at the end is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns both ends until start() takes one out, so an early return there closes whatever was opened.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  Status open() {
    int fds[2];
    // O_CLOEXEC is set as the pipe is made, so a program started by another thread at that moment
    // can't keep a copy of a write end and hold back the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
    read = fds[0];
    write = fds[1];
    return {};
  }
};

struct NullDevice {
  int fd = -1;
  ~NullDevice() { close_fd(fd); }
  Status open(int flags) {
    fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    return {};
  }
};

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                         const ChildOptions& options) {
  // A child that closed its input must give EPIPE, not end the worker.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });

  if (argv.empty()) return system_error(EINVAL);
  auto program = resolve_program(argv[0]);
  if (!program) return program.error();

  std::vector<std::string> args(argv);
  std::vector<char*> c_args = c_strings(args);
  std::vector<std::string> env;
  std::vector<char*> c_env;
  char** envp = environ;
  if (!options.env.empty()) {
    env = child_environment(options);
    c_env = c_strings(env);
    envp = c_env.data();
  }

  Pipe report, in, out;
  NullDevice null_in, null_out;
  if (auto s = report.open(); !s) return s.error();
  if (auto s = null_out.open(O_WRONLY); !s) return s.error();
  if (options.input_pipe) {
    if (auto s = in.open(); !s) return s.error();
  } else if (auto s = null_in.open(O_RDONLY); !s) {
    return s.error();
  }
  if (options.output_pipe) {
    if (auto s = out.open(); !s) return s.error();
    // A larger pipe lets a tool write a whole frame or second of sound while
    // the reader works, instead of stalling every 64 KiB.
    ::fcntl(out.read, F_SETPIPE_SZ, kPipeBytes);
  }
  int child_in = options.input_pipe ? in.read : null_in.fd;
  int child_out = options.output_pipe ? out.write : null_out.fd;

  // Taken before the fork, for exec_child to compare with getppid().
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return system_error(errno);
  if (pid == 0) {
    exec_child(program->c_str(), c_args.data(), envp, child_in, child_out, null_out.fd,
               report.write, parent, true);
  }
  ::setpgid(pid, pid);  // also done by the child; whichever runs first wins
  // The parent's copy of the write end must be closed before the read below, which would otherwise
  // never see the end of file that a successful exec brings. The child's ends go too, so that its
  // exit shows as the end of the output or as EPIPE.
  close_fd(report.write);
  close_fd(in.read);
  close_fd(out.write);

  int child_errno = 0;
  ssize_t got;
  do {
    // Blocks until the exec is decided: 0 bytes mean the exec closed the pipe and the program
    // runs, while an int is the child's errno, such as 2 for "No such file or directory".
    got = ::read(report.read, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {  // the exec failed; the child has exited with 127
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return system_error(child_errno);
  }

  ChildProcess child;
  child.pid_ = pid;
  // Where the kernel has no pidfd_open this is -1, and wait() looks again every 5 ms instead.
  child.pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Leaves -1 in the Pipe, whose destructor would otherwise close the descriptor the child object
  // now owns.
  child.out_fd_ = std::exchange(out.read, -1);
  child.in_fd_ = std::exchange(in.write, -1);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// Kills and reaps the child held so far, then empties the source, so that its destructor doesn't
// kill the child that was moved.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    status_ = other.status_;
    out_fd_ = std::exchange(other.out_fd_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    pid_fd_ = std::exchange(other.pid_fd_, -1);
    buf_ = std::move(other.buf_);
    buf_pos_ = std::exchange(other.buf_pos_, 0);
    buf_len_ = std::exchange(other.buf_len_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

Result<std::size_t> ChildProcess::read_some(std::uint8_t* out, std::size_t n,
                                            Deadline deadline) {
  if (n == 0) return std::size_t{0};
  // Bytes read ahead are handed out first, without a look at the deadline, even when fewer than n
  // are left.
  if (buf_pos_ < buf_len_) {
    std::size_t take = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(out, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    return take;
  }
  if (out_fd_ < 0) return std::size_t{0};
  auto ready = wait_ready(out_fd_, POLLIN, deadline);
  if (!ready) return ready.error();
  if (!*ready) return Error("timed out");
  // Large reads go straight to the caller; small ones fill the read-ahead.
  bool direct = n >= kReadAhead;
  if (!direct && buf_.size() < kReadAhead) buf_.resize(kReadAhead);
  std::uint8_t* dest = direct ? out : buf_.data();
  std::size_t want = direct ? n : kReadAhead;
  ssize_t got;
  do {
    got = ::read(out_fd_, dest, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return system_error(errno);
  if (direct || got == 0) return static_cast<std::size_t>(got);
  buf_pos_ = 0;
  buf_len_ = static_cast<std::size_t>(got);
  // A 10-byte read that finds 3000 bytes in the pipe returns 10 and leaves 2990 in the buffer for
  // the next call.
  std::size_t take = std::min(n, buf_len_);
  std::memcpy(out, buf_.data(), take);
  buf_pos_ = take;
  return take;
}

// The deadline is one point in time for all rounds together. After an error, out may hold the
// first bytes, but their number is not reported.
Status ChildProcess::read_exact(std::uint8_t* out, std::size_t n, Deadline deadline) {
  std::size_t done = 0;
  while (done < n) {
    auto got = read_some(out + done, n - done, deadline);
    if (!got) return got.error();
    if (*got == 0) return Error("unexpected end of output");
    done += *got;
  }
  return {};
}

Result<std::string> ChildProcess::read_all(Deadline deadline) {
  std::string all;
  std::uint8_t chunk[16384];
  for (;;) {
    auto got = read_some(chunk, sizeof chunk, deadline);
    if (!got) return got.error();
    if (*got == 0) return all;
    all.append(reinterpret_cast<const char*>(chunk), *got);
  }
}

Status ChildProcess::write_input(std::string_view bytes, Deadline deadline) {
  if (in_fd_ < 0) return system_error(EBADF);
  while (!bytes.empty()) {
    auto ready = wait_ready(in_fd_, POLLOUT, deadline);
    if (!ready) return ready.error();
    if (!*ready) return Error("timed out");
    ssize_t put = ::write(in_fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// Gives the child the end of its input, which a program that reads everything first waits for. A
// later write_input fails with EBADF.
void ChildProcess::close_input() { close_fd(in_fd_); }

static ExitStatus exit_status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

Result<ExitStatus> ChildProcess::wait(Deadline deadline) {
  if (pid_ <= 0) return system_error(ECHILD);
  if (reaped_) return status_;
  int raw = 0;
  for (;;) {
    // With a deadline waitpid must not block: it returns 0 while the child runs, and the poll on
    // the pidfd does the waiting.
    int flags = deadline == kNoDeadline ? 0 : WNOHANG;
    pid_t r = ::waitpid(pid_, &raw, flags);
    if (r == pid_) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // Still running: sleep on the pidfd until it ends or the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return Error("timed out");
    if (pid_fd_ >= 0) {
      pollfd p{pid_fd_, POLLIN, 0};
      if (::poll(&p, 1, poll_ms(deadline)) < 0 && errno != EINTR)
        return system_error(errno);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  reaped_ = true;
  status_ = exit_status_of(raw);
  close_fd(pid_fd_);
  return status_;
}

void ChildProcess::kill() {
  // Only before reaping: afterwards the number may name another process.
  if (pid_ <= 0 || reaped_) return;
  // A negative number addresses the process group, which the child leads since start(); if that
  // fails, the child alone is signalled.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

void ChildProcess::close_fds() {
  close_fd(out_fd_);
  close_fd(in_fd_);
  close_fd(pid_fd_);
  buf_pos_ = buf_len_ = 0;
}

// The kill comes before the waitpid, which would otherwise block for as long as the child runs.
// pid_ and status_ stay, so a later wait() still answers.
void ChildProcess::stop() {
  if (pid_ > 0 && !reaped_) {
    kill();
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = exit_status_of(raw);
  }
  close_fds();
}

}  // namespace quenzo
