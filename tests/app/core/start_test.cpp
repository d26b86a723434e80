// Start-up pieces: the start options, the former data folder, the power
// state and the index status record's JSON form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/index_state.h"
#include "app/core/migrate_home.h"
#include "app/core/power.h"
#include "app/core/start_options.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TempDir;

TEST(StartOptions, ReadsSearchAndHidden) {
  // A query of nullopt means that no search was asked for, and an empty one that the text given
  // was empty. The first --search with a value wins, so cats beats dogs. The word after --search
  // is taken whatever it is, yet --hidden is looked for on its own, so "--search --hidden" sets
  // both. Option names must match in case.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> query;
    bool hidden;
  } cases[] = {
      {{"quenzo"}, std::nullopt, false},
      {{"quenzo", "--search"}, std::nullopt, false},
      {{"quenzo", "--search", ""}, "", false},
      {{"quenzo", "--search", "cats", "--search", "dogs"}, "cats", false},
      {{"quenzo", "--search", "--hidden"}, "--hidden", true},
      {{"quenzo", "x", "--hidden", "y"}, std::nullopt, true},
      {{"quenzo", "--HIDDEN", "--Search", "q"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    StartOptions o = read_start_options(c.args);
    EXPECT_EQ(o.query, c.query) << c.args.size();
    EXPECT_EQ(o.hidden, c.hidden) << c.args.size();
  }
}

// Follows links, and gives false both for a missing path and for something that is not a folder.
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MigrateLegacyHome, MovesTheFormerFolderOnce) {
  TempDir dir;
  testing::ScopedEnv env{"QUENZO_HOME", "XDG_DATA_HOME"};
  // QUENZO_HOME is not given a value here, because even an empty one stops the move, as the next
  // test shows.
  env.set("XDG_DATA_HOME", dir.path());
  dir.write("app.rivol.search/config.json", "{}");
  migrate_legacy_home();
  EXPECT_FALSE(is_dir(dir.file("app.rivol.search")));
  EXPECT_EQ(testing::read_all(dir.file("app.quenzo.search/config.json")), "{}");
  // Later starts find the data home there and leave a new former folder alone.
  dir.write("app.rivol.search/other", "1");
  migrate_legacy_home();
  EXPECT_TRUE(is_dir(dir.file("app.rivol.search")));
  // Had the second call merged the two folders, other would have turned up here.
  EXPECT_EQ(::access(dir.file("app.quenzo.search/other").c_str(), F_OK), -1);
}

TEST(MigrateLegacyHome, DoesNothingWhenTheHomeIsSetEvenEmpty) {
  TempDir dir;
  testing::ScopedEnv env{"QUENZO_HOME", "XDG_DATA_HOME"};
  env.set("XDG_DATA_HOME", dir.path());
  // The folders are laid out as in the test above; this line is what keeps the former one in
  // place. The check must therefore ask whether the variable exists, not whether it has text.
  env.set("QUENZO_HOME", "");
  dir.write("app.rivol.search/config.json", "{}");
  migrate_legacy_home();
  EXPECT_TRUE(is_dir(dir.file("app.rivol.search")));
  EXPECT_FALSE(is_dir(dir.file("app.quenzo.search")));
}

TEST(Power, OnBatteryOnlyWhenEveryMainsSupplyIsOffline) {
  // An empty online means that no such file is written, which is how the last case gets a mains
  // supply whose state can't be read.
  struct Supply {
    std::string name, type, online;
  };
  // Battery is reported only on proof: at least one mains supply, and none that is online or
  // unreadable. AC 0 with ADP2 1 is false, AC 0 with ADP2 0 is true, and a battery with no mains
  // supply beside it is false.
  struct Case {
    std::vector<Supply> supplies;
    bool battery;
  } cases[] = {
      {{}, false},
      {{{"BAT0", "Battery", ""}}, false},
      {{{"AC", "Mains", "0"}, {"BAT0", "Battery", ""}}, true},
      {{{"AC", "Mains", "1"}, {"BAT0", "Battery", ""}}, false},
      {{{"AC", "Mains", "0"}, {"ADP2", "Mains", "1"}}, false},
      {{{"AC", "Mains", "0"}, {"ADP2", "Mains", "0"}}, true},
      {{{"AC", "Mains", ""}}, false},  // unreadable: mains
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, otherwise supplies from an earlier case would count in
    // the next.
    TempDir root;
    for (const auto& s : c.supplies) {
      // The line feed is part of the file, as in sysfs, so the reader has to drop it before
      // comparing.
      root.write(s.name + "/type", s.type + "\n");
      if (!s.online.empty()) root.write(s.name + "/online", s.online + "\n");
    }
    EXPECT_EQ(on_battery(root.path()), c.battery) << c.supplies.size();
  }
  EXPECT_FALSE(on_battery("/nonexistent/power"));
}

TEST(IndexStateJson, KeysInFieldOrderAndNullsForEmptyFields) {
  // Empty fields keep their key and show null, while the counts and last_indexed start at 0.
  EXPECT_EQ(index_state_text(IndexState{}),
            R"({"running":false,"paused":false,"phase":"idle","done":0,"total":0,"current":null,)"
            R"("failed":0,"waiting_for":null,"error":null,"finished_at":null,"last_indexed":0,"step":null})");
  IndexState s;
  s.running = true;
  s.current = "/a/ä.jpg";
  // A quarter is exact in binary, so the number prints without rounding digits and can be compared
  // as text.
  s.finished_at = 1700000000.25;
  s.waiting_for = IndexWait::battery;
  std::string t = index_state_text(s);
  EXPECT_NE(t.find(R"("current":"/a/ä.jpg")"), std::string::npos);
  EXPECT_NE(t.find(R"("finished_at":1700000000.25,)"), std::string::npos);
  // JSON has no infinity, so the field falls back to null, the same as when it is empty.
  s.finished_at = std::numeric_limits<double>::infinity();
  EXPECT_NE(index_state_text(s).find(R"("finished_at":null)"), std::string::npos);
}

TEST(IndexStateJson, PhasesAndWaitsAsThePageReadsThem) {
  const std::pair<IndexPhase, const char*> phases[] = {
      {IndexPhase::idle, "idle"},       {IndexPhase::crawling, "crawling"},   {IndexPhase::loading, "loading"},
      {IndexPhase::reading, "reading"}, {IndexPhase::deepening, "deepening"},
  };
  for (const auto& [phase, text] : phases) {
    IndexState s;
    s.phase = phase;
    EXPECT_EQ(index_state_json(s)["phase"], text);
  }
  // Having no wait is not in this list, since it is written as null and not as a word.
  const std::pair<IndexWait, const char*> waits[] = {
      {IndexWait::model, "model"}, {IndexWait::paused, "paused"}, {IndexWait::battery, "battery"}};
  for (const auto& [wait, text] : waits) {
    IndexState s;
    s.waiting_for = wait;
    EXPECT_EQ(index_state_json(s)["waiting_for"], text);
  }
}

}  // namespace
}  // namespace quenzo
