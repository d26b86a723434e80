// libFuzzer target: the XML event reader and everything the office readers
// do with its events. Any input must end the walk without a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/readers/documents/office_xml.h"
#include "core/readers/documents/xml_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  quenzo::XmlEventReader reader(xml);
  for (std::size_t guard = 0; guard <= size + 1; ++guard) {
    const quenzo::XmlEvent e = reader.next();
    if (e.kind == quenzo::XmlEventKind::end_of_input || e.kind == quenzo::XmlEventKind::error) {
      break;
    }
    if (guard == size + 1) __builtin_trap();  // every event consumes input
    (void)quenzo::xml_local_name(e.name);
    (void)quenzo::xml_attribute(e.attributes, "name");
    (void)quenzo::xml_unescape(e.text);
  }
  (void)quenzo::xml_text(xml, {"t"}, {"p", "br", "tr"}, {"tab"});
  (void)quenzo::xml_text(xml, {"p", "h", "span", "a"}, {"p", "h", "table-row", "line-break"},
                         {"tab", "table-cell"});
  return 0;
}
