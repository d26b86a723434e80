/*
 * Holds the fixed table of album categories and ranks them for an album. A caller takes the
 * descriptions as prompts, scores each resulting vector with category_score and passes the scores
 * to categories_by_score; the indexes that come back lead into the same table for the labels.
 * Scores must therefore be in table order. Nothing here changes after start-up.
 */
#include "helper/ops/album_categories.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>

namespace quenzo {

namespace {

struct Category {
  std::string_view description;
  std::string_view en;
  std::string_view vi;
};

// A row's position is its identity: it links description, score and label, and it decides ties.
// Adding a row means raising kAlbumCategories too, or the code won't compile; removing one without
// lowering it leaves an empty category at the end.
constexpr Category kCategories[kAlbumCategories] = {
    {"the beach and the sea", "Beach", "Biển"},
    {"mountains and hills", "Mountains", "Núi"},
    {"a forest, trees and plants", "Nature", "Thiên nhiên"},
    {"flowers", "Flowers", "Hoa"},
    {"a sunset or a sunrise", "Sunsets", "Hoàng hôn"},
    {"a city street and buildings", "City", "Phố xá"},
    {"a building's architecture", "Architecture", "Kiến trúc"},
    {"the inside of a home, rooms and furniture", "Home", "Nhà cửa"},
    {"food and drinks on a table", "Food", "Đồ ăn"},
    {"a cat or a dog, pets", "Pets", "Thú cưng"},
    {"wild animals and birds", "Animals", "Động vật"},
    {"a portrait of one person", "Portraits", "Chân dung"},
    {"a selfie", "Selfies", "Ảnh tự chụp"},
    {"a group of people together", "Together", "Tụ họp"},
    {"a baby or small children", "Children", "Trẻ nhỏ"},
    {"a wedding", "Wedding", "Đám cưới"},
    {"a party or a birthday", "Parties", "Tiệc tùng"},
    {"a concert or a stage", "Shows", "Sân khấu"},
    {"sport and exercise", "Sport", "Thể thao"},
    {"cars and motorbikes", "Vehicles", "Xe cộ"},
    {"an airplane, an airport, travelling", "Travel", "Du lịch"},
    {"snow and winter", "Winter", "Mùa đông"},
    {"the night, lights in the dark", "Night", "Đêm"},
    {"a drawing, a painting or an illustration", "Art", "Tranh vẽ"},
    {"a chart, a graph or a diagram", "Charts", "Biểu đồ"},
    {"a map", "Maps", "Bản đồ"},
    {"a printed page or a document", "Papers", "Giấy tờ"},
    {"a receipt or an invoice", "Receipts", "Hóa đơn"},
    {"a product photo, something for sale", "Things", "Đồ vật"},
    {"clothes and fashion", "Clothes", "Quần áo"},
    {"a computer screen with an app or a website", "Screens", "Màn hình"},
    {"a chat conversation with message bubbles", "Chats", "Tin nhắn"},
    {"a video game", "Games", "Trò chơi"},
    {"a meme with a caption", "Memes", "Ảnh chế"},
    {"a logo or an icon", "Logos", "Biểu trưng"},
    {"work at an office, a desk, a meeting", "Work", "Công việc"},
    {"a school, a classroom, studying", "School", "Học tập"},
};

float dot(std::span<const float> a, std::span<const float> b) {
  // Vectors of different lengths are compared over their common part, and an empty one gives 0.
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The IEEE total order as a signed key: negative values reversed below the
// positive ones, so -NaN < -inf < ... < -0 < +0 < ... < +inf < NaN.
std::int32_t total_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Negative floats grow in magnitude with their bits, so all bits but the sign are flipped: -1.0
  // becomes -1065353217 and -2.0 becomes -1073741825, now in the right order. -0 becomes -1, just
  // below +0.
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

}  // namespace

// The index isn't checked; it must be below kAlbumCategories, as for album_label.
std::string_view album_description(std::size_t index) { return kCategories[index].description; }

nlohmann::json album_label(std::size_t index) {
  const Category& c = kCategories[index];
  return {{"en", std::string(c.en)}, {"vi", std::string(c.vi)}};
}

float category_score(std::span<const float> category, std::span<const float> album,
                     std::span<const float> mean) {
  // Taking off the mean's score favours what sets the album apart: 0.30 against a mean of 0.28
  // leaves 0.02, while 0.25 against 0.10 leaves 0.15 and ranks higher.
  return dot(category, album) - dot(category, mean);
}

std::vector<std::size_t> categories_by_score(std::span<const float> scores) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Integer keys keep the ordering consistent when a score is NaN, which a plain float comparison
  // would not, and the sort requires that. Stability keeps ties in table order: 0.2, 0.9, 0.2
  // gives 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_key(scores[a]) > total_key(scores[b]);
  });
  return order;
}

}  // namespace quenzo
