/*
 * Starts a worker, collects its output until the end and turns the last line into a value or an
 * error. One deadline covers both the reading and the wait for the exit.
 */
#include "app/link/one_shot.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "app/link/helper_command.h"
#include "base/utf8.h"

namespace quenzo {
namespace {

// The whole output up to its end, or "timed out" at the deadline.
Result<std::string> read_until_end(int fd, Deadline deadline) {
  std::string all;
  char buf[16384];
  for (;;) {
    // Rounded up, so 0.3 ms left still sleeps 1 ms instead of counting as run out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                              std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("timed out");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // Nothing came in this sleep; the top of the loop decides whether the deadline has passed.
    if (r == 0) continue;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) return all;
    all.append(buf, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<nlohmann::json> judge_last_line(std::string_view output) {
  if (output.empty()) return Error("the helper said nothing");
  std::string text = utf8_lossy(output);
  std::string_view body = text;
  // Only one is dropped: "a\nb\n" is judged by "b", but "a\n\n" by an empty line, which fails to
  // parse.
  if (body.back() == '\n') body.remove_suffix(1);  // a final "\n" opens no line
  auto nl = body.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? body : body.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  if (value.is_object()) {
    auto ev = value.find("event");
    if (ev != value.end() && ev->is_string() && *ev == "error") {
      auto err = value.find("error");
      if (err != value.end() && err->is_string()) return Error(err->get<std::string>());
      return Error("the helper failed");
    }
  }
  // Any other JSON is returned as it is, including values that are not objects.
  return value;
}

Result<nlohmann::json> run_helper_once(Spawner& spawner, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit,
                                       const std::string& self_exe) {
  auto argv = helper_command(args, self_exe);
  if (!argv) return argv.error();
  SpawnOptions options;
  options.in_group = false;
  auto run = spawner.spawn(*argv, options);
  if (!run) return run.error();
  Deadline deadline = std::chrono::steady_clock::now() + limit;
  auto output = read_until_end(run->output.get(), deadline);
  run->output.reset();
  if (output) {
    // The output has ended; the exit follows at once unless the worker
    // closed its output early, which the time limit also covers.
    if (run->child->wait(deadline)) return judge_last_line(*output);
  } else if (output.error().message() != "timed out") {
    // The read itself failed, so the worker may still be running: it is killed first, since the
    // wait after it has no deadline.
    run->child->kill();
    (void)run->child->wait();
    return output.error();
  }
  // Reached when the time ran out while reading, or when the wait for the exit failed after the
  // output had ended.
  run->child->kill();
  (void)run->child->wait();
  return Error("the helper took too long");
}

}  // namespace quenzo
