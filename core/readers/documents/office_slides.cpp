// Presentations (pptx): each numbered slide part, with the text of its
// notes page after a "Notes: " line.
#include "base/utf8.h"
#include "core/readers/documents/office_formats.h"
#include "core/readers/documents/office_xml.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

std::string slide_xml_text(std::string_view xml) { return xml_text(xml, {"t"}, {"p", "br"}, {}); }

// The notes' lines, without blank ones and without the slide-number field
// of the notes page (a line that is just the slide's number).
std::string notes_text(std::string_view notes, std::uint32_t number) {
  const std::string own_number = std::to_string(number);
  std::string kept;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= notes.size()) {
    std::size_t lf = notes.find('\n', pos);
    if (lf == std::string_view::npos) lf = notes.size();
    std::string_view line = notes.substr(pos, lf - pos);
    if (lf < notes.size() && line.ends_with('\r')) line.remove_suffix(1);
    pos = lf + 1;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed == own_number) continue;
    if (any) kept.push_back('\n');
    kept += line;
    any = true;
  }
  return kept;
}

}  // namespace

Result<std::vector<Section>> read_presentation(const ZipArchive& archive) {
  std::vector<Section> sections;
  for (const auto& [number, part] : numbered_parts(archive.part_names(), "ppt/slides/slide")) {
    auto xml = zip_part_text(archive, part);
    if (!xml) return xml.error();
    std::string text = slide_xml_text(*xml);
    const std::string notes_part = "ppt/notesSlides/notesSlide" + std::to_string(number) + ".xml";
    if (auto notes_xml = zip_part_text(archive, notes_part)) {
      const std::string notes = notes_text(slide_xml_text(*notes_xml), number);
      if (!notes.empty()) {
        text += "\nNotes: ";
        text += notes;
      }
    }
    if (auto s = make_section(text, "Slide " + std::to_string(number))) {
      sections.push_back(std::move(*s));
    }
  }
  return sections;
}

}  // namespace quenzo
