/*
 * Takes a packed RGB picture through two networks: the detector sees the whole picture once, then
 * the recogniser describes one aligned face at a time. decode_detector_outputs runs inside the
 * detector's callback and turns raw outputs into candidates; select_faces picks from these, and
 * the loop gives each pick its vector, box and score. The k used for decoding must come from the
 * same DetectorScaling that filled the input, or the boxes would not match the picture.
 */
#include "faces/find_faces.h"

#include <memory>
#include <string>

namespace quenzo {

namespace {

constexpr std::size_t kDetectorInputSize = 3 * static_cast<std::size_t>(kDetectorSide) * kDetectorSide;
constexpr std::size_t kAlignedInputSize = 3 * static_cast<std::size_t>(kAlignedSide) * kAlignedSide;

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string t = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) t += ", ";
    t += std::to_string(shape[i]);
  }
  return t + "]";
}

// With shapes, the text ends like ": [1, 100, 4] [1, 100, 10]", in output order.
Error unexpected_outputs(std::span<const TensorView> outputs, bool with_shapes) {
  std::string text = "the face detector's outputs aren't the expected ones";
  if (with_shapes) {
    text += ": ";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (i) text += ' ';
      text += shape_text(outputs[i].shape);
    }
  }
  return Error(text);
}

}  // namespace

// Candidates of strides already decoded stay in the vector when a later stride fails, so a caller
// has to discard them on error.
Status decode_detector_outputs(std::span<const TensorView> outputs, float k,
                               std::vector<FaceCandidate>& candidates) {
  for (int stride : {8, 16, 32}) {
    const auto n = static_cast<std::int64_t>(kDetectorSide / stride);
    const std::size_t cells = static_cast<std::size_t>(n * n);
    std::vector<const TensorView*> scores;
    const TensorView* box = nullptr;
    const TensorView* landmarks = nullptr;
    for (const TensorView& o : outputs) {
      if (o.shape.size() != 3 || o.shape[1] != n * n) continue;
      const std::int64_t last = o.shape[2];
      // A landmark output, for instance, needs 10 floats per cell; one with fewer values than its
      // shape promises counts as absent.
      if (o.values.size() < cells * static_cast<std::size_t>(last)) continue;
      if (last == 1) scores.push_back(&o);
      else if (last == 4) box = &o;
      else if (last == 10) landmarks = &o;
    }
    if (!box || !landmarks) return unexpected_outputs(outputs, true);
    // Both score outputs have the same shape, so their order among the outputs alone decides which
    // becomes scores[0].
    if (scores.size() != 2) return unexpected_outputs(outputs, false);
    DetectorScale scale{stride, scores[0]->values, scores[1]->values, box->values, landmarks->values};
    decode_scale(scale, k, candidates);
  }
  return {};
}

Result<std::vector<FaceHit>> find_faces(const FaceModels& models, std::span<const std::uint8_t> rgb,
                                        std::size_t width, std::size_t height) {
  // This empty list also answers a short buffer: for 4 x 2, 23 bytes give 23 / 3 / 4 = 1 row,
  // fewer than 2, while 24 bytes give 2 and pass.
  std::vector<FaceHit> hits;
  // Divisions, not a product, so that absurd sizes cannot overflow.
  if (width == 0 || height == 0 || rgb.size() / 3 / width < height) return hits;

  const DetectorScaling scaling = detector_scaling(width, height);
  // Left uninitialised: fill_detector_input writes every element.
  std::unique_ptr<float[]> input(new float[kDetectorInputSize]);
  fill_detector_input(rgb, width, height, scaling, {input.get(), kDetectorInputSize});
  std::vector<FaceCandidate> candidates;
  // Decoding happens in the callback because the views end with it; candidates carries the result
  // out.
  Status detected = models.detector.run({input.get(), kDetectorInputSize}, [&](std::span<const TensorView> outputs) {
    return decode_detector_outputs(outputs, scaling.k, candidates);
  });
  if (!detected) return detected.error();

  const std::vector<FaceCandidate> faces = select_faces(std::move(candidates));
  // One buffer serves all faces in turn, refilled before each recogniser run.
  std::vector<float> aligned(kAlignedInputSize);
  for (const FaceCandidate& face : faces) {
    fill_aligned_face(rgb, width, height, align_to_template(face.landmarks), aligned);
    FaceHit hit;
    Status described = models.recogniser.run(aligned, [&](std::span<const TensorView> outputs) -> Status {
      if (outputs.empty()) return Error("the face recogniser has no output");
      // Copied, since the view's floats are gone once run returns.
      hit.vector.assign(outputs[0].values.begin(), outputs[0].values.end());
      return {};
    });
    if (!described) return described.error();
    // At unit length, the dot product of two vectors is the cosine of the angle between them.
    normalise_vector(hit.vector);
    const auto box = box_fractions(face, width, height);
    hit.x = box[0];
    hit.y = box[1];
    hit.w = box[2];
    hit.h = box[3];
    hit.score = face.score;
    hits.push_back(std::move(hit));
  }
  order_by_area(hits);
  return hits;
}

Result<std::vector<FaceHit>> find_faces(const FaceModels& models, const Picture& picture) {
  return find_faces(models, picture.rgb, picture.width, picture.height);
}

}  // namespace quenzo
