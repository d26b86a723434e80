// Saved searches: the newest files id that a collection's mark records, and
// the number of files a saved search finds strongly that came after its
// mark. Both use the state's store and search context on the server's main
// thread; store and engine errors are returned as they come.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "helper/state/worker_state.h"

namespace quenzo {

// The largest files id, 0 for an empty table; the store's error when the
// query fails, so that no collection is stamped with a mark of 0 by mistake.
Result<std::int64_t> newest_file_id(WorkerState& state);

// The strong hits of the saved search (its filters, and its free words as a
// query vector) whose files id is above mark.
Result<std::uint64_t> fresh_count(WorkerState& state, const std::string& query,
                                  std::int64_t mark);

}  // namespace quenzo
