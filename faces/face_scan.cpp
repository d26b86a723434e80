/*
 * Runs the face scan from database to database: read_unscanned_rows lists the pictures,
 * detect_faces_parallel spreads each chunk over threads, store_chunk writes the results, and
 * assign_people runs once at the end. Worker threads touch only their slice of rows, the shared
 * models and their own outcome; the Store stays with the calling thread. The face_scans rows are
 * the pass's memory, so after a stop or a failure the next pass takes up the pictures not yet
 * stored.
 */
#include "faces/face_scan.h"

#include <exception>
#include <optional>
#include <thread>

#include "base/emit.h"
#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "faces/face_tables.h"
#include "faces/find_faces.h"
#include "faces/likeness.h"

namespace quenzo {

namespace {

// What one detection thread came to: its results, its error, or nothing at
// all when it ended abnormally.
struct SliceOutcome {
  std::optional<Result<std::vector<FaceDetection>>> result;
};

Status store_chunk(Store& store, const std::vector<FaceDetection>& detections) {
  return store.transaction([&]() -> Status {
    auto insert = store.prepare("INSERT INTO faces(file, x, y, w, h, score, vec) VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return insert.error();
    auto mark = store.prepare("INSERT OR IGNORE INTO face_scans(file) VALUES(?)");
    if (!mark) return mark.error();
    for (const FaceDetection& d : detections) {
      for (const FaceHit& hit : d.hits) {
        const std::vector<std::uint8_t> blob = encode_face_vector(hit.vector);
        if (Status s = insert->execute(d.file, hit.x, hit.y, hit.w, hit.h, hit.score, blob); !s) return s;
      }
      // Written even when there were no hits, and in the same transaction as the faces: this row
      // is what keeps read_unscanned_rows from listing the picture again.
      if (Status s = mark->execute(d.file); !s) return s;
    }
    return {};
  });
}

}  // namespace

Result<std::vector<UnscannedRow>> read_unscanned_rows(Store& store) {
  auto stmt = store.prepare(
      "SELECT id, path FROM files WHERE kind = 'image' AND id NOT IN (SELECT file FROM face_scans) ORDER BY id");
  if (!stmt) return stmt.error();
  std::vector<UnscannedRow> rows;
  Status listed = stmt->each_row([&]() -> Status {
    UnscannedRow row;
    // A row that can't be read is passed over and the listing goes on.
    if (stmt->read_row(row.file, row.path)) rows.push_back(std::move(row));
    return {};
  });
  if (!listed) return listed.error();
  return rows;
}

Result<std::vector<FaceDetection>> detect_faces_in_files(std::span<const UnscannedRow> rows,
                                                         const FaceModels& models) {
  std::vector<FaceDetection> out;
  out.reserve(rows.size());
  for (const UnscannedRow& row : rows) {
    FaceDetection d{row.file, {}};
    // A picture that does not decode will not decode next time either: it
    // is stored as scanned with no faces. A failing network is not the
    // picture's fault, so that error ends the chunk instead.
    auto picture = readers::load_image(row.path);
    if (picture) {
      auto hits = find_faces(models, *picture);
      if (!hits) return hits.error();
      d.hits = std::move(*hits);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::size_t face_slice_size(std::size_t rows) {
  // Rounded up so that there are at most eight slices: 32 rows give 4 each, 33 give 5, in 7
  // slices. No rows would give 0, which detect_faces_parallel would divide by, hence the 1.
  const std::size_t size = (rows + kMaxFaceThreads - 1) / kMaxFaceThreads;
  return size == 0 ? 1 : size;
}

Result<std::vector<FaceDetection>> detect_faces_parallel(std::span<const UnscannedRow> rows,
                                                         const FaceModels& models) {
  const std::size_t slice = face_slice_size(rows.size());
  // Sized once and not resized, because each thread keeps a reference to its element. Each writes
  // only its own, so no lock is needed.
  std::vector<SliceOutcome> outcomes((rows.size() + slice - 1) / slice);
  std::vector<std::thread> threads;
  threads.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto part = rows.subspan(i * slice, std::min(slice, rows.size() - i * slice));
    SliceOutcome& outcome = outcomes[i];
    try {
      threads.emplace_back([part, &models, &outcome] {
        // An exception leaving a thread's function would end the process through std::terminate.
        try {
          outcome.result = detect_faces_in_files(part, models);
        } catch (...) {
          // Ended abnormally: no results, so its pictures stay unscanned.
        }
      });
    } catch (const std::exception&) {
      // No thread could be started: the slice is left for a later pass.
    }
  }
  // Nothing may return before this: outcomes must outlive the threads, and destroying a joinable
  // std::thread terminates the process. The joins also make the threads' results visible here.
  for (std::thread& t : threads) t.join();

  std::vector<FaceDetection> joined;
  joined.reserve(rows.size());
  for (SliceOutcome& outcome : outcomes) {
    if (!outcome.result) continue;
    if (!*outcome.result) return outcome.result->error();
    for (FaceDetection& d : **outcome.result) joined.push_back(std::move(d));
  }
  return joined;
}

Result<std::int64_t> face_scan_in(Store& store, const std::atomic<bool>& stop,
                                  const std::string& models_folder) {
  if (Status schema = ensure_face_schema(store); !schema) return schema.error();
  auto rows = read_unscanned_rows(store);
  if (!rows) return rows.error();
  const auto total = static_cast<std::int64_t>(rows->size());
  if (total == 0) return std::int64_t{0};

  auto models = load_face_models(models_folder);
  if (!models) return models.error();
  emit_line({{"event", "deepening"}, {"total", total}});

  std::int64_t done = 0;
  std::span<const UnscannedRow> remaining(*rows);
  // The stop flag is looked at between chunks only, so a chunk once begun is not cut short by it,
  // and assign_people still runs afterwards.
  while (!remaining.empty() && !stop.load()) {
    const auto chunk = remaining.first(std::min(kFaceChunk, remaining.size()));
    remaining = remaining.subspan(chunk.size());
    auto detections = detect_faces_parallel(chunk, *models);
    if (!detections) return detections.error();
    if (Status stored = store_chunk(store, *detections); !stored) return stored.error();
    // Counts results, not rows: if a slice of 4 in a chunk of 32 ends abnormally, done grows by 28
    // and can end below total.
    done += static_cast<std::int64_t>(detections->size());
    emit_line({{"event", "file"}, {"done", done}, {"total", total}, {"path", chunk.back().path}});
  }

  auto assigned = assign_people(store);
  if (!assigned) return assigned.error();
  return done;
}

Result<std::int64_t> face_scan(Store& store, const std::atomic<bool>& stop) {
  return face_scan_in(store, stop, models_dir());
}

}  // namespace quenzo
