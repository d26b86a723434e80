/*
 * Runs HTTP requests through libcurl one hop at a time. For each hop http_stream checks the
 * address, performs the transfer and then reads the Hop that the libcurl callbacks filled, to
 * choose between a failure, a final answer and another round with the redirect's target. on_header
 * parses the head and decides what the response is; on_write passes body bytes on only once a
 * final head has been handed over. http_get builds on http_stream with a body handler that gathers
 * bytes up to a cap.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "platform/loader/system_library.h"

namespace quenzo {

namespace {

// Process-wide, and combined by "or" with each request's own loopback_http. Atomic because
// requests on other threads may read it while it is set.
std::atomic<bool> g_loopback_http{false};

// libcurl is opened when the first request is made rather than linked: it
// brings 25 libraries of its own, a quarter of those every worker process
// would load at its start (each of their pages a fault), and only the
// downloads need it. The name is the library's ABI, unchanged since 2006.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library's calls, opened and initialised once; an error when it cannot
// be opened.
Result<const Curl*> curl_library() {
  // The result is kept for the life of the process, an error included. global_init runs inside
  // this initialiser, so it is called once and before http_stream can make a handle.
  static const Result<const Curl*> loaded = []() -> Result<const Curl*> {
    auto lib = SystemLibrary::open(kCurlLibrary, "can't start the HTTP client");
    if (!lib) return lib.error();
    static Curl c;
    lib->bind(c.global_init, "curl_global_init");
    lib->bind(c.easy_init, "curl_easy_init");
    lib->bind(c.easy_cleanup, "curl_easy_cleanup");
    lib->bind(c.easy_setopt, "curl_easy_setopt");
    lib->bind(c.easy_perform, "curl_easy_perform");
    lib->bind(c.easy_getinfo, "curl_easy_getinfo");
    lib->bind(c.easy_strerror, "curl_easy_strerror");
    lib->bind(c.slist_append, "curl_slist_append");
    lib->bind(c.slist_free_all, "curl_slist_free_all");
    lib->bind(c.url, "curl_url");
    lib->bind(c.url_cleanup, "curl_url_cleanup");
    lib->bind(c.url_set, "curl_url_set");
    lib->bind(c.url_get, "curl_url_get");
    lib->bind(c.free, "curl_free");
    if (Status all = lib->complete(); !all) return all.error();
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error("can't start the HTTP client");
    return &c;
  }();
  return loaded;
}

// Returns a view into s, so it lives no longer than the text passed in. Line ends are cut from the
// back only, where header lines carry them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Whether an address may be fetched: https anywhere, or, through the test
// seam only, plain http to 127.0.0.1.
Status check_address(const Curl& lib, const std::string& url, bool loopback_http) {
  // With no flags libcurl doesn't guess a missing scheme, so "example.com/x" is refused here.
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(lib.url(), lib.url_cleanup);
  if (!u || lib.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return Error("not a web address: " + url);
  const auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    // url_get allocates the string, so it is copied and then freed; curl_free accepts the null
    // left by a part that could not be had.
    if (lib.url_get(u.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    lib.free(value);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return {};
  if (scheme == "http" && (loopback_http || g_loopback_http.load()) && part(CURLUPART_HOST) == "127.0.0.1") return {};
  return Error("only https addresses are allowed: " + url);
}

// The state of one hop (one request and response) of a request.
struct Hop {
  const HttpRequest* request = nullptr;
  const HttpHandlers* handlers = nullptr;
  std::string url;
  HttpReply reply;
  bool in_head = false;    // a status line came, its blank line not yet
  bool redirect = false;   // this response is a redirect we will follow
  bool delivered = false;  // on_head has been called
  // Set for a status of 400 or more. http_stream looks at it before libcurl's return code, which
  // would only say that a callback stopped the transfer.
  std::optional<Error> request_error;
  // The error of on_head or on_body, kept here because a libcurl callback can only return a count.
  std::optional<Error> body_error;

  bool cancelled() const { return request->cancel && request->cancel->load(); }
};

// Other 3xx statuses, such as 304, are not redirects here and are delivered as final answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once for each complete header line, which is not null-terminated. Returning
// anything but n makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (hop->delivered) return n;  // trailers after the body are not part of the head
  if (line.starts_with("HTTP/")) {
    // Each status line starts the reply afresh, so headers of an interim answer don't mix with
    // those of the real one.
    hop->reply = HttpReply{};
    hop->reply.url = hop->url;
    hop->in_head = true;
    // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/2 200" leaves the
    // reason empty. The min keeps substr in range when the line has no space, and the status is
    // then 0.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = trim(rest);
    const std::size_t space = rest.find(' ');
    hop->reply.status = std::atol(std::string(rest.substr(0, space)).c_str());
    if (space != std::string_view::npos) hop->reply.reason = std::string(trim(rest.substr(space + 1)));
    return n;
  }
  if (!hop->in_head) return n;
  if (trim(line).empty()) {
    hop->in_head = false;
    const long status = hop->reply.status;
    if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
    // A redirect that lacks a Location, or that the caller asked not to follow, falls through and
    // is delivered as the answer itself.
    if (is_redirect(status) && hop->reply.header("Location") && hop->request->follow_redirects) {
      hop->redirect = true;
      return n;
    }
    if (status >= 400) {
      std::string text = "the server answered " + std::to_string(status);
      if (!hop->reply.reason.empty()) text += " " + hop->reply.reason;
      hop->request_error = Error(text);
      return 0;
    }
    // Set before on_head runs: if that handler fails, http_stream must still see a head that
    // arrived and report the error as the body's status.
    hop->delivered = true;
    if (hop->handlers->on_head) {
      Status s = hop->handlers->on_head(hop->reply);
      if (!s) {
        hop->body_error = s.error();
        return 0;
      }
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    hop->reply.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (!hop->delivered) return n;  // the body of a redirect: dropped
  // Returning 0 for a piece makes libcurl stop with a write error; http_stream's curl_error then
  // turns it into the cancel message.
  if (hop->cancelled()) return 0;
  if (hop->handlers->on_body) {
    Status s = hop->handlers->on_body(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!s) {
      hop->body_error = s.error();
      return 0;
    }
  }
  return n;
}

// libcurl also calls this while no data moves, so a cancel is noticed during a stalled transfer; a
// non-zero return aborts it. It is called only because CURLOPT_NOPROGRESS is set to 0.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(user)->cancelled() ? 1 : 0;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_equal_ignoring_case(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpReply::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (ascii_equal_ignoring_case(k, name)) out.push_back(v);
  return out;
}

HttpOutcome http_stream(const HttpRequest& request, const HttpHandlers& handlers) {
  HttpOutcome out;
  Result<const Curl*> loaded = curl_library();
  if (!loaded) {
    out.request = loaded.error();
    return out;
  }
  const Curl& lib = **loaded;
  // One handle serves all the hops, which lets libcurl reuse a connection when a redirect stays on
  // the same server.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) {
    out.request = Error("can't start the HTTP client");
    return out;
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib.slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // On failure slist_append returns null and leaves the old list alone, so headers still owns
    // it. On success next heads the same list, hence release before reset: a plain reset would
    // free the nodes just extended.
    curl_slist* next = lib.slist_append(headers.get(), (name + ": " + value).c_str());
    if (!next) {
      out.request = Error("can't start the HTTP client");
      return out;
    }
    headers.release();
    headers.reset(next);
  }
  // libcurl takes whole seconds, so the time is rounded up: 1500 ms becomes 2. The minimum of 1
  // matters because 0 would switch the limit off.
  const long low_speed_seconds = std::max<long>(
      1, static_cast<long>((request.low_speed_time.count() + 999) / 1000));

  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    // Inside the loop, so a redirect's target passes the same check as the first address before
    // anything is sent to it.
    if (Status allowed = check_address(lib, url, request.loopback_http); !allowed) {
      out.request = allowed;
      return out;
    }
    if (request.cancel && request.cancel->load()) {
      out.request = Error("the request was cancelled");
      return out;
    }
    // New for each round, so nothing from a redirect's head reaches the next one; the options
    // below must therefore be pointed at it again each time.
    Hop hop;
    hop.request = &request;
    hop.handlers = &handlers;
    hop.url = url;
    char message[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    // Redirects are followed here, one checked hop at a time, never by libcurl.
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Repeats the scheme rule within libcurl. Keep its condition in step with check_address, or an
    // address accepted there would fail in the transfer.
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                    request.loopback_http || g_loopback_http.load() ? "http,https" : "https");
    lib.easy_setopt(c, CURLOPT_NOBODY, request.head_only ? 1L : 0L);
    lib.easy_setopt(c, CURLOPT_USERAGENT, "quenzo");
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for its time-outs, which a program with several threads
    // needs.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Loopback requests go straight to this machine even when the environment names a proxy.
    lib.easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1");
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_seconds);
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
    const CURLcode rc = lib.easy_perform(c);
    // A cancel is tested first because libcurl would report it only as an aborted callback or a
    // failed write. The message buffer can stay empty, and then the code's general text is used.
    const auto curl_error = [&] {
      if (hop.cancelled()) return Error("the request was cancelled");
      return Error(message[0] ? std::string(trim(message)) : std::string(lib.easy_strerror(rc)));
    };

    if (hop.request_error) {
      out.request = *hop.request_error;
      return out;
    }
    // From here failures belong to the body, since the caller has had the head. The handler's own
    // error goes before rc, which in that case only reflects the stop it caused.
    if (hop.delivered) {
      out.reply = std::move(hop.reply);
      if (hop.body_error) out.body = *hop.body_error;
      else if (rc != CURLE_OK) out.body = curl_error();
      return out;
    }
    if (rc != CURLE_OK) {
      out.request = curl_error();
      return out;
    }
    if (!hop.redirect) {
      out.request = Error("the server sent no answer");
      return out;
    }
    char* next = nullptr;
    // libcurl gives the absolute address, so a relative Location such as "/b" is already resolved.
    // The string belongs to the handle and is copied into url before the next transfer.
    if (lib.easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
      out.request = Error("a redirect without an address");
      return out;
    }
    // With max_redirects at 10, ten redirects are followed and the eleventh fails; with 0 the
    // first one does.
    if (redirects >= request.max_redirects) {
      out.request = Error("too many redirects");
      return out;
    }
    url = next;
  }
}

HttpBody http_get(const HttpRequest& request, std::size_t max_bytes) {
  HttpBody result;
  bool full = false;
  HttpHandlers handlers;
  handlers.on_body = [&](std::span<const std::uint8_t> piece) -> Status {
    // Can't wrap below zero, because no more than room bytes are ever added. With a cap of 10 and
    // 8 bytes held, a piece of 5 adds 2 and stops the transfer; a piece of exactly 2 fits and does
    // not set full.
    const std::size_t room = max_bytes - result.bytes.size();
    result.bytes.insert(result.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.size())));
    if (piece.size() > room) {
      full = true;
      return Error("full");
    }
    return {};
  };
  result.outcome = http_stream(request, handlers);
  // Stopping at the cap is the request working as asked, not a failure.
  if (full) result.outcome.body = Status();
  return result;
}

void allow_loopback_http_for_tests(bool allow) { g_loopback_http = allow; }

}  // namespace quenzo
