// Embedding operations (contract in embedding.h).
#include "embed/embedding.h"

#include <limits>

#include "base/utf8.h"
#include "embed/sizing.h"

namespace quenzo {
namespace {

// Checks the callers' input, lays it out for the native adapter's C calls and turns their status
// and message buffer into a Result. Texts travel as parallel pointer and length arrays and come
// back as one flat float array, which is cut into rows. A picture is checked, sized for its budget
// and resized if needed, while sound is passed on as it came. Output and message buffers are local
// to a call, so calls share only the Embedder.
constexpr std::size_t kMessageBytes = 512;

// The buffer starts zero-filled, so a call that fails without writing a message gives an empty
// text. The scan also stops at the buffer's end if no terminator is found.
struct Message {
  std::vector<char> buf = std::vector<char>(kMessageBytes, '\0');
  Error error() const {
    std::size_t n = 0;
    while (n < buf.size() && buf[n] != '\0') ++n;
    return Error(utf8_lossy(std::string_view(buf.data(), n)));
  }
};

}  // namespace

Result<std::vector<std::vector<float>>> embed_texts(Embedder& e,
                                                    const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> rows;
  if (texts.empty()) return rows;
  // The count and the lengths cross to the native side as int32_t, so both are checked before the
  // casts.
  if (texts.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Error("too many texts to embed");
  }
  std::vector<const char*> pointers;
  std::vector<int32_t> lengths;
  pointers.reserve(texts.size());
  lengths.reserve(texts.size());
  for (const auto& t : texts) {
    if (t.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
      return Error("a text is too long to embed");
    }
    pointers.push_back(t.data());
    lengths.push_back(static_cast<int32_t>(t.size()));
  }
  std::vector<float> out(texts.size() * e.dim, 0.0f);
  Message m;
  if (embedder_embed_texts(e.native.get(), pointers.data(), lengths.data(),
                           static_cast<int32_t>(texts.size()), out.data(), m.buf.data(),
                           m.buf.size()) != 0) {
    return m.error();
  }
  rows.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Row i starts at i * dim: with dim 4, text 2 takes floats 8 to 11.
    rows.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(i * e.dim),
                      out.begin() + static_cast<std::ptrdiff_t>((i + 1) * e.dim));
  }
  return rows;
}

Result<std::vector<float>> embed_text(Embedder& e, std::string_view text) {
  auto rows = embed_texts(e, {std::string(text)});
  if (!rows) return rows.error();
  return std::move(rows->front());
}

Result<std::vector<float>> embed_image(Embedder& e, std::span<const uint8_t> rgb,
                                       std::size_t width, std::size_t height, int budget) {
  if (!is_picture_budget(budget)) {
    return Error("budget must be one of " + picture_budget_list());
  }
  const std::size_t limit = std::numeric_limits<std::size_t>::max();
  // Dividing keeps the test itself from overflowing, and height 0 is let through first to avoid a
  // division by zero. The next check multiplies only when this holds: a 2x2 picture needs 12
  // bytes, and surplus bytes are accepted.
  const bool fits = height == 0 || width <= limit / 3 / height;
  if (!fits || rgb.size() < width * height * 3) {
    return Error("the pixels don't fill " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (width == 0 || height == 0) return Error("image too thin to embed");
  auto size = budget_size(width, height, budget);
  if (!size) return size.error();

  // Declared outside the branch because pixels may view it until the native call returns.
  std::vector<uint8_t> resized;
  std::span<const uint8_t> pixels = rgb;
  if (size->width != width || size->height != height) {
    resized = resize_cubic(rgb, width, height, size->width, size->height);
    pixels = resized;
  }
  std::vector<float> out(e.dim, 0.0f);
  Message m;
  if (embedder_embed_image(e.native.get(), pixels.data(), static_cast<int32_t>(size->width),
                           static_cast<int32_t>(size->height), out.data(), m.buf.data(),
                           m.buf.size()) != 0) {
    return m.error();
  }
  return out;
}

Result<std::vector<float>> embed_image(Embedder& e, const Picture& picture, int budget) {
  return embed_image(e, picture.rgb, picture.width, picture.height, budget);
}

Result<std::vector<float>> embed_audio(Embedder& e, std::span<const float> samples) {
  if (samples.empty()) return Error("no sound to embed");
  std::vector<float> out(e.dim, 0.0f);
  Message m;
  if (embedder_embed_audio(e.native.get(), samples.data(), samples.size(), out.data(),
                           m.buf.data(), m.buf.size()) != 0) {
    return m.error();
  }
  return out;
}

}  // namespace quenzo
