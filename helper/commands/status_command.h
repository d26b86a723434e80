// The status and estimate commands: each prints its one-line record
// (status_records.h) through emit_line. Neither creates the database.
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_status(const Args& args);
Status run_estimate(const Args& args);

}  // namespace quenzo
