// Picture sizing for the encoder: the size made of whole 48-pixel cells that a
// token budget gives, and the separable cubic resize that brings a picture to
// it. Pure functions, safe from any thread. resize_cubic is the Catmull-Rom
// resampler with 22-bit fixed-point weights, so it gives the same bytes on
// every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenzo {

// The allowed token budgets of a picture, smallest first.
inline constexpr int kPictureBudgets[] = {70, 140, 280, 560, 1120};

// Side of one encoder cell in pixels (48 x 48 pixels make one token).
inline constexpr std::size_t kCellPixels = 48;

bool is_picture_budget(int budget);

// "[70, 140, 280, 560, 1120]".
std::string picture_budget_list();

struct PictureSize {
  std::size_t width = 0;
  std::size_t height = 0;
};

// The size a width x height picture is brought to for a valid budget: about
// budget cells of 48 x 48 pixels, very thin pictures kept one cell thick.
// Sides must not be 0. Fails with "image too thin to embed" when the picture
// sizes to nothing.
Result<PictureSize> budget_size(std::size_t width, std::size_t height, int budget);

// RGB bytes (3 per pixel, rows top to bottom) of width x height resized to
// new_width x new_height; rgb must hold at least width * height * 3 bytes and
// every side must be at least 1.
std::vector<uint8_t> resize_cubic(std::span<const uint8_t> rgb, std::size_t width,
                                  std::size_t height, std::size_t new_width,
                                  std::size_t new_height);

}  // namespace quenzo
