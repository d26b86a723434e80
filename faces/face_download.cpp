/*
 * Brings a folder of model files up to date, one file after another, under a single time limit. A
 * watching thread raises a flag when the time is up, and both the digest lookup and the download
 * carry that flag as their cancel signal. For each missing file the expected digest is settled
 * first, then the body is fetched and checked in memory, and only then is the disk touched. The
 * first failure ends the whole call.
 */
#include "faces/face_download.h"


#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/hex.h"
#include "core/settings/paths.h"
#include "platform/digest/sha256.h"
#include "platform/http/hub_digest.h"

namespace quenzo {

namespace {

// Sets `cancel` when the deadline passes; the destructor stops the watch.
class DeadlineWatch {
 public:
  // The thread starts in the constructor's body, when the mutex, the condition and the flags it
  // uses are already built. The wait gives false only if the time runs out while done_ is still
  // unset, so an early stop never raises cancel_.
  explicit DeadlineWatch(std::chrono::milliseconds deadline) : end_(std::chrono::steady_clock::now() + deadline) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, end_, [this] { return done_; })) cancel_ = true;
    });
  }
  ~DeadlineWatch() {
    {
      // Set under the lock, so the change can't fall between the watcher's test of done_ and its
      // going to sleep, where the wake-up would be lost and the join would last until the
      // deadline.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // The pointer is good only while the watch lives, so requests that hold it must end before the
  // watch does.
  const std::atomic<bool>* flag() const { return &cancel_; }
  bool passed() const { return cancel_.load(); }

 private:
  std::chrono::steady_clock::time_point end_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

Status write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return Error(std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return Error(std::strerror(errno));
  // The file is released from its owner and closed by hand, because the last buffered bytes may
  // fail only here; the earlier returns leave the closing to the owner.
  if (std::fclose(f.release()) != 0) return Error(std::strerror(errno));
  return {};
}

Status fetch_one(const FaceDownload& download, const FaceModelFile& file, const DeadlineWatch& watch) {
  const std::string name(file.file);
  HubFile hub_file{face_model_url(download.hub, file), file.file, file.size, file.sha256,
                   kFaceConnectTimeout, kFaceLowSpeedTime};
  hub_file.loopback_http = on_loopback_hub(hub_file.url, download.hub);
  hub_file.cancel = watch.flag();
  auto expected = hub_file_digest(hub_file);
  // Tested before the digest's own error, so a lookup cut off by the deadline is reported as
  // lateness and not as a cancelled request.
  if (watch.passed()) return Error("can't download " + name).because("the hub didn't send it in time");
  if (!expected) return expected.error();
  HttpRequest request;
  request.url = hub_file.url;
  request.loopback_http = hub_file.loopback_http;
  request.connect_timeout = kFaceConnectTimeout;
  request.low_speed_time = kFaceLowSpeedTime;
  request.cancel = watch.flag();
  // One byte more than the file: a longer body then fails the size check.
  HttpBody body = http_get(request, static_cast<std::size_t>(file.size) + 1);
  // A body that arrived whole is dropped too if the deadline passed meanwhile.
  if (watch.passed())
    return Error("can't download " + name).because("the hub didn't send it in time");
  // A Status is true on success, so this returns only when the request failed.
  if (Status failed = download_failed(body.outcome, name); !failed) return failed;
  if (!body.outcome.body) return body.outcome.body;
  if (body.bytes.size() != file.size) return Error(name + " didn't arrive whole: try again");
  auto digest = sha256_digest_hex(std::span<const std::uint8_t>(body.bytes));
  if (!digest) return Error("can't check " + name).because(digest.error());
  if (*digest != *expected) return Error(name + " didn't arrive whole: try again");

  const std::string target = join_path(download.models_folder, name);
  const std::string part = target + ".part";
  if (Status written = write_file(part, body.bytes); !written) return written;
  std::error_code ec;
  // The rename replaces a file of the wrong size that was there before.
  std::filesystem::rename(part, target, ec);
  if (ec) return Error(ec.message());
  return {};
}

}  // namespace

std::string face_model_url(const std::string& hub, const FaceModelFile& file) {
  return hub + "/" + std::string(file.repository) + "/resolve/" + std::string(file.revision) + "/" +
         std::string(file.file);
}

Status download_failed(const HttpOutcome& outcome, std::string_view file) {
  if (outcome.request) return {};
  return Error("can't download " + std::string(file)).because(outcome.request.error());
}

Status fetch_face_models(const FaceDownload& download) {
  std::error_code ec;
  std::filesystem::create_directories(download.models_folder, ec);
  if (ec) return Error(ec.message());
  // One watch covers all files: with 140 s in total, a first file that takes 100 s leaves 40 s for
  // the rest. Each return below stops and joins its thread.
  DeadlineWatch watch(download.deadline);
  for (const FaceModelFile& file : download.files) {
    // A file of the wrong size is a broken or foreign file: fetched again.
    if (face_model_file_present(download.models_folder, file)) continue;
    if (Status fetched = fetch_one(download, file, watch); !fetched) return fetched;
  }
  return {};
}

}  // namespace quenzo
