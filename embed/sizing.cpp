// Budget sizing and the cubic resize (contract in sizing.h). The arithmetic
// order below is deliberate: every rounding matches the reference resampler,
// so the same picture gives the same bytes and therefore the same vector.
#include "embed/sizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenzo {
namespace {

// Weights are stored multiplied by 2^22, so 1.0 becomes 4194304. A full channel of 255 then sums
// to 1069547520, about half the int32_t range, which leaves room for the kernel's overshoot.
constexpr int kFractionBits = 22;

// Converts to an unsigned count, saturating: negative and NaN give 0.
std::size_t saturate(double v) {
  // Written as a negated test because every comparison with NaN is false.
  if (!(v > 0.0)) return 0;
  // On a 64-bit size_t the limit rounds up to 2^64 as a double, so equality must saturate too:
  // converting that value would be undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(v);
}

std::size_t times_cell(std::size_t cells) {
  // Dividing the limit tests for overflow before the multiplication can wrap.
  if (cells > std::numeric_limits<std::size_t>::max() / kCellPixels) {
    return std::numeric_limits<std::size_t>::max();
  }
  return cells * kCellPixels;
}

// Catmull-Rom: the Keys cubic with a = -0.5.
double cubic(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  // The inner piece gives 1 at 0 and 0 at 1; at 0.5 it gives 0.5625. The outer piece dips below
  // zero, to -0.0625 at 1.5.
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

int32_t to_fixed(double w) {
  if (std::isnan(w)) return 0;
  // Adding a half with the weight's own sign makes the truncating cast round to nearest, halves
  // away from zero.
  double v = w < 0.0 ? -0.5 + w * (1 << kFractionBits) : 0.5 + w * (1 << kFractionBits);
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Fixed-point weights of one axis: for each target index its first source
// index, its span, and `window` weights (zero past the span).
struct AxisWeights {
  std::size_t window = 0;
  std::vector<std::size_t> first;
  std::vector<std::size_t> span;
  std::vector<int32_t> weights;  // target index * window + slot
};

// Maps n source samples onto m target samples; m must be above 0. Halving 4 to 2 gives scale 2,
// support 4 and window 9; target 0 has its centre at 1.0 and takes sources 0 to 3.
AxisWeights axis_weights(std::size_t n, std::size_t m) {
  AxisWeights a;
  const double scale = static_cast<double>(n) / static_cast<double>(m);
  // Shrinking stretches the kernel so that it covers all the source samples between targets;
  // enlarging keeps its natural width.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  a.window = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  a.first.resize(m);
  a.span.resize(m);
  a.weights.assign(m * a.window, 0);
  std::vector<double> w(a.window);
  for (std::size_t i = 0; i < m; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    // Truncation toward zero, then clamping, as the reference does.
    double lo = std::trunc(centre - support + 0.5);
    double hi = std::trunc(centre + support + 0.5);
    std::size_t begin = lo < 0.0 ? 0 : static_cast<std::size_t>(lo);
    // Cutting the end to n keeps the later reads inside the source.
    std::size_t end = std::min(n, saturate(hi));
    if (end < begin) end = begin;
    double sum = 0.0;
    for (std::size_t k = begin; k < end; ++k) {
      double v = cubic((static_cast<double>(k) - centre + 0.5) / filter_scale);
      w[k - begin] = v;
      sum += v;
    }
    for (std::size_t k = 0; k < end - begin; ++k) {
      // Near an edge part of the kernel is cut off, so dividing by the sum restores a total of 1
      // and keeps flat colours unchanged in brightness.
      if (sum != 0.0) w[k] /= sum;
      a.weights[i * a.window + k] = to_fixed(w[k]);
    }
    a.first[i] = begin;
    a.span[i] = end - begin;
  }
  return a;
}

uint8_t clip_channel(int32_t sum) {
  // The caller has already added half a unit, so this shift rounds to nearest. Negative lobes can
  // push the result outside 0 to 255, hence the clipping.
  int32_t v = sum >> kFractionBits;
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// Sums in 32-bit integers as specified; done in 64 bits and wrapped so an
// overflow is defined rather than undefined.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

std::vector<uint8_t> horizontal(std::span<const uint8_t> in, std::size_t width,
                                std::size_t height, std::size_t new_width) {
  AxisWeights a = axis_weights(width, new_width);
  std::vector<uint8_t> out(new_width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t* row = in.data() + y * width * 3;
    for (std::size_t x = 0; x < new_width; ++x) {
      const int32_t* k = a.weights.data() + x * a.window;
      const uint8_t* src = row + a.first[x] * 3;
      // Half of 2^22, the rounding term that clip_channel relies on.
      int64_t s0 = 1 << (kFractionBits - 1), s1 = s0, s2 = s0;
      for (std::size_t j = 0; j < a.span[x]; ++j) {
        s0 += int64_t{src[j * 3 + 0]} * k[j];
        s1 += int64_t{src[j * 3 + 1]} * k[j];
        s2 += int64_t{src[j * 3 + 2]} * k[j];
      }
      uint8_t* dst = out.data() + (y * new_width + x) * 3;
      dst[0] = clip_channel(wrap(s0));
      dst[1] = clip_channel(wrap(s1));
      dst[2] = clip_channel(wrap(s2));
    }
  }
  return out;
}

// All bytes of a row share the same vertical weights, so the row is treated as width * 3
// independent columns without separating the channels.
std::vector<uint8_t> vertical(std::span<const uint8_t> in, std::size_t width,
                              std::size_t height, std::size_t new_height) {
  AxisWeights a = axis_weights(height, new_height);
  std::vector<uint8_t> out(width * new_height * 3);
  const std::size_t stride = width * 3;
  for (std::size_t y = 0; y < new_height; ++y) {
    const int32_t* k = a.weights.data() + y * a.window;
    const uint8_t* base = in.data() + a.first[y] * stride;
    for (std::size_t x = 0; x < stride; ++x) {
      int64_t s = 1 << (kFractionBits - 1);
      for (std::size_t j = 0; j < a.span[y]; ++j) s += int64_t{base[j * stride + x]} * k[j];
      out[y * stride + x] = clip_channel(wrap(s));
    }
  }
  return out;
}

}  // namespace

bool is_picture_budget(int budget) {
  return std::find(std::begin(kPictureBudgets), std::end(kPictureBudgets), budget) !=
         std::end(kPictureBudgets);
}

std::string picture_budget_list() {
  std::string list = "[";
  for (int b : kPictureBudgets) {
    // A length above 1 means a number already follows the bracket.
    if (list.size() > 1) list += ", ";
    list += std::to_string(b);
  }
  return list + "]";
}

// Scales the picture to an area of budget * 2304 pixels, keeping its shape, then rounds each side
// down to whole cells. For 1000 by 500 and a budget of 280, s is about 1.136, giving 23 by 11
// cells, 253 in all. Both sides must be above 0.
Result<PictureSize> budget_size(std::size_t width, std::size_t height, int budget) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const double s = std::sqrt(budget * 2304.0 / (w * h));
  PictureSize size{times_cell(saturate(std::floor(s * w / 48.0))),
                   times_cell(saturate(std::floor(s * h / 48.0)))};
  if (size.width == 0 && size.height == 0) return Error("image too thin to embed");
  const std::size_t most = kCellPixels * static_cast<std::size_t>(budget);
  // A side that rounds to nothing gets one cell, and the other takes the whole-number aspect ratio
  // in cells, capped at the budget. With a budget of 280, 10000 by 10 has ratio 1000 and so
  // becomes 280 cells by 1.
  if (size.height == 0) {
    size.height = kCellPixels;
    size.width = std::min(times_cell(width / height), most);
  } else if (size.width == 0) {
    size.width = kCellPixels;
    size.height = std::min(times_cell(height / width), most);
  }
  return size;
}

std::vector<uint8_t> resize_cubic(std::span<const uint8_t> rgb, std::size_t width,
                                  std::size_t height, std::size_t new_width,
                                  std::size_t new_height) {
  if (new_width == width && new_height == height) {
    return std::vector<uint8_t>(rgb.begin(), rgb.begin() + width * height * 3);
  }
  if (new_width == width) return vertical(rgb, width, height, new_height);
  if (new_height == height) return horizontal(rgb, width, height, new_width);
  // Horizontal must come first: the intermediate picture is rounded and clipped to bytes, so
  // swapping the passes could change the result.
  std::vector<uint8_t> wide = horizontal(rgb, width, height, new_width);
  return vertical(wide, new_width, height, new_height);
}

}  // namespace quenzo
