/*
 * Keeps a crash record in two meta keys, the mark and the note. Before a run, spare_in_flight_once
 * has to come before settle_in_flight, because settling fails whatever file is still marked.
 */
#include "core/index/in_flight.h"

#include <string>

#include "core/store/file_table.h"
#include "core/store/meta.h"

namespace quenzo {

Status mark_in_flight(Store& store, std::int64_t file_id) {
  return set_meta(store, kInFlightKey, std::to_string(file_id));
}

Status clear_in_flight(Store& store) { return delete_meta(store, kInFlightKey); }

Status spare_in_flight_once(Store& store) {
  auto marked = get_meta(store, kInFlightKey);
  if (!marked) return marked.error();
  if (!marked->has_value()) return {};
  auto noted = get_meta(store, kInFlightOnceKey);
  if (!noted) return noted.error();
  // With mark 7 and note 7 only the note goes, so settle_in_flight still finds 7 and fails it.
  // With mark 7 and no note, the transaction below moves 7 to the note.
  if (*noted == *marked) return delete_meta(store, kInFlightOnceKey);
  return store.transaction([&]() -> Status {
    if (Status st = set_meta(store, kInFlightOnceKey, **marked); !st) return st;
    return delete_meta(store, kInFlightKey);
  });
}

Status settle_in_flight(Store& store) {
  auto value = get_meta(store, kInFlightKey);
  if (!value) return value.error();
  if (!value->has_value()) return {};
  std::int64_t id = 0;
  try {
    id = std::stoll(**value);
  } catch (...) {
    return clear_in_flight(store);  // not ours to read; nothing to mark
  }
  // The mark is cleared only after the failure is stored, so an error here leaves it for a later
  // attempt.
  if (Status st = mark_failed(store, id, kCrashedText); !st) return st;
  return clear_in_flight(store);
}

void settle_after_run(Store& store, bool run_returned) {
  (void)delete_meta(store, run_returned ? kInFlightOnceKey : kInFlightKey);
}

Status clear_in_flight_marks(Store& store) {
  return store.run("DELETE FROM meta WHERE key IN (?, ?)", kInFlightKey, kInFlightOnceKey);
}

}  // namespace quenzo
