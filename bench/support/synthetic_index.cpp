/*
 * Builds a large generated index once and reuses it for as long as its recorded layout text equals
 * the one asked for. ensure_synthetic_index reads that text through layout_matches and, on any
 * mismatch, has build delete the database and write a new one. The layout text is inserted last,
 * in the same transaction as the rows, so a build that fails before its commit leaves no mark and
 * the next call starts over.
 */
#include "bench/support/synthetic_index.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/support/rng.h"
#include "core/search/scan.h"
#include "core/store/meta.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "core/store/text_rows.h"
#include "core/text/text.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;

bool layout_matches(const std::string& path, const std::string& layout) {
  // Tested first because open_store creates a missing database, which build relies on. Later
  // failures, such as an unreadable store or an absent key, also count as no match and lead to a
  // rebuild.
  if (!fs::exists(path)) return false;
  auto store = open_store(path);
  if (!store) return false;
  auto value = get_meta(*store, "bench_layout");
  return value && value->has_value() && **value == layout;
}

#define TRY(expr)                  \
  do {                             \
    if (auto s = (expr); !s) return s.error(); \
  } while (0)

Status build(const std::string& path, const SyntheticIndex& shape) {
  // SQLite's side files belong to the old database and must go with it, or they would sit beside a
  // new file they don't match.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  auto opened = open_store(path);
  if (!opened) return opened.error();
  Store& store = *opened;
  // SQLite then doesn't wait for the disk, which speeds up the build; a power cut could damage the
  // file, but it can be generated again.
  TRY(store.exec("PRAGMA synchronous = OFF"));
  TRY(ensure_vector_source(store, vector_source_text()));
  auto file = store.prepare("INSERT INTO files(id, path, root, kind, size, mtime, state) "
                            "VALUES(?, ?, '/bench', ?, ?, ?, 'done')");
  auto seg = store.prepare("INSERT INTO segments(id, file, kind, modality, loc, late, vec) "
                           "VALUES(?, ?, ?, ?, 1.0, 0, ?)");
  auto fts = FullTextWriter::prepare(store);  // both full-text indexes, as the store writes them
  if (!file) return file.error();
  if (!seg) return seg.error();
  if (!fts) return fts.error();
  // The modulo keeps the numbers below the vocabulary: with 5000 words, 17 and 5017 both give
  // "w17".
  auto word = [&](std::uint64_t i) { return "w" + std::to_string(i % shape.vocabulary); };
  Rng rng{42};
  std::vector<float> v(kVectorDims);
  TRY(store.exec("BEGIN"));
  for (std::int64_t f = 1; f <= shape.files; ++f) {
    const bool picture = f % 2 == 0;
    const std::string name = word(rng.next()) + "_" + std::to_string(f) + (picture ? ".jpg" : ".txt");
    // Folders repeat every 500 files, so files 1 and 501 share folder1. The path stays unique
    // because the name holds f.
    const std::string fpath = "/bench/folder" + std::to_string(f % 500) + "/" + name;
    TRY(file->execute(f, fpath, picture ? "image" : "doc", 1000 + f, 1.6e9 + double(f)));
    double n = 0;
    for (float& x : v) {
      x = rng.centred();
      n += double(x) * x;
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
    // The file, its one segment and its full-text row all use f as their id, so no inserted id has
    // to be read back.
    TRY(seg->execute(f, f, picture ? "image" : "chunk", picture ? "image" : "text", half_vector(v)));
    std::string text;
    for (int w = 0; w < 10; ++w) text += (w ? " " : "") + word(rng.next());
    TRY(fts->add(f, fold_text(name), text, text));
  }
  auto layout = store.prepare("INSERT INTO meta(key, value) VALUES('bench_layout', ?)");
  if (!layout) return layout.error();
  TRY(layout->execute(shape.layout));
  TRY(store.exec("COMMIT"));
  // Moves the write-ahead log into the main file and empties the log. It has to follow COMMIT,
  // since SQLite refuses a checkpoint inside an open write transaction.
  TRY(store.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return {};
}

#undef TRY

}  // namespace

Status ensure_synthetic_index(const std::string& path, const SyntheticIndex& shape) {
  if (layout_matches(path, shape.layout)) return {};
  auto start = std::chrono::steady_clock::now();
  Status built = build(path, shape);
  if (built)
    std::fprintf(stderr, "  built %lld files in %.1f s\n", static_cast<long long>(shape.files),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return built;
}

}  // namespace quenzo
