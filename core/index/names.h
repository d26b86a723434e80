// file_name_text: the text of a file's "name" segment for full-text search:
// up to two enclosing folder names (outer first), the file's name, then the
// name with "-", "." and "_" turned into spaces, joined by single spaces.
// Pure; safe from any thread.
#pragma once

#include <string>

namespace quenzo {

std::string file_name_text(const std::string& path);

}  // namespace quenzo
