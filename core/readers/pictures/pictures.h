// Pictures: loading a picture file into a Picture, the EXIF facts the index
// keeps, the box-filter reduction and JPEG encoding. Plain functions with no
// shared state: any thread, in parallel. Only a regular file is read, and
// only the inode that was checked (CheckedFile), whatever its name turns into.
// load_image fails with the built-in decoders' reason ("can't open the
// picture: {}", "unknown picture format", "there is no decoder for {}
// pictures", "the picture needs more than 1 GiB to decode", "can't decode the
// {} picture: {}") when the fallback decoder cannot read the file either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/checked_file.h"
#include "base/decoded_image.h"
#include "base/error.h"
#include "base/picture.h"
#include "base/pixels.h"

namespace quenzo {

// The picture at `path`: format from the first bytes (else the extension),
// fitted inside 4096 x 4096 with a triangle filter, EXIF orientation applied,
// alpha laid onto white. Falls back to decode_with_fallback.
Result<Picture> load_image(const std::string& path);
// The same on a file already opened and checked.
Result<Picture> load_image(const CheckedFile& file);

// The first attempt alone, without the fallback decoder.
Result<Picture> load_with_builtin_decoders(const std::string& path);
Result<Picture> load_with_builtin_decoders(const CheckedFile& file);

// `taken`, `camera`, `lat`, `lon` from the file's EXIF, those that have a
// value; an empty object for a file without EXIF or one that cannot be read.
nlohmann::json read_exif(const std::string& path);
nlohmann::json read_exif(const CheckedFile& file);


// A baseline JFIF file at `quality` (0 counts as 1, above 100 as 100) with
// the standard tables scaled by the IJG rule. Fails with "can't encode the
// JPEG: {}" (the encoder's reason) for a side of 0 or above the encoder's
// limit, or when the buffer does not hold width x height x 3 bytes.
Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture, std::uint8_t quality);

// Qualities the worker encodes at.
inline constexpr std::uint8_t kPageJpegQuality = 85;
inline constexpr std::uint8_t kFrameJpegQuality = 82;
inline constexpr std::uint8_t kFaceJpegQuality = 86;

}  // namespace quenzo
