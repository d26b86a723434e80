// The index run over 2,000 small text files and 500 small pictures with the
// real engine on the tiny random-weight model, against the engine alone on
// the same inputs in the same run (the same prompts 16 to a call, the same
// pictures at the same budget). Prints files per second and the share of
// the run spent outside the engine (goal: at most 25%).
//
// Then 100 files (texts and pictures) read once, their times moved without a
// byte changed and brought in as a touch run does (upsert_file with the
// content hash, then the run): prints that against their first reading
// (goal: under 5%), and the same with no hash to compare against.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/file_table.h"
#include "core/index/index_file.h"
#include "core/index/hash.h"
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
  // The real size: the readers open a file only at the size its row records.
  auto add = [&](const std::string& path, FileKind kind) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) die("stat " + path);
    if (!upsert_file(*store, {path, dir.path(), static_cast<std::int64_t>(st.st_size), 1.0, kind})) die("upsert");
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

  // Moved times on files read once. A store of their own, rows with the
  // files' real sizes and times, as the walk records them.
  constexpr int kTouched = 100;
  auto touch_store = open_store(dir.file("touch.db"));
  if (!touch_store) die(touch_store.error().text());
  std::vector<std::pair<std::string, FileKind>> touched;
  for (int i = 0; i < kTouched; ++i) {
    if (i % 5 == 4) {
      std::string path = dir.file("touched/p" + std::to_string(i) + ".jpg");
      testing::write_jpeg(path, testing::photo_like(96 + i % 7, 72), 90);
      touched.emplace_back(path, FileKind::image);
    } else {
      std::string body = "Touched note " + std::to_string(i) + ": the harbour was quiet by the quay.";
      touched.emplace_back(dir.write("touched/t" + std::to_string(i) + ".txt", body), FileKind::doc);
    }
  }
  time_t when = 1'700'000'000;
  auto bring_in = [&](const ContentHasher& hasher) {
    for (const auto& [path, kind] : touched) {
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) die("utimensat " + path);
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) die("stat " + path);
      ScannedFile f{path, dir.path(), static_cast<std::int64_t>(st.st_size), static_cast<double>(when), kind};
      if (!upsert_file(*touch_store, f, hasher)) die("upsert " + path);
    }
    job.store = &*touch_store;
    auto again = run_index_pass(job, index_file);
    if (!again) die(again.error().text());
    if (again->failed != 0) die(std::to_string(again->failed) + " touched files failed");
    return again->indexed;
  };
  start = Clock::now();
  if (bring_in(content_hash) != kTouched) die("the first reading missed files");
  double first_read = since(start);
  when += 100;
  start = Clock::now();
  std::uint64_t kept_read = bring_in(content_hash);
  double kept = since(start);
  when += 100;
  start = Clock::now();
  std::uint64_t unhashed_read = bring_in(nullptr);
  double unhashed = since(start);
  if (kept_read != 0 || unhashed_read != kTouched) die("touched files read: unexpected counts");
  std::fprintf(stderr, "%d files read once: %.3f s\n", kTouched, first_read);
  std::fprintf(stderr, "their times moved, bytes the same: %.4f s, %.2f%% of the first reading (goal: under 5%%)\n",
               kept, kept / first_read * 100.0);
  std::fprintf(stderr, "the same without the content hash (read again): %.3f s, %.1f%%\n", unhashed,
               unhashed / first_read * 100.0);
  return 0;
}
