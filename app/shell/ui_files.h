// The web UI files compiled into the program, each zlib-compressed under its
// page path ("/index.html", "/shell.js"). Lookup is exact; unpacking gives
// the file's bytes and its content type from the name's extension.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenzo {

struct EmbeddedFile {
  const char* path;
  const unsigned char* packed;
  std::size_t packed_size;
  std::size_t size;
};

const EmbeddedFile* ui_files_begin();
const EmbeddedFile* ui_files_end();

struct UiFile {
  std::string bytes;
  std::string content_type;
};

std::optional<UiFile> read_ui_file(std::string_view path);

}  // namespace quenzo
