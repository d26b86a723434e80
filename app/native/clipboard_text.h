// What the clipboard offers for copied files: "text/uri-list" (one file URI
// per line, each ended by CR LF) and GNOME's "x-special/gnome-copied-files"
// ("copy", then one URI per line). URIs escape every byte a URI may not
// hold, so any file name survives. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace quenzo {

std::string file_uri(const std::string& path);
std::string uri_list_text(const std::vector<std::string>& paths);
std::string gnome_copied_files_text(const std::vector<std::string>& paths);

}  // namespace quenzo
