/*
 * Starts workers one at a time on a single thread: spawn() queues a task and waits on its promise,
 * run() takes tasks in order, and fork_child() answers with a running child or an error. The lock
 * guards the queue, both flags and the member list. run() lets it go during a task because
 * fork_child() takes it again at its end.
 */
#include "app/link/spawner.h"

#include "platform/process/exec_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

extern char** environ;

namespace quenzo {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// With pipe2 the close-on-exec flag is set as the pipe is made, so no fork in between can pass an
// end on to another program.
Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

// The environment without the allocator thresholds the shell sets for its
// web processes: a worker's large buffers come and go by the batch, and
// each one mapped and unmapped on its own would cost it page faults.
std::vector<char*> worker_environment() {
  std::vector<char*> out;
  // The 23 characters compared include the equals sign, so only these two exact names are dropped.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "MALLOC_MMAP_THRESHOLD_=", 23) != 0 && std::strncmp(*e, "MALLOC_TRIM_THRESHOLD_=", 23) != 0)
      out.push_back(*e);
  out.push_back(nullptr);
  return out;
}

}  // namespace

Spawner::Spawner() {
  // A worker that closed its input must give EPIPE, never end the application.
  ::signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { run(); });
}

Spawner::~Spawner() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Spawner::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return ending_ || !tasks_.empty(); });
    // Past the wait, an empty queue means ending_ is set. Tasks queued before the end still run,
    // so their callers get an answer.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    hold.lock();
  }
}

Result<Spawned> Spawner::spawn(const std::vector<std::string>& argv,
                               const SpawnOptions& options) {
  std::promise<Result<Spawned>> done;
  auto answer = done.get_future();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (ending_) return Error("the application is ending");
    if (refusing_) return Error("the application is quitting");
    // Capturing by reference holds because this call waits below until the promise is set.
    tasks_.push_back([&] { done.set_value(fork_child(argv, options)); });
  }
  wake_.notify_all();
  return answer.get();
}

Result<Spawned> Spawner::fork_child(const std::vector<std::string>& argv,
                                    const SpawnOptions& options) {
  if (argv.empty()) return system_error(EINVAL);
  // The argument and environment arrays are built before the fork: in the child of a threaded
  // process, another thread's heap lock may stay held for good.
  std::vector<std::string> args(argv);
  std::vector<char*> c_args = c_strings(args);
  std::vector<char*> c_env = worker_environment();

  auto report = make_pipe();
  auto out = make_pipe();
  if (!report) return report.error();
  if (!out) return out.error();
  Fd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_dev.valid()) return system_error(errno);
  Fd in_read, in_write;
  if (options.input_pipe) {
    auto in = make_pipe();
    if (!in) return in.error();
    in_read = std::move(in->first);
    in_write = std::move(in->second);
  }
  int child_in = options.input_pipe ? in_read.get() : null_dev.get();

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return system_error(errno);
  if (pid == 0)
    exec_child(args[0].c_str(), c_args.data(), c_env.data(), child_in, out->second.get(), null_dev.get(),
               report->second.get(), parent, options.in_group);
  ::setpgid(pid, pid);  // the child does it too; whichever runs first
  // The parent's copies must go before the read: with the report's write end open here, it would
  // never see the end after a successful exec. Likewise the output's reader would never see the
  // worker's end.
  report->second.reset();
  out->second.reset();
  in_read.reset();

  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report->first.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // A successful exec closes the report pipe and the read gives 0 bytes. Any bytes are the errno
  // of a failed start, and that child is reaped here.
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return system_error(child_errno);
  }
  int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Spawned s{std::make_shared<Child>(pid, pid_fd), std::move(in_write), std::move(out->first)};
  // Check and listing share one hold of the lock, so a child is either listed before refuse_new()
  // sets the flag or ended here.
  std::lock_guard<std::mutex> hold(lock_);
  if (refusing_) {
    // Refused while it started: it must not outlive the list taken then.
    s.child->kill();
    (void)s.child->wait();
    return Error("the application is quitting");
  }
  std::erase_if(members_, [](const Member& m) { return m.child.expired(); });
  members_.push_back({s.child, options.in_group});
  return s;
}

std::vector<std::shared_ptr<Child>> Spawner::group() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<Child>> out;
  for (auto& m : members_)
    if (auto c = m.child.lock(); c && m.in_group && !c->ended()) out.push_back(c);
  return out;
}

std::vector<std::shared_ptr<Child>> Spawner::children() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<Child>> out;
  for (auto& m : members_)
    if (auto c = m.child.lock(); c && !c->ended()) out.push_back(c);
  return out;
}

void Spawner::refuse_new() {
  std::lock_guard<std::mutex> hold(lock_);
  refusing_ = true;
}

}  // namespace quenzo
