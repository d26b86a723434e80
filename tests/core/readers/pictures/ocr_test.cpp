// ocr_picture: the size limit and the 40-pixel floor (both before the engine
// is asked), the line rules, and real recognition of printed text.
#include "core/readers/pictures/ocr.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/image_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Runs f on a fresh thread, which has a fresh engine.
void on_new_thread(const std::function<void()>& f) { std::thread(f).join(); }

// A white picture holds no words, so any text that came back would be made up by the code under
// test.
Picture blank(std::size_t w, std::size_t h) {
  return testing::make_picture(w, h, [](std::size_t, std::size_t) { return Rgb{255, 255, 255}; });
}

TEST(OcrPicture, SizeLimitIsTheSmallerOf4000AndTheEnginesOwn) {
  // No figure from the engine leaves 4000 standing, 10000 is cut to 4000, and 2600 wins because it
  // is the smaller.
  EXPECT_EQ(ocr_size_limit(std::nullopt), 4000u);
  EXPECT_EQ(ocr_size_limit(10000), 4000u);
  EXPECT_EQ(ocr_size_limit(4000), 4000u);
  EXPECT_EQ(ocr_size_limit(2600), 2600u);
}

TEST(OcrPicture, LinesOfOnlyWhiteSpaceAreDropped) {
  // A kept line is passed on untouched, so " EUR 4" keeps its leading space. The newline goes
  // between kept lines, with none at the end.
  EXPECT_EQ(join_ocr_lines({"Total 12", "   ", " EUR 4"}), "Total 12\n EUR 4");
  EXPECT_EQ(join_ocr_lines({"", "\t", "\xe3\x80\x80", "a"}), "a");  // U+3000 is white space
  EXPECT_EQ(join_ocr_lines({}), "");
  EXPECT_EQ(join_ocr_lines({"x ", " y"}), "x \n y");
}

TEST(OcrPicture, SmallPicturesGiveNoTextWithoutAskingTheEngine) {
  testing::TempDir empty;
  testing::ScopedEnv env({"TESSDATA_PREFIX"});
  // The variable has to be set before the thread starts, because the fresh engine there must find
  // the empty folder when it looks for languages.
  env.set("TESSDATA_PREFIX", empty.path());
  on_new_thread([] {
    // No language is installed here, so reaching the engine would fail.
    for (const auto& [w, h] : {std::pair{200, 39}, {39, 200}, {6000, 40}, {0, 0}}) {
      // 200 x 39 and 39 x 200 each have one side a pixel short of the floor. 6000 x 40 is tall
      // enough as given, but brought down to 4000 wide it would be about 27 high.
      auto text = ocr_picture(blank(static_cast<std::size_t>(w), static_cast<std::size_t>(h)));
      ASSERT_TRUE(text.ok()) << w << "x" << h << ": " << text.error().text();
      EXPECT_EQ(*text, "");
    }
    // The counter-check: 100 x 100 clears the floor, so the same thread now reaches the engine and
    // fails. Without it, the empty texts above could also come from an engine that works.
    auto big = ocr_picture(blank(100, 100));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), "Tesseract has no language installed to read text with");
  });
}

TEST(OcrPicture, AThreadWithoutAnEngineKeepsFailingUntilANewThread) {
  testing::TempDir empty;
  testing::ScopedEnv env({"TESSDATA_PREFIX"});
  env.set("TESSDATA_PREFIX", empty.path());
  const Picture words = testing::text_picture({"Hello again"});
  on_new_thread([&] {
    EXPECT_FALSE(ocr_picture(words).ok());
    ::unsetenv("TESSDATA_PREFIX");  // languages are back ...
    auto again = ocr_picture(words);
    ASSERT_FALSE(again.ok());  // ... but this thread does not try again
    EXPECT_EQ(again.error().text(), "Tesseract has no language installed to read text with");
  });
  // The variable stays unset for the whole process, so the new thread is the one thing that
  // differs from the failing second call. Both lambdas may hold words by reference because
  // on_new_thread joins before it returns.
  on_new_thread([&] {
    auto fresh = ocr_picture(words);
    ASSERT_TRUE(fresh.ok()) << fresh.error().text();
    EXPECT_EQ(*fresh, "Hello again");
  });
}

TEST(OcrPicture, ReadsPrintedLinesInOrder) {
  testing::ScopedEnv env({"TESSDATA_PREFIX", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
  const Picture page = testing::text_picture({"Total 12", "Invoice number 4711", "Paid in full"});
  on_new_thread([&] {
    auto text = ocr_picture(page);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, "Total 12\nInvoice number 4711\nPaid in full");
  });
}

TEST(OcrPicture, ReadsVietnameseWhenTheUserReadsVietnamese) {
  testing::ScopedEnv env({"TESSDATA_PREFIX", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
  // LANG ranks below LANGUAGE, LC_ALL and LC_MESSAGES in the usual locale order, which is why
  // those are named in the guard as well.
  env.set("LANG", "vi_VN.UTF-8");
  const Picture page = testing::text_picture({"Tiếng Việt có dấu"}, 40);
  on_new_thread([&] {
    auto text = ocr_picture(page);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, "Tiếng Việt có dấu");
  });
}

TEST(OcrPicture, EnginesOnSeveralThreadsAtOnce) {
  testing::ScopedEnv env({"TESSDATA_PREFIX", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
  const Picture a = testing::text_picture({"Seven apples"});
  const Picture b = testing::text_picture({"Nine pears"});
  std::string got_a, got_b;
  // Each thread writes a string of its own, read after both joins, so no lock is needed. A failure
  // puts its text in that string and shows up in the comparisons below.
  std::thread ta([&] { auto t = ocr_picture(a); got_a = t.ok() ? *t : t.error().text(); });
  std::thread tb([&] { auto t = ocr_picture(b); got_b = t.ok() ? *t : t.error().text(); });
  ta.join();
  tb.join();
  EXPECT_EQ(got_a, "Seven apples");
  EXPECT_EQ(got_b, "Nine pears");
}

}  // namespace
}  // namespace quenzo
