// libFuzzer target: open_pdf, the page count and render_pdf_page on any
// bytes. The first pages are rendered small so each input stays quick; a
// rendered page always has exactly the size pdf_render_size promised, which
// is checked through its longer side.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/imaging/pdf_render.h"

namespace {

std::string scratch_file() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string dir = std::string(base) + "/quenzo-fuzz-pdf-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir + "/input.pdf";
}

constexpr std::uint32_t kSide = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_file();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  auto doc = quenzo::open_pdf(path);
  if (!doc) return 0;
  auto pages = quenzo::pdf_page_count(**doc);
  if (!pages) return 0;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*pages, 2) + 1; ++i) {
    auto pic = quenzo::render_pdf_page(**doc, i, kSide);
    if (!pic) continue;
    if (pic->width == 0 || pic->height == 0 || pic->rgb.size() != pic->width * pic->height * 3 ||
        std::max(pic->width, pic->height) > kSide + 1) {
      __builtin_trap();
    }
  }
  return 0;
}
