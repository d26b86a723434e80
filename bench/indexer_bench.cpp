// The index run over 2,000 small text files and 500 small pictures with the
// real engine on the tiny random-weight model, against the engine alone on
// the same inputs in the same run (the same prompts 16 to a call, the same
// pictures at the same budget). Prints files per second and the share of
// the run spent outside the engine (goal: at most 25%).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/file_table.h"
#include "core/index/file.h"
#include "core/index/passages.h"
#include "core/index/run.h"
#include "core/readers/pictures/pictures.h"
#include "core/store/store.h"
#include "embed/embedder.h"
#include "embed/embedding.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "indexer_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  using namespace quenzo;
  constexpr int kTexts = 2000, kPictures = 500;
  testing::TempDir dir;
  auto models = testing::make_tiny_models(dir.file("models"));
  if (!models) die(models.error().text());
  auto engine = load_embedder(embedder_options(dir.file("models"), false, false));
  if (!engine) die(engine.error().text());
  auto store = open_store(dir.file("i.db"));
  if (!store) die(store.error().text());

  std::vector<std::string> texts, pictures;
  for (int i = 0; i < kTexts; ++i) {
    std::string body = "Note " + std::to_string(i) + ": the harbour was quiet and the boats rocked gently by the quay.";
    texts.push_back(dir.write("t/note" + std::to_string(i) + ".txt", body));
  }
  for (int i = 0; i < kPictures; ++i) {
    std::string path = dir.file("p" + std::to_string(i) + ".jpg");
    testing::write_jpeg(path, testing::photo_like(96 + i % 7, 72), 90);
    pictures.push_back(path);
  }
  auto add = [&](const std::string& path, FileKind kind) {
    if (!upsert_file(*store, {path, dir.path(), 1000, 1.0, kind})) die("upsert");
  };
  for (const auto& p : texts) add(p, FileKind::doc);
  for (const auto& p : pictures) add(p, FileKind::image);

  IndexJob job;
  job.store = &*store;
  job.embedder = &*engine;
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  auto start = Clock::now();
  auto run = run_index_pass(job, index_file);
  double total = since(start);
  (void)quiet;
  if (!run) die(run.error().text());
  if (run->failed != 0) die(std::to_string(run->failed) + " files failed");

  // The engine alone on the same work: one passage per text file (one call
  // each, as the run makes), one picture vector per picture.
  start = Clock::now();
  for (const auto& p : texts) {
    std::vector<std::string> prompt = {"title: " + title_from_file_name(p) + " | text: " + testing::read_all(p)};
    if (!embed_texts(*engine, prompt)) die("embed_texts");
  }
  double text_engine = since(start);
  std::vector<Picture> decoded;
  for (const auto& p : pictures) decoded.push_back(*load_image(p));
  auto engine_start = Clock::now();
  for (const auto& pic : decoded)
    if (!embed_image(*engine, pic, 140)) die("embed_image");
  double engine_time = text_engine + since(engine_start);

  double outside = total > engine_time ? (total - engine_time) / total : 0.0;
  std::fprintf(stderr, "index run: %d files in %.2f s, %.1f files/s\n", kTexts + kPictures, total,
               (kTexts + kPictures) / total);
  std::fprintf(stderr, "engine alone on the same inputs: %.2f s\n", engine_time);
  std::fprintf(stderr, "share outside the engine: %.1f%% (goal: at most 25%%)\n", outside * 100.0);
  return 0;
}
