// The request server: one JSON request a line on the input, one reply a line
// through the sink (emit_text_line for the real server), answered one at a
// time in arrival order on the calling thread. A reader thread of its own
// feeds the lines through a RequestChannel; the loop wakes at least every
// `wait` to free an idle engine and ends after `quiet_exit` without any line,
// or at the end of input once the queued lines are answered. Failures: the
// state's opening errors, and "can't start the request reader".
//
// A request is refused with an error reply, and serving goes on, when its
// line is longer than kMaxRequestLine (the bytes are dropped as they come,
// never held) or its brackets nest deeper than kMaxRequestDepth (counted
// before parsing). Neither line is parsed, but its top-level id is read
// from the text (RequestIdScanner) and put in the reply, null when it cannot
// be read. One whose "q" is longer than 64 KiB is refused with its id. The
// id is copied into the reply as the request spelled it.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/settings/config.h"
#include "helper/state/worker_state.h"

namespace quenzo {

// The server's clocks; tests shorten them, the command keeps these.
struct ServeTimings {
  std::chrono::milliseconds wait{20000};          // longest sleep without a line
  std::chrono::milliseconds engine_idle{120000};  // full engine freed after this unused
  std::chrono::milliseconds quiet_exit{600000};   // the server ends after this without a line
};

inline constexpr std::size_t kMaxRequestLine = 4 << 20;  // bytes, without the line end
inline constexpr std::size_t kMaxRequestDepth = 256;

// Where the replies and the ready line go, as the text of one line without
// its line feed.
using LineSink = std::function<void(const std::string&)>;

// What the reader passes on: one line, or the note that a line was too long
// (its bytes are gone) with the text of its id when that could be read.
struct RequestLine {
  std::string text;
  bool too_long = false;
  std::optional<std::string> id_text;  // too_long only
};

// An unbounded first-in first-out queue of lines between the reader thread
// and the loop; shared by both, so either may go first.
class RequestChannel {
 public:
  // Queues a line; false once the receiving end is gone.
  bool send(RequestLine line);
  // No more lines will come (the reader stopped).
  void close_sending();
  // The loop is gone; later sends fail.
  void close_receiving();

  struct Taken {
    std::optional<RequestLine> line;  // none: timed out or closed
    bool closed = false;              // closed and every line taken
  };
  // The next line, waiting until the deadline.
  Taken receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<RequestLine> lines_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

// Reads lines from fd into the channel until the end of input or a read
// error: the line feed and one carriage return before it are taken off, a
// last line without a line feed counts too, and one longer than
// kMaxRequestLine is passed on as too long. Closes the sending end when it
// stops, and fd too when own_fd.
void read_lines(int fd, bool own_fd, std::shared_ptr<RequestChannel> channel);

// The reply to one request line, or none for a blank line.
std::optional<nlohmann::json> reply_to_line(WorkerState& state, const std::string& line);
// The same reply as the text written for it, with the id as the request
// spelled it.
std::optional<std::string> reply_text_to_line(WorkerState& state, const std::string& line);
// The reply text to a line longer than kMaxRequestLine whose id read as
// id_text (none: null).
std::string line_too_long_reply(const std::optional<std::string>& id_text);

// Starts the reader over input_fd, writes the ready line and answers lines
// until the input ends or the server has been quiet too long.
Status serve_requests(WorkerState& state, int input_fd, bool own_fd, const ServeTimings& timings,
                      const LineSink& sink);

// Opens the state for the database and settings, then serves standard input
// until it ends; the state is dropped (engines freed, store closed) after.
Status serve_loop(const std::string& db_path, const Config& config,
                  const ServeTimings& timings = {});

}  // namespace quenzo
