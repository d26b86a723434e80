/*
 * Keeps the text of Poppler's latest report in a string of the calling thread, where it stays
 * until the next report or a clear.
 */
#include "platform/poppler/poppler_log.h"

#include <poppler-global.h>

#include <mutex>

namespace quenzo {

namespace {

thread_local std::string message;

void keep_message(const std::string& m, void*) { message = m; }

}  // namespace

void capture_poppler_messages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(keep_message, nullptr); });
}

void clear_poppler_message() { message.clear(); }

const std::string& last_poppler_message() { return message; }

}  // namespace quenzo
