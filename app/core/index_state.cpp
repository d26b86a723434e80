/*
 * Turns an IndexState into the JSON the page reads. index_state_json builds the object, with
 * enumerations written as texts, and index_state_text dumps that same object, so the two forms
 * cannot drift apart. Nothing here takes a lock, so callers pass a copy of the shared record.
 */
#include "app/core/index_state.h"

#include <cmath>

namespace quenzo {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& t) {
  // A default-built ordered_json is null, so an empty optional still keeps its key.
  return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json();
}

}  // namespace

std::string_view phase_text(IndexPhase phase) {
  switch (phase) {
    case IndexPhase::idle: return "idle";
    case IndexPhase::crawling: return "crawling";
    case IndexPhase::loading: return "loading";
    case IndexPhase::reading: return "reading";
    case IndexPhase::deepening: return "deepening";
  }
  return "idle";
}

std::string_view wait_text(IndexWait wait) {
  switch (wait) {
    case IndexWait::model: return "model";
    case IndexWait::paused: return "paused";
    case IndexWait::battery: return "battery";
  }
  return "model";
}

nlohmann::ordered_json index_state_json(const IndexState& s) {
  // Keys come out in insertion order, so moving an assignment below changes what the page
  // receives.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["running"] = s.running;
  j["paused"] = s.paused;
  j["phase"] = phase_text(s.phase);
  j["done"] = s.done;
  j["total"] = s.total;
  j["current"] = text_or_null(s.current);
  j["failed"] = s.failed;
  j["waiting_for"] = s.waiting_for ? nlohmann::ordered_json(wait_text(*s.waiting_for)) : nlohmann::ordered_json();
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
  // Invalid UTF-8 in a text becomes U+FFFD; the default handler would throw.
  return index_state_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quenzo
