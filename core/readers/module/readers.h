// The readers as the worker calls them: each call opens the readers module
// (libquenzo-readers.so, beside the program) at its first use and forwards
// to the reader of the same name, so a process that reads no file never
// loads a document, picture or OCR library. When the module cannot be
// opened, every call fails with the module's error ("can't open the readers
// module libquenzo-readers.so: ..."); a call that cannot fail otherwise
// (read_exif, list_ocr_languages, has_enough_text) then gives its empty
// answer. Any thread, as the readers themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/checked_file.h"
#include "base/error.h"
#include "base/picture.h"
#include "core/readers/documents/office.h"
#include "core/readers/module/reader_calls.h"
#include "platform/imaging/pdf_render.h"

namespace quenzo::readers {

// The module's table, opened now when it is not yet; its error otherwise.
// The index and touch commands call it at their start.
Result<const ReaderCalls*> open();

Result<Picture> load_image(const std::string& path);
Result<Picture> load_image(const CheckedFile& file);
nlohmann::json read_exif(const CheckedFile& file);
Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture, std::uint8_t quality);
Result<std::string> ocr_picture(const Picture& picture);
std::vector<std::string> list_ocr_languages();
Result<std::vector<Section>> read_document(const CheckedFile& file);
Result<std::vector<std::string>> pdf_page_texts(const CheckedFile& file);
bool has_enough_text(std::string_view text);
Result<std::shared_ptr<PdfDocument>> open_pdf(const std::string& path);
Result<std::shared_ptr<PdfDocument>> open_pdf(const CheckedFile& file);
Result<std::uint32_t> pdf_page_count(const PdfDocument& document);
Result<Picture> render_pdf_page(PdfDocument& document, std::uint32_t index, std::uint32_t side);

}  // namespace quenzo::readers
