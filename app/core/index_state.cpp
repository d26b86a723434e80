#include "app/core/index_state.h"

#include <cmath>

namespace quenzo {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& t) {
  return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json index_state_json(const IndexState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["running"] = s.running;
  j["paused"] = s.paused;
  j["phase"] = s.phase;
  j["done"] = s.done;
  j["total"] = s.total;
  j["current"] = text_or_null(s.current);
  j["failed"] = s.failed;
  j["waiting_for"] = text_or_null(s.waiting_for);
  j["error"] = text_or_null(s.error);
  j["finished_at"] = s.finished_at && std::isfinite(*s.finished_at)
                         ? nlohmann::ordered_json(*s.finished_at)
                         : nlohmann::ordered_json();
  j["last_indexed"] = s.last_indexed;
  if (s.step)
    j["step"] = {{"kind", s.step->kind}, {"done", s.step->done}, {"total", s.step->total}};
  else
    j["step"] = nullptr;
  return j;
}

std::string index_state_text(const IndexState& s) {
  return index_state_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quenzo
