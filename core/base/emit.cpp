/*
 * Turns JSON values into output lines; emit_line builds the whole line before taking the lock, so
 * threads wait only for the write and flush.
 */
#include "core/base/emit.h"

#include <cstdio>
#include <mutex>

namespace quenzo {

std::string json_line(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_line(const nlohmann::json& value) {
  static std::mutex out_lock;
  std::string line = json_line(value);
  line.push_back('\n');
  std::lock_guard<std::mutex> hold(out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quenzo
