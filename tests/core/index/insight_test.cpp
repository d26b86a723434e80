/*
 * Runs the picture measures on small synthetic pictures whose answers can be worked out by hand,
 * then the pass that stores them. tone_colours, subject_side and laplacian_variance are called
 * directly, and image_insights writes its findings into a JSON object beside the keys already
 * there. looks_pass is tested last, on a real store and real JPEG files: it fills the info of
 * finished pictures that lack the "sharp" key. That key doubles as the mark of a picture already
 * looked at, so a second pass finds nothing to do.
 */
#include "core/index/insight.h"

#include <gtest/gtest.h>

#include "base/emit.h"
#include "core/store/file_table.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/image_maker.h"

namespace quenzo {
namespace {

using Rgb = std::array<std::uint8_t, 3>;
using Names = std::vector<std::string>;

// One colour everywhere puts all pixels in a single tone bin and leaves no edges, so the sharpness
// is exactly 0.
Picture flat(std::size_t w, std::size_t h, Rgb c) {
  return testing::make_picture(w, h, [&](std::size_t, std::size_t) { return c; });
}

TEST(ToneColours, SinglePixelBins) {
  // Several pairs sit on either side of a limit: 40 is black and 41 gray, while 120,120,0 and
  // 128,128,0 share hue 60 and only the brightness turns brown into yellow.
  const std::pair<Rgb, const char*> cases[] = {
      {{40, 40, 40}, "black"},    {{41, 41, 41}, "gray"},     {{230, 230, 230}, "white"},
      {{255, 255, 0}, "yellow"},  {{120, 120, 0}, "brown"},   {{128, 128, 0}, "yellow"},
      {{255, 0, 0}, "red"},       {{0, 0, 255}, "blue"},      {{0, 200, 0}, "green"},
      {{0, 200, 200}, "teal"},    {{255, 150, 0}, "orange"},  {{120, 60, 0}, "brown"},
      {{150, 0, 255}, "purple"},  {{255, 0, 200}, "pink"},
      // Hue 14.8 truncates to 14 (red); 339.8 to 339 (pink); 340 is red.
      {{255, 63, 0}, "red"},      {{255, 0, 86}, "pink"},     {{255, 0, 85}, "red"},
  };
  // The whole list is compared, so a second name beside the right one fails too.
  for (const auto& [c, name] : cases) EXPECT_EQ(tone_colours(flat(4, 4, c)), Names{name}) << name;
}

TEST(ToneColours, TiesKeepTableOrderAndSpreadGivesNone) {
  // Blue fills the left half and is met first in every row, yet red must lead: with equal counts
  // the table decides, not the pixel order.
  Picture halves = testing::make_picture(64, 64, [](std::size_t x, std::size_t) {
    return x < 32 ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
  });
  EXPECT_EQ(tone_colours(halves), (Names{"red", "blue"}));
  // Twelve equal stripes: no bin holds a fifth.
  const Rgb stripes[] = {{255, 0, 0},   {255, 150, 0}, {255, 255, 0}, {0, 200, 0},   {0, 200, 200}, {0, 0, 255},
                         {150, 0, 255}, {255, 0, 200}, {120, 60, 0},  {10, 10, 10}, {240, 240, 240}, {128, 128, 128}};
  // x / 4 runs from 0 to 11, so each colour has 4 of 48 columns, about 8.3%.
  Picture spread = testing::make_picture(48, 48, [&](std::size_t x, std::size_t) { return stripes[x / 4]; });
  EXPECT_EQ(tone_colours(spread), Names{});
  nlohmann::json info = nlohmann::json::object();
  image_insights(spread, info);
  // Checked before the lookup below, because operator[] would add a missing key as null, and null
  // also counts as empty.
  EXPECT_TRUE(info.contains("tones"));
  EXPECT_TRUE(info["tones"].empty());
}

TEST(ImageInsights, FlatPictureAndSides) {
  // The key already present must survive, and the exact text compared below shows that a flat
  // picture gets no other key than the two.
  nlohmann::json info = {{"Make", "x"}};
  image_insights(flat(50, 40, {0, 0, 255}), info);
  EXPECT_EQ(json_line(info), R"({"Make":"x","sharp":0.0,"tones":["blue"]})");

  // A white block in the middle third of the height. Each of the three column ranges used below
  // lies inside one third of the 90 columns: 0 to 29, 30 to 59 or 60 to 89.
  auto object_at = [](std::size_t from, std::size_t to) {
    return testing::make_picture(90, 60, [=](std::size_t x, std::size_t y) {
      return x >= from && x < to && y >= 20 && y < 40 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    });
  };
  EXPECT_EQ(subject_side(object_at(5, 30)), "left");
  EXPECT_EQ(subject_side(object_at(35, 55)), "center");
  EXPECT_EQ(subject_side(object_at(60, 85)), "right");
  // Too little contrast with the border: no side.
  Picture faint = testing::make_picture(90, 60, [](std::size_t x, std::size_t) {
    return x < 30 ? Rgb{60, 60, 60} : Rgb{20, 20, 20};
  });
  EXPECT_FALSE(subject_side(faint).has_value());
  // 1000 x 100 reduces to 64 x 6 for the side: none.
  Picture wide = testing::make_picture(1000, 100, [](std::size_t x, std::size_t) {
    return x < 300 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  });
  EXPECT_FALSE(subject_side(wide).has_value());
}

TEST(LaplacianVariance, CheckerIsSharpFlatIsNot) {
  Picture checker = testing::make_picture(16, 16, [](std::size_t x, std::size_t y) {
    return (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  });
  // Every inner L is +-4*255: mean 0, variance (1020)^2.
  EXPECT_DOUBLE_EQ(laplacian_variance(checker), 1020.0 * 1020.0);
  // With a width of 2 no pixel has neighbours on both sides, so the result must be 0 and not a
  // division by a count of zero.
  EXPECT_EQ(laplacian_variance(flat(2, 100, {9, 9, 9})), 0.0);
  EXPECT_FLOAT_EQ(gray_luma(255, 255, 255), 255.0f);
}

TEST(LooksPass, FillsPicturesWithoutTheSharpKey) {
  testing::TempDir dir;
  Store store = testing::must_open(dir.file("i.db"));
  std::string good = dir.file("a.jpg"), missing = dir.file("gone.jpg"), camera = dir.file("b.jpg");
  testing::write_jpeg(good, flat(32, 32, {255, 0, 0}));
  testing::write_jpeg(camera, flat(32, 32, {0, 0, 255}));
  // Info and state are set by a separate UPDATE after the upsert. A failed ASSERT leaves only this
  // lambda, not the test.
  auto add = [&](const std::string& path, const std::string& info, const char* state, FileKind kind) {
    ASSERT_TRUE(upsert_file(store, {path, dir.path(), 1, 1.0, kind}).ok());
    auto st = store.prepare("UPDATE files SET info = ?, state = ? WHERE path = ?");
    ASSERT_TRUE(st->execute(info, state, path).ok());
  };
  add(good, "{}", "done", FileKind::image);
  // Both the stored info and the file are unusable, but the row must still be marked, or each
  // later pass would take it up again.
  add(missing, "not json", "partial", FileKind::screenshot);
  add(camera, R"({"Make":"SHARP"})", "done", FileKind::image);  // a value, not the key
  add(dir.file("c.jpg"), R"({"sharp":null})", "done", FileKind::image);  // looked at before
  add(dir.file("d.jpg"), "{}", "pending", FileKind::image);
  add(dir.file("e.pdf"), "{}", "done", FileKind::pdf);

  std::atomic<bool> stop{false};
  auto n = looks_pass(store, stop);
  ASSERT_TRUE(n) << n.error().text();
  // The three are a.jpg, gone.jpg and b.jpg; the others have the key, are still pending or are no
  // picture.
  EXPECT_EQ(*n, 3);
  auto info_of = [&](const std::string& path) {
    auto st = store.prepare("SELECT info FROM files WHERE path = ?");
    EXPECT_TRUE(st->bind_all(path).ok());
    EXPECT_TRUE(st->step().value());
    return st->column_text(0).value();
  };
  EXPECT_EQ(info_of(good), R"({"sharp":0.0,"tones":["red"]})");
  EXPECT_EQ(info_of(missing), R"({"sharp":null})");
  EXPECT_EQ(info_of(camera), R"({"Make":"SHARP","sharp":0.0,"tones":["blue"]})");
  EXPECT_EQ(*looks_pass(store, stop), 0);  // every one has the key now

  // f.jpg would qualify, so the count of 0 below comes from the flag alone.
  stop = true;
  add(dir.file("f.jpg"), "{}", "done", FileKind::image);
  EXPECT_EQ(*looks_pass(store, stop), 0);
}

}  // namespace
}  // namespace quenzo
