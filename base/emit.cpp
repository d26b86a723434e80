/*
 * Writes JSON values to stdout as one compact line each, flushed at once; a lock shared by both
 * emit functions keeps lines from different threads whole.
 */
#include "base/emit.h"

#include <cstdio>
#include <mutex>

namespace quenzo {

std::string json_line(const nlohmann::json& value) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_line_with_text(const nlohmann::json& object, const std::string& key,
                                std::string_view text) {
  if (!object.is_object() || !object.contains(key)) return json_line(object);
  std::string out = "{";
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (out.size() > 1) out.push_back(',');
    out += json_line(it.key());
    out.push_back(':');
    if (it.key() == key) {
      // Inserted unescaped, so text must already be one valid JSON value without line breaks.
      out += text;
    } else {
      out += json_line(it.value());
    }
  }
  out.push_back('}');
  return out;
}

void emit_line(const nlohmann::json& value) { emit_text_line(json_line(value)); }

void emit_text_line(std::string_view text) {
  static std::mutex out_lock;
  std::string line(text);
  line.push_back('\n');
  std::lock_guard<std::mutex> hold(out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quenzo
