/*
 * Indexes small text files and PDFs made on the spot, with the tiny engine standing behind the
 * embedder. A test writes a file, describes it in a row, and passes the row with a job and a pass
 * to the indexer, then looks at the segments that come back. The first pass stops at the job's
 * limit and reports its progress; a row carrying that progress lets the deep pass go on from
 * there. PDFs follow the same path, but each page is either taken as text, rendered as a picture
 * or dropped as blank.
 */
#include "core/index/document_file.h"

#include <gtest/gtest.h>

#include "core/index/index_file.h"
#include "core/index/passages.h"
#include "embed/embedder.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/passages.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::long_passages;
using testing::tiny_embedder;

class DocumentIndexing : public ::testing::Test {
 protected:
  // Writes the file and describes it as the walk would have recorded it. The progress is the
  // number of passages or pages that an earlier pass has already read.
  FileRow row_for(const std::string& name, const std::string& body, std::int64_t progress = 0) {
    FileRow r;
    r.id = 1;
    r.path = dir_.write(name, body);
    r.kind = FileKind::doc;
    // Must match the bytes on disk, because the file is opened against this size.
    r.size = static_cast<std::int64_t>(body.size());
    r.progress = progress;
    return r;
  }
  IndexJob job() {
    IndexJob j;
    j.embedder = &tiny_embedder();
    return j;
  }
  // index_document on the row's file, opened as the index run opens it.
  Result<FileResult> read_row(const FileRow& row) {
    auto file = CheckedFile::open(row.path, row.size);
    if (!file) return file.error();
    return index_document(job(), row, *file, Pass::first);
  }
  testing::TempDir dir_;
};

TEST(TitleFromFileName, StemWithSpaces) {
  // Only the last extension goes, and underscores and hyphens turn into spaces while inner dots
  // stay. A name whose only dot comes first has no extension to lose, and a path without a name
  // gives an empty title.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/trip_notes-2023.final.pdf", "trip notes 2023.final"},
      {"/d/.profile", ".profile"},
      {"/d/a.b.c", "a.b"},
      {"/d/README", "README"},
      {"/d/..", ".."},
      {"/", ""},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(title_from_file_name(path), title) << path;
}

TEST_F(DocumentIndexing, FirstPassStopsAtItsLimitAndDeepeningReadsOn) {
  IndexJob j = job();
  j.first_passages = 4;
  FileRow row = row_for("harbour.txt", long_passages(10));
  auto first = index_file(j, row, Pass::first);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(first->segments.size(), 5u);  // the name segment, then passages 1 to 4
  EXPECT_EQ(first->segments[0].kind, SegmentKind::name);
  EXPECT_TRUE(first->partial);
  EXPECT_EQ(first->progress, 4);
  // The total counts the whole document, even though only four passages were read.
  EXPECT_EQ(first->info["passages"], 10);
  for (std::size_t i = 1; i < 5; ++i) {
    const Segment& s = first->segments[i];
    EXPECT_EQ(s.kind, SegmentKind::chunk);
    EXPECT_EQ(s.loc, static_cast<double>(i));
    EXPECT_EQ(s.modality, Modality::text);
    ASSERT_TRUE(s.vec.has_value());
    EXPECT_EQ(s.vec->size(), tiny_embedder().dim);
    EXPECT_FALSE(s.late);
    EXPECT_LE(s.excerpt->size(), 3 * 200u + 3);
  }
  // Progress 4 means passages 1 to 4 are done, so the deep pass begins at location 5 and has 10 -
  // 4 = 6 left.
  row.progress = first->progress;
  auto deep = index_file(j, row, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  ASSERT_EQ(deep->segments.size(), 6u);  // passages 5 to 10, no name segment
  EXPECT_EQ(deep->segments.front().loc, 5.0);
  EXPECT_EQ(deep->segments.back().loc, 10.0);
  // What the deep pass adds is marked late; the passages of the first pass above were not.
  for (const Segment& s : deep->segments) EXPECT_TRUE(s.late);
  EXPECT_FALSE(deep->partial);
}

TEST_F(DocumentIndexing, SeventeenPassagesAllGetVectors) {
  auto r = read_row(row_for("many.txt", long_passages(17)));
  ASSERT_TRUE(r) << r.error().text();
  // One segment per passage. Seventeen need a second call to the engine, so a passage lost between
  // calls would show here.
  ASSERT_EQ(r->segments.size(), 17u);
  for (const Segment& s : r->segments) EXPECT_TRUE(s.vec.has_value());
  EXPECT_FALSE(r->partial);
  EXPECT_EQ(r->progress, 17);
}

TEST_F(DocumentIndexing, NumbersOnlyKeepNoVectorAndEmptyOrGoneFail) {
  auto digits = read_row(row_for("n.txt", "1234 5678"));
  ASSERT_TRUE(digits) << digits.error().text();
  ASSERT_EQ(digits->segments.size(), 1u);
  // The passage is still kept as a segment, only without a vector, and its modality says so.
  EXPECT_FALSE(digits->segments[0].vec.has_value());
  EXPECT_EQ(digits->segments[0].modality, Modality::none);

  auto empty = read_row(row_for("e.txt", ""));
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("no text in the file"), std::string::npos) << empty.error().text();

  FileRow gone = row_for("gone.txt", "words");
  // Removed after the row was made, so the row still names a path and a size that were true when
  // it was written.
  std::remove(gone.path.c_str());
  auto g = index_file(job(), gone, Pass::first);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "the file is gone");
}

}  // namespace
}  // namespace quenzo

