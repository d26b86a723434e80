/*
 * Derives simple visual facts from pictures (main colours, sharpness, side of the subject) and
 * stores them in the info JSON of file rows. looks_pass lists the rows that lack them, has
 * looks_of_file decode and measure each picture on the pool, and writes the texts back batch by
 * batch. The measures work on shrunken copies, which bounds their cost whatever the picture's
 * size.
 */
#include "core/index/insight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "base/pixels.h"
#include "base/pool.h"
#include "core/readers/module/readers.h"

namespace quenzo {

namespace {

// These numbers, like those tone_bin returns, are positions in the names array of tone_name, so
// the two must change together.
constexpr int kBlack = 9, kWhite = 10, kGray = 11;

// Sorts a colour into one of twelve bins by brightness, then saturation, then hue. For 200, 100,
// 50 the brightness is about 0.78 and the hue about 20 degrees, which gives orange; at half those
// values the hue is the same but the brightness is about 0.39, which gives brown.
int tone_bin(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  float r = R / 255.0f, g = G / 255.0f, b = B / 255.0f;
  float v = std::max({r, g, b}), m = std::min({r, g, b});
  // Leaving here for dark pixels also keeps v above zero for the division below.
  if (v < 0.16f) return kBlack;
  float d = v - m;
  // Past this test d is above zero, so the hue divisions are defined.
  if (d / v < 0.14f) return v > 0.82f ? kWhite : kGray;
  float hp;
  if (v == r) {
    hp = (g - b) / d;
  } else if (v == g) {
    hp = (b - r) / d + 2.0f;
  } else {
    hp = (r - g) / d + 4.0f;
  }
  float hf = 60.0f * hp;
  if (hf < 0.0f) hf += 360.0f;
  int h = static_cast<int>(hf);  // toward zero
  // Red lies on both sides of zero degrees, hence the two ranges joined by "or".
  if (h < 15 || h >= 340) return 0;
  if (h < 45) return v >= 0.6f ? 1 : 8;
  if (h < 70) return v >= 0.5f ? 2 : 8;
  if (h < 160) return 3;
  if (h < 195) return 4;
  if (h < 255) return 5;
  if (h < 290) return 6;
  return 7;
}

const std::uint8_t* pixel(const Picture& p, std::size_t x, std::size_t y) {
  // Rows are stored one after another with three bytes a pixel. Nothing is checked here, so x and
  // y must lie inside the picture.
  return &p.rgb[(y * p.width + x) * 3];
}

}  // namespace

std::string_view tone_name(int bin) {
  static constexpr std::array<std::string_view, 12> names = {
      "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink", "brown", "black", "white", "gray"};
  return names[static_cast<std::size_t>(bin)];
}

float gray_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}

std::vector<std::string> tone_colours(const Picture& picture) {
  Picture p = shrink_to_fit(picture, 64);
  std::array<std::int64_t, 12> counts{};
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3) ++counts[tone_bin(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2])];
  std::int64_t total = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
  // An empty picture then keeps no bin, since zero times five is below one.
  if (total == 0) total = 1;
  std::vector<int> kept;
  // A colour needs at least a fifth of the pixels: of 100 pixels, 20 are enough and 19 are not. Up
  // to five bins can pass, and the three largest are named.
  for (int b = 0; b < 12; ++b)
    if (counts[b] * 5 >= total) kept.push_back(b);
  // Stable sorting leaves equal counts in bin order, so ties always come out the same way.
  std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) { return counts[a] > counts[b]; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kept.size() && i < 3; ++i) names.emplace_back(tone_name(kept[i]));
  return names;
}

// Takes the mean colour of a border two pixels wide as the background, then finds the horizontal
// centre of the pixels that differ clearly from it. Gives nothing for a picture under 8 pixels on
// a side after shrinking, or when too little stands out.
std::optional<std::string> subject_side(const Picture& picture) {
  Picture p = shrink_to_fit(picture, 64);
  const std::size_t w = p.width, h = p.height;
  if (w < 8 || h < 8) return std::nullopt;
  float sum[3] = {0, 0, 0};
  std::size_t n = 0;
  for (std::size_t y = 0; y < h; ++y) {
    bool edge_row = y < 2 || y >= h - 2;
    for (std::size_t x = 0; x < w; ++x) {
      if (!edge_row && x >= 2 && x < w - 2) continue;
      const std::uint8_t* px = pixel(p, x, y);
      for (int c = 0; c < 3; ++c) sum[c] += px[c];
      ++n;
    }
  }
  float mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  float weight = 0.0f, xs = 0.0f;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* px = pixel(p, x, y);
      float m = std::fabs(px[0] - mean[0]) + std::fabs(px[1] - mean[1]) + std::fabs(px[2] - mean[2]);
      if (m > 90.0f) {
        weight += m;
        // Adding 0.5 measures from the middle of the pixel, and dividing by the width makes the
        // position a fraction between 0 and 1.
        xs += m * (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
      }
    }
  // At 64 by 48 the weight must reach about 8294, roughly 3 percent of the pixels at a difference
  // of 90, or fewer with stronger contrast. This also rules out a zero weight before the division.
  if (weight < static_cast<float>(w * h) * 90.0f * 0.03f) return std::nullopt;
  float c = xs / weight;
  if (c < 0.42f) return "left";
  if (c > 0.58f) return "right";
  return "center";
}

