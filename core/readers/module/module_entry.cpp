// The readers module's one exported call: its table, filled with the
// readers themselves. Built into libquenzo-readers.so only.
#include "core/readers/documents/office.h"
#include "core/readers/documents/pdf_text.h"
#include "core/readers/module/reader_calls.h"
#include "core/readers/pictures/ocr.h"
#include "core/readers/pictures/pictures.h"
#include "platform/imaging/ocr.h"
#include "platform/imaging/pdf_render.h"

namespace {

using namespace quenzo;

// The entries are matched to ReaderCalls by position, so a new call goes in the same place in
// both. The lambdas capture nothing and so convert to plain function pointers, and their parameter
// types pick the overload where a reader has two, as load_image and open_pdf do.
const ReaderCalls kCalls{
    kReadersModule.head,
    [](const std::string& path) { return load_image(path); },
    [](const CheckedFile& file) { return load_image(file); },
    [](const CheckedFile& file) { return read_exif(file); },
    [](const Picture& picture, std::uint8_t quality) { return encode_jpeg(picture, quality); },
    [](const Picture& picture) { return ocr_picture(picture); },
    [] { return list_ocr_languages(); },
    [](const CheckedFile& file) { return read_document(file); },
    [](const CheckedFile& file) { return pdf_page_texts(file); },
    [](std::string_view text) { return has_enough_text(text); },
    [](const std::string& path) { return open_pdf(path); },
    [](const CheckedFile& file) { return open_pdf(file); },
    [](const PdfDocument& document) { return pdf_page_count(document); },
    [](PdfDocument& document, std::uint32_t index, std::uint32_t side) {
      return render_pdf_page(document, index, side);
    },
};

}  // namespace

// C linkage keeps the name unmangled, so it stays equal to the symbol named in kReadersModule. The
// table is static, so the pointer needs no freeing.
extern "C" __attribute__((visibility("default"))) const quenzo::ModuleHead* quenzo_reader_calls() {
  return &kCalls.head;
}
