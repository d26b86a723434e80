/*
 * Writes small documents into a temporary directory, reads them back and compares the sections, or
 * the failure text, with what is expected. String builders make the XML of a word-processing part,
 * a sheet or a slide, the archive makers pack it under the part names the reader looks for, and
 * the file's extension picks the reader. The document tables go through read(), which flattens a
 * result to strings. The later tests cover files refused before reading, the points where long
 * text stops, and random input.
 */
#include "core/readers/documents/office.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core/readers/documents/office_xml.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

using testing::make_raw_zip;
using testing::make_zip;
using testing::RawZipEntry;
using testing::TempDir;
using testing::ZipEntry;

// Sections written compactly as "label|text" ("|text" without a label), or
// "error: {}" for a failure.
std::vector<std::string> read(const std::string& path) {
  // A failure becomes a list of one string, while a readable document without text gives an empty
  // list, so the two stay apart. A section with no label looks the same here as one with an empty
  // label.
  auto r = read_document(path);
  if (!r.ok()) return {"error: " + r.error().text()};
  std::vector<std::string> out;
  for (const auto& s : *r) out.push_back(s.label.value_or("") + "|" + s.text);
  return out;
}

using V = std::vector<std::string>;

// An archive of these parts and the sections read from it.
struct ZipCase {
  std::string name;
  std::vector<RawZipEntry> parts;
  V want;
};

// Writes each case's parts as a file of this extension in dir and reads it.
void expect_read_as(const TempDir& dir, const std::string& extension,
                    const std::vector<ZipCase>& cases) {
  for (const auto& c : cases) {
    // Each case overwrites the file of the one before, so a case must be read before the next is
    // written.
    const std::string path = dir.file("case." + extension);
    make_raw_zip(path, c.parts);
    EXPECT_EQ(read(path), c.want) << c.name;
  }
}

// The body goes in as it stands, so its text must already be escaped. The head, up to and
// including the body tag, is 147 bytes long, and the cut-off case in WordProcessingFiles depends
// on that length.
std::string wp(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" + body + "</w:body></w:document>";
}
std::string para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
// The paragraph sits inside a made-up element x, so its text must be found without knowing that
// element's name.
std::string notes(const std::string& root, const std::string& text) {
  return "<w:" + root + "><w:x>" + para(text) + "</w:x></w:" + root + ">";
}

