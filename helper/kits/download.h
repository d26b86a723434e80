// Resumable, verified downloads into a partial file: the kit slots that kit
// downloads publish their progress in, download_file for one kit file,
// fetch_hub_file, the one download from the hub that it and the embedding
// model's share (resume, ranged transfer, on-disk SHA-256, rename), and its
// pieces (the locked partial file, the ranged transfer, the SHA-256). A partial file is locked while
// it is written, so a second process refuses instead of mixing bytes into
// it. The slot lock is held only for single field reads and writes.
// Failure texts: "can't download {name}" (with the client's text as cause),
// "{name} didn't arrive whole: try again", "{name} is already being
// downloaded by another process", "this build lacks the checksum of {name}"
// (a file from outside the hub), and the refusals of hub_file_digest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "helper/kits/kits.h"
#include "platform/http/hub_digest.h"

namespace quenzo {

struct KitSlot {
  bool getting = false;
  std::uint64_t done = 0;
  std::optional<std::string> error;
};

// A copy of the slot of that kit ("speech", "answers", any other: the third).
KitSlot kit_slot(std::string_view kit);
// Test-and-set: false when a download of the kit is running; otherwise the
// slot is reset (done 0, no error, getting) and true.
bool begin_kit_slot(std::string_view kit);
void set_kit_done(std::string_view kit, std::uint64_t done);
void end_kit_slot(std::string_view kit, std::optional<std::string> error);
// Whether any slot has a download running.
bool any_kit_getting();
// Test seam: every slot back to its first state (nothing may be running).
void reset_kit_slots_for_tests();

// The address of a kit file: one starting with "/" is a path on the hub.
std::string kit_file_url(const KitFile& file);
// The partial name: the last extension replaced by "part" (".part" added
// when the name has none).
std::string kit_partial_path(const std::string& destination);

// Fetches `file` to `destination` through its partial file, resuming it;
// progress goes to the kit's slot as base + bytes present.
Status download_file(const KitFile& file, const std::string& destination, std::uint64_t base,
                     std::string_view kit);

// What a hub download says where its callers differ: the texts of a file that
// arrived longer or shorter than its size and of a wrong checksum, whether a
// short file stays to be resumed by the next run (else it is deleted like a
// long one), and what to tell before the checksum is taken.
struct HubDownloadTexts {
  std::function<std::string(std::uint64_t received)> too_long;
  std::function<std::string(std::uint64_t received)> too_short;
  std::string wrong_checksum;
  bool keep_short = false;
  std::function<void()> checking;
};

// Fetches one hub file to `destination` through `partial_path`, resuming
// what that holds (a partial file longer than the size is begun again),
// checking the whole file's SHA-256 against the expected one (from the
// build or the hub) before it takes its name. `progress` learns the bytes
// present after each chunk. Failures: hub_file_digest's refusals, "can't
// download {name}" (with the client's text), the transfer's own failure, the
// texts given, "can't move {partial} to {destination}".
Status fetch_hub_file(const HubFile& file, const std::string& partial_path, const std::string& destination,
                      const std::function<void(std::uint64_t)>& progress, const HubDownloadTexts& texts);

// The lower-case hexadecimal SHA-256 of a file's whole content.
Result<std::string> sha256_file(const std::string& path);

// A partial file held open and locked (flock) for one writer.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens and locks an existing partial file; none when there is none.
  static Result<std::optional<PartialFile>> open_existing(const std::string& path, std::string_view name);
  // Creates a new one (failing when another process created it meanwhile).
  static Result<PartialFile> create(const std::string& path, std::string_view name);

  int fd() const { return fd_; }
  Result<std::uint64_t> length() const;
  void close();

 private:
  int fd_ = -1;
};

// What a ranged fetch into a partial file came to.
struct RangedFetch {
  Status request;  // the head could not be had: nothing was written
  Status body;     // the transfer's own failure; what arrived stays
  std::uint64_t received = 0;  // the file's length as the transfer left it
};

// GET url with "Range: bytes={offset}-". The partial file is opened (or
// created) only once the final answer's status is known: a 206 appends at
// `offset`, any other success rewrites it from byte 0. `progress` learns the
// running count after each written chunk. `partial` holds the file when it
// already existed (and was locked by the caller). A body that runs past
// `expected` bytes is stopped there (received then exceeds it).
RangedFetch fetch_ranged(const std::string& url, const std::string& partial_path, std::string_view name,
                         std::optional<PartialFile>& partial, std::uint64_t offset, std::uint64_t expected,
                         const std::function<void(std::uint64_t)>& progress);

// Test seam: how long a transfer may go without a byte before it fails.
void set_download_stall_time_for_tests(std::chrono::milliseconds time);

}  // namespace quenzo
