// The OCR layer over Tesseract: installed languages as BCP 47 tags, and the
// raw lines of a recognition.
#include "platform/imaging/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

// The first half reads the data installed on the machine, so it needs English and Vietnamese
// there. The osd data serves orientation and script detection and is not a language, so it must
// not be listed.
TEST(OcrLanguages, InstalledTrainedDataAsTags) {
  testing::ScopedEnv env({"TESSDATA_PREFIX"});
  const auto tags = list_ocr_languages();
  EXPECT_NE(std::find(tags.begin(), tags.end(), "en"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "vi"), tags.end());
  EXPECT_EQ(std::find(tags.begin(), tags.end(), "osd"), tags.end());

  testing::TempDir dir;
  // The files hold a single letter, so the listing must go by file name and not load the data.
  dir.write("tessdata/deu.traineddata", "x");
  dir.write("tessdata/chi_sim.traineddata", "x");
  dir.write("tessdata/osd.traineddata", "x");
  dir.write("tessdata/notes.txt", "x");
  env.set("TESSDATA_PREFIX", dir.path());  // a folder holding "tessdata" counts too
  // The order is that of the file names, chi_sim before deu; sorted by tag, "de" would come first.
  EXPECT_EQ(list_ocr_languages(), (std::vector<std::string>{"zh-Hans", "de"}));
  env.set("TESSDATA_PREFIX", dir.file("nowhere"));
  EXPECT_TRUE(list_ocr_languages().empty());
}

// Codes without a known short tag pass through, with the underscore turned into a hyphen: foo_bar
// gives foo-bar.
TEST(OcrLanguages, TagsForTrainedDataNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"eng", "en"}, {"vie", "vi"}, {"deu", "de"}, {"chi_tra", "zh-Hant"}, {"frk", "frk"}, {"foo_bar", "foo-bar"},
  };
  for (const auto& [code, tag] : cases) EXPECT_EQ(ocr_language_tag(code), tag) << code;
}

TEST(RecognizeLines, GivesTheEnginesLinesWithoutLineEnds) {
  testing::ScopedEnv env({"TESSDATA_PREFIX", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
  const Picture page = testing::text_picture({"First line here", "Second line"});
  // The engine belongs to the calling thread, and asking twice must give the same one. The join
  // keeps `page` alive while the thread uses it.
  std::thread([&] {
    ASSERT_NE(ocr_engine_for_thread(), nullptr);
    EXPECT_EQ(ocr_engine_for_thread(), ocr_engine_for_thread());
    auto lines = recognize_lines(page);
    ASSERT_TRUE(lines.ok()) << lines.error().text();
    EXPECT_EQ(*lines, (std::vector<std::string>{"First line here", "Second line"}));
    // A blank white page is a success with no lines, not an error.
    auto none = recognize_lines(testing::make_picture(120, 80, [](std::size_t, std::size_t) {
      return std::array<std::uint8_t, 3>{255, 255, 255};
    }));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }).join();
  EXPECT_FALSE(ocr_max_dimension().has_value());
}

}  // namespace
}  // namespace quenzo
