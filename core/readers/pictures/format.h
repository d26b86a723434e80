// Picture formats as picture loading tells them apart: by the published
// signature in a file's first 16 bytes, else by the file name's extension
// (ASCII case ignored). Only PNG, JPEG, GIF, WebP, TIFF and BMP have a
// built-in decoder; the other formats are recognised so that they fail the
// first attempt with a clear reason. Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quenzo {

enum class PictureFormat {
  png, jpeg, gif, webp, tiff, bmp,
  dds, ico, hdr, avif, openexr, qoi, pnm, farbfeld,
};

// How many leading bytes the signatures look at.
inline constexpr std::size_t kSignatureBytes = 16;

std::optional<PictureFormat> format_from_signature(std::span<const std::uint8_t> head);
std::optional<PictureFormat> format_from_extension(std::string_view path);

// "PNG", "JPEG", ... for failure texts.
std::string_view format_name(PictureFormat format);

}  // namespace quenzo
