// The product's web site, opened in the user's browser at a page the page
// names ("#install", "?v=0.3.0#feedback"). Only ASCII letters, digits and
// "?#=&.-_/" of the rest are kept (at most 120), so nothing the page sends
// can change which site opens. Error: "the desktop couldn't open it".
// Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

// The characters of text that are ASCII letters, digits or one of
// "?#=&.-_/", in order, stopping once limit are kept.
std::string keep_url_chars(std::string_view text, std::size_t limit);

// The site's root address (ending in "/") followed by the kept rest, its
// leading slashes removed.
std::string site_page_address(std::string_view rest);

Status open_site_page(std::string_view rest);

}  // namespace quenzo
