/*
 * Puts failed files back in the queue and asks for index runs, finishing the update before the run
 * that should pick those rows up.
 */
#include "app/commands/index_commands.h"

#include "app/runs/index_runs.h"
#include "core/settings/paths.h"

namespace quenzo {

Result<std::int64_t> retry_failed(Store& store) {
  auto update =
      store.prepare("UPDATE files SET state = 'pending', error = NULL WHERE state = 'failed'");
  if (!update) return update.error();
  if (Status ran = update->run(); !ran) return ran.error();
  // sqlite3_changes counts the connection's latest completed UPDATE, so read it before another
  // statement changes rows there.
  return static_cast<std::int64_t>(sqlite3_changes(store.handle()));
}

void index_now_command(App& app) { start_index_run(app, std::nullopt); }

Status index_retry_command(App& app) {
  auto store = open_store(index_db_path());
  if (!store) return store.error();
  if (auto changed = retry_failed(*store); !changed) return changed.error();
  start_index_run(app, std::nullopt);
  return {};
}

}  // namespace quenzo
