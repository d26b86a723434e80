// Command bodies of index_now and index_retry, and retry_failed. index_now
// asks for a full run and never fails; index_retry first puts every failed
// file back to pending on a connection of its own and fails only with the
// store's text, before any run is asked for.
#pragma once

#include <cstdint>

#include "app/core/app.h"
#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

// Failed files back to pending, their error cleared; the rows changed.
Result<std::int64_t> retry_failed(Store& store);

void index_now_command(App& app);
Status index_retry_command(App& app);

}  // namespace quenzo
