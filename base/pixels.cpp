#include "base/pixels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>


namespace quenzo {

PictureSize fit_size(std::size_t width, std::size_t height, std::uint32_t side) {
  if (width <= side && height <= side) return {width, height};
  const double ratio = std::min(static_cast<double>(side) / static_cast<double>(width),
                                static_cast<double>(side) / static_cast<double>(height));
  auto scaled = [&](std::size_t s) {
    const double v = std::round(static_cast<double>(s) * ratio);
    return v < 1.0 ? std::size_t{1} : static_cast<std::size_t>(v);
  };
  return {scaled(width), scaled(height)};
}

namespace {

// The source samples each output position of one axis draws on, and their
// weights. Follows the usual separable layout: the kernel is centred on the
// output pixel's centre mapped into the source, and its support grows by the
// reduction ratio so that every source pixel contributes. Weights are made
// when asked for, so an extreme reduction (a picture a million pixels long)
// costs no table proportional to its length.
class Taps {
 public:
  Taps(std::size_t src, std::size_t dst)
      : src_(src), dst_(dst), ratio_(static_cast<double>(src) / static_cast<double>(dst)),
        sratio_(ratio_ < 1.0 ? 1.0 : ratio_),
        stride_(static_cast<std::size_t>(std::ceil(2.0 * sratio_)) + 2) {}

  std::size_t size() const { return dst_; }
  // The most taps any output has.
  std::size_t stride() const { return stride_; }

  // Output o's first source index and its weights (returned count of them,
  // at least 1, summing to 1). w holds at least stride() values.
  std::uint32_t weights(std::size_t o, std::uint32_t& first, double* w) const {
    const double support = sratio_;  // the triangle reaches 1 unit each side
    const double centre = (static_cast<double>(o) + 0.5) * ratio_;
    const auto last = static_cast<long long>(src_) - 1;
    const long long left = std::clamp(static_cast<long long>(std::floor(centre - support)), 0LL, last);
    const long long right =
        std::clamp(static_cast<long long>(std::ceil(centre + support)), left + 1, last + 1);
    const double c = centre - 0.5;
    std::size_t n = 0;
    for (long long i = left; i < right; ++i) {
      w[n++] = std::max(0.0, 1.0 - std::abs((static_cast<double>(i) - c) / sratio_));
    }
    // Zero weights at the ends cost time and change nothing.
    std::size_t lo = 0, hi = n;
    while (hi - lo > 1 && w[lo] == 0.0) ++lo;
    while (hi - lo > 1 && w[hi - 1] == 0.0) --hi;
    double sum = 0;
    for (std::size_t i = lo; i < hi; ++i) sum += w[i];
    if (sum <= 0.0) {  // cannot happen with this kernel; keep the nearest pixel
      w[lo] = 1.0;
      hi = lo + 1;
      sum = 1.0;
    }
    assert(hi - lo <= stride_);
    for (std::size_t i = lo; i < hi; ++i) w[i - lo] = w[i] / sum;
    first = static_cast<std::uint32_t>(left + static_cast<long long>(lo));
    return static_cast<std::uint32_t>(hi - lo);
  }

 private:
  std::size_t src_, dst_;
  double ratio_, sratio_;
  std::size_t stride_;
};

// 8-bit pictures are filtered in fixed point: weights of 14 bits that sum to
// exactly 1 << 14, so a flat area stays exactly flat.
constexpr int kWeightBits = 14;

std::uint32_t fixed_weights(const Taps& t, std::size_t o, std::uint32_t& first, double* scratch,
                            std::int32_t* w) {
  const std::uint32_t n = t.weights(o, first, scratch);
  std::int32_t sum = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    w[k] = static_cast<std::int32_t>(std::lround(scratch[k] * (1 << kWeightBits)));
    sum += w[k];
    if (w[k] > w[largest]) largest = k;
  }
  w[largest] += (1 << kWeightBits) - sum;
  return n;
}

// The weights of every output of an axis, kept when that table is small
// (then every row reuses it); otherwise each row makes them again, which
// costs about as much as the filtering itself.
template <class W>
class TapTable {
 public:
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 22;

  explicit TapTable(const Taps& t) : t_(t), scratch_(t.stride()), one_(t.stride()) {
    if (t.size() * t.stride() > kMaxEntries) return;
    first_.resize(t.size());
    count_.resize(t.size());
    w_.resize(t.size() * t.stride());
    for (std::size_t o = 0; o < t.size(); ++o) count_[o] = make(o, first_[o], w_.data() + o * t.stride());
  }

