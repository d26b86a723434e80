#include "helper/common/file_options.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

TEST(FileOptions, OptionsChooseDatabaseAndSettings) {
  testing::TempDir dir;
  std::string cfg = dir.write("c.json", R"({"ocr": false})");
  Args with = parse_args({"index", "--db", "/x/i.db", "--config", cfg});
  EXPECT_EQ(db_path_option(with), "/x/i.db");
  // Whether that file is exactly right is the settings reader's concern;
  // here only that --config picks it.
  EXPECT_EQ(serve_config(with), load_config_from(cfg));
  Args without = parse_args({"index"});
  EXPECT_NE(db_path_option(without), "");
}

}  // namespace
}  // namespace quenzo
