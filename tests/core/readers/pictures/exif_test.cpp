// read_exif: the `taken`, `camera`, `lat` and `lon` rules, in the containers
// Exiv2 can write, and the empty object for everything else.
#include <gtest/gtest.h>

#include <string>

#include "core/readers/pictures/pictures.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::ExifFields;
using testing::TempDir;
using Gps = std::array<std::pair<std::uint32_t, std::uint32_t>, 3>;

// Degrees, minutes and seconds as numerator/denominator pairs: 48 + 51/60 + 29.64/3600 is
// 48.858233..., which read_exif has to round to 48.85823.
const Gps kParisLat{{{48, 1}, {51, 1}, {2964, 100}}};
const Gps kParisLon{{{2, 1}, {17, 1}, {4020, 100}}};

nlohmann::json exif_of(const TempDir& dir, const ExifFields& fields) {
  // Numbers the files photo1.jpg, photo2.jpg and so on, so that several calls within one test's
  // directory don't write over one another.
  static int n = 0;
  const std::string path = dir.file("photo" + std::to_string(++n) + ".jpg");
  // The picture is written first because write_exif gets a path and fields but no pixels: it tags
  // a file that is already there.
  testing::write_jpeg(path, testing::photo_like(16, 16));
  testing::write_exif(path, fields);
  return read_exif(path);
}

TEST(ReadExif, DatesCameraAndPlace) {
  TempDir dir;
  ExifFields f;
  f.date_original = "2021:05:01 09:30:00";
  f.date_time = "2022:01:01 00:00:00";
  f.make = "Canon";
  f.model = "Canon EOS 5D";
  f.latitude = kParisLat;
  f.latitude_ref = "N";
  f.longitude = kParisLon;
  f.longitude_ref = "E";
  const auto info = exif_of(dir, f);
  // Compares the whole object, so an extra key fails too. The original date beats the change date,
  // and the make goes before the model even where the model already starts with it.
  EXPECT_EQ(info, (nlohmann::json{{"taken", "2021-05-01 09:30:00"},
                                  {"camera", "Canon Canon EOS 5D"},
                                  {"lat", 48.85823},
                                  {"lon", 2.2945}}));
}

TEST(ReadExif, TakenFallsBackToTheChangeDateAndKeepsOddDatesAsText) {
  TempDir dir;
  ExifFields only_change;
  only_change.date_time = "2019:12:24 18:05:09";
  // A missing key doesn't throw here: operator[] on a non-const object adds a null, which then
  // fails the comparison.
  EXPECT_EQ(exif_of(dir, only_change)["taken"], "2019-12-24 18:05:09");
  ExifFields odd;
  odd.date_original = "  sometime in May ";
  EXPECT_EQ(exif_of(dir, odd)["taken"], "sometime in May");
  ExifFields blank;
  // Spaces alone count as no value, so the change date takes over; text that is no date still
  // counts as one and is only trimmed.
  blank.date_original = "   ";
  blank.date_time = "2020:02:02 02:02:02";
  EXPECT_EQ(exif_of(dir, blank)["taken"], "2020-02-02 02:02:02");
}

TEST(ReadExif, CameraFromTheFieldsThatHaveAValue) {
  TempDir dir;
  struct Case {
    std::optional<std::string> make, model;
    std::optional<std::string> camera;
  };
  // The third case loses its quotes and the spaces at both ends of each part before the two are
  // joined by one space. In the last, nothing is left of either part, so the key itself must be
  // absent.
  const Case cases[] = {
      {"Canon", std::nullopt, "Canon"},
      {std::nullopt, "X100V", "X100V"},
      {"\"FUJIFILM \"", "  X-T4", "FUJIFILM X-T4"},
      {" ", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ExifFields f;
    f.make = c.make;
    f.model = c.model;
    const auto info = exif_of(dir, f);
    if (c.camera) {
      EXPECT_EQ(info.value("camera", ""), *c.camera);
    } else {
      EXPECT_FALSE(info.contains("camera")) << info.dump();
    }
  }
}

TEST(ReadExif, CoordinatesNeedBothPartsAndSomewhereOtherThanZero) {
  TempDir dir;
  ExifFields south_west;
  south_west.latitude = kParisLat;
  south_west.latitude_ref = "S";
  south_west.longitude = kParisLon;
  south_west.longitude_ref = "W";
  const auto sw = exif_of(dir, south_west);
  // S and W turn the sign; without a reference, as in the next case, the value stays positive.
  EXPECT_EQ(sw["lat"], -48.85823);
  EXPECT_EQ(sw["lon"], -2.2945);

  ExifFields no_refs;
  no_refs.latitude = kParisLat;
  no_refs.longitude = kParisLon;
  EXPECT_EQ(exif_of(dir, no_refs)["lat"], 48.85823);

  // Zero for both coordinates is taken as no position, although the fractions themselves are
  // valid.
  ExifFields zero;
  zero.latitude = Gps{{{0, 1}, {0, 1}, {0, 1}}};
  zero.longitude = Gps{{{0, 1}, {0, 1}, {0, 1}}};
  EXPECT_FALSE(exif_of(dir, zero).contains("lat"));

  ExifFields lat_only;
  lat_only.latitude = kParisLat;
  lat_only.latitude_ref = "N";
  const auto one = exif_of(dir, lat_only);
  EXPECT_FALSE(one.contains("lat"));
  EXPECT_FALSE(one.contains("lon"));

  // 48/0 has no value, so the latitude is dropped even though the longitude beside it is good.
  ExifFields no_denominator;
  no_denominator.latitude = Gps{{{48, 0}, {0, 1}, {0, 1}}};
  no_denominator.longitude = kParisLon;
  EXPECT_FALSE(exif_of(dir, no_denominator).contains("lat"));
}

TEST(ReadExif, OtherContainersAndFilesWithoutExif) {
  TempDir dir;
  ExifFields f;
  f.make = "Nikon";
  testing::write_tiff(dir.file("scan.tif"), testing::solid_image(4, 4, {1, 2, 3}));
  testing::write_exif(dir.file("scan.tif"), f);
  EXPECT_EQ(read_exif(dir.file("scan.tif")).value("camera", ""), "Nikon");
  testing::write_webp(dir.file("pic.webp"), testing::solid_image(4, 4, {1, 2, 3}));
  testing::write_exif(dir.file("pic.webp"), f);
  EXPECT_EQ(read_exif(dir.file("pic.webp")).value("camera", ""), "Nikon");

  testing::write_png(dir.file("plain.png"), testing::solid_image(4, 4, {1, 2, 3}));
  // The length is given because the text holds zero bytes; 20 counts the literal's own final zero.
  // The literal is split after \x10 since the E of Exif would otherwise be read as a hex digit.
  testing::write_bytes(dir.file("junk.jpg"), std::string("\xff\xd8\xff\xe1\x00\x10" "Exif\0\0garbage", 20));
  testing::write_bytes(dir.file("empty.jpg"), "");
  for (const char* name : {"plain.png", "junk.jpg", "empty.jpg", "missing.jpg"}) {
    const auto info = read_exif(dir.file(name));
    // A null JSON value is also empty(), so the type has to be checked separately.
    EXPECT_TRUE(info.is_object()) << name;
    EXPECT_TRUE(info.empty()) << name << ": " << info.dump();
  }
}

}  // namespace
}  // namespace quenzo
