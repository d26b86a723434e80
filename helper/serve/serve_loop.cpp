#include "helper/serve/serve_loop.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/emit.h"
#include "base/utf8.h"
#include "core/text/text.h"
#include "helper/serve/dispatcher.h"
#include "helper/serve/request_text.h"
#include "helper/kits/kit_ops.h"
#include "helper/state/request_engines.h"

namespace quenzo {

// ---- RequestChannel ----

bool RequestChannel::send(RequestLine line) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (receiving_closed_) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

void RequestChannel::close_sending() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    sending_closed_ = true;
  }
  ready_.notify_one();
}

void RequestChannel::close_receiving() {
  std::lock_guard<std::mutex> hold(lock_);
  receiving_closed_ = true;
  lines_.clear();
}

RequestChannel::Taken RequestChannel::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(lock_);
  ready_.wait_until(hold, deadline, [&] { return !lines_.empty() || sending_closed_; });
  Taken taken;
  if (!lines_.empty()) {
    taken.line = std::move(lines_.front());
    lines_.pop_front();
  } else {
    taken.closed = sending_closed_;
  }
  return taken;
}

// ---- the reader ----

void read_lines(int fd, bool own_fd, std::shared_ptr<RequestChannel> channel) {
  std::string pending;
  // Set while the line under way has passed the limit: its bytes are only
  // scanned for its id and dropped up to its line feed, so a line without
  // end never grows the buffer.
  std::optional<RequestIdScanner> overlong;
  char buffer[65536];
  bool receiver_gone = false;
  auto pass_on = [&](std::string_view text) {
    RequestLine line;
    if (overlong || text.size() > kMaxRequestLine) {
      RequestIdScanner scanner = overlong ? std::move(*overlong) : RequestIdScanner{};
      scanner.feed(text);
      line.too_long = true;
      line.id_text = scanner.id_text();
    } else {
      line.text = std::string(text);
    }
    overlong.reset();
    if (!channel->send(std::move(line))) receiver_gone = true;
  };
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Only the new bytes can hold a line feed: a long line is scanned once.
    std::size_t from = pending.size();
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos;
         start = from = end + 1) {
      std::size_t stop = end;
      if (stop > start && pending[stop - 1] == '\r') --stop;
      // Lines that are not UTF-8 are passed on too: the loop answers them as
      // not JSON rather than the server ending on one bad line.
      pass_on(std::string_view(pending).substr(start, stop - start));
      if (receiver_gone) break;
    }
    if (receiver_gone) break;
    pending.erase(0, start);
    // Room for the carriage return a line of the greatest length may carry.
    if (pending.size() > kMaxRequestLine + 1) {
      if (!overlong) overlong.emplace();
      overlong->feed(pending);
      pending.clear();
    }
  }
  if (!receiver_gone && (overlong || !pending.empty())) {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    pass_on(pending);
  }
  channel->close_sending();
  if (own_fd) ::close(fd);
}

// ---- one line ----

