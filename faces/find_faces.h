// find_faces: the faces in one decoded picture, each with its box, detector
// score and unit-length recogniser vector, largest box first. Holds no state
// between calls: any number of threads may call it at once with one shared
// FaceModels. A model or runtime failure is returned as an error, never as
// a partial or empty list; errors: "the face detector's outputs aren't the
// expected ones" (with ": " and every output's shape when the box or the
// landmark output of a stride is missing), "the face recogniser has no
// output", and the runtime's own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/picture.h"
#include "faces/face_hit.h"
#include "faces/face_math.h"
#include "faces/face_models.h"
#include "faces/onnx_model.h"

namespace quenzo {

// `rgb` is 8-bit RGB, rows top to bottom, packed. A side of 0, or fewer bytes
// than width x height x 3, gives an empty list (not an error).
Result<std::vector<FaceHit>> find_faces(const FaceModels& models, std::span<const std::uint8_t> rgb,
                                        std::size_t width, std::size_t height);
Result<std::vector<FaceHit>> find_faces(const FaceModels& models, const Picture& picture);

// Finds the four outputs of each stride among the detector's outputs (by
// shape: [_, n*n, 1] twice, [_, n*n, 4] and [_, n*n, 10], the last match of
// the latter two counting) and appends the candidates they hold.
Status decode_detector_outputs(std::span<const TensorView> outputs, float k,
                               std::vector<FaceCandidate>& candidates);

}  // namespace quenzo
