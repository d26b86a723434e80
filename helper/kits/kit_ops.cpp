/*
 * Answers the ops that report kits, start a kit download, remove a kit and compare the published
 * version with this build's. kit_ops picks the handler by the op's text; the get and remove
 * handlers first resolve the kit through lookup_kit. A download runs on a detached thread and
 * leaves its outcome in the kit's slot, so the get op answers at once, a later status request
 * shows the result, and removal consults that slot first. The update check instead blocks its
 * caller while it fetches the document, then checks the encoding, parses it and compares version
 * numbers.
 */
#include "helper/kits/kit_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/readers/media/tools.h"
#include "helper/kits/download.h"
#include "helper/kits/install.h"
#include "helper/kits/kits.h"
#include "platform/http/http.h"
#include "platform/http/hub_digest.h"

#ifndef QUENZO_SITE
#define QUENZO_SITE "https://quenzo.app"
#endif

namespace quenzo {

namespace {

// Reported as "current" and also compared through version_numbers, so it has to stay plain decimal
// numbers between dots: a piece such as "0-beta" would count as 0.
constexpr std::string_view kVersion = "0.3.0";
constexpr std::size_t kVersionDocumentCap = 4096;
constexpr auto kUpdateTimeLimit = std::chrono::seconds(8);

// Guards g_site_for_tests, which a test may set from a thread other than the one running the
// check.
std::mutex g_site_lock;
std::string g_site_for_tests;

// QUENZO_SITE points the check elsewhere (tests: at loopback), as
// QUENZO_HUB does the downloads.
std::string update_site() {
  {
    std::lock_guard lock(g_site_lock);
    if (!g_site_for_tests.empty()) return g_site_for_tests;
  }
  const char* set = std::getenv("QUENZO_SITE");
  std::string site = set ? set : QUENZO_SITE;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

// A missing key, a value that isn't a string and a request that isn't an object all give empty
// text, so callers need no type checks of their own.
std::string request_text(const nlohmann::json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<const Kit*> lookup_kit(const nlohmann::json& request) {
  const std::string name = request_text(request, "kit");
  // Only these three names are accepted, even when a test catalogue holds others; the null check
  // below covers a test catalogue that lacks one of them.
  if (name != "speech" && name != "answers" && name != "media") return Error("no such kit: " + name);
  const Kit* kit = find_kit(name);
  if (!kit) return Error("no such kit: " + name);
  return kit;
}

nlohmann::json op_kits() {
  nlohmann::json result = nlohmann::json::object();
  for (const char* name : {"media", "speech", "answers"}) {
    const Kit* kit = find_kit(name);
    // A kit absent from the catalogue in use is left out of the answer rather than reported as an
    // error.
    if (!kit) continue;
    nlohmann::json status = kit_status(*kit);
    // FFmpeg counts wherever it is found, kit folder or not.
    if (std::string_view(name) == "media") status["ready"] = find_ffmpeg().has_value();
    result[name] = std::move(status);
  }
  return result;
}

Result<nlohmann::json> op_kit_get(const nlohmann::json& request) {
  auto kit = lookup_kit(request);
  if (!kit) return kit.error();
  // The thread starts only if begin_kit_slot agrees; otherwise the request still succeeds with an
  // empty object. std::cref hands over a reference, not a copy, so the catalogue entry must
  // outlive the detached thread.
  if (begin_kit_slot((*kit)->name)) std::thread(kit_download_thread, std::cref(**kit)).detach();
  return nlohmann::json::object();
}

Result<nlohmann::json> op_kit_remove(const nlohmann::json& request) {
  auto kit = lookup_kit(request);
  if (!kit) return kit.error();
  // Deleting files under a running download would leave a half-removed kit
  // that the download then reports as its own failure.
  if (kit_slot((*kit)->name).getting)
    return Error("the " + std::string((*kit)->name) + " kit is still downloading: try again when it has finished");
  std::error_code ec;
  // The error_code form doesn't throw, and a folder that was never created counts as removed.
  std::filesystem::remove_all(kit_dir((*kit)->name), ec);
  // The model file lies in the models folder, outside the kit folder, so remove_all doesn't reach
  // it. The media kit lists no files and has no model path to unlink.
  if (auto model = kit_model_path((*kit)->files)) ::unlink(model->c_str());
  return nlohmann::json::object();
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes C0 and C1 are already excluded, since they could only encode values below 0x80
      // in an overlong form; two-byte sequences therefore need no range check later.
      extra = 1, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, value = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so text that ends inside a character is
    // refused before the loop reads past it.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC,
      // the euro sign.
      value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 would decode to 0), the UTF-16 surrogates D800 to DFFF, and
    // values above 10FFFF, which F4 can still start.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The document over HTTPS, given up after the overall time limit.
Result<std::string> fetch_version_document() {
  HttpRequest request;
  const std::string site = update_site();
  request.url = site + "/version.json";
  request.loopback_http = on_loopback_hub(request.url, site);
  request.connect_timeout = kUpdateTimeLimit;
  std::atomic<bool> cancel{false};
  request.cancel = &cancel;
  std::mutex lock;
  std::condition_variable wake;
  bool finished = false;
  bool timed_out = false;
  // Bounds the whole request, not just the connecting, by raising the cancel flag once the limit
  // passes. It refers to locals of this function, so it must be joined before they go out of
  // scope.
  std::thread watchdog([&] {
    std::unique_lock hold(lock);
    if (!wake.wait_for(hold, kUpdateTimeLimit, [&] { return finished; })) {
      timed_out = true;
      cancel = true;
    }
  });
  HttpBody body = http_get(request, kVersionDocumentCap);
  {
    // Set under the lock so the watchdog can't test the predicate, miss the change and then sleep
    // through the notification.
    std::lock_guard hold(lock);
    finished = true;
  }
  wake.notify_all();
  watchdog.join();
  // After the join timed_out can be read without the lock. A body that arrived complete just as
  // the limit passed is still used; only a failed request is reported as a timeout.
  if (timed_out && !body.outcome.ok()) return Error("the request timed out after 8 seconds");
  if (!body.outcome.request) return body.outcome.request.error();
  if (!body.outcome.body) return body.outcome.body.error();
  return std::string(body.bytes.begin(), body.bytes.end());
}

bool newer(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return a.size() > b.size();
}

Result<nlohmann::json> op_update_check() {
  auto text = fetch_version_document();
  if (!text) return text.error();
  // Checked before parsing so that bad encoding gives this fixed text instead of the JSON
  // library's own message.
  if (!valid_utf8(*text)) return Error("stream did not contain valid UTF-8");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  nlohmann::json result = nlohmann::json::object();
  result["current"] = kVersion;
  std::string latest;
  bool is_newer = false;
  // A document that isn't an object, or has no text under "version", is not an error: the answer
  // then has an empty "latest" and "newer" false.
  if (document.is_object()) {
    auto it = document.find("version");
    if (it != document.end() && it->is_string()) {
      latest = it->get<std::string>();
      is_newer = newer(version_numbers(latest), version_numbers(kVersion));
    }
  }
  result["latest"] = latest;
  result["newer"] = is_newer;
  return result;
}

}  // namespace

// Yields one number per piece, so "1..2" gives 1, 0, 2 and empty text gives a single 0. A bad
// piece keeps its place as 0, which leaves later pieces aligned for comparison.
std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = version.find('.', from);
    std::string_view piece = version.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    bool good = !piece.empty();
    for (char c : piece) {
      // Tests for overflow before multiplying: 1844674407370955161 followed by 5 is exactly
      // UINT64_MAX and passes, followed by 6 it is refused.
      if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        good = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    numbers.push_back(good ? value : 0);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return numbers;
}

bool kit_download_running() { return any_kit_getting(); }

void set_update_site_for_tests(std::string site) {
  std::lock_guard lock(g_site_lock);
  g_site_for_tests = std::move(site);
}

std::optional<Result<nlohmann::json>> kit_ops(const nlohmann::json& request) {
  // A malformed request is left to the dispatcher like an unknown op; an error is returned only
  // once the op is known to be one of these.
  if (!request.is_object()) return std::nullopt;
  auto it = request.find("op");
  if (it == request.end() || !it->is_string()) return std::nullopt;
  const std::string& op = it->get_ref<const std::string&>();
  if (op == "kits") return Result<nlohmann::json>(op_kits());
  if (op == "kit_get") return op_kit_get(request);
  if (op == "kit_remove") return op_kit_remove(request);
  if (op == "update_check") return op_update_check();
  return std::nullopt;
}

}  // namespace quenzo
