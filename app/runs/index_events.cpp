// on_helper_event: one line of an index run applied to IndexState.

#include <algorithm>

#include "app/runs/jobs.h"
#include "base/clock.h"

namespace quenzo {
namespace {

using nlohmann::json;

// A non-negative JSON integer; anything else counts as absent.
std::optional<std::uint64_t> count_of(const json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> text_of(const json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The caller holds index_status_lock. A line that is no object or has no text event changes
// nothing, while an unknown event still clears the step.
void apply(IndexState& s, const json& line) {
  if (!line.is_object()) return;
  auto event = text_of(line, "event");
  if (!event) return;
  // Any other line of the run is past the file in hand's steps.
  if (*event != "step") s.step.reset();
  if (*event == "started") {
    s.phase = IndexPhase::reading;
    s.total = count_of(line, "total").value_or(0);
    s.done = 0;
    s.failed = 0;
  } else if (*event == "file" || *event == "failed") {
    s.done = count_of(line, "done").value_or(0);
    // A line without a total keeps the one from "started", whereas a missing done counts as 0.
    if (auto total = count_of(line, "total")) s.total = *total;
    s.current = text_of(line, "path");
    if (*event == "failed") ++s.failed;
  } else if (*event == "step") {
    auto done = count_of(line, "done");
    auto total = count_of(line, "total");
    // Without both counts the previous step and path stay as they were.
    if (!done || !total) return;
    // The smaller value keeps progress within its total: done 7 of 5 is stored as 5 of 5.
    s.step = FileStep{text_of(line, "kind").value_or(""), std::min(*done, *total), *total};
    s.current = text_of(line, "path");
  } else if (*event == "deepening") {
    s.phase = IndexPhase::deepening;
    // Deepening counts afresh from 0 against its own total, but failed keeps the number from the
    // reading phase.
    s.total = count_of(line, "total").value_or(0);
    s.done = 0;
  } else if (*event == "loading") {
    s.phase = IndexPhase::loading;
  } else if (*event == "crawling") {
    s.phase = IndexPhase::crawling;
  } else if (*event == "finished") {
    // The run still counts as running here; pump_job_output clears that after the worker has
    // exited.
    s.last_indexed = count_of(line, "indexed").value_or(0);
    s.finished_at = unix_now();
    s.error.reset();
  } else if (*event == "error") {
    s.error = text_of(line, "error");
  }
}

}  // namespace

void on_helper_event(App& app, const json& line) {
  {
    std::lock_guard<std::mutex> hold(app.index_status_lock);
    apply(app.index_status, line);
  }
  // Called once the status lock is released, as start_index_run does too.
  refresh_tray(app);
}

}  // namespace quenzo
