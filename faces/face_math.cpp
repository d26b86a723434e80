/*
 * Turns pictures into network inputs and network outputs into face boxes. For detection,
 * detector_scaling gives the factor k by which fill_detector_input shrinks the picture and which
 * decode_scale divides by to return to picture pixels, so both must get the same k; select_faces
 * then thins the candidates. For recognition, align_to_template turns five landmarks into a
 * transform that fill_aligned_face follows backwards, from each output pixel to its source point.
 * No state is kept between calls.
 */
#include "faces/face_math.h"

#include <algorithm>
#include <cmath>

namespace quenzo {

namespace {

constexpr std::size_t kPlane = static_cast<std::size_t>(kDetectorSide) * kDetectorSide;
constexpr std::size_t kAlignedPlane = static_cast<std::size_t>(kAlignedSide) * kAlignedSide;

// The recogniser's template points, in landmark order, and their mean.
constexpr std::array<float, 10> kTemplate = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                             71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
// The mean is worked out in advance from kTemplate (the five x values sum to 280.1308, a fifth of
// which is 56.02616), so a change to the points needs new means here.
constexpr float kTemplateMeanX = 56.02616f;
constexpr float kTemplateMeanY = 71.90078f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

DetectorScaling detector_scaling(std::size_t width, std::size_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float side = static_cast<float>(kDetectorSide);
  DetectorScaling s;
  // The cap of 1 keeps small pictures at their own size. For 1920 x 1080, k is min(0.333, 0.593,
  // 1), giving 640 x 360; at 10000 x 5 the height comes to 0.32 and the clamp lifts it to 1.
  s.k = std::min({side / w, side / h, 1.0f});
  // The products are at most 640 (plus rounding), so the casts cannot overflow.
  s.width = std::clamp(static_cast<int>(std::min(w * s.k, side + 1)), 1, kDetectorSide);
  s.height = std::clamp(static_cast<int>(std::min(h * s.k, side + 1)), 1, kDetectorSide);
  return s;
}

void fill_detector_input(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                         const DetectorScaling& scaling, std::span<float> input) {
  // Source column of each output column, once per picture instead of per row.
  std::vector<std::size_t> columns(static_cast<std::size_t>(scaling.width));
  for (int x = 0; x < scaling.width; ++x) {
    // The half steps to the pixel's centre: at k = 0.5, output columns 0 and 1 read source columns
    // 1 and 3. The min guards against rounding past the last column, and the factor 3 makes a byte
    // offset.
    const auto c = static_cast<std::size_t>((static_cast<float>(x) + 0.5f) / scaling.k);
    columns[static_cast<std::size_t>(x)] = std::min(c, width - 1) * 3;
  }
  float* blue = input.data();
  float* green = blue + kPlane;
  float* red = green + kPlane;
  const auto used = static_cast<std::size_t>(scaling.width);
  for (int y = 0; y < scaling.height; ++y) {
    const auto r = std::min(static_cast<std::size_t>((static_cast<float>(y) + 0.5f) / scaling.k), height - 1);
    const std::uint8_t* row = rgb.data() + r * width * 3;
    const std::size_t base = static_cast<std::size_t>(y) * kDetectorSide;
    for (std::size_t x = 0; x < used; ++x) {
      const std::uint8_t* p = row + columns[x];
      blue[base + x] = p[2];
      green[base + x] = p[1];
      red[base + x] = p[0];
    }
    // Every element is written, so callers need not clear the buffer.
    for (float* plane : {blue, green, red})
      std::fill(plane + base + used, plane + base + kDetectorSide, 0.0f);
  }
  const std::size_t filled = static_cast<std::size_t>(scaling.height) * kDetectorSide;
  for (float* plane : {blue, green, red}) std::fill(plane + filled, plane + kPlane, 0.0f);
}

void decode_scale(const DetectorScale& scale, float k, std::vector<FaceCandidate>& out) {
  const int n = kDetectorSide / scale.stride;
  const float s = static_cast<float>(scale.stride);
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  for (std::size_t i = 0; i < cells; ++i) {
    // Geometric mean of the two scores: 0.81 and 0.64 give 0.72 and pass, 0.9 and 0.5 give 0.67
    // and don't.
    const float score = std::sqrt(clamp01(scale.cls[i]) * clamp01(scale.obj[i]));
    if (!(score >= kMinFaceScore)) continue;  // also drops NaN scores
    const float r = static_cast<float>(i / static_cast<std::size_t>(n));
    const float c = static_cast<float>(i % static_cast<std::size_t>(n));
    const float* b = scale.box.data() + i * 4;
    const float* m = scale.landmarks.data() + i * 10;
    FaceCandidate f;
    f.score = score;
    // Offsets count in cells from the cell's corner. At stride 32 there are 20 cells a side, so
    // cell 45 is row 2, column 5, and an x offset of 0.5 puts the centre at 176 pixels of detector
    // input.
    const float cx = (c + b[0]) * s;
    const float cy = (r + b[1]) * s;
    // Sizes are logarithms of a multiple of the stride: 0 means exactly one stride, and no output
    // can give a negative size.
    f.w = std::exp(b[2]) * s;
    f.h = std::exp(b[3]) * s;
    f.x = cx - f.w / 2;
    f.y = cy - f.h / 2;
    for (int j = 0; j < 5; ++j) {
      f.landmarks[2 * j] = (c + m[2 * j]) * s;
      f.landmarks[2 * j + 1] = (r + m[2 * j + 1]) * s;
    }
    f.x /= k;
    f.y /= k;
    f.w /= k;
    f.h /= k;
    for (float& v : f.landmarks) v /= k;
    out.push_back(f);
  }
}

float box_overlap(const FaceCandidate& a, const FaceCandidate& b) {
  const float iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  // Boxes without area leave here too, so the division below doesn't meet 0 / 0. Two 10 x 10 boxes
  // shifted by 5 along one side share 50 of 150, or 0.33, just enough for select_faces to suppress
  // one.
  if (iw <= 0 || ih <= 0) return 0;
  const float inter = iw * ih;
  return inter / (a.w * a.h + b.w * b.h - inter);
}

std::vector<FaceCandidate> select_faces(std::vector<FaceCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
  std::vector<FaceCandidate> kept;
  for (const FaceCandidate& c : candidates) {
    bool suppressed = false;
    for (const FaceCandidate& k : kept) {
      if (box_overlap(c, k) > kMaxOverlap) {
        suppressed = true;
        break;
      }
    }
    if (suppressed) continue;
    // Written as a negation so that a NaN size counts as too small.
    if (!(c.w >= kMinFacePixels && c.h >= kMinFacePixels)) continue;
    kept.push_back(c);
  }
  if (kept.size() > kMaxFacesPerPicture) kept.resize(kMaxFacesPerPicture);
  return kept;
}

FaceAlignment align_to_template(const std::array<float, 10>& landmarks) {
  FaceAlignment t;
  for (int j = 0; j < 5; ++j) {
    t.mx += landmarks[2 * j];
    t.my += landmarks[2 * j + 1];
  }
  t.mx /= 5;
  t.my /= 5;
  float sum_sq = 0;
  float sum_a = 0;
  float sum_b = 0;
  for (int j = 0; j < 5; ++j) {
    const float dx = landmarks[2 * j] - t.mx;
    const float dy = landmarks[2 * j + 1] - t.my;
    const float tx = kTemplate[2 * j] - kTemplateMeanX;
    const float ty = kTemplate[2 * j + 1] - kTemplateMeanY;
    sum_sq += dx * dx + dy * dy;
    // a and b are the scaled cosine and sine of the rotation. Upright landmarks at twice the
    // template's size give a = 0.5, b = 0 and q = 0.25, so aligned_source steps 0.5 / 0.25 = 2
    // picture pixels per output pixel.
    sum_a += dx * tx + dy * ty;
    sum_b += dx * ty - dy * tx;
  }
  // The floors cover landmarks that all coincide: a and b are then 0, q is 1e-9, and every output
  // pixel samples the mean point instead of dividing by zero.
  const float s = std::max(sum_sq, 1e-6f);
  t.a = sum_a / s;
  t.b = sum_b / s;
  t.q = std::max(t.a * t.a + t.b * t.b, 1e-9f);
  return t;
}

std::array<float, 2> aligned_source(const FaceAlignment& t, int u, int v) {
  const float xt = static_cast<float>(u) - kTemplateMeanX;
  const float yt = static_cast<float>(v) - kTemplateMeanY;
  return {t.mx + (t.a * xt + t.b * yt) / t.q, t.my + (t.a * yt - t.b * xt) / t.q};
}

namespace {

// A neighbour index clamped into 0..last, computed in float first so that a
// point far outside the picture cannot overflow the conversion.
std::size_t clamp_index(float v, std::size_t last) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<float>(last)) return last;
  return static_cast<std::size_t>(v);
}

}  // namespace

