// The face scan pass: finds the faces of every picture of kind image that
// has no face_scans row yet, stores them chunk by chunk (32 pictures, one
// transaction and one "file" event each), then gives free faces a person by
// likeness. Runs on the caller's thread with the caller's Store; detection
// of a chunk runs on up to eight threads sharing one FaceModels.
// A picture that cannot be decoded is stored as scanned with no faces; a
// model or runtime failure ends the pass with its error and leaves the
// chunk unscanned, so the next pass tries those pictures again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"
#include "faces/face_hit.h"
#include "faces/face_models.h"

namespace quenzo {

inline constexpr std::size_t kFaceChunk = 32;
inline constexpr std::size_t kMaxFaceThreads = 8;

struct UnscannedRow {
  std::int64_t file = 0;
  std::string path;
};

struct FaceDetection {
  std::int64_t file = 0;
  std::vector<FaceHit> hits;  // empty when the picture held none or did not decode
};

// Pictures of kind image without a face_scans row, in files id order.
Result<std::vector<UnscannedRow>> read_unscanned_rows(Store& store);

// One result per row, in order, on the calling thread. The first model or
// runtime failure is returned instead of any result.
Result<std::vector<FaceDetection>> detect_faces_in_files(std::span<const UnscannedRow> rows,
                                                         const FaceModels& models);

// The rows cut into at most eight consecutive slices of face_slice_size
// rows, one thread each; results joined in row order. A slice whose thread
// ends abnormally gives no results (its pictures stay unscanned); a model or
// runtime failure of any slice is the call's error. Returns after every
// thread has ended.
std::size_t face_slice_size(std::size_t rows);
Result<std::vector<FaceDetection>> detect_faces_parallel(std::span<const UnscannedRow> rows,
                                                         const FaceModels& models);

// The whole pass with the models of models_dir(); the number of pictures
// read. Prints "deepening" {total} once the models are loaded (nothing when
// there is nothing to scan) and "file" {done, total, path} after each chunk.
Result<std::int64_t> face_scan(Store& store, const std::atomic<bool>& stop);
// The same with the models folder given.
Result<std::int64_t> face_scan_in(Store& store, const std::atomic<bool>& stop,
                                  const std::string& models_folder);

}  // namespace quenzo
