// Spreadsheets (xlsx): shared strings, sheet names from the workbook, then
// each numbered sheet part as tab-separated rows.
#include <charconv>

#include "base/utf8.h"
#include "core/readers/documents/office_formats.h"
#include "core/readers/documents/office_xml.h"
#include "core/readers/documents/xml_events.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

constexpr std::size_t kSheetMaxBytes = 4000000;  // text of one sheet

// The shared strings in one buffer, so a part of many tiny strings costs
// little more than its own text.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  void begin() { text_.resize(committed_); }  // drops a string left open
  void append(std::string_view s) { text_ += s; }
  void end() {
    committed_ = text_.size();
    ends_.push_back(committed_);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // end offset of each string in text_
  std::size_t committed_ = 0;      // end of the last finished string
};

// Each si gives one string: its t texts, phonetic runs (rPh) left out. An
// si written as an empty element adds nothing, so later indices shift, as
// the format's writers never produce one.
SharedStrings shared_strings(std::string_view xml) {
  SharedStrings strings;
  bool in_si = false;
  bool collecting = false;
  int phonetic = 0;  // depth of open rPh elements
  XmlEventReader reader(xml);
  while (true) {
    const XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::end_of_input || e.kind == XmlEventKind::error) break;
    const std::string_view name = xml_local_name(e.name);
    if (e.kind == XmlEventKind::start) {
      if (name == "si") {
        strings.begin();
        in_si = true;
      } else if (name == "rPh") {
        ++phonetic;
      } else if (name == "t" && phonetic == 0) {
        collecting = true;
      }
    } else if (e.kind == XmlEventKind::end) {
      if (name == "si") {
        if (in_si) strings.end();
        in_si = false;
      } else if (name == "rPh") {
        if (phonetic > 0) --phonetic;
      } else if (name == "t") {
        collecting = false;
      }
    } else if (e.kind == XmlEventKind::text && in_si && collecting) {
      if (auto t = xml_unescape(e.text)) strings.append(*t);
    }
  }
  return strings;
}

std::vector<std::string> sheet_names(std::string_view xml) {
  std::vector<std::string> names;
  XmlEventReader reader(xml);
  while (true) {
    const XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::end_of_input || e.kind == XmlEventKind::error) break;
    if ((e.kind != XmlEventKind::start && e.kind != XmlEventKind::empty) ||
        xml_local_name(e.name) != "sheet") {
      continue;
    }
    std::optional<std::string> name;
    if (auto raw = xml_attribute(e.attributes, "name")) name = xml_unescape(*raw);
    names.push_back(name.value_or(""));
  }
  return names;
}

// The shared string a cell of type "s" points at, or nothing.
std::optional<std::string_view> shared_value(std::string_view text,
                                             const SharedStrings& strings) {
  std::string_view digits = trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (index >= strings.size()) return std::nullopt;
  return strings[index];
}

// Cells are taken as stored: numbers, dates and times as their numbers,
// booleans as 1 or 0, with no formatting applied.
std::string sheet_text(std::string_view xml, const SharedStrings& strings) {
  std::string out;
  std::string cell_type;
  bool collecting = false;
  bool row_has_value = false;
  XmlEventReader reader(xml);
  while (out.size() <= kSheetMaxBytes) {
    const XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::end_of_input || e.kind == XmlEventKind::error) break;
    const std::string_view name = xml_local_name(e.name);
    if (e.kind == XmlEventKind::start) {
      if (name == "row") {
        row_has_value = false;
      } else if (name == "c") {
        cell_type.clear();
        if (auto raw = xml_attribute(e.attributes, "t")) cell_type = xml_unescape(*raw).value_or("");
      } else if (name == "v" || name == "t") {
        collecting = true;
      }
    } else if (e.kind == XmlEventKind::end) {
      if (name == "v" || name == "t") {
        collecting = false;
      } else if (name == "row" && row_has_value) {
        out.push_back('\n');
      }
    } else if (e.kind == XmlEventKind::text && collecting) {
      const auto text = xml_unescape(e.text);
      if (!text) continue;
      std::string_view value = *text;
      if (cell_type == "s") value = shared_value(*text, strings).value_or("");
      if (value.empty()) continue;
      if (row_has_value) out.push_back('\t');
      out += value;
      row_has_value = true;
    }
  }
  return out;
}

}  // namespace

Result<std::vector<Section>> read_spreadsheet(const ZipArchive& archive) {
  SharedStrings strings;
  if (auto xml = zip_part_text(archive, "xl/sharedStrings.xml")) strings = shared_strings(*xml);
  std::vector<std::string> names;
  if (auto xml = zip_part_text(archive, "xl/workbook.xml")) names = sheet_names(*xml);

  std::vector<Section> sections;
  const auto sheets = numbered_parts(archive.part_names(), "xl/worksheets/sheet");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto xml = zip_part_text(archive, sheets[i].second);
    if (!xml) return xml.error();
    const std::string text = sheet_text(*xml, strings);
    // The i-th sheet part in number order goes with the i-th sheet element.
    const std::string name = i < names.size() ? names[i] : "Sheet " + std::to_string(i + 1);
    if (is_blank(text)) continue;
    if (auto s = make_section(name + "\n" + text, "Sheet: " + name)) {
      sections.push_back(std::move(*s));
    }
  }
  return sections;
}

}  // namespace quenzo