namespace {

// Longer queries are refused: the text is read whole (and a search embeds
// it), so a huge one holds every later request up for a long time.
constexpr std::size_t kMaxQueryBytes = 65536;

nlohmann::json not_json(const std::string& why) {
  return {{"error", "not JSON: " + why}, {"ok", false}};
}

nlohmann::json failure(const nlohmann::json& id, const std::string& text) {
  return {{"error", text}, {"id", id}, {"ok", false}};
}

struct Reply {
  nlohmann::json body;
  std::optional<std::string> id_text;  // the request's own spelling of its id
};

// The reply refusing a request that was not parsed, with the id its text
// gave when that is one JSON value that can be written back, else null.
Reply refusal(const std::string& text, const std::optional<std::string>& id_text) {
  Reply reply{{{"error", text}, {"id", nullptr}, {"ok", false}}, std::nullopt};
  if (!id_text || !is_valid_utf8(*id_text) || json_nesting_depth(*id_text) > kMaxRequestDepth)
    return reply;
  try {
    reply.body["id"] = nlohmann::json::parse(*id_text);
    reply.id_text = id_text;
  } catch (const nlohmann::json::exception&) {
  }
  return reply;
}

std::string reply_text(const Reply& reply) {
  if (!reply.id_text) return json_line(reply.body);
  return json_line_with_text(reply.body, "id", *reply.id_text);
}

std::optional<std::string> query_too_long(const nlohmann::json& request) {
  if (!request.is_object()) return std::nullopt;
  auto q = request.find("q");
  if (q == request.end() || !q->is_string()) return std::nullopt;
  if (q->get_ref<const std::string&>().size() <= kMaxQueryBytes) return std::nullopt;
  return "the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes";
}

std::optional<Reply> answer(WorkerState& state, const std::string& line) {
  std::string_view text = trim_white_space(line);
  if (text.empty()) return std::nullopt;
  if (!is_valid_utf8(text)) return Reply{not_json("the line is not valid UTF-8"), {}};
  // Counted before parsing: the parsed value of a line of brackets costs far
  // more memory than its text, and writing a deep id back would overflow the
  // stack.
  if (json_nesting_depth(text) > kMaxRequestDepth) {
    RequestIdScanner scanner;
    scanner.feed(text);
    return refusal("the request nests deeper than " + std::to_string(kMaxRequestDepth) + " levels",
                   scanner.id_text());
  }
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Reply{not_json(e.what()), {}};
  }
  nlohmann::json id = nullptr;
  Reply reply;
  if (request.is_object()) {
    if (auto member = request.find("id"); member != request.end()) {
      id = *member;
      reply.id_text = json_member_text(text, "id");
    }
  }
  if (auto refused = query_too_long(request)) {
    reply.body = failure(id, *refused);
    return reply;
  }
  try {
    Result<nlohmann::json> outcome = handle_request(state, request);
    if (!outcome) {
      reply.body = failure(id, outcome.error().text());
    } else {
      reply.body = nlohmann::json{{"id", id}, {"ok", true}, {"result", std::move(*outcome)}};
    }
  } catch (const std::exception& e) {
    // A library that throws inside an op fails that request, not the server.
    reply.body = failure(id, std::string("the request failed: ") + e.what());
  }
  return reply;
}

}  // namespace

std::optional<nlohmann::json> reply_to_line(WorkerState& state, const std::string& line) {
  std::optional<Reply> reply = answer(state, line);
  if (!reply) return std::nullopt;
  return std::move(reply->body);
}

std::optional<std::string> reply_text_to_line(WorkerState& state, const std::string& line) {
  std::optional<Reply> reply = answer(state, line);
  if (!reply) return std::nullopt;
  return reply_text(*reply);
}

std::string line_too_long_reply(const std::optional<std::string>& id_text) {
  return reply_text(refusal(
      "the request line is longer than " + std::to_string(kMaxRequestLine) + " bytes", id_text));
}

// ---- the loop ----

Status serve_requests(WorkerState& state, int input_fd, bool own_fd, const ServeTimings& timings,
                      const LineSink& sink) {
  using Clock = std::chrono::steady_clock;
  auto channel = std::make_shared<RequestChannel>();
  try {
    std::thread(read_lines, input_fd, own_fd, channel).detach();
  } catch (const std::system_error& e) {
    if (own_fd) ::close(input_fd);
    return Error("can't start the request reader").because(e.what());
  }
  // The engine rule counts a fixed 120 s; a shorter limit reads as a later clock.
  const auto engine_shift = std::chrono::duration_cast<Clock::duration>(
      std::chrono::milliseconds(120000) - timings.engine_idle);

  sink(json_line({{"event", "ready"}}));
  Clock::time_point last_line = Clock::now();
  for (;;) {
    RequestChannel::Taken taken = channel->receive_until(Clock::now() + timings.wait);
    if (taken.closed) break;
    if (!taken.line) {
      Clock::time_point now = Clock::now();
      free_idle_engine(state, now + engine_shift);
      // A kit download runs on its own thread; the server stays for it.
      if (kit_download_running()) last_line = now;
      if (now - last_line > timings.quiet_exit) break;
      continue;
    }
    last_line = Clock::now();
    if (taken.line->too_long) {
      sink(line_too_long_reply(taken.line->id_text));
    } else if (auto reply = reply_text_to_line(state, taken.line->text)) {
      sink(*reply);
    }
  }
  channel->close_receiving();
  return {};
}

Status serve_loop(const std::string& db_path, const Config& config, const ServeTimings& timings) {
  auto state = open_worker_store(db_path, config);
  if (!state) return state.error();
  // A reader that went away must not end the server with SIGPIPE: a failed
  // write is dropped and serving goes on until the input ends.
  std::signal(SIGPIPE, SIG_IGN);
  return serve_requests(*state, STDIN_FILENO, false, timings,
                        [](const std::string& line) { emit_text_line(line); });
}

}  // namespace quenzo
