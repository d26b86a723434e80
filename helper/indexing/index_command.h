// The index and touch commands around update_index (core/index/update.h).
// index: check the vector source, then the update over every root with the
// looks, face and speech passes, printing its steps. touch: the update over
// just the given paths (walking all roots only when one is a folder),
// silently until the index run. Both read control lines from standard input
// unless --detached, print their event lines through emit_line and return
// the first failure. Each holds the index run's lock of its database for its
// whole life; while another process holds it, either fails at once with
// kAnotherIndexRun's text.
#pragma once

#include "base/error.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_index(const Args& args);
Status run_touch(const Args& args);

}  // namespace quenzo