namespace quenzo {
namespace {

class PdfIndexing : public DocumentIndexing {
 protected:
  FileRow pdf_row(const std::vector<testing::PdfPage>& pages, std::int64_t progress = 0,
                  const std::string& name = "pages.pdf") {
    FileRow r = row_for(name, testing::make_pdf(pages), progress);
    // row_for marks every row as a plain document, so the kind has to be set again for the PDF
    // reader to get the file.
    r.kind = FileKind::pdf;
    return r;
  }
  // One page for each way a page can go: 24 lines are enough to be read as text, two words are too
  // few and lead to rendering, and the last page has nothing on it.
  static std::vector<testing::PdfPage> three_pages() {
    std::vector<std::string> long_text;
    for (int i = 0; i < 24; ++i)
      long_text.push_back("Line " + std::to_string(i) + " tells of the harbour, the boats and the tide.");
    return {testing::PdfPage(long_text), testing::PdfPage({"Hello there"}), testing::PdfPage()};
  }
};

TEST_F(PdfIndexing, TextPagesRenderedPagesAndBlankPages) {
  auto read = index_file(job(), pdf_row(three_pages()), Pass::first);
  ASSERT_TRUE(read) << read.error().text();
  std::vector<Segment> pages;
  for (const Segment& s : read->segments)
    if (s.kind == SegmentKind::page) pages.push_back(s);
  // The name segment is filtered out above, and the blank page leaves no segment at all.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].loc, 1.0);  // enough text: a text passage with its vector
  EXPECT_EQ(pages[0].modality, Modality::text);
  EXPECT_TRUE(pages[0].vec);
  EXPECT_NE(pages[0].text->find("harbour"), std::string::npos);
  EXPECT_EQ(pages[1].loc, 2.0);  // short text: rendered, embedded as a picture
  EXPECT_EQ(pages[1].modality, Modality::image);
  ASSERT_TRUE(pages[1].vec);
  EXPECT_EQ(pages[1].vec->size(), 768u);
  // A page embedded as a picture still keeps the words found on it.
  EXPECT_NE(pages[1].text->find("Hello there"), std::string::npos);
  // The third page is white: nothing.
  EXPECT_EQ(read->info["pages"], 3);
  // A blank page counts as read, otherwise the file would stay unfinished.
  EXPECT_FALSE(read->partial);
}

TEST_F(PdfIndexing, FirstPassStopsAtItsLimitAndTheDeepPassGoesOn) {
  IndexJob j = job();
  j.first_pages = 1;
  auto first = index_file(j, pdf_row(three_pages()), Pass::first);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->partial);
  EXPECT_EQ(first->progress, 1);
  // The name segment is also in the list, so only page segments are held to page 1.
  for (const Segment& s : first->segments) {
    if (s.kind == SegmentKind::page) {
      EXPECT_EQ(s.loc, 1.0);
    }
  }

