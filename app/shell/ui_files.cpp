/*
 * Finds an embedded file by walking the table from begin to end, and unpacks it afresh into a
 * buffer the caller owns. An unknown path and data that won't unpack both give an empty result.
 */
#include "app/shell/ui_files.h"

#include <zlib.h>

namespace quenzo {

namespace {

std::string content_type_of(std::string_view path) {
  auto dot = path.rfind('.');
  // "/shell.js" gives "js". The comparison is case-sensitive, and an unlisted extension falls
  // through to plain bytes.
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

std::optional<UiFile> read_ui_file(std::string_view path) {
  for (const EmbeddedFile* f = ui_files_begin(); f != ui_files_end(); ++f) {
    if (path != f->path) continue;
    UiFile out;
    out.bytes.resize(f->size);
    // Goes in as the buffer's capacity and comes back as the length written, so data shorter than
    // the table says is refused too.
    uLongf size = f->size;
    if (uncompress(reinterpret_cast<Bytef*>(out.bytes.data()), &size, f->packed, f->packed_size) != Z_OK ||
        size != f->size)
      return std::nullopt;
    out.content_type = content_type_of(path);
    return out;
  }
  return std::nullopt;
}

}  // namespace quenzo
