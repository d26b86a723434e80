// The kit ops through kit_ops with a test catalogue served from 127.0.0.1:
// status, background installs, removal, and the update check.
#include "helper/kits/kit_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/readers/media/tools.h"
#include "helper/kits/download.h"
#include "helper/kits/install.h"
#include "helper/kits/kits.h"
#include "platform/http/http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpServer;
using testing::ScriptedAnswer;

// Sends JSON requests to kit_ops and compares the JSON that comes back, with a catalogue of three
// test kits in place. kit_get only starts an install in the background, so tests call
// wait_for_downloads before they look at a final state, which they read back through the kits op.
// Progress and errors sit in slots shared by the whole process, so they can outlast the test that
// caused them. The update check instead fetches a small version document and compares its version
// with the current one, number by number.
json op(const json& request) {
  auto answer = kit_ops(request);
  EXPECT_TRUE(answer.has_value()) << request.dump();
  // The EXPECT above records a failure but doesn't return, so an empty answer has to leave here
  // before it is dereferenced.
  if (!answer) return nullptr;
  if (!answer->ok()) return {{"error", answer->error().text()}};
  return answer->value();
}

void wait_for_downloads() {
  // Gives up after 3000 polls of 5 ms, about 15 seconds, so a stuck install fails the test instead
  // of hanging it.
  for (int i = 0; i < 3000 && kit_download_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(kit_download_running());
}

class KitOps : public ::testing::Test {
 protected:
  KitOps() : env_({"QUENZO_MODELS", "QUENZO_HOME", "QUENZO_SITE"}) {
    env_.set("QUENZO_MODELS", dir_.file("models"));
    allow_loopback_http_for_tests(true);
    weights_ = std::string(300000, 'w');
    auto digest = sha256_file(dir_.write("w.tmp", weights_));
    sha_ = *digest;
    url_ = server_.url("/weights.bin");
    // The speech kit names the running test binary, found through Linux's /proc, as its program: a
    // file sure to exist. The answers kit names one that doesn't, so its install fails.
    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    program_ = program;
    files_[0] = {"weights.bin", url_, sha_, weights_.size(), false};
    kits_[0] = {"speech", program_, files_};
    kits_[1] = {"answers", "no-such-program", {}};
    kits_[2] = {"media", "ffmpeg", {}};
    use_kit_catalogue_for_tests(kits_);
  }
  ~KitOps() override {
    // Has to come first: a running install still needs the catalogue, the loopback allowance and
    // the server. The arrays behind the catalogue are members, so they are destroyed only after
    // this body has replaced it.
    wait_for_downloads();
    use_kit_catalogue_for_tests({});
    allow_loopback_http_for_tests(false);
    set_update_site_for_tests("");
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  HttpServer server_;
  std::string weights_, sha_, url_, program_;
  KitFile files_[1];
  Kit kits_[3];
};

TEST_F(KitOps, OtherOpsAreHandedBack) {
  // Another op, an op that isn't a string, no op and a request that isn't an object must give an
  // empty result, not an error.
  for (const json& request : {json{{"op", "search"}}, json{{"op", 3}}, json::object(), json("kits")})
    EXPECT_FALSE(kit_ops(request).has_value()) << request.dump();
}

TEST_F(KitOps, StatusOfKitsNeverRequested) {
  reset_kit_slots_for_tests();  // as a fresh process has them
  const json kits = op({{"op", "kits"}});
  ASSERT_TRUE(kits.is_object());
  EXPECT_EQ(kits.size(), 3u);
  EXPECT_EQ(kits["speech"], json({{"done", 0}, {"error", nullptr}, {"getting", false}, {"ready", false},
                                  {"total", 300000}}));
  EXPECT_EQ(kits["answers"]["ready"], false);
  // FFmpeg counts wherever it is found.
  EXPECT_EQ(kits["media"]["ready"], find_ffmpeg().has_value());
  EXPECT_EQ(kits["media"]["getting"], false);
}

TEST_F(KitOps, UnknownKitNames) {
  // Names are matched by exact case, so Speech is unknown. A missing name or one that isn't a
  // string reads as empty, which leaves nothing after the colon in the message.
  const std::pair<json, std::string> cases[] = {
      {json{{"op", "kit_get"}}, "no such kit: "},
      {json{{"op", "kit_get"}, {"kit", "Speech"}}, "no such kit: Speech"},
      {json{{"op", "kit_get"}, {"kit", 7}}, "no such kit: "},
      {json{{"op", "kit_remove"}, {"kit", "tools"}}, "no such kit: tools"},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(op(request), json({{"error", error}})) << request.dump();
}

TEST_F(KitOps, KitGetInstallsInTheBackgroundOnce) {
  // 300000 bytes in pieces of 50000 make 6 pieces with 40 ms pauses, which keeps the install
  // running while the second kit_get, the status and the refused removal are checked.
  ScriptedAnswer slow = testing::ranged_answer(weights_);
  slow.piece = 50000;
  slow.pause = std::chrono::milliseconds(40);
  server_.answer("/weights.bin", slow);
  EXPECT_EQ(op({{"op", "kit_get"}, {"kit", "speech"}}), json::object());
  EXPECT_TRUE(kit_download_running());
  EXPECT_EQ(op({{"op", "kit_get"}, {"kit", "speech"}}), json::object());
  EXPECT_EQ(op({{"op", "kits"}})["speech"]["getting"], true);
  // Removing under a running download is refused and removes nothing.
  EXPECT_EQ(op({{"op", "kit_remove"}, {"kit", "speech"}}),
            json({{"error", "the speech kit is still downloading: try again when it has finished"}}));

  wait_for_downloads();
  // One request for two kit_get calls shows that the second didn't start another download.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(op({{"op", "kits"}})["speech"], json({{"done", 300000}, {"error", nullptr}, {"getting", false},
                                                  {"ready", true}, {"total", 300000}}));

  EXPECT_EQ(op({{"op", "kit_remove"}, {"kit", "speech"}}), json::object());
  EXPECT_FALSE(fs::exists(dir_.file("models/weights.bin")));
  EXPECT_FALSE(fs::exists(dir_.file("models/Tools/speech")));
  const json after = op({{"op", "kits"}})["speech"];
  EXPECT_EQ(after["ready"], false);
  EXPECT_EQ(after["done"], 300000);  // the slot keeps its last values
  EXPECT_EQ(op({{"op", "kit_remove"}, {"kit", "speech"}}), json::object());  // nothing left to remove
}

