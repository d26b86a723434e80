// WebP decoding with libwebp and its demuxer: a still picture, or the first
// frame of an animation laid on its canvas, which starts transparent. The
// whole file is read into memory (libwebp wants it so); it is bounded by the
// decode cap like the pixels.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "core/readers/pictures/decoders.h"
#include "core/readers/pictures/exif.h"

namespace quenzo {

namespace {

// Frees the demuxer on every return path of decode_webp.
struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Gives 1, the EXIF value for an upright picture, when the file has no EXIF chunk. The chunk's
// bytes are read before its iterator is released.
int orientation_of(const WebPDemuxer* demux) {
  WebPChunkIterator chunk{};
  int orientation = 1;
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
  }
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

// Decodes one frame's bitstream into `out` (width x height, stride bytes a row).
bool decode_into(const WebPIterator& frame, bool alpha, std::uint8_t* out, std::size_t stride) {
  // The decoder is told the full buffer size and returns null rather than write past it.
  const std::size_t size = stride * static_cast<std::size_t>(frame.height);
  const std::uint8_t* bytes = frame.fragment.bytes;
  const std::size_t n = frame.fragment.size;
  return alpha ? WebPDecodeRGBAInto(bytes, n, out, size, static_cast<int>(stride)) != nullptr
               : WebPDecodeRGBInto(bytes, n, out, size, static_cast<int>(stride)) != nullptr;
}

}  // namespace

Result<Decoded> decode_webp(PictureFile& file) {
  if (file.size() > kDecodeCap) return too_large_to_decode();
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(file.size()));
  } catch (const std::bad_alloc&) {
    return too_large_to_decode();
  }
  // Trimmed to what was really read, so the demuxer never sees the zeros left by a short read.
  bytes.resize(file.read(bytes.data(), bytes.size()));
  if (!file.error().empty()) return decode_failure(PictureFormat::webp, file.error());

  const WebPData data{bytes.data(), bytes.size()};
  // The demuxer and the frame point into bytes without copying. It must stay alive and unresized
  // until decoding ends.
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return decode_failure(PictureFormat::webp, "the file is damaged or cut short");
  const std::size_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::size_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    WebPDemuxReleaseIterator(&frame);
    return decode_failure(PictureFormat::webp, "the file holds no picture");
  }
  const std::size_t fw = static_cast<std::size_t>(frame.width);
  const std::size_t fh = static_cast<std::size_t>(frame.height);
  const std::size_t fx = static_cast<std::size_t>(frame.x_offset);
  const std::size_t fy = static_cast<std::size_t>(frame.y_offset);
  const bool whole = fx == 0 && fy == 0 && fw == cw && fh == ch;
  // A frame that does not cover the canvas needs alpha even if it has none itself, because the
  // uncovered part stays transparent.
  const bool alpha = frame.has_alpha || !whole;
  // A partial frame is decoded into its own RGBA buffer first, so both buffers exist at once and
  // count towards the cap. A 400 x 300 frame adds 480000 bytes.
  const std::uint64_t extra = whole ? 0 : static_cast<std::uint64_t>(fw) * fh * 4;
  // Keeps the row copies below inside the canvas; a frame ending exactly at its edge is accepted.
  // The iterator has no destructor, so each return from here on releases it first.
  if (cw == 0 || ch == 0 || fw == 0 || fh == 0 || fx + fw > cw || fy + fh > ch) {
    WebPDemuxReleaseIterator(&frame);
    return decode_failure(PictureFormat::webp, "the frame lies outside the canvas");
  }
  // fits_cap is asked first because the subtraction is unsigned and would wrap if the canvas alone
  // exceeded the cap.
  if (!fits_cap(cw, ch, alpha ? 4 : 3) || extra > kDecodeCap - cw * ch * (alpha ? 4 : 3)) {
    WebPDemuxReleaseIterator(&frame);
    return too_large_to_decode();
  }

  Decoded out;
  out.own = {cw, ch};
  out.orientation = orientation_of(demux.get());
  DecodedImage& img = out.image;
  img.width = cw;
  img.height = ch;
  img.channels = alpha ? 4 : 3;
  bool ok = false;
  try {
    if (whole) {
      img.data.resize(cw * ch * static_cast<std::size_t>(img.channels));
      ok = decode_into(frame, alpha, img.data.data(), cw * static_cast<std::size_t>(img.channels));
    } else {
      std::vector<std::uint8_t> part(fw * fh * 4);
      ok = decode_into(frame, true, part.data(), fw * 4);
      // Zeros are transparent black, the canvas around the frame.
      img.data.assign(cw * ch * 4, 0);
      for (std::size_t y = 0; ok && y < fh; ++y) {
        // Copies one frame row to its place on the canvas. For a frame at (100, 50) on a canvas
        // 1000 wide, row 0 lands at byte (50 * 1000 + 100) * 4 = 200400, and each later row 4000
        // bytes further on.
        std::memcpy(img.data.data() + ((fy + y) * cw + fx) * 4, part.data() + y * fw * 4, fw * 4);
      }
    }
  } catch (const std::bad_alloc&) {
    WebPDemuxReleaseIterator(&frame);
    return too_large_to_decode();
  }
  WebPDemuxReleaseIterator(&frame);
  if (!ok) return decode_failure(PictureFormat::webp, "the picture data is damaged");
  return out;
}

}  // namespace quenzo
