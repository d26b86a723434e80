#include "platform/http/hub_digest.h"

#include <optional>
#include <vector>

#include "base/ascii.h"
#include "platform/http/http.h"

namespace quenzo {

namespace {

// Longer than any real value by far; a longer one is not a hub's answer.
constexpr std::size_t kLongestValue = 1024;

bool hex_digits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string refused(std::string what) { return what + ", so it isn't downloaded"; }

// The one value of a header: none when absent; an error when it is sent
// twice (two differing values could each be the one checked) or is too long.
Result<std::optional<std::string>> single(const HttpReply& reply, std::string_view header, std::string_view name) {
  const std::vector<std::string> values = reply.headers_named(header);
  if (values.empty()) return std::optional<std::string>();
  if (values.size() > 1)
    return Error(refused("the model hub gave more than one " + std::string(header) + " for " + std::string(name)));
  if (values[0].size() > kLongestValue)
    return Error(refused("the model hub's " + std::string(header) + " for " + std::string(name) + " is too long"));
  return std::optional<std::string>(values[0]);
}

// An entity tag's value: W/ and the quotes taken off.
std::string_view etag_value(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  return tag;
}

}  // namespace

std::string_view resolve_revision(std::string_view url) {
  const std::size_t at = url.find("/resolve/");
  if (at == std::string_view::npos) return {};
  std::string_view rest = url.substr(at + 9);
  return rest.substr(0, rest.find('/'));
}

bool loopback_hub(std::string_view hub) {
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!hub.starts_with(kLoopback)) return false;
  const std::string_view rest = hub.substr(kLoopback.size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

bool on_loopback_hub(std::string_view url, std::string_view hub) {
  return loopback_hub(hub) && url.size() > hub.size() && url.starts_with(hub) && url[hub.size()] == '/';
}

Result<std::string> hub_file_digest(const HubFile& file) {
  if (!file.sha256.empty()) return ascii_lower(file.sha256);
  const std::string name(file.name);

  HttpRequest request;
  request.url = file.url;
  request.head_only = true;
  request.follow_redirects = false;
  // The tag must be of the stored bytes, not of a compressed form of them.
  request.headers = {{"Accept-Encoding", "identity"}};
  request.connect_timeout = file.connect_timeout;
  request.low_speed_time = file.low_speed_time;
  request.loopback_http = file.loopback_http;
  request.cancel = file.cancel;
  const HttpOutcome outcome = http_stream(request, {});
  if (!outcome.request) return Error("can't download " + name).because(outcome.request.error());
  if (!outcome.body) return Error("can't download " + name).because(outcome.body.error());
  const HttpReply& reply = outcome.reply;

  auto etag = single(reply, "X-Linked-Etag", name);
  if (!etag) return etag.error();
  auto size = single(reply, "X-Linked-Size", name);
  if (!size) return size.error();
  auto commit = single(reply, "X-Repo-Commit", name);
  if (!commit) return commit.error();
  if (!*etag || !*size) return Error(refused("the model hub didn't give the checksum of " + name));

  const std::string_view digest = etag_value(**etag);
  if (digest.size() != 64 || !hex_digits(digest))
    return Error(refused("the model hub's checksum of " + name + " isn't a SHA-256 digest"));
  const std::string& published = **size;
  if (published.empty() || published.size() > 20 || published.find_first_not_of("0123456789") != std::string::npos)
    return Error(refused("the model hub's size of " + name + " isn't a number"));
  if (published != std::to_string(file.size))
    return Error(refused("the model hub gives " + name + " as " + published + " bytes, not the " +
                         std::to_string(file.size) + " this version expects"));
  // A pinned revision is a commit: the hub must serve that very commit.
  const std::string_view revision = resolve_revision(file.url);
  if (*commit && revision.size() == 40 && hex_digits(revision) && ascii_lower(**commit) != ascii_lower(revision))
    return Error(refused("the model hub serves " + name + " from commit " + **commit + ", not the pinned " +
                         std::string(revision)));
  return ascii_lower(digest);
}

}  // namespace quenzo