TEST(XmlText, BreaksTabsAndTextElements) {
  const std::string p =
      "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc></w:tr>"
      "<w:tr><w:tc><w:p><w:r><w:t>c2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  // The lists name the elements that hold text, give a newline and give a tab, and they match
  // without the w: prefix. A p or tr gives its newline as it closes: after c1 comes one for the
  // paragraph and one for the row.
  EXPECT_EQ(xml_text(wp(p), {"t"}, {"p", "br", "tr"}, {"tab"}), "A\tB\nC\nc1\n\nc2\n\n");
  struct Case {
    std::string xml;
    std::string want;
  };
  // Names match by exact case, so T gathers nothing. An entity declared in the document's own
  // DOCTYPE counts as unknown and is not expanded. A CDATA block is skipped, while the plain text
  // beside it stays.
  const std::vector<Case> cases = {
      {"<t> </t><t>x&amp;y</t>", " x&y"},     // white-space-only text is kept
      {"<t>R&amp;D &nbsp; x</t><t>ok</t>", "ok"},  // an unknown reference drops its run
      {"<p>outside</p>", "\n"},                 // text outside text elements is not kept
      {"<t>a<b>inner</b>c</t>", "ainnerc"},    // nested elements keep the depth
      {"<t>ok</t><t>cut", "okcut"},             // never closes: what was gathered
      {"<t>one</t></x><t>two</t>", "one"},      // an error ends the walk
      {"<t><![CDATA[cdata]]>kept</t>", "kept"},
      {"<!DOCTYPE t [<!ENTITY e \"BOOM\">]><t>&e;</t><t>safe</t>", "safe"},
      {"<T>case</T><t>counts</t>", "counts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_text(c.xml, {"t"}, {"p", "br"}, {"tab"}), c.want) << c.xml;
  }
}

TEST(ReadDocument, WordProcessingFiles) {
  TempDir dir;
  // The markup gives a tab after Hello and a space before the line break. In the expected text the
  // tab has become a space and the space at the line's end is gone.
  const std::string main = wp(
      "<w:p><w:r><w:t>Hello</w:t><w:tab/><w:t xml:space=\"preserve\">world </w:t>"
      "<w:br/><w:t>again</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc>" + para("c1") + "</w:tc><w:tc>" + para("c2") + "</w:tc></w:tr></w:tbl>");
  // The 300u << 20 sizes are merely stated, over a few real bytes, so the refusal rests on the
  // stated size. Notes come out with footnotes before comments, whatever their order in the
  // archive. In the cut-off case, 147 bytes of head, 59 of the first paragraph and 36 of opening
  // tags make 242, so a cut at 253 leaves 11 characters of the second text: "Half a sent".
  const std::vector<ZipCase> cases = {
      {"main part and notes in order",
       {{"word/document.xml", main},
        {"word/comments.xml", notes("comments", "A comment")},
        {"word/endnotes.xml", notes("endnotes", "   ")},  // only white space: left out
        {"word/footnotes.xml", notes("footnotes", "A footnote")}},
       {"|Hello world\nagain\nc1\nc2\n\nA footnote\n\nA comment"}},
      {"no footnotes reads normally", {{"word/document.xml", main}}, {"|Hello world\nagain\nc1\nc2"}},
      {"main part missing", {{"word/footnotes.xml", main}},
       {"error: no word/document.xml in the file"}},
      {"main part too large", {{"word/document.xml", main, 8, 300u << 20}},
       {"error: word/document.xml is too large"}},
      {"optional part too large is passed over",
       {{"word/document.xml", main}, {"word/footnotes.xml", main, 8, 300u << 20}},
       {"|Hello world\nagain\nc1\nc2"}},
      {"XML that never closes keeps what was read",
       {{"word/document.xml", wp(para("First") + para("Half a sentence")).substr(0, 253)}},
       {"|First\nHalf a sent"}},
      {"empty document gives no section", {{"word/document.xml", wp("<w:p/>")}}, {}},
  };
  expect_read_as(dir, "docx", cases);
  // The extension alone sends plain text to the archive reader, so the message is the ZIP
  // reader's. For the file that was not written, the message is the system's.
  EXPECT_EQ(read(dir.write("fake.docx", "not a zip")), V{"error: Not a zip archive"});
  EXPECT_EQ(read(dir.file("gone.docx")), V{"error: No such file or directory"});
}

std::string sheet(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" + rows + "</sheetData></worksheet>";
}
// Names go in unescaped. The reader pairs them with sheets by position: the case with escaped
// names below has no sheetId and still pairs.
std::string workbook(const std::vector<std::string>& names) {
  std::string s = "<workbook><sheets>";
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += "<sheet name=\"" + names[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\"/>";
  }
  return s + "</sheets></workbook>";
}

TEST(ReadDocument, Spreadsheets) {
  TempDir dir;
  const std::string budget_strings = "<sst><si><t>Name</t></si></sst>";
  const std::string budget_sheet = sheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>3.5</v></c></row>");
  // A section's text opens with the sheet's name, then has a line per row. Sheets are sorted by
  // number but named by position: sheet10.xml comes third, so it is Sheet 3, not Sheet 10. A blank
  // sheet still uses up its name, which keeps Full with sheet2.xml. Values stay as stored, so
  // 45292 is not turned into a date, and a formula shows its result. One oversized sheet fails the
  // whole document, even after a good one.
  const std::vector<ZipCase> cases = {
      {"shared string, number and real",
       {{"xl/workbook.xml", workbook({"Budget"})},
        {"xl/sharedStrings.xml", budget_strings},
        {"xl/worksheets/sheet1.xml", budget_sheet}},
       {"Sheet: Budget|Budget\nName 42\n3.5"}},
      {"stored values: dates, booleans, inline strings, formulas",
       {{"xl/workbook.xml", workbook({"Kinds"})},
        {"xl/worksheets/sheet1.xml",
         sheet("<row><c><v>45292</v></c><c t=\"b\"><v>1</v></c>"
               "<c t=\"inlineStr\"><is><t>inline &amp; more</t></is></c>"
               "<c t=\"str\"><f>A1&amp;B1</f><v>joined</v></c><c t=\"e\"><v>#N/A</v></c></row>")}},
       {"Sheet: Kinds|Kinds\n45292 1 inline & more joined #N/A"}},
      {"sheets by number, a third without a name",
       {{"xl/workbook.xml", workbook({"One", "Two"})},
        {"xl/worksheets/sheet10.xml", sheet("<row><c t=\"inlineStr\"><is><t>ten</t></is></c></row>")},
        {"xl/worksheets/sheet2.xml", sheet("<row><c><v>2</v></c></row>")},
        {"xl/worksheets/sheet1.xml", sheet("<row><c><v>1</v></c></row>")}},
       {"Sheet: One|One\n1", "Sheet: Two|Two\n2", "Sheet: Sheet 3|Sheet 3\nten"}},
      {"blank sheets add nothing but keep their place",
       {{"xl/workbook.xml", workbook({"Blank", "Full"})},
        {"xl/worksheets/sheet1.xml", sheet("<row><c t=\"inlineStr\"><is><t> </t></is></c></row><row/>")},
        {"xl/worksheets/sheet2.xml", sheet("<row><c><v>x</v></c></row>")}},
       {"Sheet: Full|Full\nx"}},
      {"no workbook and no shared strings",
       {{"xl/worksheets/sheet1.xml",
         sheet("<row><c t=\"s\"><v>0</v></c><c><v>7</v></c></row>")}},
       {"Sheet: Sheet 1|Sheet 1\n7"}},
      {"a sheet that cannot be read ends the reading",
       {{"xl/worksheets/sheet1.xml", budget_sheet},
        {"xl/worksheets/sheet2.xml", budget_sheet, 8, 300u << 20}},
       {"error: xl/worksheets/sheet2.xml is too large"}},
      {"sheet names with escapes; a bad name is empty",
       {{"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"Q&amp;A\"/><sheet name=\"&bad;\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml", sheet("<row><c><v>1</v></c></row>")},
        {"xl/worksheets/sheet2.xml", sheet("<row><c><v>2</v></c></row>")}},
       {"Sheet: Q&A|Q&A\n1", "Sheet: |2"}},
  };
  expect_read_as(dir, "xlsx", cases);
}

TEST(ReadDocument, SharedStringsKeepTheirExactForm) {
  TempDir dir;
  // Indices 0, 1 and 2 (trimmed, a leading "+" allowed); -1, x and 99 give
  // no value.
  const std::string cells = sheet(
      "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v> +2 </v></c>"
      "<c t=\"s\"><v>-1</v></c><c t=\"s\"><v>x</v></c><c t=\"s\"><v>99</v></c></row>");
  struct Case {
    std::string name;
    std::string strings;
    std::string want;
  };
  // In the second case the list is A, an empty string, B, C, so index 2 gives B and no cell
  // reaches C. In the third, the blank string at index 1 leaves no extra space in the row.
  const std::vector<Case> cases = {
      // An empty-element si adds nothing, so B and C move up to 1 and 2.
      {"si written empty",
       "<sst><si><t>A</t></si><si/><si><t>B</t></si><si><t>C</t></si></sst>", "A B C"},
      // An si with start and end adds an empty string (no value) at 1.
      {"si with nothing inside",
       "<sst><si><t>A</t></si><si></si><si><t>B</t></si><si><t>C</t></si></sst>", "A B"},
      {"rich runs joined, phonetic runs left out",
       "<sst><si><r><t>Ka</t></r><r><t xml:space=\"preserve\">n ji</t></r>"
       "<rPh><t>KANJI</t></rPh></si><si><t xml:space=\"preserve\">  </t></si>"
       "<si><t>third</t></si></sst>",
       "Kan ji third"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("s.xlsx");
    make_raw_zip(path, {{"xl/sharedStrings.xml", c.strings}, {"xl/worksheets/sheet1.xml", cells}});
    EXPECT_EQ(read(path), V{"Sheet: Sheet 1|Sheet 1\n" + c.want}) << c.name;
  }
}

// An empty list gives a slide whose text body has no paragraph at all.
std::string slide(const std::vector<std::string>& paragraphs) {
  std::string s = "<p:sld><p:cSld><p:spTree><p:sp><p:txBody>";
  for (const auto& p : paragraphs) s += "<a:p><a:r><a:t>" + p + "</a:t></a:r></a:p>";
  return s + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST(ReadDocument, Presentations) {
  TempDir dir;
  // A label takes the number from the part's name, so dropping the empty slide 2 leaves Slide 3 as
  // it is. Blank notes lines go, and so does a line holding just the slide's number, as on slides
  // 1 and 3; slide 3 then has nothing left and shows no Notes. The layout part has another path
  // prefix and is not taken for a slide. An oversized slide is an error, but oversized notes are
  // not.
  const std::vector<ZipCase> cases = {
      {"slides with notes; an empty slide is dropped",
       {{"ppt/slides/slide1.xml", slide({"Title one", "Point"})},
        {"ppt/notesSlides/notesSlide1.xml", slide({"Say this", "  ", " 1 ", "and that "})},
        {"ppt/slides/slide2.xml", slide({})},
        {"ppt/notesSlides/notesSlide2.xml", slide({" "})},
        {"ppt/slides/slide3.xml",
         "<p:sld><a:p><a:r><a:t>Last</a:t></a:r><a:br/><a:r><a:t>line</a:t></a:r></a:p></p:sld>"},
        {"ppt/notesSlides/notesSlide3.xml", slide({"3"})}},
       {"Slide 1|Title one\nPoint\n\nNotes: Say this\nand that", "Slide 3|Last\nline"}},
      {"slides in number order",
       {{"ppt/slides/slide10.xml", slide({"ten"})},
        {"ppt/slides/slide9.xml", slide({"nine"})},
        {"ppt/slideLayouts/slideLayout1.xml", slide({"layout"})}},
       {"Slide 9|nine", "Slide 10|ten"}},
      {"a slide part too large fails the reading",
       {{"ppt/slides/slide1.xml", slide({"one"})},
        {"ppt/slides/slide2.xml", slide({"two"}), 8, 300u << 20}},
       {"error: ppt/slides/slide2.xml is too large"}},
      {"a notes part too large is passed over",
       {{"ppt/slides/slide1.xml", slide({"one"})},
        {"ppt/notesSlides/notesSlide1.xml", slide({"n"}), 8, 300u << 20}},
       {"Slide 1|one"}},
  };
  expect_read_as(dir, "pptx", cases);
}

TEST(ReadDocument, EBooksReadChaptersInNameOrder) {
  TempDir dir;
  const std::string path = dir.file("book.epub");
  make_zip(path, {
                     {"mimetype", "application/epub+zip", true},
                     {"OEBPS/ch2.xhtml", "<html><body><p>Two</p></body></html>"},
                     {"OEBPS/ch10.xhtml", "<?xml version=\"1.0\"?><html><body><p>Ten &amp; "
                                          "<script>x<y</script>on</p></body></html>"},
                     {"OEBPS/nav.htm", "<p>Nav</p>"},
                     {"OEBPS/locked.html", "<p>Secret</p>", false, "pw"},
                     {"OEBPS/style.css", "p { }"},
                 });
  // Names sort as text, so ch10 comes before ch2, whatever their order in the archive. The
  // script's contents are dropped, and the encrypted page is passed over without failing the book.
  EXPECT_EQ(read(path), V{"|Ten & on\n\nTwo\n\nNav"});
}

TEST(ReadDocument, OpenDocumentFiles) {
  TempDir dir;
  const std::string content =
      "<office:document-content><office:body><office:text>"
      "<text:h>Title</text:h>"
      "<text:p>Para <text:span>span</text:span><text:tab/>tabbed<text:line-break/>next</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p>A</text:p></table:table-cell>"
      "<table:covered-table-cell/><table:table-cell/><table:table-cell><text:p>B</text:p>"
      "</table:table-cell></table:table-row></table:table>"
      "</office:text></office:body></office:document-content>";
  // The same content.xml must read alike under all three extensions.
  for (const char* name : {"doc.odt", "sheet.ods", "show.odp"}) {
    const std::string path = dir.file(name);
    make_zip(path, {{"content.xml", content}, {"meta.xml", "<meta>not read</meta>"}});
    EXPECT_EQ(read(path), V{"|Title\nPara span tabbed\nnext\nA\nB"}) << name;
  }
  const std::string empty = dir.file("empty.odt");
  make_zip(empty, {{"styles.xml", content}});
  EXPECT_EQ(read(empty), V{"error: no content.xml in the file"});
  // Goes past read_document to see the text before it is tidied, with its tabs and closing
  // newlines. It needs doc.odt from the loop above.
  auto direct = opendocument_text(dir.file("doc.odt"));
  ASSERT_TRUE(direct.ok());
  // A cell gives a tab only when written as an empty element.
  EXPECT_EQ(*direct, "Title\nPara span\ttabbed\nnext\nA\n\tB\n\n");
}

TEST(ReadDocument, TextHtmlAndRtfByExtension) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string bytes;
    V want;
  };
  // Extensions match in either case. The leading dot of .profile does not start an extension, so
  // the file is plain text and keeps its tags. The bytes E9 and E8 are not valid UTF-8 here and
  // are read as Latin-1 letters. In the RTF, 8364 is U+20AC, or E2 82 AC in UTF-8, and the
  // question mark after it is a fallback to skip. The UTF-16 string needs its length, 6, because
  // without it the string would end at the first zero byte, right after h.
  const std::vector<Case> cases = {
      {"latin1.html", "<p>caf\xE9 cr\xE8me</p>", {"|caf\xC3\xA9 cr\xC3\xA8me"}},
      {"page.html", "<html><p>one</p><script>if(a<b)x();</script><p>two</p></html>",
       {"|one\n\ntwo"}},
      {"page.HTM", "<b>bold</b> &amp; plain", {"|bold & plain"}},
      {"note.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello\\par World\\u8364?!}",
       {"|Hello\nWorld\xE2\x82\xAC!"}},
      {"notes.TXT", "  line one  \r\n\r\n\r\n  line two\n", {"|line one\n\nline two"}},
      {"README", "no extension", {"|no extension"}},
      {".profile", "<p>not html</p>", {"|<p>not html</p>"}},
      {"data.csv", "a,b\n1,2\n", {"|a,b\n1,2"}},
      {"utf16.md", std::string("\xFF\xFE" "h\0i\0", 6), {"|hi"}},
      {"blank.txt", " \n\t\n", {}},
      {"empty.log", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(dir.write(c.file, c.bytes)), c.want) << c.file;
  dir.write("folder/inside.txt", "x");
  EXPECT_EQ(read(dir.file("folder")), V{"error: Is a directory"});
}

// Only a regular file is read, and only as it was checked: a pipe or a link
// to a device in a document's place is refused at once (never waited on or
// read), and a file that grows after its check is read up to its checked size.
TEST(ReadDocument, OnlyTheCheckedRegularFileIsRead) {
  TempDir dir;
  // Opening a pipe that has no writer normally blocks, so a reader that waited would hang this
  // test.
  ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
  // The device gives bytes without end. Two extensions cover both the archive route and the plain
  // text route.
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.docx").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.txt").c_str()), 0);
  EXPECT_EQ(read(dir.file("pipe.txt")), V{"error: not a regular file"});
  EXPECT_EQ(read(dir.file("zero.docx")), V{"error: it is a link"});
  EXPECT_EQ(read(dir.file("zero.txt")), V{"error: it is a link"});

  const std::string path = dir.write("grows.txt", "first words");
  // Must come before the append, since the size that limits the read is the one found here.
  auto file = CheckedFile::open(path);
  ASSERT_TRUE(file);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // the longer text is in the file before the read.
  std::ofstream(path, std::ios::app) << " and later ones";
  auto sections = read_document(*file);
  ASSERT_TRUE(sections) << sections.error().text();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].text, "first words");
}

