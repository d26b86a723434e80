/*
 * Checks and converts the JSON arguments of one page command into C++ values. The readers look a
 * key up with find, check the JSON kind, and convert only after that, so a wrong kind comes back
 * as an error in the Result instead of a JSON exception. The path readers build on the text
 * readers: the display text is read first, then replaced by exact bytes where a second key
 * supplies them.
 */
#include "app/table/args.h"

#include <cmath>

#include "app/core/settings_json.h"
#include "core/text/path_json.h"

namespace quenzo {

using nlohmann::json;

namespace {

// A short picture of a wrong value for the error text.
std::string shown(const json& value) {
  // The replace handler writes a substitute character for bytes that aren't UTF-8; the default
  // handler would throw here, while an error is being built.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // 57 bytes plus three dots keep the result at 60 at most.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// The kind decides, not the value: 300 passes as whole, 300.0 doesn't. The unsigned branch checks
// no low bound; it suits the callers here, which pass 0.
bool is_whole_in(const json& v, double lo, double hi) {
  // is_number_integer is true for unsigned values as well, so this test comes first:
  // 18446744073709551615 read as a signed 64-bit number would turn into -1.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>()) <= hi;
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return static_cast<double>(n) >= lo && static_cast<double>(n) <= hi;
  }
  return false;  // a number with a fraction part (2.5, 300.0) is not whole
}

}  // namespace

// The pointer leads into the caller's arguments object and holds only as long as that does. A key
// present with null gives a pointer to a null value, not nullptr, which lets the readers tell the
// two apart.
const json* CommandArgs::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::refuse(const char* key, const std::string& why) const {
  return Error("invalid argument `" + std::string(key) + "` of command " + command_ + ": " + why);
}

Error CommandArgs::refuse_kind(const char* key, const char* expected, const json& found) const {
  return refuse(key, std::string("expected ") + expected + ", found " + shown(found));
}

Result<std::string> CommandArgs::text(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  if (!v->is_string()) return refuse_kind(key, "a text", *v);
  return v->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return refuse_kind(key, "a text or null", *v);
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_whole(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  if (!is_whole_in(*v, 0, 4294967295.0)) return refuse_kind(key, "a whole number 0..4294967295", *v);
  // The range check has passed, so the narrowing loses nothing; 4294967295 is the largest value
  // that fits.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
}

Result<std::optional<double>> CommandArgs::optional_number(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return refuse_kind(key, "a number", *v);
  return std::optional<double>(v->get<double>());
}

// There is no default and no conversion: 0, 1 and "true" are refused.
Result<bool> CommandArgs::flag(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  if (!v->is_boolean()) return refuse_kind(key, "true or false", *v);
  return v->get<bool>();
}

Result<std::vector<std::string>> CommandArgs::texts(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  if (!v->is_array()) return refuse_kind(key, "a list of texts", *v);
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // One wrong item refuses the whole list, and the error shows that item rather than the list.
    // An empty list passes.
    if (!item.is_string()) return refuse_kind(key, "a list of texts", item);
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::uint8_t>> CommandArgs::bytes(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  if (!v->is_array()) return refuse_kind(key, "a list of bytes 0..255", *v);
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // 255 passes; 256, -1 and 7.0 are refused, so the cast below can't cut a value short.
    if (!is_whole_in(item, 0, 255)) return refuse_kind(key, "a list of bytes 0..255", item);
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

Result<Config> CommandArgs::settings(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  auto config = config_from_json(*v);
  if (!config.ok()) return refuse(key, config.error().text());
  return std::move(*config);
}

// get_ref throws on a value that isn't a string, so callers must check is_string first, as path
// and paths do.
Result<std::string> CommandArgs::path_bytes(const std::string& key, const json& value) const {
  auto bytes = bytes_from_base64(value.get_ref<const std::string&>());
  if (!bytes) return refuse(key.c_str(), "expected base64, found " + shown(value));
  // No file has a NUL in its name, and the C calls past here would stop at it.
  if (bytes->find('\0') != std::string::npos) return refuse(key.c_str(), "a path can't hold a NUL byte");
  return std::move(*bytes);
}

// The display text is required even when the exact bytes are given, but the bytes win.
Result<std::string> CommandArgs::path(const char* key) const {
  auto shown_text = text(key);
  if (!shown_text.ok()) return shown_text.error();
  const std::string raw_key = bytes_key(key);
  const json* raw = find(raw_key.c_str());
  if (!raw || raw->is_null()) return std::move(*shown_text);
  if (!raw->is_string()) return refuse_kind(raw_key.c_str(), "base64 text or null", *raw);
  return path_bytes(raw_key, *raw);
}

Result<std::vector<std::string>> CommandArgs::paths(const char* key) const {
  auto list = texts(key);
  if (!list.ok()) return list.error();
  const std::string raw_key = bytes_key(key);
  const json* raw = find(raw_key.c_str());
  if (!raw || raw->is_null()) return std::move(*list);
  // Entries are matched by index, so a list of another length is refused before the loop reads
  // from it.
  if (!raw->is_array() || raw->size() != list->size())
    return refuse_kind(raw_key.c_str(), "a list as long as `paths` of base64 texts or nulls", *raw);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*raw)[i];
    // A null keeps the display text at this index. With texts "a" and "b?" and raw entries null
    // and "Yv8=", the result is "a" and the two bytes 62 FF.
    if (item.is_null()) continue;
    if (!item.is_string()) return refuse_kind(raw_key.c_str(), "base64 texts or nulls", item);
    auto bytes = path_bytes(raw_key, item);
    if (!bytes.ok()) return bytes.error();
    (*list)[i] = std::move(*bytes);
  }
  return std::move(*list);
}

// Gives a copy, so a caller can move the value on without changing the arguments object.
Result<json> CommandArgs::any(const char* key) const {
  const json* v = find(key);
  if (!v) return refuse(key, "missing");
  return *v;
}

}  // namespace quenzo
