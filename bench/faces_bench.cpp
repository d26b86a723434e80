// Face detection and description (find_faces) over 200 generated 1280 x 960
// pictures with the tiny test networks, on 1 and on 8 threads sharing one
// FaceModels: pictures per second, the speed-up of 8 threads over 1, and the
// share of the time spent inside the runtime's forward pass (the rest is our
// own scaling, decoding, suppression, alignment and sampling). Our part is
// meant to stay under 30% of the whole.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "faces/find_faces.h"
#include "faces/onnx_model.h"
#include "bench/support/face_pictures.h"
#include "tests/support/onnx_maker.h"
#include "tests/support/temp_dir.h"

using namespace quenzo;

namespace {

constexpr std::size_t kPictures = 200;
constexpr std::size_t kWidth = bench::kFaceWidth, kHeight = bench::kFaceHeight;
using bench::face_picture;

struct Run {
  double seconds = 0;
  double forward_seconds = 0;
  std::size_t faces = 0;
};

Run run_pass(const FaceModels& models, const std::vector<Picture>& pictures, int threads) {
  const auto forward_before = models.detector.forward_time() + models.recogniser.forward_time();
  std::atomic<std::size_t> next{0}, faces{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < pictures.size();) {
        auto hits = find_faces(models, pictures[i]);
        if (!hits) failed = true;
        else faces += hits->size();
      }
    });
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) std::fprintf(stderr, "find_faces failed\n");
  const auto forward = models.detector.forward_time() + models.recogniser.forward_time() - forward_before;
  return {seconds, std::chrono::duration<double>(forward).count(), faces.load()};
}

void report(const char* label, const Run& r, int threads, double base_rate) {
  const double rate = static_cast<double>(kPictures) / r.seconds;
  // Forward time summed over threads against the threads' whole busy time.
  const double share = r.forward_seconds / (r.seconds * threads);
  std::printf("%-34s %7.1f pictures/s  x%.2f of 1 thread  forward %4.1f%%  ours %4.1f%%  (%zu faces)\n", label,
              rate, rate / base_rate, 100 * share, 100 * (1 - share), r.faces);
}

}  // namespace

int main() {
  quenzo::testing::TempDir dir;
  quenzo::testing::write_face_models(dir.path());
  auto models = load_face_models(dir.path());
  if (!models) {
    std::fprintf(stderr, "%s\n", models.error().text().c_str());
    return 1;
  }
  std::vector<Picture> pictures;
  for (std::size_t i = 0; i < kPictures; ++i) pictures.push_back(face_picture(i));
  run_pass(*models, std::vector<Picture>(pictures.begin(), pictures.begin() + 8), 8);  // warm every network

  std::printf("find_faces, %zu pictures of %zux%zu, tiny networks, %u processors\n", kPictures, kWidth, kHeight,
              std::thread::hardware_concurrency());
  for (int runtime : {kFaceRuntimeThreads, 1}) {
    set_onnx_threads(runtime);
    const Run one = run_pass(*models, pictures, 1);
    const double base = static_cast<double>(kPictures) / one.seconds;
    char label[64];
    std::snprintf(label, sizeof label, "1 thread,  runtime threads %d", runtime);
    report(label, one, 1, base);
    std::snprintf(label, sizeof label, "8 threads, runtime threads %d", runtime);
    report(label, run_pass(*models, pictures, 8), 8, base);
  }
  return 0;
}