  // Output o's first source index, tap count and weights (valid until the
  // next call when not kept).
  const W* get(std::size_t o, std::uint32_t& first, std::uint32_t& count) {
    if (!w_.empty()) {
      first = first_[o];
      count = count_[o];
      return w_.data() + o * t_.stride();
    }
    count = make(o, first, one_.data());
    return one_.data();
  }

 private:
  std::uint32_t make(std::size_t o, std::uint32_t& first, W* w) {
    if constexpr (std::is_same_v<W, std::int32_t>) {
      return fixed_weights(t_, o, first, scratch_.data(), w);
    } else {
      const std::uint32_t n = t_.weights(o, first, scratch_.data());
      for (std::uint32_t k = 0; k < n; ++k) w[k] = static_cast<W>(scratch_[k]);
      return n;
    }
  }

  const Taps& t_;
  std::vector<double> scratch_;
  std::vector<W> one_;
  std::vector<std::uint32_t> first_, count_;
  std::vector<W> w_;
};

// Columns pass of one row of the 16-bit intermediate (value x 256) into 8-bit
// output with C channels.
template <int C>
void columns_row(const std::uint16_t* row, TapTable<std::int32_t>& taps, std::size_t dst_w,
                 std::uint8_t* out) {
  constexpr int shift = kWeightBits + 8;
  constexpr std::int32_t half = 1 << (shift - 1);
  for (std::size_t x = 0; x < dst_w; ++x, out += C) {
    std::uint32_t first = 0, n = 0;
    const std::int32_t* w = taps.get(x, first, n);
    const std::uint16_t* p = row + static_cast<std::size_t>(first) * C;
    std::int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = half;
    for (std::uint32_t k = 0; k < n; ++k, p += C) {
      for (int c = 0; c < C; ++c) acc[c] += w[k] * p[c];
    }
    for (int c = 0; c < C; ++c) out[c] = static_cast<std::uint8_t>(std::clamp(acc[c] >> shift, 0, 255));
  }
}

}  // namespace

// 8-bit pictures: the rows pass gives one 16-bit intermediate row (value x
// 256) from a few source rows, the columns pass turns it into an output row.
// Each output row is made as soon as its last source row is in.
struct RowResampler::Impl {
  Impl(std::size_t width, std::size_t height, PictureSize size)
      : ty(height, size.height), tx(width, size.width), cols(tx), wy(ty.stride()), scratch(ty.stride()) {}

  Taps ty, tx;
  TapTable<std::int32_t> cols;
  std::vector<std::int32_t> wy;           // the current output row's weights
  std::vector<double> scratch;
  std::vector<std::uint32_t> last;        // one past each output row's last source row
  int channels = 3;
  std::size_t row_len = 0;                // source samples per row
  std::size_t out_row = 0;                // output bytes per row
  std::uint8_t* out = nullptr;
  std::vector<const std::uint8_t*> ring;  // the last rows pushed
  std::size_t pushed = 0;
  std::size_t next = 0;                   // next output row
  std::vector<std::int32_t> acc;
  std::vector<std::uint16_t> mid;

  void emit(std::size_t o) {
    constexpr int shift = kWeightBits - 8;
    std::uint32_t first = 0;
    const std::uint32_t n = fixed_weights(ty, o, first, scratch.data(), wy.data());
    const std::int32_t* w = wy.data();
    auto row = [&](std::uint32_t k) { return ring[(first + k) % ring.size()]; };
    std::uint16_t* m = mid.data();
    const std::size_t len = row_len;
    if (n <= 4) {
      // The usual case, in one pass; missing taps read row 0 with weight 0.
      const std::uint8_t* r[4];
      std::int32_t w4[4];
      for (std::uint32_t k = 0; k < 4; ++k) {
        r[k] = row(k < n ? k : 0);
        w4[k] = k < n ? w[k] : 0;
      }
      for (std::size_t i = 0; i < len; ++i) {
        const std::int32_t v = (1 << (shift - 1)) + w4[0] * r[0][i] + w4[1] * r[1][i] + w4[2] * r[2][i] +
                               w4[3] * r[3][i];
        m[i] = static_cast<std::uint16_t>(v >> shift);
      }
    } else {
      std::fill(acc.begin(), acc.end(), 1 << (shift - 1));
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t* src = row(k);
        const std::int32_t wk = w[k];
        for (std::size_t i = 0; i < len; ++i) acc[i] += wk * src[i];
      }
      for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint16_t>(acc[i] >> shift);
    }
    std::uint8_t* dst = out + o * out_row;
    switch (channels) {
      case 1: return columns_row<1>(m, cols, tx.size(), dst);
      case 2: return columns_row<2>(m, cols, tx.size(), dst);
      case 3: return columns_row<3>(m, cols, tx.size(), dst);
      default: return columns_row<4>(m, cols, tx.size(), dst);
    }
  }
};

