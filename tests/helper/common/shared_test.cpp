/*
 * Checks the small helpers that commands share: joining paths, turning counts and kinds into JSON,
 * and picking the database and the settings from the options.
 */
#include "helper/common/shared.h"

#include <gtest/gtest.h>

#include "base/emit.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

TEST(HelperShared, JoinPath) {
  EXPECT_EQ(join_path("/a/b", "c.txt"), "/a/b/c.txt");
  // A folder that already ends in a slash gets no second one, which also covers the root "/"
  // below.
  EXPECT_EQ(join_path("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(join_path("/", "c"), "/c");
}

TEST(HelperShared, CountsAndKindForms) {
  IndexCounts c;
  c.files = 3;
  c.segments = 7;
  c.by_kind = {{"doc", 2}, {"image", 1}};
  EXPECT_EQ(json_line(counts_json(c)),
            R"({"by_kind":[["doc",2],["image",1]],"failed":0,"files":3,"partial":0,)"
            R"("pending":0,"segments":7,"vectors":0})");
  EXPECT_EQ(json_line(counts_json(IndexCounts{})),
            R"({"by_kind":[],"failed":0,"files":0,"partial":0,"pending":0,"segments":0,"vectors":0})");
  const char* files[] = {"image", "screenshot", "pdf", "doc", "audio", "video"};
  // The number cast to a kind is its place in the list, so the order of the enumerators is checked
  // along with their words.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(file_kind_json(static_cast<FileKind>(k)), files[k]);
  const char* segs[] = {"name", "image", "ocr", "page", "chunk", "sound", "frame"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(segment_kind_json(static_cast<SegmentKind>(k)), segs[k]);
}

TEST(HelperShared, OptionsChooseDatabaseAndSettings) {
  testing::TempDir dir;
  std::string cfg = dir.write("c.json", R"({"ocr": false})");
  Args with = parse_args({"index", "--db", "/x/i.db", "--config", cfg});
  EXPECT_EQ(db_path_option(with), "/x/i.db");
  // Whether that file is exactly right is the settings reader's concern;
  // here only that --config picks it.
  EXPECT_EQ(serve_config(with), load_config_from(cfg));
  Args without = parse_args({"index"});
  // Without --db there is still a default path; its value depends on the environment, so just its
  // presence is checked.
  EXPECT_NE(db_path_option(without), "");
}

}  // namespace
}  // namespace quenzo
