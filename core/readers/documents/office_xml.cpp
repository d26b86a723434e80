#include "core/readers/documents/office_xml.h"

#include "base/utf8.h"
#include "core/readers/documents/xml_events.h"
#include "core/text/text.h"

namespace quenzo {

bool is_one_of(std::string_view name, XmlNames names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

std::string xml_text(std::string_view xml, XmlNames text_elements, XmlNames break_elements,
                     XmlNames tab_elements) {
  std::string out;
  std::size_t depth = 0;  // open text elements around the reading point
  XmlEventReader reader(xml);
  while (true) {
    const XmlEvent e = reader.next();
    switch (e.kind) {
      case XmlEventKind::start:
        if (is_one_of(xml_local_name(e.name), text_elements)) ++depth;
        break;
      case XmlEventKind::end: {
        const std::string_view name = xml_local_name(e.name);
        if (is_one_of(name, text_elements) && depth > 0) --depth;
        if (is_one_of(name, break_elements)) out.push_back('\n');
        break;
      }
      case XmlEventKind::empty: {
        const std::string_view name = xml_local_name(e.name);
        if (is_one_of(name, tab_elements)) {
          out.push_back('\t');
        } else if (is_one_of(name, break_elements)) {
          out.push_back('\n');
        }
        break;
      }
      case XmlEventKind::text:
        if (depth > 0) {
          if (auto t = xml_unescape(e.text)) out += *t;
        }
        break;
      case XmlEventKind::other:
        break;
      case XmlEventKind::end_of_input:
      case XmlEventKind::error:
        return out;
    }
  }
}

}  // namespace quenzo
