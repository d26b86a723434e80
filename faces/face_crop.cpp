/*
 * Turns a face's number into the path of a saved JPEG. The stored box and picture path are read
 * from the database and give the crop's file name; if that file exists, its path is returned
 * without opening the picture. Otherwise the picture is loaded, cut around the face, shrunk,
 * encoded and renamed into place. Each step that fails gives an empty optional, which the reply
 * turns into a null crop.
 */
#include "faces/face_crop.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/settings/paths.h"
#include "core/readers/pictures/pictures.h"
#include "core/readers/module/readers.h"

namespace quenzo {

namespace {

// What the database holds about one face; box is x, y, w, h as fractions of the picture's sides,
// with x and y at the top left corner.
struct FaceSource {
  std::string path;
  std::int64_t file = 0;
  std::array<double, 4> box{};
};

// The join leaves out a face whose files row is gone, so that gives nothing, just like an unknown
// number.
std::optional<FaceSource> read_face(Store& store, std::int64_t face) {
  auto stmt = store.prepare(
      "SELECT files.path, faces.file, faces.x, faces.y, faces.w, faces.h FROM faces "
      "JOIN files ON files.id = faces.file WHERE faces.id = ?");
  if (!stmt || !stmt->bind_all(face)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  FaceSource s;
  if (!stmt->read_row(s.path, s.file, s.box[0], s.box[1], s.box[2], s.box[3]))
    return std::nullopt;
  // A NaN or infinity would go through the arithmetic of cut_square into conversions to size_t,
  // which are undefined for such values.
  for (double v : s.box)
    if (!std::isfinite(v)) return std::nullopt;
  return s;
}

// The square around the face, clipped at the right and bottom edges and
// shifted inwards at the left and top ones.
Picture cut_square(const Picture& picture, const std::array<double, 4>& box) {
  const double W = static_cast<double>(picture.width);
  const double H = static_cast<double>(picture.height);
  // The side is half as long again as the face's longer side in pixels. In a 1000 x 800 picture
  // the box 0.4, 0.25, 0.1, 0.2 is 100 x 160 pixels, so side is 240, the centre is 450, 280 and
  // the cut starts at 330, 160.
  const double side = 1.5 * std::max(box[2] * W, box[3] * H);
  const double cx = (box[0] + box[2] / 2) * W;
  const double cy = (box[1] + box[3] / 2) * H;
  // The cap at W - 1 leaves at least one column to the right of left, so the subtraction below
  // can't wrap; top does the same for rows.
  const auto left = static_cast<std::size_t>(std::min(std::max(0.0, cx - side / 2), W - 1));
  const auto top = static_cast<std::size_t>(std::min(std::max(0.0, cy - side / 2), H - 1));
  // Bounded before the conversion: a box read from the table is not trusted
  // to hold fractions.
  const auto whole = static_cast<std::size_t>(std::min(std::max(0.0, std::trunc(side)), W + H));
  Picture cut;
  // Only the far edges shorten the cut: with left at 830 in a picture 1000 wide, a side of 240
  // becomes 170. A side below one pixel still gives a 1 x 1 cut, as an empty picture couldn't be
  // encoded.
  cut.width = whole == 0 ? 1 : std::min(whole, picture.width - left);
  cut.height = whole == 0 ? 1 : std::min(whole, picture.height - top);
  cut.rgb.resize(cut.width * cut.height * 3);
  for (std::size_t y = 0; y < cut.height; ++y) {
    const std::uint8_t* from = picture.rgb.data() + ((top + y) * picture.width + left) * 3;
    std::copy(from, from + cut.width * 3, cut.rgb.data() + y * cut.width * 3);
  }
  return cut;
}

bool write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // A name of this process's own, so two processes never share a temporary.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only at this
    // point.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  // The temporary lies in the same folder as the target, so the rename stays within one file
  // system and replaces an existing crop in one step.
  std::filesystem::rename(temp, path, ec);
  if (ec) std::remove(temp.c_str());
  return !ec;
}

std::optional<std::string> make_crop(const std::string& crop_folder, Store& store, std::int64_t face) {
  const auto source = read_face(store, face);
  if (!source) return std::nullopt;
  const std::string path = face_crop_path(crop_folder, face, source->file, source->box);
  std::error_code ec;
  // A status that can't be read counts as no file, and the crop is made again.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;

  auto picture = readers::load_image(source->path);
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  const Picture cut = shrink_to_fit(cut_square(*picture, source->box), kFaceCropSide);
  std::filesystem::create_directories(crop_folder, ec);
  if (ec) return std::nullopt;
  auto jpeg = readers::encode_jpeg(cut, kFaceJpegQuality);
  if (!jpeg || !write_whole(path, *jpeg)) return std::nullopt;
  return path;
}

}  // namespace

std::string face_crop_path(const std::string& crop_folder, std::int64_t face, std::int64_t file,
                           const std::array<double, 4>& box) {
  std::string name = std::to_string(face) + "_" + std::to_string(file) + "_";
  // Each value is narrowed to float and its bits are printed, so 0.5 gives 3f000000 and 0.25 gives
  // 3e800000. Boxes that differ only beyond float precision share a name.
  for (double v : box) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", std::bit_cast<std::uint32_t>(static_cast<float>(v)));
    name += hex;
  }
  return join_path(crop_folder, name + ".jpg");
}

// The name is passed through as given and isn't looked up; only the crop depends on the store.
nlohmann::json face_crop_in(const std::string& crop_folder, Store& store, std::int64_t face,
                            const std::optional<std::string>& name) {
  nlohmann::json reply = nlohmann::json::object();
  reply["face"] = face;
  reply["name"] = name ? nlohmann::json(*name) : nlohmann::json(nullptr);
  const auto crop = make_crop(crop_folder, store, face);
  reply["crop"] = crop ? nlohmann::json(*crop) : nlohmann::json(nullptr);
  return reply;
}

nlohmann::json face_crop(Store& store, std::int64_t face, const std::optional<std::string>& name) {
  return face_crop_in(join_path(cache_dir(), "faces"), store, face, name);
}

}  // namespace quenzo