TEST_F(KitOps, AFailedDownloadIsReportedAndClearedByTheNextGet) {
  server_.answer("/weights.bin", testing::status_answer(404, "Not Found"));
  op({{"op", "kit_get"}, {"kit", "speech"}});
  wait_for_downloads();
  json status = op({{"op", "kits"}})["speech"];
  EXPECT_EQ(status["error"], "can't download weights.bin: the server answered 404 Not Found");
  EXPECT_EQ(status["getting"], false);

  server_.answer("/weights.bin", testing::ranged_answer(weights_));
  op({{"op", "kit_get"}, {"kit", "speech"}});
  wait_for_downloads();
  status = op({{"op", "kits"}})["speech"];
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["ready"], true);

  // The answers kit lists no files, so only its missing program can make it fail.
  op({{"op", "kit_get"}, {"kit", "answers"}});
  wait_for_downloads();
  EXPECT_EQ(op({{"op", "kits"}})["answers"]["error"],
            "no-such-program isn't installed: install the system's no-such-program package");
}

TEST_F(KitOps, UpdateCheckComparesVersionNumbers) {
  set_update_site_for_tests(server_.url(""));
  // Versions compare as numbers: 0.10.0 is newer than 0.3.0 because 10 is above 3, though as text
  // it would sort first. A shorter 0.3 isn't newer than 0.3.0, and a version that is missing or
  // isn't a string is reported as empty and not newer. The current version is written out here, so
  // a version bump has to change these cases.
  const std::pair<std::string, json> cases[] = {
      {R"({"version":"0.3.0"})", {{"current", "0.3.0"}, {"latest", "0.3.0"}, {"newer", false}}},
      {R"({"version":"0.10.0"})", {{"current", "0.3.0"}, {"latest", "0.10.0"}, {"newer", true}}},
      {R"({"version":"0.3"})", {{"current", "0.3.0"}, {"latest", "0.3"}, {"newer", false}}},
      {R"({"name":"quenzo"})", {{"current", "0.3.0"}, {"latest", ""}, {"newer", false}}},
      {R"({"version":4})", {{"current", "0.3.0"}, {"latest", ""}, {"newer", false}}},
  };
  for (const auto& [document, expected] : cases) {
    server_.answer("/version.json", testing::body_answer(document));
    EXPECT_EQ(op({{"op", "update_check"}}), expected) << document;
  }
  EXPECT_EQ(server_.requests().back().header("User-Agent"), "quenzo");
}

