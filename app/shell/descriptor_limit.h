// The soft limit on open descriptors is 1,024 on most desktops, and every
// connection to the page's local servers, every open file and pipe counts
// against it; a local program holding a thousand idle connections would
// starve the whole application. The hard limit is the real bound.
#pragma once

namespace quenzo {

// Raises this process's soft limit on open descriptors (RLIMIT_NOFILE) to
// its hard limit; leaves it be when that fails.
void raise_descriptor_limit();

}  // namespace quenzo
