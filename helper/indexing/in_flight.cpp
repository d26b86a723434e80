/*
 * Keeps two keys in the meta table: the run's mark and a note of the last file spared. Calling
 * spare_in_flight_once before a run and settle_after_run after it lets a second mark on the same
 * file be told from a first.
 */
#include "helper/indexing/in_flight.h"

#include "core/index/run.h"
#include "core/store/meta.h"

namespace quenzo {

namespace {

Status delete_key(Store& store, const char* key) {
  auto st = store.prepare("DELETE FROM meta WHERE key = ?");
  if (!st) return st.error();
  return st->execute(key);
}

Status set_key(Store& store, const char* key, const std::string& value) {
  auto st = store.prepare(
      "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value");
  if (!st) return st.error();
  return st->execute(key, value);
}

}  // namespace

Status spare_in_flight_once(Store& store) {
  auto marked = get_meta(store, kInFlightKey);
  if (!marked) return marked.error();
  if (!marked->has_value()) return {};
  auto noted = get_meta(store, kInFlightOnceKey);
  if (!noted) return noted.error();
  // Marked at the end of two processes in a row: the run fails it.
  if (*noted == *marked) return delete_key(store, kInFlightOnceKey);
  // Both changes go together: unmarking without the note would spare the same file again next
  // time.
  return store.transaction([&]() -> Status {
    if (Status st = set_key(store, kInFlightOnceKey, **marked); !st) return st;
    return delete_key(store, kInFlightKey);
  });
}

// Only one key goes, so after a store failure the note survives.
void settle_after_run(Store& store, bool run_returned) {
  (void)delete_key(store, run_returned ? kInFlightOnceKey : kInFlightKey);
}

}  // namespace quenzo