TEST_F(KitOps, UpdateCheckFailures) {
  set_update_site_for_tests(server_.url(""));
  // The byte 0xff can't occur in UTF-8, and it is reported as such rather than as a parse error.
  server_.answer("/version.json", testing::body_answer("{\"version\":\"\xff\"}"));
  EXPECT_EQ(op({{"op", "update_check"}}), json({{"error", "stream did not contain valid UTF-8"}}));

  // Only the first 4096 bytes are read, which cuts the document.
  server_.answer("/version.json", testing::body_answer(R"({"version":"0.4.0","pad":")" + std::string(5000, 'x') + "\"}"));
  const json cut = op({{"op", "update_check"}});
  // cut is const, and reading a missing key of a const json object with [] is undefined, so the
  // key is checked first.
  ASSERT_TRUE(cut.contains("error"));
  EXPECT_NE(cut["error"].get<std::string>().find("parse error"), std::string::npos);

  server_.answer("/version.json", testing::status_answer(500, "Internal Server Error"));
  EXPECT_EQ(op({{"op", "update_check"}}), json({{"error", "the server answered 500 Internal Server Error"}}));

  set_update_site_for_tests("http://example.invalid");
  EXPECT_EQ(op({{"op", "update_check"}}),
            json({{"error", "only https addresses are allowed: http://example.invalid/version.json"}}));
}

// QUENZO_SITE moves the check as QUENZO_HUB moves downloads: plain http only
// to this machine, and a site elsewhere still needs https.
TEST_F(KitOps, UpdateCheckFollowsTheSiteVariable) {
  // With the test switch off, the permission for plain http to this machine has to come from
  // QUENZO_SITE.
  allow_loopback_http_for_tests(false);
  server_.answer("/version.json", testing::body_answer(R"({"version":"0.4.0"})"));
  env_.set("QUENZO_SITE", server_.url("") + "/");
  EXPECT_EQ(op({{"op", "update_check"}}), json({{"current", "0.3.0"}, {"latest", "0.4.0"}, {"newer", true}}));
  // The site was given with a trailing slash, and the path must still start with a single one.
  EXPECT_EQ(server_.requests().back().target, "/version.json");
  env_.set("QUENZO_SITE", "http://site.invalid");
  EXPECT_EQ(op({{"op", "update_check"}}),
            json({{"error", "only https addresses are allowed: http://site.invalid/version.json"}}));
}

TEST(VersionNumbers, PiecesBecomeNumbers) {
  using V = std::vector<std::uint64_t>;
  // Each piece between dots gives one number, and a piece that is empty or not a number gives 0,
  // so .1. becomes 0, 1, 0. One leading plus is accepted, two are not. The largest 64-bit value is
  // kept, while one more overflows and becomes 0 instead of wrapping or failing.
  const std::pair<const char*, V> cases[] = {
      {"0.3.0", {0, 3, 0}},
      {"", {0}},
      {".1.", {0, 1, 0}},
      {"1..2", {1, 0, 2}},
      {"1.b", {1, 0}},
      {"1.0.0-beta", {1, 0, 0}},
      {"+7.++7.+", {7, 0, 0}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615ULL, 0}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(version_numbers(text), numbers) << text;
}

}  // namespace
}  // namespace quenzo
