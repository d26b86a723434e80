// Search by a pasted picture: the example saved by the application's
// save_example is read by the real worker through serve, though it is
// neither indexed nor under a root; a link placed in the examples folder
// that leads out of it is still refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/save_config.h"
#include "app/table/command_table.h"
#include "base/utf8.h"
#include "core/settings/paths.h"
#include "core/text/path_json.h"
#include "tests/app/app_fixture.h"
#include "tests/app/real_worker_fixture.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/image_maker.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class NoWindows : public WindowCommands {
 public:
  void hide_panel() override {}
  void show_main_window(std::optional<std::string>, std::optional<std::string>) override {}
  void quit_application() override {}
};

class ExampleSearch : public testing::RealWorkerTest {};

TEST_F(ExampleSearch, ASavedExampleIsSearchedByThroughServe) {
  ASSERT_TRUE(save_config(default_config()).ok());
  testing::write_jpeg(files.file("pasted.jpg"), testing::photo_like(96, 64));
  std::string bytes = testing::read_all(files.file("pasted.jpg"));

  NoWindows windows;
  CommandContext context{app(), windows};
  json args{{"bytes", json::array()}, {"extension", "jpg"}};
  for (unsigned char c : bytes) args["bytes"].push_back(int(c));
  auto saved = run_command(context, *find_command("save_example"), args);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  std::string path = *saved;
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), cache_dir() + "/examples");

  auto reply = app().serve_link.request(json{{"op", "example"}, {"path", path}}, 120s);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_TRUE((*reply)["hits"].is_array());

  // A link in the examples folder to a file outside it, and a path that
  // only passes through the folder, are refused.
  std::string link = cache_dir() + "/examples/example-000000000000.jpg";
  std::filesystem::create_symlink(files.file("pasted.jpg"), link);
  for (const std::string& refused : {link, cache_dir() + "/examples/../../../" + std::string("outside.jpg")}) {
    auto no = app().serve_link.request(json{{"op", "example"}, {"path", refused}}, 60s);
    ASSERT_FALSE(no.ok()) << refused;
    EXPECT_EQ(no.error().text(), "that file isn't in the index") << refused;
  }
}

// A picture under a root whose name isn't UTF-8 is searched by through its
// bytes, sent beside its shown text; the shown text alone names no file.
TEST_F(ExampleSearch, APictureWhoseNameIsNotUtf8IsSearchedByItsBytes) {
  Config config = default_config();
  config.roots = {{files.path(), {}}};
  ASSERT_TRUE(save_config(config).ok());
  const std::string path = files.file("caf\xe9 bad\xff\xfe.jpg");
  testing::write_jpeg(path, testing::photo_like(96, 64));

  auto reply = app().serve_link.request(
      json{{"op", "example"}, {"path", utf8_lossy(path)}, {"path_bytes", base64_text(path)}}, 120s);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_TRUE((*reply)["hits"].is_array());
  auto shown_only = app().serve_link.request(json{{"op", "example"}, {"path", utf8_lossy(path)}}, 60s);
  EXPECT_FALSE(shown_only.ok());
}

}  // namespace
}  // namespace quenzo
