/*
 * Turns a picture into an image segment with its vector and, when OCR finds enough, a second
 * segment with the text. Facts are written to info before any engine work. ocr_step also serves
 * pages of PDFs and treats failed OCR as no text, so it does not fail the reading.
 */
#include "core/index/picture_file.h"

#include "base/utf8.h"
#include "core/index/document_file.h"
#include "core/index/insight.h"
#include "core/readers/module/readers.h"
#include "core/text/text.h"
#include "embed/embedding.h"

namespace quenzo {

// A word is a run without white space, even pure punctuation: "ab - 123456" has 8 alphanumerics
// and 3 words and is kept, while "invoice2024" is one word and is dropped.
bool ocr_text_worth_keeping(std::string_view text) {
  std::size_t alnum = 0, words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    if (is_alphanumeric(c)) ++alnum;
  }
  return alnum > 7 && words >= 2;
}

std::optional<std::string> ocr_step(bool ocr, const Picture& picture) {
  if (!ocr) return std::nullopt;
  auto text = readers::ocr_picture(picture);
  if (!text || !ocr_text_worth_keeping(*text)) return std::nullopt;
  return *text;
}

Result<FileResult> index_picture(const IndexJob& job, const FileRow& row, const CheckedFile& file) {
  auto picture = readers::load_image(file);
  if (!picture) return picture.error();
  FileResult result;
  nlohmann::json exif = readers::read_exif(file);
  if (exif.is_object())
    for (auto it = exif.begin(); it != exif.end(); ++it) result.info[it.key()] = it.value();
  // Set after the EXIF keys, so the decoded picture's size replaces any EXIF value of the same
  // name.
  result.info["width"] = static_cast<std::int64_t>(picture->width);
  result.info["height"] = static_cast<std::int64_t>(picture->height);
  image_insights(*picture, result.info);

  const bool screenshot = row.kind == FileKind::screenshot;
  if (job.embedder == nullptr) return Error("no embedding engine");
  auto vec = embed_image(*job.embedder, *picture, screenshot ? 280 : 140);
  if (!vec) return vec.error();
  Segment image;
  image.kind = SegmentKind::image;
  image.modality = Modality::image;
  image.vec = std::move(*vec);
  result.segments.push_back(std::move(image));

  if (auto text = ocr_step(job.ocr, *picture)) {
    std::string clip = clip_text(*text, kClipChars);
    // Must come before the OCR segment is added, while back() is still the image segment.
    if (screenshot) result.segments.back().excerpt = clip;
    Segment ocr;
    ocr.kind = SegmentKind::ocr;
    // This segment carries text only; no vector is made for it here.
    ocr.modality = Modality::none;
    ocr.excerpt = clip;
    ocr.text = *text;
    result.segments.push_back(std::move(ocr));
  }
  return result;
}

}  // namespace quenzo
