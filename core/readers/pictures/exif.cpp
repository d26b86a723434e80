// EXIF through Exiv2: the facts read_exif keeps, and the orientation of an
// EXIF block that a decoder found in its container. Exiv2 throws and logs;
// both stop here.
#include "core/readers/pictures/exif.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "core/readers/pictures/pictures.h"

namespace quenzo {

namespace {

void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    // Exiv2 asks for this before XMP is parsed on several threads.
    Exiv2::XmpParser::initialize();
  });
}

const Exiv2::Exifdatum* find(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? nullptr : &*it;
}

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS"; other text as it stands.
std::string display_date(const std::string& s) {
  static const char pattern[] = "dddd:dd:dd dd:dd:dd";
  if (s.size() < 19) return s;
  for (int i = 0; i < 19; ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (pattern[i] == 'd' ? !digit : s[i] != pattern[i]) return s;
  }
  std::string out = s.substr(0, 19);
  out[4] = '-';
  out[7] = '-';
  return out;
}

// A field's text: double quotes, then white space, trimmed from both ends;
// nothing when that leaves nothing.
std::optional<std::string> field_text(const Exiv2::ExifData& exif, const char* key, bool date) {
  const Exiv2::Exifdatum* d = find(exif, key);
  if (!d) return std::nullopt;
  std::string s = d->toString();
  if (date) s = display_date(s);
  const auto a = s.find_first_not_of('"');
  if (a == std::string::npos) return std::nullopt;
  s = s.substr(a, s.find_last_not_of('"') - a + 1);
  const char* space = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(space);
  if (b == std::string::npos) return std::nullopt;
  s = s.substr(b, s.find_last_not_of(space) - b + 1);
  return s;
}

// Degrees from three unsigned rationals and a reference ("S" and "W"
// negate); nothing unless the field holds at least three of them.
std::optional<double> coordinate(const Exiv2::ExifData& exif, const char* key, const char* ref_key) {
  const Exiv2::Exifdatum* d = find(exif, key);
  if (!d || d->typeId() != Exiv2::unsignedRational) return std::nullopt;
  const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&d->value());
  if (!v || v->value_.size() < 3) return std::nullopt;
  auto part = [&](int i) {
    return static_cast<double>(v->value_[i].first) / static_cast<double>(v->value_[i].second);
  };
  double deg = part(0) + part(1) / 60.0 + part(2) / 3600.0;
  if (const Exiv2::Exifdatum* r = find(exif, ref_key)) {
    const std::string ref = r->toString();
    if (!ref.empty() && (ref[0] == 'S' || ref[0] == 'W')) deg = -deg;
  }
  return deg;
}

double round5(double x) { return std::round(x * 100000.0) / 100000.0; }

void exif_facts(const Exiv2::ExifData& exif, nlohmann::json& out) {
  auto taken = field_text(exif, "Exif.Photo.DateTimeOriginal", true);
  if (!taken) taken = field_text(exif, "Exif.Image.DateTime", true);
  if (taken) out["taken"] = *taken;

  std::string camera;
  for (const char* key : {"Exif.Image.Make", "Exif.Image.Model"}) {
    if (auto t = field_text(exif, key, false)) camera += (camera.empty() ? "" : " ") + *t;
  }
  if (!camera.empty()) out["camera"] = camera;

  const auto lat = coordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
  const auto lon = coordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
  if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon) && !(*lat == 0.0 && *lon == 0.0)) {
    out["lat"] = round5(*lat);
    out["lon"] = round5(*lon);
  }
}

}  // namespace

nlohmann::json read_exif(const std::string& path) {
  auto file = CheckedFile::open(path);
  if (!file) return nlohmann::json::object();
  return read_exif(*file);
}

nlohmann::json read_exif(const CheckedFile& file) {
  nlohmann::json out = nlohmann::json::object();
  prepare_exiv2();
  try {
    // Exiv2 opens a name itself: the descriptor's own name keeps it on the
    // checked inode.
    auto image = Exiv2::ImageFactory::open(file.proc_path());
    if (!image.get()) return out;
    image->readMetadata();
    exif_facts(image->exifData(), out);
  } catch (...) {  // Exiv2::AnyError, std::exception, and whatever else a damaged file causes
    return nlohmann::json::object();
  }
  return out;
}

int exif_orientation(std::span<const std::uint8_t> block) {
  using namespace std::string_view_literals;
  // Some containers keep the APP1 "Exif\0\0" prefix in front of the TIFF header.
  if (block.size() >= 6 && std::string_view(reinterpret_cast<const char*>(block.data()), 6) ==
                               "Exif\0\0"sv) {
    block = block.subspan(6);
  }
  if (block.size() < 8 || block.size() > 0xFFFFFFFFu) return 1;
  prepare_exiv2();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data(), static_cast<std::uint32_t>(block.size()));
    const Exiv2::Exifdatum* d = find(exif, "Exif.Image.Orientation");
    if (!d || d->count() < 1) return 1;
    const long v = d->toLong(0);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace quenzo
