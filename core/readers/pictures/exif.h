// The EXIF orientation of a picture, read from the EXIF block its decoder
// found (a TIFF-structured block, with or without the "Exif\0\0" prefix of
// JPEG's APP1). read_exif, the facts the index keeps, is declared in
// images.h. Never fails: a missing, damaged or odd value gives 1 (as it
// stands). Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace quenzo {

int exif_orientation(std::span<const std::uint8_t> block);

}  // namespace quenzo
