// The arithmetic of face detection on plain float arrays, apart from any
// network runtime: scaling a picture into the detector's input, decoding the
// detector's outputs, suppressing overlaps, aligning a face to the
// recogniser's template with bilinear sampling, and normalising vectors.
// Pure functions, any thread. All coordinates are single-precision floats,
// in the order of operations the stored results depend on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "faces/face_hit.h"

namespace quenzo {

inline constexpr int kDetectorSide = 640;  // detector input is 1 x 3 x 640 x 640
inline constexpr int kAlignedSide = 112;   // recogniser input is 1 x 3 x 112 x 112
inline constexpr float kMinFaceScore = 0.7f;
inline constexpr float kMaxOverlap = 0.3f;     // IoU above this suppresses
inline constexpr float kMinFacePixels = 20.0f; // narrower or shorter boxes are dropped
inline constexpr std::size_t kMaxFacesPerPicture = 30;

// K = min(640 / W, 640 / H, 1) and the scaled size trunc(W K) x trunc(H K),
// each side clamped to 1..640. W and H must not be 0.
struct DetectorScaling {
  float k = 1;
  int width = 0;
  int height = 0;
};
DetectorScaling detector_scaling(std::size_t width, std::size_t height);

// Writes the scaled picture into the top-left corner of `input` (3 planes of
// 640 x 640: blue, green, red, raw byte values), nearest neighbour sampled at
// pixel centres, and zeros everywhere else (every element is written). `rgb` holds width x height x 3
// bytes; `input` holds 3 x 640 x 640 floats.
void fill_detector_input(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                         const DetectorScaling& scaling, std::span<float> input);

// One candidate face, in pixels of the picture passed in.
struct FaceCandidate {
  float score = 0;
  float x = 0;  // left
  float y = 0;  // top
  float w = 0;
  float h = 0;
  std::array<float, 10> landmarks{};  // five (x, y): eyes, nose tip, mouth corners
};

// The detector's four outputs for one stride s (n = 640 / s cells a side):
// n*n class and objectness scores, n*n*4 box offsets, n*n*10 landmark offsets.
struct DetectorScale {
  int stride = 0;
  std::span<const float> cls;
  std::span<const float> obj;
  std::span<const float> box;
  std::span<const float> landmarks;
};

// Appends the cells of one scale scoring at least 0.7, in cell order, with
// all fourteen coordinates divided by k.
void decode_scale(const DetectorScale& scale, float k, std::vector<FaceCandidate>& out);

// Intersection over union; 0 when the boxes do not overlap.
float box_overlap(const FaceCandidate& a, const FaceCandidate& b);

// Stable sort by score (highest first), greedy suppression of overlaps above
// 0.3, boxes under 20 pixels a side dropped (they suppress nothing), then the
// first 30 survivors.
std::vector<FaceCandidate> select_faces(std::vector<FaceCandidate> candidates);

// The least-squares similarity (scale and rotation) taking the landmarks onto
// the 112 x 112 template, kept as its inverse: output pixel (u, v) samples
// the picture at m + ((a xt + b yt) / q, (a yt - b xt) / q).
struct FaceAlignment {
  float mx = 0;
  float my = 0;
  float a = 0;
  float b = 0;
  float q = 1;
};
FaceAlignment align_to_template(const std::array<float, 10>& landmarks);

// The source point of output pixel (u, v).
std::array<float, 2> aligned_source(const FaceAlignment& alignment, int u, int v);

// Bilinear value of one channel at (sx, sy), neighbours clamped into the
// picture.
float sample_bilinear(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                      float sx, float sy, int channel);

// Fills `out` (3 planes of 112 x 112: red, green, blue) with the aligned face.
void fill_aligned_face(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                       const FaceAlignment& alignment, std::span<float> out);

// Divides every value by max(Euclidean length, 1e-12).
void normalise_vector(std::vector<float>& values);

// The candidate's box as fractions of the picture, each clamped to [0, 1].
std::array<float, 4> box_fractions(const FaceCandidate& face, std::size_t width, std::size_t height);

// Stable sort by w x h of the fractions, largest first.
void order_by_area(std::vector<FaceHit>& hits);

}  // namespace quenzo
