// PDF pages and pictures of printed text for the page and OCR tests.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/image_maker.h"

namespace quenzo::testing {

namespace {

// Makes test PDFs and pictures of text in two ways. Cairo draws text pages into a PDF file or an
// in-memory image, while the small hand-written PDFs are joined from object strings and returned
// as bytes. In those, list position sets the object number, so references like "3 0 R" must follow
// any reordering. Cairo failures in the PDF writer end in an abort.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "page fixture: %s\n", what.c_str());
  std::abort();
}

// Objects in order, numbered from 1, with the cross-reference table and
// trailer a reader needs.
std::string assemble_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra) {
  // The bytes above 127 mark the file as binary, so that transfer tools don't convert line ends
  // and shift the offsets.
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before appending, so the offset points at the object's own "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The count includes the free entry 0: four objects give "0 5".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // Readers find entries by multiplication, so each must be exactly 20 bytes, including the
    // space before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // Root is fixed to object 1, so callers must put the catalog first.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string stream_object(const std::string& content) {
  // Length covers the content alone; the newline before endstream is not counted.
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string number(double v) {
  char buf[32];
  // Fixed notation, because PDF numbers allow no exponent.
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

void write_cairo_pdf(const std::string& path, const std::vector<PdfPageLayout>& pages) {
  if (pages.empty()) die("pdf without pages");
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pages[0].width, pages[0].height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) die("pdf: " + path);
  cairo_t* cr = cairo_create(surface);
  for (const auto& page : pages) {
    // Must come before any drawing on the page, since it sets the size of the current page.
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    cairo_set_source_rgb(cr, 1, 0, 0);  // a red block at the top-left corner
    cairo_rectangle(cr, 0, 0, 40, 40);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    double y = 80;
    for (const auto& line : page.lines) {
      cairo_move_to(cr, 60, y);
      cairo_show_text(cr, line.c_str());
      y += 20;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the remaining data, so late write errors show in the status only after
  // this call.
  cairo_surface_finish(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) die("pdf: " + path);
  cairo_surface_destroy(surface);
}

std::string rotated_pdf(double width, double height, int rotate) {
  // PDF's y axis runs upward from the bottom: at height 200 the block spans y 160 to 200.
  const std::string content = "1 0 0 rg 0 " + number(height - 40) + " 40 40 re f";
  return assemble_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " + number(height) +
           "] /Rotate " + std::to_string(rotate) + " /Resources << >> /Contents 4 0 R >>",
       stream_object(content)},
      "");
}

std::string password_pdf() {
  // The standard security handler's check values; these match no password,
  // so the reader must ask for one.
  const std::string garbage(64, 'A');
  // The encryption dictionary is object 5, reached only through the trailer; 64 hex digits make
  // each 32-byte check value.
  return assemble_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R >>",
       stream_object("0 0 0 rg 10 10 50 50 re f"),
       "<< /Filter /Standard /V 1 /R 2 /O <" + garbage + "> /U <" + garbage + "> /P -4 >>"},
      "/Encrypt 5 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");
}

Picture text_picture(const std::vector<std::string>& lines, double font_px, std::size_t width) {
  const double line_height = font_px * 1.6;
  // Two lines at 36 px give 57.6 * 2 + 72 = 187.2, cut to 187; no lines still leave 72 rows.
  const auto height = static_cast<int>(line_height * static_cast<double>(lines.size()) + font_px * 2);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), height);
  cairo_t* cr = cairo_create(s);
  // A new image surface starts black, which would hide the black text.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_px);
  double y = font_px * 1.5;
  for (const auto& line : lines) {
    // Lines are not wrapped; text beyond the width is cut off.
    cairo_move_to(cr, font_px, y);
    cairo_show_text(cr, line.c_str());
    y += line_height;
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  Picture p;
  p.width = width;
  p.height = static_cast<std::size_t>(height);
  p.rgb.resize(p.width * p.height * 3);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::size_t yy = 0; yy < p.height; ++yy) {
    for (std::size_t x = 0; x < p.width; ++x) {
      std::uint32_t px;
      // A pixel is a native-endian 32-bit 0x00RRGGBB, so shifts work on either byte order:
      // 0x00FF8000 gives 255, 128, 0. Rows step by stride, which may exceed width * 4.
      std::memcpy(&px, data + yy * static_cast<std::size_t>(stride) + x * 4, 4);
      std::uint8_t* o = p.rgb.data() + (yy * p.width + x) * 3;
      o[0] = static_cast<std::uint8_t>(px >> 16), o[1] = static_cast<std::uint8_t>(px >> 8),
      o[2] = static_cast<std::uint8_t>(px);
    }
  }
  // The surface owns the pixel data, so it must outlive the copy loop.
  cairo_surface_destroy(s);
  return p;
}

}  // namespace quenzo::testing