RowResampler::RowResampler(std::size_t width, std::size_t height, int channels, PictureSize size,
                           std::uint8_t* out)
    : impl_(std::make_unique<Impl>(width, height, size)) {
  Impl& s = *impl_;
  s.channels = channels;
  s.row_len = width * static_cast<std::size_t>(channels);
  s.out_row = size.width * static_cast<std::size_t>(channels);
  s.out = out;
  s.ring.assign(s.ty.stride(), nullptr);
  s.acc.resize(s.row_len);
  s.mid.resize(s.row_len);
  s.last.resize(size.height);
  for (std::size_t o = 0; o < size.height; ++o) {
    std::uint32_t first = 0;
    const std::uint32_t count = s.ty.weights(o, first, s.scratch.data());
    s.last[o] = first + count;
  }
}

RowResampler::~RowResampler() = default;

std::size_t RowResampler::window() const { return impl_->ring.size(); }

void RowResampler::push(const std::uint8_t* row) {
  Impl& s = *impl_;
  s.ring[s.pushed % s.ring.size()] = row;
  ++s.pushed;
  while (s.next < s.last.size() && s.last[s.next] <= s.pushed) {
    s.emit(s.next++);
  }
}

namespace {

DecodedImage resize_u8(const DecodedImage& in, PictureSize size) {
  DecodedImage out;
  out.width = size.width;
  out.height = size.height;
  out.channels = in.channels;
  out.sample = SampleType::u8;
  out.premultiplied = in.premultiplied;
  out.data.resize(size.width * size.height * static_cast<std::size_t>(in.channels));
  if (size.width == in.width && size.height == in.height) {
    out.data = in.data;
    return out;
  }
  RowResampler resampler(in.width, in.height, in.channels, size, out.data.data());
  const std::size_t row_len = in.width * static_cast<std::size_t>(in.channels);
  for (std::size_t y = 0; y < in.height; ++y) resampler.push(in.data.data() + y * row_len);
  return out;
}

// 16-bit and floating-point pictures are filtered in floats.
template <class T>
float load_sample(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

template <class T>
void store_sample(std::uint8_t* p, float v) {
  T out;
  if constexpr (std::is_same_v<T, float>) {
    out = v;
  } else {
    out = static_cast<T>(std::clamp(std::round(v), 0.0f, 65535.0f));
  }
  std::memcpy(p, &out, sizeof out);
}

// Row by row like the 8-bit filter, with one floating-point intermediate row.
template <class T>
DecodedImage resize_float(const DecodedImage& in, PictureSize size) {
  const std::size_t ch = static_cast<std::size_t>(in.channels);
  const Taps ty(in.height, size.height);
  const Taps tx(in.width, size.width);
  TapTable<float> cols(tx);
  std::vector<double> wy(ty.stride());
  const std::size_t row_len = in.width * ch;
  std::vector<float> mid(row_len);
  DecodedImage out = in;
  out.width = size.width;
  out.height = size.height;
  out.data.assign(size.width * size.height * ch * sizeof(T), 0);
  for (std::size_t o = 0; o < size.height; ++o) {
    std::fill(mid.begin(), mid.end(), 0.0f);
    std::uint32_t first = 0;
    const std::uint32_t n = ty.weights(o, first, wy.data());
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto w = static_cast<float>(wy[k]);
      const std::uint8_t* row = in.data.data() + (first + k) * row_len * sizeof(T);
      for (std::size_t i = 0; i < row_len; ++i) mid[i] += w * load_sample<T>(row + i * sizeof(T));
    }
    std::uint8_t* dst = out.data.data() + o * size.width * ch * sizeof(T);
    for (std::size_t x = 0; x < size.width; ++x) {
      std::uint32_t fx = 0, nx = 0;
      const float* w = cols.get(x, fx, nx);
      for (std::size_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::uint32_t k = 0; k < nx; ++k) acc += w[k] * mid[(fx + k) * ch + c];
        store_sample<T>(dst + (x * ch + c) * sizeof(T), acc);
      }
    }
  }
  return out;
}

}  // namespace

