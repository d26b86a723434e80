/*
 * Builds an address under the fixed site root from text the page sent and opens it in the default
 * browser. The text is filtered first, then stripped of leading slashes.
 */
#include "app/native/site.h"

#include <gio/gio.h>

namespace quenzo {

std::string keep_url_chars(std::string_view text, std::size_t limit) {
  std::string kept;
  for (char c : text) {
    // The limit counts kept characters; dropped ones use none of it.
    if (kept.size() >= limit) break;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (letter || digit || std::string_view("?#=&.-_/").find(c) != std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

std::string site_page_address(std::string_view rest) {
  std::string kept = keep_url_chars(rest, 120);
  // "//#install" becomes "#install"; slashes alone leave nothing, which gives the root address.
  kept.erase(0, kept.find_first_not_of('/') == std::string::npos ? kept.size() : kept.find_first_not_of('/'));
  return std::string(QUENZO_SITE) + "/" + kept;
}

Status open_site_page(std::string_view rest) {
  std::string address = site_page_address(rest);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    g_clear_error(&error);
    return Error("the desktop couldn't open it");
  }
  return {};
}

}  // namespace quenzo
