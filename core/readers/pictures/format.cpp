/*
 * Finds a picture's format from its leading bytes or from its path's extension, and turns a format
 * into the name shown to people. The two lookups share no state and never consult each other. Each
 * returns nothing when it finds no match, so the caller decides which to ask first.
 */
#include "core/readers/pictures/format.h"

#include <array>
#include <cstring>
#include <string>

#include "base/ascii.h"

namespace quenzo {

namespace {

// The length test comes first, so a short head is a mismatch and is never read past its end:
// "WEBP" at 8 needs 12 bytes.
bool starts_with(std::span<const std::uint8_t> head, std::string_view sig, std::size_t at = 0) {
  return head.size() >= at + sig.size() && std::memcmp(head.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::optional<PictureFormat> format_from_signature(std::span<const std::uint8_t> head) {
  using F = PictureFormat;
  using namespace std::string_view_literals;
  if (head.size() > kSignatureBytes) head = head.first(kSignatureBytes);
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return F::png;
  if (starts_with(head, "\xff\xd8\xff"sv)) return F::jpeg;
  if (starts_with(head, "GIF89a"sv) || starts_with(head, "GIF87a"sv)) return F::gif;
  // RIFF also holds other kinds of file, so the type at byte 8 decides; the size in bytes 4 to 7
  // varies and is not compared.
  if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return F::webp;
  if (starts_with(head, "MM\0*"sv) || starts_with(head, "II*\0"sv)) return F::tiff;
  if (starts_with(head, "BM"sv)) return F::bmp;
  if (starts_with(head, "DDS "sv)) return F::dds;
  // The sv suffix keeps the zero bytes; as a plain C string this signature would have length 0 and
  // match every head.
  if (starts_with(head, "\0\0\1\0"sv)) return F::ico;
  if (starts_with(head, "#?RADIANCE"sv)) return F::hdr;
  if (starts_with(head, "ftypavif"sv, 4) || starts_with(head, "ftypavis"sv, 4)) return F::avif;
  if (starts_with(head, "\x76\x2f\x31\x01"sv)) return F::openexr;
  if (starts_with(head, "qoif"sv)) return F::qoi;
  if (starts_with(head, "farbfeld"sv)) return F::farbfeld;
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return F::pnm;
  return std::nullopt;
}

std::optional<PictureFormat> format_from_extension(std::string_view path) {
  using F = PictureFormat;
  // Directories go first, so the dot in "a.b/c" is not taken for an extension.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  // The size must equal the number of entries: a spare one would pair an empty extension with png,
  // and "name." would match it.
  static const std::array<std::pair<std::string_view, F>, 23> table{{
      {"png", F::png},   {"jpg", F::jpeg},  {"jpeg", F::jpeg},  {"jpe", F::jpeg},
      {"jfif", F::jpeg}, {"gif", F::gif},   {"webp", F::webp},  {"tif", F::tiff},
      {"tiff", F::tiff}, {"bmp", F::bmp},   {"dds", F::dds},    {"ico", F::ico},
      {"hdr", F::hdr},   {"avif", F::avif}, {"exr", F::openexr}, {"qoi", F::qoi},
      {"pbm", F::pnm},   {"pgm", F::pnm},   {"ppm", F::pnm},    {"pam", F::pnm},
      {"pnm", F::pnm},   {"ff", F::farbfeld}, {"pfm", F::pnm},
  }};
  for (const auto& [e, f] : table) {
    if (ext == e) return f;
  }
  return std::nullopt;
}

std::string_view format_name(PictureFormat format) {
  switch (format) {
    case PictureFormat::png: return "PNG";
    case PictureFormat::jpeg: return "JPEG";
    case PictureFormat::gif: return "GIF";
    case PictureFormat::webp: return "WebP";
    case PictureFormat::tiff: return "TIFF";
    case PictureFormat::bmp: return "BMP";
    case PictureFormat::dds: return "DDS";
    case PictureFormat::ico: return "ICO";
    case PictureFormat::hdr: return "Radiance HDR";
    case PictureFormat::avif: return "AVIF";
    case PictureFormat::openexr: return "OpenEXR";
    case PictureFormat::qoi: return "QOI";
    case PictureFormat::pnm: return "PNM";
    case PictureFormat::farbfeld: return "farbfeld";
  }
  return "unknown";
}

}  // namespace quenzo
