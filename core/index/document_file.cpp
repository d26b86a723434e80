#include "core/index/document_file.h"

#include <algorithm>

#include "core/index/index_file.h"
#include "core/index/passages.h"
#include "core/readers/module/readers.h"
#include "core/text/text.h"
#include "embed/embedder.h"

namespace quenzo {

namespace {

struct Passage {
  std::string text;
  const std::optional<std::string>* label;  // of its section
};

}  // namespace

Result<FileResult> index_document(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                                  Pass pass) {
  auto sections = readers::read_document(file);
  if (!sections) return sections.error();
  std::string title = title_from_file_name(row.path);
  std::vector<Passage> passages;
  for (const Section& s : *sections)
    for (std::string& chunk : chunk_text(s.text, kPassageChars)) passages.push_back({std::move(chunk), &s.label});
  if (passages.empty()) return Error("no text in the file");

  const std::int64_t count = static_cast<std::int64_t>(passages.size());
  const std::int64_t limit = static_cast<std::int64_t>(pass == Pass::first ? job.first_passages : job.deep_passages);
  const std::int64_t end = std::min(limit, count);
  const std::int64_t start = pass == Pass::first ? 0 : std::clamp<std::int64_t>(row.progress, 0, count);

  if (job.embedder == nullptr) return Error("no embedding engine");
  FileResult result;
  result.info = {{"passages", count}};
  // How far this reading has come, for the step lines: the passages kept in
  // earlier steps and those embedded of the step under way.
  const std::int64_t reading = end - start;
  std::int64_t kept = 0;
  auto embedded = [&](std::size_t n) { job.report(kept + static_cast<std::int64_t>(n), reading); };
  // Passages whose embedding found no vector are kept as unembedded text.
  auto embed = [&]() -> Status {
    if (Status st = embed_passages(*job.embedder, title, result.segments, embedded); !st) return st;
    for (Segment& s : result.segments)
      if (!s.vec) s.modality = Modality::none;
    return {};
  };
  for (std::int64_t i = start; i < end; ++i) {
    // A long document is the one a stop must not start over: its deepening
    // keeps each step and stops between them.
    if (pass == Pass::deep && i > start && i % static_cast<std::int64_t>(kDeepeningStep) == 0) {
      if (Status st = embed(); !st) return st.error();
      result.progress = i;
      if (Status stored = keep_deepened(job, row, file, result); !stored) return stored.error();
      kept = i - start;
      if (job.stopped()) return Error("stopped");
    }
    const Passage& p = passages[static_cast<std::size_t>(i)];
    Segment seg;
    seg.kind = SegmentKind::chunk;
    seg.modality = Modality::none;
    seg.loc = static_cast<double>(i + 1);
    std::string clip = clip_text(p.text, kClipChars);
    seg.excerpt = *p.label ? **p.label + " · " + clip : clip;
    seg.text = p.text;
    result.segments.push_back(std::move(seg));
  }
  if (Status st = embed(); !st) return st.error();

  const std::int64_t deep = static_cast<std::int64_t>(job.deep_passages);
  result.partial = pass == Pass::first && static_cast<std::int64_t>(job.first_passages) < std::min(deep, count);
  result.progress = end;
  return result;
}

}  // namespace quenzo
