// The faces command: with --scan, one face scan pass over the index
// database; otherwise the faces found in each given picture, then a table of
// likeness between the pictures' first faces.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/emit.h"
#include "base/utf8.h"
#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "core/store/store.h"
#include "faces/face_scan.h"
#include "faces/find_faces.h"
#include "faces/likeness.h"
#include "helper/faces/faces_command.h"
#include "helper/common/file_options.h"

namespace quenzo {

namespace {

// The flush after each line lets a reader on a pipe see one picture's result while the next is
// still being worked on.
void write_text_line(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

// The format must hold exactly one conversion for a double; text beyond 63 characters is cut off.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Status scan_command(const Args& args) {
  // The pass reads pictures: without the readers module it has nothing to do.
  if (auto readers = readers::open(); !readers) return readers.error();
  auto store = open_store(db_path_option(args));
  if (!store) return store.error();
  // Nothing sets this flag, so from here the pass runs until it ends or fails.
  const std::atomic<bool> never{false};
  auto read = face_scan(*store, never);
  if (!read) return read.error();
  emit_line({{"event", "finished"}, {"read", *read}});
  return {};
}

}  // namespace

// Both forms of a cell are five characters wide for values such as 0.87 or -0.12, which keeps the
// columns aligned. When `one` is empty the whole row is dashes.
std::vector<std::string> likeness_cells(const std::vector<std::optional<std::vector<float>>>& firsts,
                                        const std::optional<std::vector<float>>& one) {
  std::vector<std::string> cells;
  for (const auto& other : firsts) {
    if (!one || !other)
      cells.push_back("    -");
    else
      cells.push_back(printed("%5.2f", static_cast<double>(face_dot(*one, *other))));
  }
  return cells;
}

// Two hits in 41.6 ms, the first with score 0.987 and w 0.25, read "a.jpg: 2 face(s) in 42 ms,
// first 0.99 sure, 25% wide"; w is a fraction, hence the factor of 100.
std::string face_list_line(const std::string& path, const std::vector<FaceHit>& hits, double ms) {
  std::string line = utf8_lossy(std::filesystem::path(path).filename().string());
  line += ": " + std::to_string(hits.size()) + " face(s) in " + printed("%.0f", std::round(ms)) + " ms";
  if (!hits.empty()) {
    line += ", first " + printed("%.2f", static_cast<double>(hits[0].score)) + " sure, ";
    line += printed("%.0f", static_cast<double>(hits[0].w) * 100.0) + "% wide";
  }
  return line;
}

// The first picture that fails ends the command: lines already printed stay, but no table follows.
// The models are loaded even for an empty list, which then prints nothing.
Status detect_faces_cli(const std::vector<std::string>& paths) {
  auto models = load_face_models(models_dir());
  if (!models) return models.error();
  std::vector<std::optional<std::vector<float>>> firsts;
  for (const std::string& path : paths) {
    auto picture = readers::load_image(path);
    if (!picture) return picture.error();
    // The clock starts after the picture is loaded, so the printed time covers the face search
    // alone.
    const auto start = std::chrono::steady_clock::now();
    auto hits = find_faces(*models, *picture);
    if (!hits) return hits.error();
    const double ms = ms_since(start);
    write_text_line(face_list_line(path, *hits, ms));
    // A picture without faces still gets an empty entry, so that index i in the table stays the
    // i-th path given.
    firsts.push_back(hits->empty() ? std::nullopt : std::optional(hits->front().vector));
  }
  // Each row compares picture i, counted from 0, with every picture including itself, so the table
  // is square.
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    std::string row = printed("%2.0f", static_cast<double>(i));
    for (const std::string& cell : likeness_cells(firsts, firsts[i])) row += " " + cell;
    write_text_line(row);
  }
  return {};
}

Status run_faces(const Args& args) {
  // Any value counts as the flag: `--scan a.jpg` scans the database too, and positional paths are
  // then ignored.
  if (args.flag("scan")) return scan_command(args);
  return detect_faces_cli(args.positional);
}

}  // namespace quenzo
