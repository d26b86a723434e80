// The SHA-256 a model-hub file is checked against: the digest built into
// this program when there is one, else the one the hub publishes for the
// file. The hub answers its resolve address ("{hub}/{repository}/resolve/
// {revision}/{file}") for a large file with a redirect to the storage that
// serves the bytes, and puts in that answer the file's size
// ("X-Linked-Size"), its SHA-256 ("X-Linked-Etag", quoted, maybe weak) and
// the commit the revision names ("X-Repo-Commit"). One HEAD request for the
// resolve address, the redirect not followed, reads them before any byte of
// the file is fetched; the hub's own client library checks its downloads
// the same way. The size must be the one this program expects and, for a
// pinned revision, the commit that revision; anything else refuses the file.
//
// Failure texts (each ends "so it isn't downloaded" unless the request
// itself failed): "can't download {name}" with the HTTP error as cause, "the
// model hub didn't give the checksum of {name}, ...", "the model hub gave
// more than one {header} for {name}, ...", "the model hub's {header} for
// {name} is too long, ...", "the model hub's checksum of {name} isn't a
// SHA-256 digest, ...", "the model hub's size of {name} isn't a number,
// ...", "the model hub gives {name} as {n} bytes, not the {size} this
// version expects, ...", "the model hub serves {name} from commit {commit},
// not the pinned {revision}, ...".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

struct HubFile {
  std::string url;          // its resolve address
  std::string_view name;    // the file's name, for messages
  std::uint64_t size = 0;   // the size this program expects
  std::string_view sha256;  // built in; empty when this build carries none
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds low_speed_time{std::chrono::seconds(60)};
  bool loopback_http = false;  // the hub is on this machine (on_loopback_hub)
  const std::atomic<bool>* cancel = nullptr;
};

// The lower-case digest to check the bytes against. A digest built in is
// returned as it is, without asking the hub.
Result<std::string> hub_file_digest(const HubFile& file);

// The revision in a resolve address ("…/resolve/{revision}/…"), or empty.
std::string_view resolve_revision(std::string_view url);

// Whether a hub address is plain http on 127.0.0.1 (a hub on this machine,
// as tests and local mirrors run), and whether url lies under such a hub.
bool loopback_hub(std::string_view hub);
bool on_loopback_hub(std::string_view url, std::string_view hub);

}  // namespace quenzo
