// The ocr, search and looks commands for trying the worker by hand. JSON
// lines go through emit_line; the text form of a search is written as whole
// lines on standard output.
#include "helper/commands/small_commands.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "base/emit.h"
#include "base/utf8.h"
#include "core/index/insight.h"
#include "core/readers/module/readers.h"
#include "core/text/text.h"
#include "helper/state/request_engines.h"
#include "helper/search/search_reply.h"
#include "helper/serve/dispatcher.h"
#include "helper/common/file_options.h"
#include "helper/state/worker_state.h"

namespace quenzo {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The shortest text that reads back as the same real, never with an
// exponent: 3.0 as "3", 2.5 as "2.5".
std::string shortest_real(double value) {
  char buffer[400];
  auto [end, failed] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (failed != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string first_code_points(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_code_point(text, pos);
  return utf8_lossy(std::string_view(text).substr(0, pos));
}

std::string place_suffix(const nlohmann::json& hit) {
  std::optional<std::string> kind = text_member(hit, "segment_kind");
  std::optional<double> loc = number_member(hit, "loc");
  if (!kind || !loc) return "";
  if (*kind == "page") return " · page " + shortest_real(*loc);
  if (*kind == "sound" || *kind == "frame") {
    // Whole seconds toward zero; a place before the start reads as 0.
    const double whole = std::min(std::trunc(*loc), 9.0e15);
    const std::int64_t t = whole > 0 ? static_cast<std::int64_t>(whole) : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " · %lld:%02lld", static_cast<long long>(t / 60),
                  static_cast<long long>(t % 60));
    return buffer;
  }
  return "";
}

std::string hit_line(const nlohmann::json& hit) {
  char score[64];
  std::snprintf(score, sizeof score, "%6.2f", number_member(hit, "score").value_or(0.0));
  const nlohmann::json* strong = member(hit, "strong");
  std::string line = score;
  line += ' ';
  line += (strong && strong->is_boolean() && strong->get<bool>()) ? " " : "~";
  line += ' ';
  line += text_member(hit, "path").value_or("");
  line += place_suffix(hit);
  if (std::optional<std::string> excerpt = text_member(hit, "excerpt")) {
    line += "\n         ";
    line += first_code_points(*excerpt, 140);
  }
  line += '\n';
  return line;
}

void write_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string search_text_lines(const nlohmann::json& reply) {
  std::string out;
  const nlohmann::json* hits = member(reply, "hits");
  if (hits && hits->is_array() && !hits->empty()) {
    for (const nlohmann::json& hit : *hits) out += hit_line(hit);
  } else {
    out += "Nothing found.\n";
  }
  out += "(" + shortest_real(std::round(number_member(reply, "ms").value_or(0.0))) + " ms)\n";
  return out;
}

std::optional<std::int32_t> read_limit(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Result<std::int64_t> run_looks(Store& store) {
  const std::atomic<bool> stop{false};
  return looks_pass(store, stop);
}

void emit_looks_done(std::int64_t count) { emit_line({{"event", "finished"}, {"done", count}}); }

Status run_ocr(const Args& args) {
  nlohmann::json languages = nlohmann::json::array();
  for (const auto& tag : readers::list_ocr_languages()) languages.push_back(tag);
  emit_line({{"languages", languages}});
  for (const std::string& path : args.positional) {
    auto picture = readers::load_image(path);
    if (!picture) return picture.error();
    auto text = readers::ocr_picture(*picture);
    if (!text) {
      emit_line({{"path", path}, {"error", text.error().text()}});
      continue;
    }
    emit_line({{"path", path}, {"width", picture->width}, {"height", picture->height}, {"text", *text}});
  }
  return {};
}

Status run_search(const Args& args) {
  std::string query;
  for (std::size_t i = 0; i < args.positional.size(); ++i) {
    if (i > 0) query.push_back(' ');
    query += args.positional[i];
  }
  if (is_blank(query)) return Error("say what to look for: quenzo-helper search <words>");
  // Opening a mistyped --db would make an empty index there and find nothing.
  if (auto db = args.option("db"); db && names_nothing(*db)) return Error("there is no index at " + *db);
  std::optional<std::int32_t> limit;
  if (auto text = args.option("limit")) limit = read_limit(*text);
  nlohmann::json request = {{"op", "search"}, {"q", query}, {"limit", limit.value_or(10)}};
  std::optional<std::string> words = search_words_before_names(query);
  // The store's side: it opens, the vectors load and the words, phrases and
  // exclusions are looked up (they need no vector; the search takes what
  // they found).
  std::optional<Result<WorkerState>> opened;
  auto store_side = [&] {
    auto state = open_worker_store(db_path_option(args), serve_config(args));
    // A failure here comes again, and is reported, when the search loads them.
    if (state && search_embeds_words(*state, query)) (void)state->search->load_vector_index();
    if (state && words) search_text_ahead(*state, request);
    opened.emplace(std::move(state));
  };
  // With words to embed, the text engine loads and embeds them on this
  // thread while the store's side runs on a second one: a process started
  // for one query otherwise spends most of its life on these in turn. The
  // engine is the longer of the two, so it starts at once, and when it is
  // done the store's side is found done too. It works on a state of its
  // own through the same call the search makes, and the search then finds
  // the engine and the vector in place. Should person names take some of
  // the words, the search embeds what is left itself.
  WorkerState early;
  if (words) {
    std::exception_ptr failed;
    std::thread second([&] {
      try {
        store_side();
      } catch (...) {
        failed = std::current_exception();
      }
    });
    // Joined before anything below returns, or throws: it works on `args`,
    // `request` and `opened`.
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{second};
    try {
      (void)query_vector(early, *words);
    } catch (...) {
      // The search tries again and reports what stops it.
    }
    second.join();
    if (failed) std::rethrow_exception(failed);
  } else {
    store_side();
  }
  Result<WorkerState>& state = *opened;
  if (!state) return state.error();
  if (early.text_engine) {
    state->text_engine = std::move(early.text_engine);
    state->query_cache = std::move(early.query_cache);
  }
  auto reply = handle_request(*state, request);
  if (!reply) return reply.error();
  if (args.flag("json"))
    emit_line(*reply);
  else
    write_text(search_text_lines(*reply));
  // The process ends with its search: the store closes as ever (and its
  // write-ahead files go), while the engine's threads and buffers, the
  // pools and the libraries' own ends go with the process at once rather
  // than being taken apart first.
  state->search.reset();
  std::_Exit(0);
}

Status run_looks(const Args& args) {
  // The pass reads pictures: without the readers module it has nothing to do.
  if (auto readers = readers::open(); !readers) return readers.error();
  std::int64_t count = 0;
  {
    auto store = open_store(db_path_option(args));
    if (!store) return store.error();
    auto done = run_looks(*store);
    if (!done) return done.error();
    count = *done;
  }  // the store closes before the finished line
  emit_looks_done(count);
  return {};
}

}  // namespace quenzo
