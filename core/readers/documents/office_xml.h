// xml_text: the plain text of one XML part of an office file. Text inside
// the given text elements is kept with its escapes undone, the end of a
// break element (or an empty one) gives a line feed, an empty tab element a
// tab. Names are compared by their local part (w:t is t), letter case
// counting. Never fails: malformed XML ends the walk with the text so far,
// and a text run holding an unknown reference adds nothing. Pure; the
// small text helpers below are shared by the office readers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text/text.h"

namespace quenzo {

using XmlNames = std::initializer_list<std::string_view>;

std::string xml_text(std::string_view xml, XmlNames text_elements, XmlNames break_elements,
                     XmlNames tab_elements);

// True when name is one of names.
bool is_one_of(std::string_view name, XmlNames names);

}  // namespace quenzo
