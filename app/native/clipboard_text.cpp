#include "app/native/clipboard_text.h"

#include <glib.h>

namespace quenzo {

std::string file_uri(const std::string& path) {
  // Allowed characters as GLib's own file URIs keep them.
  char* escaped = g_uri_escape_string(path.c_str(), "!$&'()*+,;=:@/", FALSE);
  std::string out = std::string("file://") + escaped;
  g_free(escaped);
  return out;
}

std::string uri_list_text(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += file_uri(p) + "\r\n";
  return out;
}

// Each newline goes before its URI, so the text ends without one; no paths give just "copy".
std::string gnome_copied_files_text(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + file_uri(p);
  return out;
}

}  // namespace quenzo
