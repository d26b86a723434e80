/*
 * Turns text commands from a stream into changes of two shared flags, one line at a time until the
 * loop ends.
 */
#include "core/index/control.h"

#include <cstdlib>
#include <string_view>

namespace quenzo {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // A blank line has no first character to keep; returning here keeps npos out of the arithmetic
  // below.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

void control_reader_from(std::FILE* in, SharedFlag pause, SharedFlag stop) {
  flockfile(in);
  // getline allocates this buffer and grows it as needed, so it is reused for each line and freed
  // once after the loop.
  char* line = nullptr;
  std::size_t cap = 0;
  for (;;) {
    ssize_t n = getline(&line, &cap, in);
    if (n < 0) break;  // end of input or a read error
    std::string_view word = trim(std::string_view(line, static_cast<std::size_t>(n)));
    if (word == "pause") {
      pause->store(true);
    } else if (word == "resume") {
      pause->store(false);
    } else if (word == "stop") {
      break;
    }
  }
  std::free(line);
  funlockfile(in);
  pause->store(false);
  stop->store(true);
}

void control_reader(SharedFlag pause, SharedFlag stop) {
  control_reader_from(stdin, std::move(pause), std::move(stop));
}

}  // namespace quenzo
