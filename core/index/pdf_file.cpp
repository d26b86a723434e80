/*
 * Walks a PDF's pages in order and turns them into text segments or picture segments. Text
 * segments are added without a vector and counted in `waiting` until embed_passages fills them in
 * batches, while a picture segment gets its vector at once. In the deepening pass the result is
 * handed over at fixed page numbers, with all waiting text embedded first. Text extraction and
 * opening the document can fail separately, and either one is enough to go on.
 */
#include "core/index/pdf_file.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/index/document_file.h"
#include "core/index/index_file.h"
#include "core/index/passages.h"
#include "core/index/picture_file.h"
#include "core/readers/media/frames.h"
#include "core/readers/module/readers.h"
#include "core/text/text.h"
#include "embed/embedding.h"

namespace quenzo {

namespace {

constexpr std::uint32_t kPageSide = 1280;
constexpr int kPageBudget = 280;

// next_code_point moves pos forward, so the loop needs no step of its own.
bool has_visible_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(next_code_point(text, pos))) return true;
  return false;
}

// The excerpt must be clipped before the text is moved into the segment. The vector is left unset
// for the caller or embed_passages to fill.
Segment page_segment(double loc, Modality modality, std::optional<std::string> text) {
  Segment seg;
  seg.kind = SegmentKind::page;
  seg.modality = modality;
  seg.loc = loc;
  if (text) {
    seg.excerpt = clip_text(*text, kClipChars);
    seg.text = std::move(text);
  }
  return seg;
}

}  // namespace

Result<FileResult> index_pdf(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                             Pass pass) {
  auto texts = readers::pdf_page_texts(file);
  std::vector<std::string> pages = texts ? std::move(*texts) : std::vector<std::string>{};
  std::shared_ptr<PdfDocument> doc;
  // The larger of the two counts is used, so pages known to only one of the two sources are still
  // visited.
  std::uint64_t count = pages.size();
  if (auto opened = readers::open_pdf(file)) {
    doc = *opened;
    if (auto n = readers::pdf_page_count(*doc)) count = std::max<std::uint64_t>(count, *n);
  }
  if (count == 0) return Error("the PDF has no pages that can be read (it may need a password)");

  const std::uint64_t limit = pass == Pass::first ? job.first_pages : job.deep_pages;
  const std::uint64_t end = std::min(limit, count);
  // Progress is an exclusive end, so it is also the index of the first unread page; a negative
  // value counts as 0.
  const std::uint64_t start =
      pass == Pass::first ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(row.progress, 0));
  if (job.embedder == nullptr) return Error("no embedding engine");

  const std::string title = title_from_file_name(row.path);
  // The comparison keeps the unsigned subtraction from wrapping when the start is already at or
  // past the end.
  const std::int64_t reading = end > start ? static_cast<std::int64_t>(end - start) : 0;
  // Text pages are embedded a full engine call at a time as the pages go
  // by (the same calls as all at the end), so a long PDF's pages are done
  // in order and its progress moves.
  std::size_t waiting = 0;
  FileResult result;
  result.info = {{"pages", static_cast<std::int64_t>(count)}};
  auto page_done = [&](std::uint64_t i) -> Status {
    if (waiting >= kPassagesPerCall) {
      // Rounds down to whole engine calls: 37 waiting gives 32 now and leaves 5 for later.
      std::size_t full = waiting / kPassagesPerCall * kPassagesPerCall;
      if (Status st = embed_passages(*job.embedder, title, result.segments, {}, full); !st) return st;
      waiting -= full;
    }
    job.report(static_cast<std::int64_t>(i + 1 - start), reading);
    return {};
  };
  for (std::uint64_t i = start; i < end; ++i) {
    // The previous page is finished here because the body below leaves by `continue` in several
    // places; the last page is covered after the loop.
    if (i > start)
      if (Status st = page_done(i - 1); !st) return st.error();
    // A pass starting at page index 200 does not hand over an empty step there; one starting at 30
    // hands over first at 200.
    if (pass == Pass::deep && i > start && i % kDeepeningStep == 0) {
      if (Status st = embed_passages(*job.embedder, title, result.segments); !st) return st.error();
      waiting = 0;
      // Page i is not read yet, so it is the right place to go on from.
      result.progress = static_cast<std::int64_t>(i);
      if (Status kept = keep_deepened(job, row, file, result); !kept) return kept.error();
    }
    if (job.stopped()) return Error("stopped");
    const std::string empty;
    // `empty` is a named object so that the reference stays valid for pages without extracted
    // text.
    const std::string& text = i < pages.size() ? pages[i] : empty;
    const double number = static_cast<double>(i + 1);
    if (readers::has_enough_text(text)) {
      for (std::string& chunk : chunk_text(text, kPassageChars)) {
        result.segments.push_back(page_segment(number, Modality::text, std::move(chunk)));
        // Uses the same test as embed_passages, so the count matches what it will choose.
        if (passage_waits(result.segments.back())) ++waiting;
      }
      continue;
    }
    const bool visible = has_visible_text(text);
    if (doc) {
      if (auto picture = readers::render_pdf_page(*doc, static_cast<std::uint32_t>(i), kPageSide)) {
        FrameSignature sig = frame_signature(*picture);
        auto [lo, hi] = std::minmax_element(sig.begin(), sig.end());
        // Grey levels from 240 to 251 count as blank, from 240 to 252 they do not.
        if (*hi - *lo <= 11) continue;  // a blank page
        auto vec = embed_image(*job.embedder, *picture, kPageBudget);
        if (!vec) return vec.error();
        // The page's own text is preferred; OCR is tried only when there is none to see.
        std::optional<std::string> found = visible ? std::optional<std::string>(text)
                                                   : ocr_step(job.ocr, *picture);
        Segment seg = page_segment(number, Modality::image, std::move(found));
        // With a vector set, passage_waits is false, so embed_passages leaves this segment's
        // vector and image modality alone.
        seg.vec = std::move(*vec);
        result.segments.push_back(std::move(seg));
        continue;
      }
    }
    // Reached when the document did not open or the page did not render.
    if (visible) {
      result.segments.push_back(page_segment(number, Modality::text, text));
      if (passage_waits(result.segments.back())) ++waiting;
    }
  }
  // Embeds the remainder that never filled a whole call.
  if (Status st = embed_passages(*job.embedder, title, result.segments); !st) return st.error();
  job.report(reading, reading);

  // With the default limits, 30 pages are complete after the first pass, while 31 leave the file
  // partial.
  result.partial = pass == Pass::first && job.first_pages < std::min(job.deep_pages, count);
  result.progress = static_cast<std::int64_t>(end);
  return result;
}

}  // namespace quenzo
