/*
 * Opens PDFs with Poppler and draws single pages as Pictures. A path is first opened as a
 * CheckedFile, which Poppler then loads through the descriptor's name; the resulting PdfDocument
 * is what the page count and render calls work on. Rendering takes the target size from the turned
 * crop box, picks the resolution that gives it, and copies Poppler's pixels into an RGBA bitmap
 * for bitmap_pixels. Reasons for a failed load come from Poppler's last captured message, so
 * capturing is set up and the old message cleared before each load.
 */
#include "platform/imaging/pdf_render.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "base/bitmap_pixels.h"
#include "base/pixels.h"
#include "platform/poppler/poppler_log.h"

namespace quenzo {

// Takes ownership of the raw document. open_pdf builds one only from a non-null pointer, so the
// calls below use doc without checking it.
class PdfDocument {
 public:
  explicit PdfDocument(poppler::document* d) : doc(d) {}
  std::unique_ptr<poppler::document> doc;
};

namespace {

// "error (123): Couldn't read xref table" gives "couldn't read xref table".
std::string poppler_reason() {
  std::string m = last_poppler_message();
  if (m.starts_with("error")) {
    const std::size_t colon = m.find(": ");
    if (colon != std::string::npos) m.erase(0, colon + 2);
  }
  while (!m.empty() && (m.back() == '.' || m.back() == '\n')) m.pop_back();
  if (m.empty()) return "the file is damaged or not a PDF";
  // Lowers a leading capital so the reason reads on inside cannot_open's brackets, but leaves a
  // word that starts with two capitals, such as "PDF", alone.
  if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z')) m[0] = static_cast<char>(m[0] + 32);
  return m;
}

Error cannot_open(const std::string& reason) {
  return Error("Poppler can't open the PDF (" + reason + ")");
}

std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  // Casting a float beyond the range is undefined, so it is caught first. As a float the limit
  // rounds up to 4294967296; the next float below, 4294967040, still fits.
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

PdfPageSize pdf_render_size(float w, float h, std::uint32_t side) {
  // Starting at 1 rules out a division by zero and keeps tiny pages from being blown up. A page of
  // 595 x 842 with side 1000 gets scale 1.1876 and becomes 707 x 1000.
  float longer = 1.0f;
  if (!std::isnan(w)) longer = std::max(longer, w);
  if (!std::isnan(h)) longer = std::max(longer, h);
  const float scale = static_cast<float>(side) / longer;
  // A very narrow page still gets a pixel: 10000 x 1 at side 1000 would round to a height of 0.
  return {std::max<std::uint32_t>(1, saturate_u32(std::round(w * scale))),
          std::max<std::uint32_t>(1, saturate_u32(std::round(h * scale)))};
}

Result<std::shared_ptr<PdfDocument>> open_pdf(const std::string& path) {
  // Poppler does not pass on why a file could not be opened; asking the
  // system first gives that reason.
  OpenRefusal why;
  auto file = CheckedFile::open(path, std::nullopt, &why);
  if (!file) return Error(why.changed() ? std::string("not a file") : why.reason());
  return open_pdf(*file);
}

Result<std::shared_ptr<PdfDocument>> open_pdf(const CheckedFile& file) {
  capture_poppler_messages();
  // Otherwise a message left from an earlier file could be given as the reason for this one.
  clear_poppler_message();
  try {
    // Poppler opens a name itself: the descriptor's own name keeps it on the
    // checked inode.
    poppler::document* raw = poppler::document::load_from_file(file.proc_path());
    if (!raw) return cannot_open(poppler_reason());
    auto doc = std::make_shared<PdfDocument>(raw);
    // Poppler returns a document that needs a password as a locked one, not as null.
    if (doc->doc->is_locked()) return cannot_open("the PDF needs a password");
    return doc;
  } catch (const std::bad_alloc&) {
    return cannot_open("out of memory");
  } catch (...) {
    return cannot_open(poppler_reason());
  }
}

Result<std::uint32_t> pdf_page_count(const PdfDocument& document) {
  const int n = document.doc->pages();
  if (n < 0) return Error("the PDF's page count can't be read");
  return static_cast<std::uint32_t>(n);
}

Result<Picture> render_pdf_page(PdfDocument& document, std::uint32_t index, std::uint32_t side) {
  capture_poppler_messages();
  const int pages = document.doc->pages();
  // The sign is checked first: cast to unsigned, -1 would become 4294967295 and let nearly any
  // index through.
  if (pages < 0 || index >= static_cast<std::uint32_t>(pages)) {
    // Widened before adding 1, so the highest index prints as 4294967296 and not as 0.
    return Error("there is no page " + std::to_string(static_cast<std::uint64_t>(index) + 1) + " in the PDF");
  }
  try {
    std::unique_ptr<poppler::page> page(document.doc->create_page(static_cast<int>(index)));
    if (!page) return Error("the page can't be rendered");
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    auto w = static_cast<float>(box.width());
    auto h = static_cast<float>(box.height());
    const auto turn = page->orientation();
    // The crop box is given unturned; a quarter turn either way swaps its sides, so 595 x 842 is
    // drawn as 842 x 595.
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(w, h);
    const PdfPageSize size = pdf_render_size(w, h, side);
    if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h) ||
        !fits_cap(size.width, size.height, 4)) {
      return Error("the page can't be rendered");
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    // The resolution that makes the page exactly the wanted size; the
    // renderer's own rounding may add a row or column, which is cut off.
    const double xres = 72.0 * size.width / static_cast<double>(w);
    const double yres = 72.0 * size.height / static_cast<double>(h);
    poppler::image img = renderer.render_page(page.get(), xres, yres, 0, 0,
                                              static_cast<int>(size.width), static_cast<int>(size.height));
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return Error("the page can't be rendered");

    DecodedImage bitmap;
    bitmap.width = size.width;
    bitmap.height = size.height;
    bitmap.channels = 4;
    bitmap.premultiplied = true;
    bitmap.data.assign(bitmap.width * bitmap.height * 4, 255);  // white where the render falls short
    // Only the area both buffers share is copied, so neither is overrun when the sizes differ.
    const std::size_t cw = std::min<std::size_t>(bitmap.width, static_cast<std::size_t>(img.width()));
    const std::size_t ch = std::min<std::size_t>(bitmap.height, static_cast<std::size_t>(img.height()));
    const auto* src = reinterpret_cast<const std::uint8_t*>(img.const_data());
    const auto stride = static_cast<std::size_t>(img.bytes_per_row());
    for (std::size_t y = 0; y < ch; ++y) {
      // Poppler's rows advance by their own stride, while the output rows are packed.
      const std::uint8_t* in = src + y * stride;
      std::uint8_t* out = bitmap.data.data() + y * bitmap.width * 4;
      for (std::size_t x = 0; x < cw; ++x, in += 4, out += 4) {
        // 32-bit ARGB words: blue, green, red, alpha in memory.
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
      }
    }
    // Taken before the bitmap is moved away; equal to the bitmap's own size, so no scaling is
    // asked for.
    const PictureSize exact{bitmap.width, bitmap.height};
    return bitmap_pixels(std::move(bitmap), exact);
  } catch (const std::bad_alloc&) {
    return Error("the page can't be rendered").because("out of memory");
  } catch (...) {
    return Error("the page can't be rendered");
  }
}

}  // namespace quenzo
