// TIFF decoding with libtiff's RGBA interface: the first page only, in its
// stored row order. libtiff would turn some orientations itself; it is asked
// for the stored order so that the Orientation tag is applied once, by the
// loader, like every other format's EXIF orientation. libtiff gives colours
// premultiplied by alpha.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tiffio.h>

#include "core/readers/pictures/decoders.h"

namespace quenzo {

namespace {

static_assert(std::endian::native == std::endian::little, "the RGBA raster is read as bytes");

struct TiffState {
  PictureFile* file = nullptr;
  std::string message;  // the first error libtiff reported
};

tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<TiffState*>(h);
  return n <= 0 ? 0 : static_cast<tmsize_t>(s->file->read(out, static_cast<std::size_t>(n)));
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffState*>(h);
  std::uint64_t to = off;
  if (whence == SEEK_CUR) to = s->file->position() + off;
  if (whence == SEEK_END) to = s->file->size() + off;
  s->file->seek(to);
  return to;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffState*>(h)->file->size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffState*>(user);
  if (s->message.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    s->message = buf;
  }
  return 1;  // handled: nothing goes to standard error
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

Result<Decoded> decode_tiff(PictureFile& file) {
  TiffState state;
  state.file = &file;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return decode_failure(PictureFormat::tiff, "out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecodeCap));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &state);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &state);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "rm", &state, tiff_read,
                                                          tiff_write, tiff_seek, tiff_close,
                                                          tiff_size, tiff_map, tiff_unmap,
                                                          options.get()));
  auto failed = [&](const char* fallback) {
    return decode_failure(PictureFormat::tiff, !file.error().empty() ? file.error()
                                               : !state.message.empty() ? state.message
                                                                        : std::string(fallback));
  };
  if (!tif) return failed("not a TIFF file");
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failed("the picture has no size");
  }
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (!fits_cap(width, height, 4)) return too_large_to_decode();

  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), emsg)) return decode_failure(PictureFormat::tiff, emsg);
  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, tif.get(), 1, emsg)) {
    return decode_failure(PictureFormat::tiff, emsg[0] ? emsg : state.message);
  }
  rgba.req_orientation = rgba.orientation;  // stored order: no turn by libtiff
  Decoded out;
  out.own = {width, height};
  out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  DecodedImage& img = out.image;
  img.width = width;
  img.height = height;
  img.channels = 4;
  img.premultiplied = true;
  bool ok = false;
  try {
    img.data.resize(static_cast<std::size_t>(width) * height * 4);
    // The raster is 32-bit words with red in the low byte: RGBA in memory on
    // this little-endian machine.
    ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(img.data.data()), width, height);
  } catch (const std::bad_alloc&) {
    TIFFRGBAImageEnd(&rgba);
    return too_large_to_decode();
  }
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return failed("the picture data is damaged");
  return out;
}

}  // namespace quenzo
