// The page and frame ops: a PDF page or a video frame as a JPEG file in the
// cache folder, for the application's preview. Only paths that the index
// knows or that lie under a configured root are read, since the request
// names any text. A page is rendered again at every request; a frame file
// that exists is returned as it is.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "core/readers/media/media.h"
#include "core/text/path_json.h"
#include "helper/common/op_params.h"
#include "helper/ops/ops.h"
#include "helper/state/path_check.h"
#include "helper/ops/picture_cache.h"
#include "platform/digest/sha256.h"

namespace quenzo {

namespace {

constexpr std::uint8_t kPageQuality = 85;
constexpr std::uint8_t kFrameQuality = 82;

std::uint64_t clamped_count(const nlohmann::json& request, const char* name,
                            std::uint64_t fallback, std::uint64_t low, std::uint64_t high) {
  return std::clamp(param_count(request, name).value_or(fallback), low, high);
}

// The document is released when the handle goes, on error as well.
Result<Picture> render_page(const std::string& path, std::uint32_t index, std::uint32_t side) {
  auto document = readers::open_pdf(path);
  if (!document) return document.error();
  return readers::render_pdf_page(**document, index, side);
}

Status encode_and_write(const Picture& picture, std::uint8_t quality, const std::string& file) {
  auto jpeg = readers::encode_jpeg(picture, quality);
  if (!jpeg) return jpeg.error();
  return write_cache_file(file, *jpeg);
}

}  // namespace

OpResult op_page(WorkerState& state, const nlohmann::json& request) {
  auto named = path_member(request, "path");
  if (!named) return named.error();
  const std::string path = named->value_or("");
  if (path.empty()) return Error("page needs a path");
  const std::uint64_t page = std::max<std::uint64_t>(param_count(request, "page").value_or(1), 1);
  const std::uint64_t side = clamped_count(request, "side", 1400, 200, 3000);
  if (Status allowed = check_readable_path(state, path); !allowed) return allowed.error();

  // Page numbers past 32 bits cannot exist; the renderer names the page missing.
  const auto index = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(page - 1, std::numeric_limits<std::uint32_t>::max()));
  auto picture = render_page(path, index, static_cast<std::uint32_t>(side));
  if (!picture) return picture.error();

  const std::string folder = join_path(cache_dir(), "pages");
  if (auto digest = Sha256::start(); !digest) return digest.error();
  if (Status made = make_cache_folder(folder); !made) return made.error();
  const std::string file = join_path(folder, cache_picture_name(path, page, side));
  if (Status written = encode_and_write(*picture, kPageQuality, file); !written)
    return written.error();
  return nlohmann::json{{"path", file}, {"width", picture->width}, {"height", picture->height}};
}

OpResult op_frame(WorkerState& state, const nlohmann::json& request) {
  auto named = path_member(request, "path");
  if (!named) return named.error();
  const std::string path = named->value_or("");
  if (path.empty()) return Error("frame needs a path");
  const double second = std::max(param_number(request, "second").value_or(0.0), 0.0);
  const std::uint64_t side = clamped_count(request, "side", 640, 120, 1920);
  if (Status allowed = check_readable_path(state, path); !allowed) return allowed.error();

  const std::string folder = join_path(cache_dir(), "frames");
  if (auto digest = Sha256::start(); !digest) return digest.error();
  if (Status made = make_cache_folder(folder); !made) return made.error();
  const std::string file = join_path(folder, cache_picture_name(path, frame_tenths(second), side));
  std::error_code ec;
  const auto existing = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::exists(existing)) return nlohmann::json{{"path", file}};

  // ffmpeg reads the path as a "file:" input with only the file protocol allowed.
  auto picture = grab_frame(path, second, static_cast<std::uint32_t>(side));
  if (!picture) return picture.error();
  if (Status written = encode_and_write(*picture, kFrameQuality, file); !written)
    return written.error();
  return nlohmann::json{{"path", file}};
}

}  // namespace quenzo