DecodedImage resize_triangle(const DecodedImage& image, PictureSize size) {
  if (image.width == 0 || image.height == 0 || size.width == 0 || size.height == 0) {
    DecodedImage empty = image;
    empty.width = size.width;
    empty.height = size.height;
    empty.data.assign(size.width * size.height * image.bytes_per_pixel(), 0);
    return empty;
  }
  switch (image.sample) {
    case SampleType::u8: return resize_u8(image, size);
    case SampleType::u16: return resize_float<std::uint16_t>(image, size);
    case SampleType::f32: return resize_float<float>(image, size);
  }
  return image;
}

namespace {

// Copies pixels of B bytes so that output (ox, oy) takes source pixel
// start + ox * dx + oy * dy (in pixels), tile by tile so quarter turns stay
// within the cache.
template <std::size_t B>
void orient_copy(const std::uint8_t* src, std::uint8_t* dst, std::size_t ow, std::size_t oh,
                 std::ptrdiff_t start, std::ptrdiff_t dx, std::ptrdiff_t dy) {
  constexpr std::size_t tile = 64;
  for (std::size_t ty = 0; ty < oh; ty += tile) {
    for (std::size_t tx = 0; tx < ow; tx += tile) {
      const std::size_t ey = std::min(oh, ty + tile), ex = std::min(ow, tx + tile);
      for (std::size_t oy = ty; oy < ey; ++oy) {
        std::uint8_t* out = dst + (oy * ow + tx) * B;
        std::ptrdiff_t s = start + static_cast<std::ptrdiff_t>(oy) * dy +
                           static_cast<std::ptrdiff_t>(tx) * dx;
        for (std::size_t ox = tx; ox < ex; ++ox, s += dx, out += B) {
          std::memcpy(out, src + s * static_cast<std::ptrdiff_t>(B), B);
        }
      }
    }
  }
}

void orient_any(std::size_t bpp, const std::uint8_t* src, std::uint8_t* dst, std::size_t ow,
                std::size_t oh, std::ptrdiff_t start, std::ptrdiff_t dx, std::ptrdiff_t dy) {
  switch (bpp) {
    case 1: return orient_copy<1>(src, dst, ow, oh, start, dx, dy);
    case 2: return orient_copy<2>(src, dst, ow, oh, start, dx, dy);
    case 3: return orient_copy<3>(src, dst, ow, oh, start, dx, dy);
    case 4: return orient_copy<4>(src, dst, ow, oh, start, dx, dy);
    case 6: return orient_copy<6>(src, dst, ow, oh, start, dx, dy);
    case 8: return orient_copy<8>(src, dst, ow, oh, start, dx, dy);
    case 12: return orient_copy<12>(src, dst, ow, oh, start, dx, dy);
    default: return orient_copy<16>(src, dst, ow, oh, start, dx, dy);
  }
}

}  // namespace

DecodedImage apply_orientation(DecodedImage image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return image;
  const auto w = static_cast<std::ptrdiff_t>(image.width);
  const auto h = static_cast<std::ptrdiff_t>(image.height);
  // Output (ox, oy) shows source (sx, sy), each linear in ox and oy.
  std::ptrdiff_t start = 0, dx = 1, dy = w;
  switch (orientation) {
    case 2: start = w - 1, dx = -1, dy = w; break;                  // sx = w-1-ox
    case 3: start = (h - 1) * w + w - 1, dx = -1, dy = -w; break;   // both mirrored
    case 4: start = (h - 1) * w, dx = 1, dy = -w; break;            // sy = h-1-oy
    case 5: start = 0, dx = w, dy = 1; break;                       // sx = oy, sy = ox
    case 6: start = (h - 1) * w, dx = -w, dy = 1; break;            // sx = oy, sy = h-1-ox
    case 7: start = (h - 1) * w + w - 1, dx = -w, dy = -1; break;   // sx = w-1-oy, sy = h-1-ox
    case 8: start = w - 1, dx = w, dy = -1; break;                  // sx = w-1-oy, sy = ox
  }
  DecodedImage out;
  out.channels = image.channels;
  out.sample = image.sample;
  out.premultiplied = image.premultiplied;
  out.width = orientation_swaps_sides(orientation) ? image.height : image.width;
  out.height = orientation_swaps_sides(orientation) ? image.width : image.height;
  out.data.resize(image.data.size());
  orient_any(image.bytes_per_pixel(), image.data.data(), out.data.data(), out.width, out.height,
             start, dx, dy);
  return out;
}

