/*
 * Kit files and hub files share one download path here: download_file sets the address, texts and
 * slot updates, and fetch_hub_file opens and locks the partial file, lets fetch_ranged fill it,
 * hashes it from disk and renames it. The PartialFile lives in fetch_hub_file until it returns, so
 * its lock also covers the hashing and the rename. Progress goes to three slots guarded by
 * g_slots_lock; a caller claims one with begin_kit_slot before the download and ends it with
 * end_kit_slot, as set_kit_done changes only the count.
 */
#include "helper/kits/download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "base/hex.h"
#include "core/settings/paths.h"
#include "platform/digest/sha256.h"
#include "platform/http/http.h"
#include "platform/http/hub_digest.h"

namespace quenzo {

namespace {

// A full buffer of this size starts a write in fetch_ranged, so progress moves in steps of 1 MiB
// apart from the last one.
constexpr std::size_t kTransferBuffer = 1 << 20;  // 1 MiB
constexpr std::size_t kHashBuffer = 4 << 20;      // 4 MiB

std::mutex g_slots_lock;
std::array<KitSlot, 3> g_slots;
// Read once for each transfer, while its request is built, so a new value reaches only transfers
// that start later.
std::atomic<long long> g_stall_ms{60'000};

// Takes no lock itself: the caller must hold g_slots_lock for as long as it uses the reference.
// Kits with any other name share the third slot, so one of them running makes begin_kit_slot
// refuse the others.
KitSlot& slot_of(std::string_view kit) {
  if (kit == "speech") return g_slots[0];
  if (kit == "answers") return g_slots[1];
  return g_slots[2];
}

// Reads errno when called, so it has to run before any cleanup that may overwrite it; sha256_file
// therefore builds its error first and closes the descriptor afterwards.
Error system_error(std::string what) { return Error(std::move(what)).because(std::strerror(errno)); }

// Removes only the name. A PartialFile still open on it keeps its descriptor and its lock until it
// is closed.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// One write may take fewer bytes than asked: of 1,048,576 bytes it may take 1,000,000, and the
// loop then goes on with the other 48,576. An interrupted call is simply repeated.
Status write_all(int fd, const std::uint8_t* data, std::size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return system_error("can't write " + path);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Whether a 206 answer starts where the partial file ends.
bool range_starts_at(const HttpReply& reply, std::uint64_t offset) {
  const auto range = reply.header("Content-Range");
  if (!range) return true;  // nothing to contradict the request
  unsigned long long start = 0;
  // "bytes 4096-9999/10000" gives a start of 4096, which must equal the offset asked for. A header
  // that doesn't parse counts as a mismatch, since appending at an unknown place would corrupt the
  // file.
  return std::sscanf(range->c_str(), "bytes %llu-", &start) == 1 && start == offset;
}

}  // namespace

KitSlot kit_slot(std::string_view kit) {
  std::lock_guard lock(g_slots_lock);
  return slot_of(kit);
}

bool begin_kit_slot(std::string_view kit) {
  std::lock_guard lock(g_slots_lock);
  KitSlot& slot = slot_of(kit);
  // The test and the reset happen under one lock, so of two threads starting the same kit only one
  // gets true.
  if (slot.getting) return false;
  slot = KitSlot{true, 0, std::nullopt};
  return true;
}

void set_kit_done(std::string_view kit, std::uint64_t done) {
  std::lock_guard lock(g_slots_lock);
  slot_of(kit).done = done;
}

void end_kit_slot(std::string_view kit, std::optional<std::string> error) {
  std::lock_guard lock(g_slots_lock);
  KitSlot& slot = slot_of(kit);
  // The count stays at its last value, so the slot still shows how far a failed download came;
  // begin_kit_slot sets it back to 0.
  slot.getting = false;
  slot.error = std::move(error);
}

bool any_kit_getting() {
  std::lock_guard lock(g_slots_lock);
  for (const KitSlot& slot : g_slots)
    if (slot.getting) return true;
  return false;
}

void reset_kit_slots_for_tests() {
  std::lock_guard lock(g_slots_lock);
  g_slots = {};
}

std::string kit_file_url(const KitFile& file) {
  if (file.url.starts_with("/")) return hub_address() + std::string(file.url);
  return std::string(file.url);
}

std::string kit_partial_path(const std::string& destination) {
  const std::size_t slash = destination.find_last_of('/');
  const std::size_t dot = destination.find_last_of('.');
  // Only a dot after the first character of the last component starts an extension. "/m/voice.bin"
  // becomes "/m/voice.part", but "/a.b/voice" becomes "/a.b/voice.part" and "/m/.voice" becomes
  // "/m/.voice.part". Destinations that differ only in their extension therefore share one partial
  // file.
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= name_start) return destination + ".part";
  return destination.substr(0, dot) + ".part";
}

void set_download_stall_time_for_tests(std::chrono::milliseconds time) { g_stall_ms = time.count(); }

// --- the locked partial file ---

PartialFile::~PartialFile() { close(); }

// The source is left with -1; otherwise its destructor would close the descriptor and drop the
// lock the new object relies on.
PartialFile::PartialFile(PartialFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  // Without this test, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void PartialFile::close() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  fd_ = -1;
}

namespace {

Status lock_partial(int fd, std::string_view name) {
  // An flock belongs to the open file, not to the process, so a second open of the same partial
  // file within this process is refused as well. LOCK_NB makes that refusal immediate instead of
  // waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) return Error(std::string(name) + " is already being downloaded by another process");
  return system_error("can't lock the partial file of " + std::string(name));
}

}  // namespace

Result<std::optional<PartialFile>> PartialFile::open_existing(const std::string& path, std::string_view name) {
  PartialFile file;
  file.fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file.fd_ < 0) {
    // A missing file is no error: the empty optional tells the caller to start from byte 0.
    if (errno == ENOENT) return std::optional<PartialFile>();
    return system_error("can't open " + path);
  }
  if (Status locked = lock_partial(file.fd_, name); !locked) return locked.error();
  // Another writer may have moved or deleted the name between our open and
  // our lock; a file no longer linked there is not ours to continue.
  struct stat held {}, named {};
  // fstat describes the file we locked, stat the file now under the name; inode and device must
  // both agree. If another process has just renamed its finished download away, stat fails and the
  // answer is "none".
  if (::fstat(file.fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return std::optional<PartialFile>();
  return std::optional<PartialFile>(std::move(file));
}

Result<PartialFile> PartialFile::create(const std::string& path, std::string_view name) {
  PartialFile file;
  // O_EXCL makes creation itself the test, so two processes can't both create the file. Should
  // another one lock it between the open and the flock, lock_partial reports that.
  file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file.fd_ < 0) {
    if (errno == EEXIST) return Error(std::string(name) + " is already being downloaded by another process");
    return system_error("can't create " + path);
  }
  if (Status locked = lock_partial(file.fd_, name); !locked) return locked.error();
  return file;
}

Result<std::uint64_t> PartialFile::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return system_error("can't read the length of a partial file");
  return static_cast<std::uint64_t>(st.st_size);
}

// --- transfer and digest ---

RangedFetch fetch_ranged(const std::string& url, const std::string& partial_path, std::string_view name,
                         std::optional<PartialFile>& partial, std::uint64_t offset, std::uint64_t expected,
                         const std::function<void(std::uint64_t)>& progress) {
  RangedFetch out;
  bool too_long = false;
  HttpRequest request;
  request.url = url;
  // An offset of 0 asks for "bytes=0-", the whole file; on_head handles both a 206 and a plain
  // success for it.
  request.headers = {{"Range", "bytes=" + std::to_string(offset) + "-"}};
  request.low_speed_time = std::chrono::milliseconds(g_stall_ms.load());
  request.low_speed_bytes = 1;
  request.loopback_http = on_loopback_hub(url, hub_address());

  // Two 1 MiB buffers: one fills from the network while the other is
  // written, so the disk never holds up the transfer.
  std::vector<std::uint8_t> buffer, spare;
  buffer.reserve(kTransferBuffer);
  spare.reserve(kTransferBuffer);
  // While this is valid the writer thread reads `spare` by reference, so nothing may swap or clear
  // `spare` before settle has called get. It is declared after the buffers on purpose: a future
  // from std::async waits in its destructor, so the buffers outlive the write on every return.
  std::future<Status> writing;  // the write of `spare`, while one runs
  std::uint64_t count = 0;      // bytes in the file
  std::optional<Error> broken;  // after a failed write nothing more is written
  // Waits for the running write and only then adds its bytes to the count, so the count never
  // includes bytes that failed to reach the file. get leaves the future invalid, which keeps a
  // second call from counting them again.
  const auto settle = [&]() -> Status {
    if (!writing.valid()) return {};
    Status s = writing.get();
    if (!s) {
      broken = s.error();
      return s;
    }
    count += spare.size();
    spare.clear();
    if (progress) progress(count);
    return {};
  };
  // Without `wait` it returns while the write still runs, and a failure of that write shows up at
  // the next flush. Once one write has failed each later flush returns the same error, so no chunk
  // can land behind a gap.
  const auto flush = [&](bool wait) -> Status {
    if (broken) return *broken;
    if (Status s = settle(); !s) return s;
    if (buffer.empty()) return {};
    std::swap(buffer, spare);
    const int fd = partial->fd();
    writing = std::async(std::launch::async,
                         [fd, &spare, &partial_path] { return write_all(fd, spare.data(), spare.size(), partial_path); });
    return wait ? settle() : Status();
  };

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpReply& reply) -> Status {
    if (reply.status == 206 && !range_starts_at(reply, offset))
      return Error("the server sent the wrong part of " + std::string(name));
    if (!partial) {
      auto made = PartialFile::create(partial_path, name);
      if (!made) return made.error();
      partial = std::move(*made);
    }
    if (reply.status == 206) {
      // A file just opened is positioned at 0, so without this seek the new bytes would overwrite
      // the ones being resumed.
      const off_t end = ::lseek(partial->fd(), 0, SEEK_END);
      if (end < 0) return system_error("can't seek in " + partial_path);
      count = static_cast<std::uint64_t>(end);
    } else {
      // The server sends the file from its start, so the old bytes must go first; a shorter body
      // would otherwise leave their tail behind it.
      if (::ftruncate(partial->fd(), 0) != 0) return system_error("can't cut " + partial_path);
      if (::lseek(partial->fd(), 0, SEEK_SET) < 0) return system_error("can't seek in " + partial_path);
      count = 0;
    }
    return {};
  };
  handlers.on_body = [&](std::span<const std::uint8_t> piece) -> Status {
    while (!piece.empty()) {
      // With 1,048,000 bytes buffered, a piece of 16,384 gives 576 to fill the buffer; after the
      // flush the other 15,808 go into the emptied one.
      const std::size_t take = std::min(piece.size(), kTransferBuffer - buffer.size());
      buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      piece = piece.subspan(take);
      if (buffer.size() == kTransferBuffer)
        if (Status s = flush(false); !s) return s;
    }
    // A body longer than the file can be is not worth more disk.
    if (count + spare.size() + buffer.size() > expected) {
      // The sum covers bytes written, bytes being written and bytes waiting. The flag marks this
      // stop as our own, so the error returned here isn't reported as a failed transfer.
      too_long = true;
      return Error("longer than expected");
    }
    return {};
  };

