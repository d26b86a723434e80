// The page and frame ops and the picture cache under them: names, limits,
// reuse, the readable-path check, and writes that never leave a partial file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/utf8.h"
#include "core/settings/paths.h"
#include "core/readers/pictures/pictures.h"
#include "core/text/path_json.h"
#include "helper/ops/ops.h"
#include "helper/ops/picture_cache.h"
#include "tests/helper/worker_fixture.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"

namespace quenzo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(PictureCache, NamesAndTenths) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(cache_picture_name("abc", 1, 200), "ba7816bf8f01cfea4141-1-200.jpg");
  EXPECT_NE(cache_picture_name("/r/A.pdf", 1, 200), cache_picture_name("/r/a.pdf", 1, 200));
  const struct {
    double second;
    std::uint64_t tenths;
  } cases[] = {{2.25, 23}, {2.24, 22}, {2.21, 22}, {0.05, 1}, {0.0, 0}, {-1.0, 0},
               {1e300, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(frame_tenths(c.second), c.tenths) << c.second;
}

TEST(PictureCache, FailedWriteLeavesNothing) {
  testing::TempDir dir;
  const std::string file = dir.write("p.jpg", "old");
  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(write_cache_file(file, bytes).ok());
  EXPECT_EQ(testing::read_all(file), "\x01\x02\x03");
  Status missing = write_cache_file(dir.file("none/p.jpg"), bytes);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "can't write " + dir.file("none/p.jpg"));
  // A target that cannot be replaced stays as it was, with no temporary left.
  fs::create_directory(dir.file("taken.jpg"));
  EXPECT_FALSE(write_cache_file(dir.file("taken.jpg"), bytes).ok());
  EXPECT_TRUE(fs::is_directory(dir.file("taken.jpg")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

class PictureOps : public testing::WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    config.roots = {Root{media.path(), {}}};
  }
  OpResult page(WorkerState& state, const json& request) { return op_page(state, request); }
  std::string text_of(const OpResult& r) { return r.ok() ? "<ok>" : r.error().text(); }
  std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string pages_dir() { return join_path(cache_dir(), "pages"); }
  std::string frames_dir() { return join_path(cache_dir(), "frames"); }

  testing::TempDir media;
  Config config = default_config();
};

TEST_F(PictureOps, PageRendersAgainEveryTimeWithinLimits) {
  const std::string pdf =
      media.write("doc.pdf", testing::make_pdf({testing::PdfPage({"one"}), testing::PdfPage({"two"})}));
  WorkerState state = open_state(config);
  const std::string key = cache_picture_name(pdf, 1, 200).substr(0, 20);

  OpResult first = page(state, {{"path", pdf}, {"page", 0}, {"side", 150}});
  ASSERT_TRUE(first.ok()) << text_of(first);
  const std::string file = (*first)["path"];
  EXPECT_EQ(file, join_path(pages_dir(), key + "-1-200.jpg"));
  const std::uint64_t width = (*first)["width"], height = (*first)["height"];
  EXPECT_EQ(std::max(width, height), 200u);
  auto decoded = load_image(file);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, width);

  // Page 1 is the same file, rendered and written again over a damaged copy.
  { std::ofstream(file, std::ios::trunc) << "damaged"; }
  OpResult again = page(state, {{"path", pdf}, {"page", 1}, {"side", 150}});
  ASSERT_TRUE(again.ok()) << text_of(again);
  EXPECT_EQ((*again)["path"], file);
  EXPECT_TRUE(load_image(file).ok());

  const struct {
    json side;
    std::string suffix;
  } sides[] = {{9000, "-2-3000.jpg"}, {800.0, "-2-1400.jpg"}, {"300", "-2-1400.jpg"}};
  for (const auto& s : sides) {
    OpResult r = page(state, {{"path", pdf}, {"page", 2}, {"side", s.side}});
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ((*r)["path"], join_path(pages_dir(), key + s.suffix)) << s.side;
  }
  // No temporary files stay behind.
  EXPECT_EQ(names(pages_dir()),
            (std::vector<std::string>{key + "-1-200.jpg", key + "-2-1400.jpg", key + "-2-3000.jpg"}));

  OpResult missing_page = page(state, {{"path", pdf}, {"page", 3}});
  EXPECT_EQ(text_of(missing_page), "there is no page 3 in the PDF");
  EXPECT_EQ(names(pages_dir()).size(), 3u);
}

