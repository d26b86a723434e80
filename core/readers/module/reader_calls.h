// The table of calls of the readers module (libquenzo-readers.so): the
// document, PDF, picture and OCR readers with the libraries they stand on
// (libzip, Poppler, the picture codecs, Exiv2, libheif, Tesseract). The
// module and the program are built from the same sources; the head's version
// changes whenever a call or a type it carries does, and the layout catches
// a module built from other definitions. Each call is the reader of the same
// name (core/readers/*, platform/imaging/*) and keeps its contract.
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
#include "platform/imaging/pdf_render.h"
#include "platform/modules/module.h"

namespace quenzo {

struct ReaderCalls {
  ModuleHead head;
  Result<Picture> (*load_image_at)(const std::string& path);
  Result<Picture> (*load_image)(const CheckedFile& file);
  nlohmann::json (*read_exif)(const CheckedFile& file);
  Result<std::vector<std::uint8_t>> (*encode_jpeg)(const Picture& picture, std::uint8_t quality);
  Result<std::string> (*ocr_picture)(const Picture& picture);
  std::vector<std::string> (*list_ocr_languages)();
  Result<std::vector<Section>> (*read_document)(const CheckedFile& file);
  Result<std::vector<std::string>> (*pdf_page_texts)(const CheckedFile& file);
  bool (*has_enough_text)(std::string_view text);
  Result<std::shared_ptr<PdfDocument>> (*open_pdf_at)(const std::string& path);
  Result<std::shared_ptr<PdfDocument>> (*open_pdf)(const CheckedFile& file);
  Result<std::uint32_t> (*pdf_page_count)(const PdfDocument& document);
  Result<Picture> (*render_pdf_page)(PdfDocument& document, std::uint32_t index, std::uint32_t side);
};

inline constexpr ModuleSpec kReadersModule{
    "readers module", "libquenzo-readers.so", "quenzo_reader_calls",
    ModuleHead{1, sizeof(ReaderCalls),
               module_layout({sizeof(Picture), alignof(Picture), sizeof(CheckedFile), sizeof(Error),
                              sizeof(Section), sizeof(Result<Picture>), sizeof(nlohmann::json),
                              sizeof(std::string), sizeof(std::shared_ptr<PdfDocument>)})}};

}  // namespace quenzo