  const HttpOutcome outcome = http_stream(request, handlers);
  out.request = outcome.request;
  if (!outcome.request) return out;
  // What arrived before a failure is kept for the next attempt.
  Status flushed = partial ? flush(true) : Status();
  // A failed transfer keeps its own error. After a stop for length the result is that of the last
  // flush, so the caller sees success with `received` above the expected size and can choose its
  // own text.
  out.body = !outcome.body && !too_long ? outcome.body : flushed;
  out.received = count;
  return out;
}

// Hashing from disk also covers bytes that an earlier run left in the partial file.
Result<std::string> sha256_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error("can't open " + path);
  auto digest = Sha256::start();
  if (!digest) {
    ::close(fd);
    return digest.error();
  }
  std::vector<std::uint8_t> buffer(kHashBuffer);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = system_error("can't read " + path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    digest->update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest->finish_hex();
}

Status fetch_hub_file(const HubFile& file, const std::string& partial_path, const std::string& destination,
                      const std::function<void(std::uint64_t)>& progress, const HubDownloadTexts& texts) {
  const std::string name(file.name);
  auto expected = hub_file_digest(file);
  if (!expected) return expected.error();
  auto existing = PartialFile::open_existing(partial_path, name);
  if (!existing) return existing.error();
  std::optional<PartialFile> partial = std::move(*existing);
  std::uint64_t count = 0;
  if (partial) {
    auto length = partial->length();
    count = length ? *length : 0;
  }
  if (count > file.size) {
    // The name has to go before fetch_ranged runs, because with no partial file held it creates
    // one with O_EXCL, which fails on an existing name.
    remove_quietly(partial_path);
    partial.reset();
    count = 0;
  }

  // For a size of 1000 and a partial file of 400, the request starts at 400 and a full answer
  // brings the count to 1000. A partial file that already has the full size skips the network and
  // goes straight to the checksum.
  if (count < file.size) {
    const RangedFetch fetched = fetch_ranged(file.url, partial_path, name, partial, count, file.size, progress);
    if (!fetched.request) return Error("can't download " + name).because(fetched.request.error());
    // The partial file stays here, so the next attempt resumes after the bytes that did arrive.
    if (!fetched.body) return fetched.body;
    count = fetched.received;
  }
  // With 900 of 1000 bytes the file is deleted unless keep_short is set; then this test lets it
  // pass and the next one reports it with the file left in place.
  if (count > file.size || (count < file.size && !texts.keep_short)) {
    remove_quietly(partial_path);
    return Error(count > file.size ? texts.too_long(count) : texts.too_short(count));
  }
  if (count < file.size) return Error(texts.too_short(count));

  if (texts.checking) texts.checking();
  auto digest = sha256_file(partial_path);
  if (!digest) return digest.error();
  if (*digest != *expected) {
    // A wrong file of the right length must not stay: the next run would skip the transfer and
    // fail on the same bytes again.
    remove_quietly(partial_path);
    return Error(texts.wrong_checksum);
  }
  // If this fails the verified partial file remains, and the next run needs only the checksum and
  // the rename.
  if (::rename(partial_path.c_str(), destination.c_str()) != 0)
    return system_error("can't move " + partial_path + " to " + destination);
  return {};
}

Status download_file(const KitFile& file, const std::string& destination, std::uint64_t base,
                     std::string_view kit) {
  const std::string name(file.name);
  const std::string url = kit_file_url(file);
  // Only the hub publishes checksums; a file from anywhere else needs one built in.
  if (file.sha256.empty() && !file.url.starts_with("/"))
    return Error("this build lacks the checksum of " + name + ", so it won't download it");
  HubFile hub_file{url, file.name, file.size, file.sha256};
  hub_file.loopback_http = on_loopback_hub(url, hub_address());
  // One text serves for too long, too short and a wrong checksum. As keep_short is false, all
  // three delete the partial file and the next try begins at byte 0, while a broken transfer still
  // resumes.
  const std::string whole = name + " didn't arrive whole: try again";
  auto same = [whole](std::uint64_t) { return whole; };
  // The slot counts over the whole kit: with earlier files of 1000 bytes and 400 bytes of this one
  // present, it shows 1400.
  return fetch_hub_file(hub_file, kit_partial_path(destination), destination,
                        [&](std::uint64_t count) { set_kit_done(kit, base + count); },
                        HubDownloadTexts{same, same, whole, false, nullptr});
}

}  // namespace quenzo
