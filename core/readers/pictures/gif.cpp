// GIF decoding with giflib: the first frame laid on its logical screen, which
// starts transparent; the parts of a frame outside the screen are cut off.
// Records are read one by one, so later frames are never touched.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "core/readers/pictures/decoders.h"

namespace quenzo {

namespace {

int gif_source(GifFileType* gif, GifByteType* out, int n) {
  auto* file = static_cast<PictureFile*>(gif->UserData);
  return n <= 0 ? 0 : static_cast<int>(file->read(out, static_cast<std::size_t>(n)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_reason(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "the file is damaged";
}

// Rows of an interlaced frame arrive in four passes.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

Result<Decoded> decode_gif(PictureFile& file) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&file, gif_source, &error));
  if (!gif) return decode_failure(PictureFormat::gif, gif_reason(error));
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      return decode_failure(PictureFormat::gif, gif_reason(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) {
      return decode_failure(PictureFormat::gif, "the file holds no picture");
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
        return decode_failure(PictureFormat::gif, gif_reason(gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          return decode_failure(PictureFormat::gif, gif_reason(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      return decode_failure(PictureFormat::gif, gif_reason(gif->Error));
    }
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0) {
    return decode_failure(PictureFormat::gif, "the first frame is empty");
  }
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) return decode_failure(PictureFormat::gif, "the file has no colour table");
  // A screen of no size is taken to be as large as the frame reaches.
  std::size_t sw = static_cast<std::size_t>(std::max(0, gif->SWidth));
  std::size_t sh = static_cast<std::size_t>(std::max(0, gif->SHeight));
  if (sw == 0 || sh == 0) {
    sw = static_cast<std::size_t>(frame.Left) + static_cast<std::size_t>(frame.Width);
    sh = static_cast<std::size_t>(frame.Top) + static_cast<std::size_t>(frame.Height);
  }
  // The frame is decoded in full even where it is cut off, so its area counts.
  const std::uint64_t fa = static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height);
  if (!fits_cap(sw, sh, 4) || fa > kDecodeCap - static_cast<std::uint64_t>(sw) * sh * 4) {
    return too_large_to_decode();
  }

  Decoded out;
  out.own = {sw, sh};
  DecodedImage& img = out.image;
  img.width = sw;
  img.height = sh;
  img.channels = 4;
  img.data.assign(sw * sh * 4, 0);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  const auto order = row_order(frame.Height, frame.Interlace);
  // Rows below the screen are skipped once every visible row is in, unless
  // the frame is interlaced and they come in between.
  std::size_t visible_left = 0;
  for (int y : order) visible_left += (frame.Top + y >= 0 && static_cast<std::size_t>(frame.Top + y) < sh);
  for (int y : order) {
    if (visible_left == 0) break;
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
      return decode_failure(PictureFormat::gif, gif_reason(gif->Error));
    }
    const std::size_t sy = static_cast<std::size_t>(frame.Top) + static_cast<std::size_t>(y);
    if (sy >= sh) continue;
    --visible_left;
    std::uint8_t* row = img.data.data() + sy * sw * 4;
    for (int x = 0; x < frame.Width; ++x) {
      const std::size_t sx = static_cast<std::size_t>(frame.Left) + static_cast<std::size_t>(x);
      if (sx >= sw) break;
      const int index = line[static_cast<std::size_t>(x)];
      if (index == transparent || index >= map->ColorCount) continue;  // stays transparent
      const GifColorType& c = map->Colors[index];
      std::uint8_t* p = row + sx * 4;
      p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
    }
  }
  return out;
}

}  // namespace quenzo