namespace {

// The four neighbours of a source point and its fractions, shared by the
// three channels.
struct Neighbours {
  std::size_t i00, i01, i10, i11;  // byte offsets of the pixels
  float dx, dy;
};

Neighbours neighbours(std::size_t width, std::size_t height, float sx, float sy) {
  // The fractions come from the unclamped floor. At sx = -3.25 the floor is -4 and dx is 0.75;
  // both columns clamp to 0, so the weights 0.25 and 0.75 fall on the same pixel and the picture's
  // edge is repeated outwards. Width and height must not be 0, or subtracting 1 wraps.
  const float fx = std::floor(sx);
  const float fy = std::floor(sy);
  const std::size_t x0 = clamp_index(fx, width - 1);
  const std::size_t x1 = clamp_index(fx + 1, width - 1);
  const std::size_t y0 = clamp_index(fy, height - 1);
  const std::size_t y1 = clamp_index(fy + 1, height - 1);
  return {(y0 * width + x0) * 3, (y0 * width + x1) * 3, (y1 * width + x0) * 3, (y1 * width + x1) * 3,
          sx - fx, sy - fy};
}

float blend(const std::uint8_t* rgb, const Neighbours& n, std::size_t channel) {
  const float dx = n.dx, dy = n.dy;
  return static_cast<float>(rgb[n.i00 + channel]) * (1 - dx) * (1 - dy) +
         static_cast<float>(rgb[n.i01 + channel]) * dx * (1 - dy) +
         static_cast<float>(rgb[n.i10 + channel]) * (1 - dx) * dy +
         static_cast<float>(rgb[n.i11 + channel]) * dx * dy;
}

}  // namespace

