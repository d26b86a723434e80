// Storing segments: replace_segments against a plain prepared-statement
// insert of the same rows, each on a fresh database in the same run.
//
// 10,000 files of 8 segments (one name piece, seven passages), each with a
// 768-value vector and text. The baseline prepares its three statements once
// for the whole run, runs no deletions and binds the same values (the same
// half-precision bytes and folded text, computed inline), one transaction
// per file, exactly like the index run commits. Prints files per second and
// the ratio replace_segments / baseline (goal: at most 1.3).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/file_table.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "core/text/text.h"

namespace {

using namespace quenzo;

constexpr int kFiles = 10000;
constexpr int kSegments = 8;
constexpr int kWidth = 768;

// One set of work serves every run: make_work fills all but id, and fresh_store rewrites id for
// each new database.
struct FileWork {
  std::int64_t id = 0;
  std::string name;
  std::vector<Segment> segments;
  nlohmann::json info;
};

[[noreturn]] void die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.text().c_str());
  std::exit(1);
}

// All names, texts and vectors are made here before any clock starts, so generating them costs
// neither side time. The caller's fixed seed gives both sides and both rounds the same rows.
std::vector<FileWork> make_work(std::mt19937& rng) {
  static const char* words[] = {"the",    "quarterly", "report", "café",    "Größe",  "résumé",
                                "budget", "meeting",   "notes",  "Zürich",  "photo",  "garden",
                                "naïve",  "delivery",  "März",   "invoice", "summer", "river"};
  // The range is inclusive at both ends, so 0 to 17 matches the 18 words exactly; change it
  // together with the list.
  std::uniform_int_distribution<int> pick(0, 17);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<FileWork> work(kFiles);
  for (int f = 0; f < kFiles; ++f) {
    FileWork& w = work[f];
    w.name = "Report " + std::to_string(f) + " Überblick";
    w.info = {{"pages", 7}, {"title", w.name}, {"tones", {"red", "blue"}}};
    for (int s = 0; s < kSegments; ++s) {
      Segment seg;
      seg.kind = s == 0 ? SegmentKind::name : SegmentKind::chunk;
      seg.modality = Modality::text;
      // Segment 0, the name piece, keeps text, excerpt and loc at their defaults. run_baseline
      // relies on the absent text to tell it from a passage.
      if (s > 0) {
        std::string text;
        while (text.size() < 400) text += std::string(words[pick(rng)]) + " ";
        seg.text = text;
        seg.excerpt = text.substr(0, 80);
        seg.loc = s;
      }
      std::vector<float> v(kWidth);
      // The sum of squares is kept in double, and its root then scales the vector to length 1. For
      // two values 3 and 4 the sum is 25, and they become 0.6 and 0.8.
      double norm = 0;
      for (float& x : v) {
        x = gauss(rng);
        norm += double(x) * x;
      }
      for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
      seg.vec = std::move(v);
      w.segments.push_back(std::move(seg));
    }
  }
  return work;
}