// Measures sharpness as the variance of each inner pixel's difference from its four neighbours: a
// flat picture gives 0, and strong edges raise it. The outermost pixels lack a neighbour and are
// left out.
double laplacian_variance(const Picture& picture) {
  Picture p = shrink_to_fit(picture, 256);
  const std::size_t w = p.width, h = p.height;
  if (w < 3 || h < 3) return 0.0;
  std::vector<float> grey(w * h);
  for (std::size_t i = 0; i < w * h; ++i) grey[i] = gray_luma(p.rgb[i * 3], p.rgb[i * 3 + 1], p.rgb[i * 3 + 2]);
  double s = 0.0, s2 = 0.0;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      std::size_t i = y * w + x;
      float l32 = (grey[i - 1] + grey[i + 1] + grey[i - w] + grey[i + w]) - 4.0f * grey[i];
      double l = l32;
      s += l;
      s2 += l * l;
    }
  double n = static_cast<double>((w - 2) * (h - 2));
  double mean = s / n;
  // Rounding can push the difference slightly below zero, so it is held at zero.
  return std::max(0.0, s2 / n - mean * mean);
}

void image_insights(const Picture& picture, nlohmann::json& info) {
  info["tones"] = tone_colours(picture);
  double v = laplacian_variance(picture);
  if (std::isfinite(v)) {
    info["sharp"] = std::round(v);
  } else {
    info["sharp"] = nullptr;
  }
  if (auto side = subject_side(picture)) info["focus"] = *side;
}

std::pair<std::int64_t, std::string> looks_of_file(const LooksRow& row) {
  nlohmann::json info = nlohmann::json::parse(row.info, nullptr, false);
  // Text that does not parse yields a discarded value instead of an exception, and it is replaced
  // by an empty object like any other non-object.
  if (!info.is_object()) info = nlohmann::json::object();
  auto picture = readers::load_image(row.path);
  if (picture) {
    image_insights(*picture, info);
  } else {
    // The null still counts as a present key, so looks_pass does not pick this row again on every
    // run.
    info["sharp"] = nullptr;
  }
  return {row.id, info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<std::int64_t> looks_pass(Store& store, const std::atomic<bool>& stop) {
  // The key itself, not the text: a value such as a camera maker "SHARP"
  // must not count as having the key. json_type tells a null value (looked
  // at, picture unreadable) from a missing key.
  auto st = store.prepare(
      "SELECT id, path, info FROM files WHERE state IN ('done', 'partial') AND kind IN "
      "('image', 'screenshot') AND (CASE WHEN json_valid(info) THEN json_type(info, '$.sharp') END) "
      "IS NULL");
  if (!st) return st.error();
  // The whole list is read before any update, so the query is not being stepped while its own rows
  // change.
  std::vector<LooksRow> rows;
  Status listed = st->each_row([&]() -> Status {
    LooksRow r;
    if (Status read = st->read_row(r.id, r.path); !read) return read;
    auto info = st->column_text(2);
    r.info = info ? *info : "";
    rows.push_back(std::move(r));
    return {};
  });
  if (!listed) return listed.error();
  std::int64_t count = 0;
  for (std::size_t at = 0; at < rows.size(); at += 64) {
    // The stop flag is looked at only between batches. Batches already written stay, and the count
    // covers just those; 130 rows run as 64, 64 and 2.
    if (stop.load(std::memory_order_relaxed)) return count;
    std::size_t n = std::min<std::size_t>(64, rows.size() - at);
    auto results = default_pool().map<std::pair<std::int64_t, std::string>>(
        n, [&](std::size_t i) { return looks_of_file(rows[at + i]); });
    // One transaction per batch, so a failed update drops that batch's texts together and leaves
    // earlier batches in place.
    Status written = store.transaction([&]() -> Status {
      auto up = store.prepare("UPDATE files SET info = ? WHERE id = ?");
      if (!up) return up.error();
      for (const auto& [id, text] : results)
        if (Status s = up->execute(text, id); !s) return s;
      return {};
    });
    if (!written) return written.error();
    count += static_cast<std::int64_t>(n);
  }
  return count;
}

}  // namespace quenzo