TEST_F(PictureOps, OnlyIndexedOrRootPathsAreRead) {
  testing::TempDir outside;
  const std::string pdf = outside.write("secret.pdf", testing::make_pdf({testing::PdfPage({"x"})}));
  const std::string video = testing::make_video(outside.file("secret.mp4"), 1.0, 64, 48, false);
  WorkerState state = open_state(config);

  for (const json& bad : {json::object(), json{{"path", ""}}, json{{"path", 7}}}) {
    EXPECT_EQ(text_of(op_page(state, bad)), "page needs a path");
    EXPECT_EQ(text_of(op_frame(state, bad)), "frame needs a path");
  }
  EXPECT_EQ(text_of(op_page(state, {{"path", pdf}})), "that file isn't in the index");
  EXPECT_EQ(text_of(op_frame(state, {{"path", video}})), "that file isn't in the index");
  // A way out of the root through ".." is refused once resolved.
  const std::string escape = media.path() + "/../" + fs::path(outside.path()).filename().string() +
                             "/secret.pdf";
  EXPECT_EQ(text_of(op_page(state, {{"path", escape}})), "that file isn't in the index");
  EXPECT_FALSE(fs::exists(cache_dir()));

  // A files row lets the path be read wherever it lies.
  add_file(pdf, FileKind::pdf);
  EXPECT_TRUE(op_page(state, {{"path", pdf}}).ok());
}

// A name that isn't UTF-8 comes as its shown text with its bytes beside it:
// the page and the frame are those of the file the bytes name.
TEST_F(PictureOps, NamesThatAreNotUtf8AreReadByTheirBytes) {
  const std::string pdf = media.write("caf\xe9.pdf", testing::make_pdf({testing::PdfPage({"one"})}));
  const std::string video = testing::make_video(media.file("bad\xff\xfe.mp4"), 1.0, 64, 48, false);
  WorkerState state = open_state(config);
  OpResult pdf_page = page(state, {{"path", utf8_lossy(pdf)}, {"path_bytes", base64_text(pdf)}, {"side", 200}});
  ASSERT_TRUE(pdf_page.ok()) << text_of(pdf_page);
  EXPECT_EQ((*pdf_page)["path"], join_path(pages_dir(), cache_picture_name(pdf, 1, 200)));
  OpResult frame = op_frame(state, {{"path", utf8_lossy(video)}, {"path_bytes", base64_text(video)}, {"second", 0.5}});
  ASSERT_TRUE(frame.ok()) << text_of(frame);
  EXPECT_TRUE(load_image((*frame)["path"].get<std::string>()).ok());
  // The shown text alone names no file; bytes that aren't base64 are refused.
  EXPECT_NE(text_of(page(state, {{"path", utf8_lossy(pdf)}})), "<ok>");
  EXPECT_EQ(text_of(page(state, {{"path", "x"}, {"path_bytes", "x"}})), "`path_bytes` isn't base64");
}

TEST_F(PictureOps, FrameIsMadeOnceAndServedFromTheCache) {
  const std::string video = testing::make_video(media.file("clip.mp4"), 3.0, 160, 120, false);
  WorkerState state = open_state(config);
  const std::string key = cache_picture_name(video, 0, 0).substr(0, 20);

  OpResult first = op_frame(state, {{"path", video}, {"second", 2.25}, {"side", 50}});
  ASSERT_TRUE(first.ok()) << text_of(first);
  const std::string file = (*first)["path"];
  EXPECT_EQ(file, join_path(frames_dir(), key + "-23-120.jpg"));
  auto decoded = load_image(file);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 120u);

  // 2.21 and 2.24 share one file; an existing file is returned untouched,
  // damaged or not.
  OpResult a = op_frame(state, {{"path", video}, {"second", 2.21}, {"side", 50}});
  ASSERT_TRUE(a.ok()) << text_of(a);
  const std::string shared = (*a)["path"];
  EXPECT_EQ(shared, join_path(frames_dir(), key + "-22-120.jpg"));
  { std::ofstream(shared, std::ios::trunc) << "damaged"; }
  OpResult b = op_frame(state, {{"path", video}, {"second", 2.24}, {"side", 50}});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)["path"], shared);
  EXPECT_EQ(testing::read_all(shared), "damaged");

  OpResult start = op_frame(state, {{"path", video}, {"second", -1}, {"side", 5000}});
  ASSERT_TRUE(start.ok()) << text_of(start);
  EXPECT_EQ((*start)["path"], join_path(frames_dir(), key + "-0-1920.jpg"));

  // No frame past the end: the op fails and writes nothing. Nor does a
  // playlist dressed as a video lead the tool to other files.
  EXPECT_FALSE(op_frame(state, {{"path", video}, {"second", 60}}).ok());
  const std::string playlist =
      media.write("list.mp4", "ffconcat version 1.0\nfile 'clip.mp4'\n");
  EXPECT_FALSE(op_frame(state, {{"path", playlist}}).ok());
  EXPECT_EQ(names(frames_dir()),
            (std::vector<std::string>{key + "-0-1920.jpg", key + "-22-120.jpg", key + "-23-120.jpg"}));
}

}  // namespace
}  // namespace quenzo
