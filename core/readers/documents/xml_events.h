// A streaming XML event reader for the parts of office files. It yields
// start, end, empty-element and text events in document order, keeping
// <a/> apart from <a></a> and white-space-only text as its own event, which
// the readers depend on. Comments, CDATA sections, processing instructions
// and declarations come as `other` events; a DTD is skipped, never read,
// and no entity is ever expanded. Malformed markup (an unclosed tag or
// comment, an end tag that does not match, elements nested deeper than
// kXmlMaxDepth) gives one `error` event, and every later call repeats it.
// The reader borrows the text it is given: it must stay alive while the
// reader and its events are used. One thread at a time per reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

// Real documents nest a few dozen levels; the cap keeps a part of nothing
// but start tags from costing more memory than its own text.
inline constexpr std::size_t kXmlMaxDepth = 4096;

enum class XmlEventKind { start, end, empty, text, other, end_of_input, error };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string_view name;        // qualified name (start, end, empty)
  std::string_view attributes;  // raw text after the name (start, empty)
  std::string_view text;        // raw text, escapes kept (text)
};

class XmlEventReader {
 public:
  explicit XmlEventReader(std::string_view xml) : xml_(xml) {}

  XmlEvent next();

 private:
  XmlEvent fail();
  XmlEvent read_markup();
  XmlEvent read_end_tag();
  XmlEvent read_start_tag();
  bool skip_declaration();  // <!DOCTYPE ...> and the like, with [ ] inside

  std::string_view xml_;
  std::size_t pos_ = 0;                 // next unread byte
  std::vector<std::string_view> open_;  // names of the open elements
  bool failed_ = false;
};

// The text after the last ":" of a qualified name (w:t gives t).
std::string_view xml_local_name(std::string_view name);

// The raw value of the attribute named exactly `name`, or nothing when it is
// absent or the attribute text is malformed before it.
std::optional<std::string_view> xml_attribute(std::string_view attributes,
                                              std::string_view name);

// Undoes the five predefined references and character references. Nothing
// when the text holds a reference XML does not define (any other entity, a
// bare "&", a number that is no character).
std::optional<std::string> xml_unescape(std::string_view raw);

}  // namespace quenzo