  // The same pages are written again under the same name, with the progress that the first pass
  // reported.
  auto deep = index_file(j, pdf_row(three_pages(), 1), Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_FALSE(deep->partial);
  ASSERT_EQ(deep->segments.size(), 1u);  // page 2; page 3 is blank
  EXPECT_EQ(deep->segments[0].loc, 2.0);
  EXPECT_TRUE(deep->segments[0].late);
}

// A long file's reading tells how far it has got, in the units of its kind
// counted from the pass's start, up to all of them; a PDF's text pages are
// told as their passages are embedded, not all at the end.
TEST_F(PdfIndexing, ALongFilesReadingTellsItsSteps) {
  // The rows of all cases are built before any file is read, so PDFs with different pages need
  // different names or the later one would overwrite the earlier.
  std::vector<testing::PdfPage> text_pages, drawn_pages;
  for (int i = 0; i < 12; ++i) text_pages.push_back(three_pages()[0]);
  for (int i = 0; i < 4; ++i)
    drawn_pages.push_back(testing::PdfPage({"Chart " + std::to_string(i + 1), "tide and harbour"}));
  // The first pass reads 6 pages or 17 passages (two engine calls).
  struct Case {
    const char* name;
    FileRow row;
    Pass pass;
    std::int64_t total;       // units of the pass
    std::size_t least_steps;  // reports before the last one
  } cases[] = {
      {"text pages, first pass", pdf_row(text_pages, 0, "text.pdf"), Pass::first, 6, 5},
      {"text pages, deepening", pdf_row(text_pages, 6, "text.pdf"), Pass::deep, 6, 5},
      {"drawn pages", pdf_row(drawn_pages, 0, "drawn.pdf"), Pass::first, 4, 3},
      {"passages", row_for("long.txt", long_passages(19)), Pass::first, 17, 1},
  };
  // The expected total is what the pass will read, not the length of the file: 12 pages with 6
  // done leave 6, 19 passages are cut to the limit of 17, and 4 drawn pages stay under the limit
  // of 6.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexJob j = job();
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    j.step = [&](std::int64_t done, std::int64_t total) { steps.emplace_back(done, total); };
    j.first_pages = 6;
    j.first_passages = 17;
    auto read = index_file(j, c.row, c.pass);
    ASSERT_TRUE(read) << read.error().text();
    // The extra one is the final report, which the count in the case leaves out.
    ASSERT_GE(steps.size(), c.least_steps + 1);
    EXPECT_EQ(steps.back(), std::make_pair(c.total, c.total));
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].second, c.total);
      EXPECT_GT(steps[i].first, 0);
      if (i > 0) {
        // Two reports may give the same count, but it must never go back.
        EXPECT_GE(steps[i].first, steps[i - 1].first);
      }
    }
    // Partway through the file, not only at its end.
    EXPECT_LT(steps.front().first, c.total);
  }
}

TEST_F(PdfIndexing, UnreadableAndStoppedPdfsFail) {
  FileRow junk = row_for("junk.pdf", std::string(4000, '\x17'));
  junk.kind = FileKind::pdf;
  auto read = index_file(job(), junk, Pass::first);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "the PDF has no pages that can be read (it may need a password)");

  IndexJob j = job();
  // Set before the reading begins, so the pass must give an error instead of a result with some of
  // the pages.
  j.stop->store(true);
  auto stopped = index_file(j, pdf_row(three_pages()), Pass::first);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "stopped");
}

}  // namespace
}  // namespace quenzo
