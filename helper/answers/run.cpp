/*
 * Runs the language-model program once as a child process, handing it the prompt through a private
 * scratch file and capturing what it prints. The file is written and closed before the child
 * starts, and removed once the child has been reaped or stopped, or has failed to start. One
 * deadline covers both reading the output and waiting for the exit.
 */
#include "helper/answers/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/processors.h"
#include "core/settings/paths.h"
#include "platform/process/process.h"

namespace quenzo {
namespace {

Error system_error(int err) { return Error(std::strerror(err)); }

// Written afresh with O_EXCL after any old file is unlinked, so the prompt
// (text from the user's files) is never readable by others and a planted
// link is never followed.
Status write_private_file(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  // The child opens the file by name, so the descriptor is closed on exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return system_error(errno);
  std::size_t done = 0;
  // A write may take only part of the data: if 4096 of 6000 bytes go out, the next pass sends the
  // remaining 1904.
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // Saved first, because close and unlink can overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return system_error(err);
    }
    done += static_cast<std::size_t>(put);
  }
  // Closing can report a delayed write error, so a failure here also discards the file.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return system_error(err);
  }
  return {};
}

// Reads the whole output, then reaps; past the deadline the child and its
// group are killed and reaped (ChildProcess::stop) before the error returns.
Result<std::string> collect_output(ChildProcess& child, Deadline deadline) {
  // Reading comes before waiting: a child blocked on a full pipe would never exit.
  Result<std::string> out = child.read_all(deadline);
  if (out) {
    Result<ExitStatus> status = child.wait(deadline);
    if (status) return out;
    out = status.error();
  }
  child.stop();
  // Whatever failed, an expired deadline is reported as the timeout; otherwise the original error
  // is kept.
  if (std::chrono::steady_clock::now() >= deadline) {
    return Error("the language model took too long");
  }
  return out.error();
}

}  // namespace

// For example, 3 processors give 2 threads, 16 give 8 and 64 give 12.
unsigned answers_thread_count(unsigned logical_processors) {
  if (logical_processors == 0) return 4;
  unsigned half = logical_processors / 2;
  return half < 2 ? 2 : (half > 12 ? 12 : half);
}

std::string answers_scratch_path() {
  return join_path(join_path(cache_dir(), "answers"), std::to_string(::getpid()) + ".txt");
}

// The prompt travels as a path, which keeps the user's text out of the process list and clear of
// the limit on argument size.
std::vector<std::string> language_model_args(const std::string& model,
                                             const std::string& prompt_file, unsigned threads) {
  return {"-m",         model,
          "-f",         prompt_file,
          "-n",         "400",
          "--temp",     "0.2",
          "-c",         "8192",
          "-t",         std::to_string(threads),
          "-no-cnv",    "--no-display-prompt",
          "--simple-io"};
}

Result<std::string> run_language_model(const std::string& program, const std::string& model,
                                       const std::string& prompt, std::chrono::milliseconds limit) {
  const std::string scratch = answers_scratch_path();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(scratch).parent_path(), ec);
  if (ec) return Error(ec.message());
  if (Status s = write_private_file(scratch, prompt); !s) return s.error();

  std::vector<std::string> argv{program};
  for (std::string& a : language_model_args(
           model, scratch, answers_thread_count(static_cast<unsigned>(usable_processors())))) {
    argv.push_back(std::move(a));
  }
  ChildOptions options;  // standard input from the null device, output piped
  // The clock starts after the prompt is written, so the limit is spent on the child alone.
  const Deadline deadline = deadline_after(limit);
  Result<ChildProcess> child = ChildProcess::start(argv, options);
  if (!child) {
    ::unlink(scratch.c_str());
    return child.error();
  }
  Result<std::string> out = collect_output(*child, deadline);
  ::unlink(scratch.c_str());
  return out;
}

}  // namespace quenzo
