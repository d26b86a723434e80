// libFuzzer target: load_image and read_exif on any bytes. The first byte
// picks the file name's extension (the format the loader falls back on when
// no signature matches); the rest is the file. Whatever the bytes, a loaded
// picture fits inside 4096 x 4096 and holds exactly its pixels.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/readers/pictures/pictures.h"

namespace {

const char* const kExtensions[] = {"png", "jpg", "gif", "webp", "tif", "bmp", "heic", "ico", "dat"};

std::string scratch_folder() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string dir = std::string(base) + "/quenzo-fuzz-images-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = scratch_folder();
  if (size == 0) return 0;
  const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
  const std::string path = dir + "/input." + ext;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  auto picture = quenzo::load_image(path);
  if (picture.ok()) {
    if (picture->width == 0 || picture->height == 0 || picture->width > 4096 || picture->height > 4096 ||
        picture->rgb.size() != picture->width * picture->height * 3) {
      __builtin_trap();
    }
  } else if (picture.error().message().empty()) {
    __builtin_trap();
  }
  const auto exif = quenzo::read_exif(path);
  if (!exif.is_object()) __builtin_trap();
  return 0;
}