// Opens a database at path, registers all the files through sync_scan and copies the ids it gave
// them into work. The ids fit only the store returned last, so each run must directly follow its
// own fresh_store call. None of this is inside a timed stretch.
Store fresh_store(const std::string& path, std::vector<FileWork>& work) {
  Result<Store> s = open_store(path);
  if (!s) die("open", s.error());
  std::vector<ScannedFile> files;
  for (int f = 0; f < kFiles; ++f)
    files.push_back(
        {"/bench/file" + std::to_string(f) + ".pdf", "/bench", 1000 + f, 1.0e9, FileKind::pdf});
  Result<SyncCounts> synced = sync_scan(*s, {}, files);
  if (!synced) die("sync", synced.error());
  for (int f = 0; f < kFiles; ++f) {
    auto row = file_by_path(*s, files[f].path);
    // Two failures are told apart: the lookup itself failed, or it worked but found no row for the
    // path.
    if (!row || !*row) die("row", row ? Error("missing") : row.error());
    work[f].id = (*row)->id;
  }
  return std::move(*s);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times one replace_segments call per file. State, progress 0 and the hash are the values that
// run_baseline binds in its UPDATE, so both sides leave the same figures in the file's row.
double run_replace(Store& store, const std::vector<FileWork>& work) {
  auto t0 = std::chrono::steady_clock::now();
  for (const FileWork& w : work) {
    Status s = replace_segments(store, w.id, w.name, w.segments, w.info, FileState::done, 0,
                                std::string_view("0123456789abcdef"), true);
    if (!s) die("replace_segments", s.error());
  }
  return seconds_since(t0);
}

double run_baseline(Store& store, const std::vector<FileWork>& work) {
  auto prepare = [&](const char* sql) {
    Result<Statement> st = store.prepare(sql);
    if (!st) die(sql, st.error());
    return std::move(*st);
  };
  Statement seg = prepare(
      "INSERT INTO segments(file, kind, modality, loc, loc_end, excerpt, late, vec) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  Statement fts = prepare("INSERT INTO fts(rowid, name, body, original) VALUES(?, ?, ?, ?)");
  Statement upd = prepare(
      "UPDATE files SET state = ?, progress = ?, info = ?, error = NULL, indexed_at = ?, "
      "hash = ? WHERE id = ?");
  auto check = [](Status s) {
    if (!s) die("baseline", s.error());
  };
  // The clock starts after the three statements are prepared, so the baseline's time holds only
  // folding, conversion, binding and the transactions.
  auto t0 = std::chrono::steady_clock::now();
  for (const FileWork& w : work) {
    check(store.exec("BEGIN"));
    std::string folded_name = fold_text(w.name);
    for (const Segment& s : w.segments) {
      // The vector is dereferenced without a test because make_work gives every segment one.
      check(seg.execute(w.id, segment_kind_name(s.kind), modality_name(s.modality), s.loc,
                        s.loc_end, s.excerpt, s.late, half_vector(*s.vec)));
      // The full-text row must carry its segment's rowid. It is read before the next insert, which
      // could change what the connection reports as last.
      std::int64_t id = store.last_insert_rowid();
      // A passage fills body and original and leaves name empty; the name piece fills name and
      // original and leaves body empty.
      if (s.text)
        check(fts.execute(id, "", fold_text(*s.text), *s.text));
      else
        check(fts.execute(id, folded_name, "", w.name));
    }
    check(upd.execute("done", 0, w.info.dump(), 1.7e9, "0123456789abcdef", w.id));
    check(store.exec("COMMIT"));
  }
  return seconds_since(t0);
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  std::vector<FileWork> work = make_work(rng);
  std::string tmpl = (std::filesystem::temp_directory_path() / "quenzo-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so dir is copied from tmpl only
  // afterwards.
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;

  // Two rounds, alternating, keeping each side's best: the page cache and
  // the disk treat both alike.
  double best_base = 1e300, best_replace = 1e300;
  for (int round = 0; round < 2; ++round) {
    std::string base_path = dir + "/base" + std::to_string(round) + ".db";
    std::string repl_path = dir + "/replace" + std::to_string(round) + ".db";
    {
      // Each store lives in its own block, so it is destroyed before the other side starts and
      // before its files are removed below.
      Store base = fresh_store(base_path, work);
      best_base = std::min(best_base, run_baseline(base, work));
    }
    {
      Store repl = fresh_store(repl_path, work);
      best_replace = std::min(best_replace, run_replace(repl, work));
    }
    // The finished round's databases go before the next round, so at most two are on disk at once.
    std::filesystem::remove_all(dir + "/");
    std::filesystem::create_directories(dir);
  }
  std::filesystem::remove_all(dir);

  std::printf("files: %d x %d segments, %d-value vectors\n", kFiles, kSegments, kWidth);
  std::printf("half conversion: %s\n", half_hardware_available() ? "F16C" : "software");
  std::printf("baseline (plain prepared inserts): %.2f s, %.0f files/s\n", best_base,
              kFiles / best_base);
  std::printf("replace_segments:                  %.2f s, %.0f files/s\n", best_replace,
              kFiles / best_replace);
  // Best time against best time: 13 s over 10 s prints 1.300. Missing the goal does not change the
  // exit status, which stays 0.
  std::printf("ratio replace_segments / baseline: %.3f (goal <= 1.3)\n", best_replace / best_base);
  return 0;
}