TEST(ReadDocument, SectionsAreCutToFourMillionCharacters) {
  TempDir dir;
  // Two-byte characters: the cut counts code points, not bytes.
  std::string text;
  for (int i = 0; i < 5000000; ++i) text += "\xC3\xA9";
  auto r = read_document(dir.write("long.txt", text));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(count_code_points((*r)[0].text), kSectionMaxChars);
  // Exactly two bytes per character shows that the cut split none of them.
  EXPECT_EQ((*r)[0].text.size(), 2 * kSectionMaxChars);
}

// A sheet stops once its text passes 4000000 bytes, an e-book once its
// gathered chapters do; both well before the section's character cut.
TEST(ReadDocument, SheetAndBookTextStopPastFourMillionBytes) {
  TempDir dir;
  const std::string e4 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 8 bytes, 4 characters
  std::string rows;
  for (int i = 0; i < 600000; ++i) rows += "<row><c><v>" + e4 + "</v></c></row>";
  const std::string xlsx = dir.file("big.xlsx");
  make_zip(xlsx, {{"xl/worksheets/sheet1.xml", sheet(rows)}});
  auto sheets = read_document(xlsx);
  ASSERT_TRUE(sheets.ok()) << sheets.error().text();
  ASSERT_EQ(sheets->size(), 1u);
  // Each row adds 9 bytes; the value of row 444445 takes the text past the
  // limit and reading stops there.
  const std::string& text = (*sheets)[0].text;
  // The heading line comes first and no newline ends the text, so newlines count rows. 444444 rows
  // make 3999996 bytes, still under the limit, and one more makes 4000005.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 444445);
  // The value that crosses the limit is kept whole, not cut at it.
  EXPECT_TRUE(text.ends_with("\n" + e4));

  std::string chapter;
  for (int i = 0; i < 1500000; ++i) chapter += "\xC3\xA9";  // 3000000 bytes
  const std::string epub = dir.file("big.epub");
  // The first chapter's 3000000 bytes are under the limit, so reading goes on. The second takes
  // the text past it, and the third is left out. The result has 3000002 characters, too few for
  // the character cut to play a part.
  make_zip(epub, {{"a.xhtml", chapter}, {"b.xhtml", chapter}, {"c.xhtml", "THIRD"}});
  auto book = read_document(epub);
  ASSERT_TRUE(book.ok()) << book.error().text();
  ASSERT_EQ(book->size(), 1u);
  EXPECT_EQ((*book)[0].text, chapter + "\n\n" + chapter);
}

TEST(ReadDocument, RandomBytesGiveValidTextOrNothing) {
  TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(rng() % 4000, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    for (const char* name : {"r.txt", "r.html", "r.rtf", "r.docx", "r.xlsx", "r.epub"}) {
      auto r = read_document(dir.write(name, bytes));
      if (!r.ok()) continue;  // a ZIP-based name: the ZIP reader's refusal
      for (const auto& s : *r) {
        // A file without usable text must give no section rather than an empty one.
        EXPECT_FALSE(s.text.empty());
        EXPECT_TRUE(is_valid_utf8(s.text));
      }
    }
  }
}

}  // namespace
}  // namespace quenzo