float sample_bilinear(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                      float sx, float sy, int channel) {
  return blend(rgb.data(), neighbours(width, height, sx, sy), static_cast<std::size_t>(channel));
}

void fill_aligned_face(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                       const FaceAlignment& alignment, std::span<float> out) {
  for (int v = 0; v < kAlignedSide; ++v) {
    for (int u = 0; u < kAlignedSide; ++u) {
      const auto [sx, sy] = aligned_source(alignment, u, v);
      const Neighbours n = neighbours(width, height, sx, sy);
      const std::size_t at = static_cast<std::size_t>(v) * kAlignedSide + static_cast<std::size_t>(u);
      // The planes keep the byte order, red first, whereas fill_detector_input puts blue first;
      // values stay in 0 to 255.
      for (std::size_t c = 0; c < 3; ++c) out[c * kAlignedPlane + at] = blend(rgb.data(), n, c);
    }
  }
}

void normalise_vector(std::vector<float>& values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  // The floor leaves an all-zero vector at zero rather than turning it into NaN.
  const float norm = std::max(std::sqrt(sum), 1e-12f);
  for (float& v : values) v /= norm;
}

std::array<float, 4> box_fractions(const FaceCandidate& face, std::size_t width, std::size_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // A box 50 wide starting at -10 in a picture 100 wide becomes left 0, width 0.5: the part cut
  // off on the left isn't taken from the width.
  return {clamp01(face.x / w), clamp01(face.y / h), clamp01(face.w / w), clamp01(face.h / h)};
}

void order_by_area(std::vector<FaceHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const FaceHit& a, const FaceHit& b) { return a.w * a.h > b.w * b.h; });
}

}  // namespace quenzo
