// The index and touch commands. index: check the vector source, walk the
// roots, sync the files table, then (when anything is pending or partial)
// open the engine and run the index run. touch: apply just the given paths
// (walking all roots only when one is a folder), then the same run. Both
// read control lines from standard input unless --detached, print their
// event lines through emit_line and return the first failure. Each holds
// the index run's lock of its database for its whole life; while another
// process holds it, either fails at once with kAnotherIndexRun's text.
#pragma once

#include "core/base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_index(const Args& args);
Status run_touch(const Args& args);

}  // namespace quenzo