namespace {

std::uint8_t to_u8(const std::uint8_t* p, SampleType t) {
  switch (t) {
    case SampleType::u8: return *p;
    case SampleType::u16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255 + 32767) / 65535);
    }
    case SampleType::f32: {
      float v;
      std::memcpy(&v, p, 4);
      if (!(v > 0.0f)) return 0;  // also NaN
      if (v >= 1.0f) return 255;
      return static_cast<std::uint8_t>(std::lround(v * 255.0f));
    }
  }
  return 0;
}

}  // namespace

Picture flatten_on_white(DecodedImage image) {
  Picture pic;
  pic.width = image.width;
  pic.height = image.height;
  const std::size_t n = image.width * image.height;
  if (image.sample == SampleType::u8 && image.channels == 3) {
    image.data.resize(n * 3);
    pic.rgb = std::move(image.data);
    return pic;
  }
  pic.rgb.resize(n * 3);
  const std::size_t ss = sample_size(image.sample);
  const std::size_t bpp = image.bytes_per_pixel();
  const bool grey = image.channels < 3;
  const bool alpha = image.has_alpha();
  if (image.data.size() < n * bpp) return pic;  // cannot happen for a decoder's output
  const std::uint8_t* p = image.data.data();
  std::uint8_t* out = pic.rgb.data();
  for (std::size_t i = 0; i < n; ++i, p += bpp, out += 3) {
    std::uint8_t c[3];
    c[0] = to_u8(p, image.sample);
    c[1] = grey ? c[0] : to_u8(p + ss, image.sample);
    c[2] = grey ? c[0] : to_u8(p + 2 * ss, image.sample);
    if (!alpha) {
      out[0] = c[0], out[1] = c[1], out[2] = c[2];
      continue;
    }
    const unsigned a = to_u8(p + (image.channels - 1) * ss, image.sample);
    for (int k = 0; k < 3; ++k) {
      out[k] = image.premultiplied
                   ? static_cast<std::uint8_t>(std::min(255u, c[k] + 255u - a))
                   : static_cast<std::uint8_t>(((255u - a) * 255u + c[k] * a) / 255u);
    }
  }
  return pic;
}

Picture shrink_to_fit(const Picture& picture, std::uint32_t n) {
  const std::size_t w = picture.width, h = picture.height;
  const std::size_t longer = std::max(w, h);
  if (n >= longer) return picture;
  const auto side = [&](std::size_t s) { return std::max<std::size_t>(1, n * s / longer); };
  const std::size_t nw = side(w), nh = side(h);
  Picture out;
  out.width = nw;
  out.height = nh;
  out.rgb.resize(nw * nh * 3);
  // Box edges per axis: from floor(s * i / n') up to max(floor(s * (i+1) / n'), start + 1).
  auto edges = [](std::size_t s, std::size_t ns) {
    std::vector<std::size_t> e(ns * 2);
    for (std::size_t i = 0; i < ns; ++i) {
      const std::size_t a = s * i / ns;
      e[2 * i] = a;
      e[2 * i + 1] = std::min(std::max(s * (i + 1) / ns, a + 1), s);
    }
    return e;
  };
  const auto ex = edges(w, nw), ey = edges(h, nh);
  std::vector<std::uint64_t> sums(nw * 3);
  for (std::size_t oy = 0; oy < nh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::size_t y = ey[2 * oy]; y < ey[2 * oy + 1]; ++y) {
      const std::uint8_t* row = picture.rgb.data() + y * w * 3;
      for (std::size_t ox = 0; ox < nw; ++ox) {
        std::uint64_t r = 0, g = 0, b = 0;
        for (std::size_t x = ex[2 * ox]; x < ex[2 * ox + 1]; ++x) {
          r += row[x * 3], g += row[x * 3 + 1], b += row[x * 3 + 2];
        }
        sums[ox * 3] += r, sums[ox * 3 + 1] += g, sums[ox * 3 + 2] += b;
      }
    }
    const std::uint64_t rows = ey[2 * oy + 1] - ey[2 * oy];
    for (std::size_t ox = 0; ox < nw; ++ox) {
      const std::uint64_t count = rows * (ex[2 * ox + 1] - ex[2 * ox]);
      for (int c = 0; c < 3; ++c) {
        out.rgb[(oy * nw + ox) * 3 + c] = static_cast<std::uint8_t>(sums[ox * 3 + c] / count);
      }
    }
  }
  return out;
}

Error too_large_to_decode() { return Error("the picture needs more than 1 GiB to decode"); }

bool fits_cap(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
              std::uint64_t cap) {
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return true;
  if (width > cap || height > cap) return false;
  const std::uint64_t area = width * height;  // both at most 2^30: no overflow
  return area <= cap / bytes_per_pixel;
}

}  // namespace quenzo
