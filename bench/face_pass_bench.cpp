// The face scan pass over 200 generated 1280 x 960 JPEG pictures with the
// tiny test networks: the whole pass (schema, reading the rows, loading the
// models, detection on up to eight threads per chunk, one transaction per
// chunk, likeness), then its detection stage alone on 1 thread and on the
// pass's 8 threads: pictures per second, the speed-up of 8 over 1, and the
// share of the busy time spent inside the runtime's forward pass (the rest
// is ours: decoding, scaling, suppression, alignment, sampling). Our part is
// meant to stay under 30% of the whole.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/readers/pictures/pictures.h"
#include "core/store/store.h"
#include "faces/face_scan.h"
#include "faces/face_tables.h"
#include "bench/support/face_pictures.h"
#include "tests/support/onnx_maker.h"
#include "tests/support/temp_dir.h"

using namespace quenzo;

namespace {

constexpr std::size_t kPictures = 200;
constexpr std::size_t kWidth = bench::kFaceWidth, kHeight = bench::kFaceHeight;
using bench::face_picture;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double forward_seconds(const FaceModels& m) {
  return std::chrono::duration<double>(m.detector.forward_time() + m.recogniser.forward_time()).count();
}

struct Stage {
  double seconds = 0;
  double forward = 0;
  std::size_t faces = 0;
};

// Detection of every row in chunks of the pass's size, on one thread or on
// the pass's own slicing.
Stage detect_all(const std::vector<UnscannedRow>& rows, const FaceModels& models, bool parallel) {
  const double forward_before = forward_seconds(models);
  Stage s;
  const auto start = std::chrono::steady_clock::now();
  std::span<const UnscannedRow> all(rows);
  for (std::size_t at = 0; at < all.size(); at += kFaceChunk) {
    const auto chunk = all.subspan(at, std::min(kFaceChunk, all.size() - at));
    auto found = parallel ? detect_faces_parallel(chunk, models) : detect_faces_in_files(chunk, models);
    if (!found) {
      std::fprintf(stderr, "%s\n", found.error().text().c_str());
      std::exit(1);
    }
    for (const FaceDetection& d : *found) s.faces += d.hits.size();
  }
  s.seconds = seconds_since(start);
  s.forward = forward_seconds(models) - forward_before;
  return s;
}

// Our busy share: the forward time summed over threads against the
// threads' whole busy time.
void report(const char* label, const Stage& s, int threads, double base_rate) {
  const double rate = static_cast<double>(kPictures) / s.seconds;
  const double share = s.forward / (s.seconds * threads);
  std::printf("%-32s %7.1f pictures/s  x%.2f of 1 thread  forward %4.1f%%  ours %4.1f%%  (%zu faces)\n", label, rate,
              rate / base_rate, 100 * share, 100 * (1 - share), s.faces);
}

// The pass prints its event lines on standard output: sent away meanwhile.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

int main() {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("models"));
  testing::write_face_models(dir.file("models"));
  auto store = open_store(dir.file("index.db"));
  if (!store || !ensure_face_schema(*store)) return 1;
  for (std::size_t i = 0; i < kPictures; ++i) {
    const std::string path = dir.file("p" + std::to_string(i) + ".jpg");
    auto jpeg = encode_jpeg(face_picture(i), 90);
    if (!jpeg) return 1;
    dir.write("p" + std::to_string(i) + ".jpg", std::string(jpeg->begin(), jpeg->end()));
    auto st = store->prepare("INSERT INTO files(path, root, kind, size, mtime) VALUES(?, '/', 'image', 1, 0)");
    if (!st || !st->execute(path)) return 1;
  }
  std::printf("face scan pass, %zu JPEG pictures of %zux%zu, tiny networks, %u processors\n", kPictures, kWidth,
              kHeight, std::thread::hardware_concurrency());

  auto rows = read_unscanned_rows(*store);
  if (!rows) return 1;
  const std::atomic<bool> never{false};
  Result<std::int64_t> read = Error("not run");
  const auto start = std::chrono::steady_clock::now();
  {
    QuietStdout quiet;
    read = face_scan_in(*store, never, dir.file("models"));
  }
  const double whole = seconds_since(start);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().text().c_str());
    return 1;
  }
  std::printf("%-32s %7.1f pictures/s  (%lld read; models loaded once, one commit per chunk)\n", "whole pass",
              static_cast<double>(*read) / whole, static_cast<long long>(*read));

  auto models = load_face_models(dir.file("models"));
  if (!models) return 1;
  detect_all(std::vector<UnscannedRow>(rows->begin(), rows->begin() + 8), *models, true);  // warm every network
  const Stage one = detect_all(*rows, *models, false);
  const double base = static_cast<double>(kPictures) / one.seconds;
  report("detection, 1 thread", one, 1, base);
  // How much of our part is the picture loader's decoding alone.
  const auto decode_start = std::chrono::steady_clock::now();
  for (const UnscannedRow& row : *rows)
    if (!load_image(row.path)) return 1;
  const double decode = seconds_since(decode_start);
  std::printf("%-32s %7.1f%% of the 1-thread detection time; the rest of ours %4.1f%%\n", "  of which JPEG decoding",
              100 * decode / one.seconds, 100 * (1 - one.forward / one.seconds - decode / one.seconds));
  report("detection, 8 threads per chunk", detect_all(*rows, *models, true), 8, base);
  return 0;
}
