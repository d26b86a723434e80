/*
 * Runs commands the way a caller does: find_command looks up a name, and run_command reads the
 * arguments and runs the body against a CommandContext. The Table fixture folds each answer into
 * one string starting with "ok:" or "error:", so tests compare text. Recording windows and
 * scripted pickers take the desktop's place and keep what they were asked to do, in order. Tests
 * of "ask" install a fake worker with script before the application is first used, and tests of
 * damaged or unwritable settings prepare the data home before it too.
 */
#include "app/table/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;

class RecordingWindows : public WindowCommands {
 public:
  void hide_panel() override { calls.push_back("hide_panel"); }
  void show_main_window(std::optional<std::string> view, std::optional<std::string> query) override {
    // A dash marks an absent value, so an empty query is told apart from none: the line then ends
    // in a space instead of a dash.
    calls.push_back("show_main_window " + (view ? *view : "-") + " " + (query ? *query : "-"));
  }
  void quit_application() override { calls.push_back("quit"); }
  std::vector<std::string> calls;
};

// Pickers that answer what the test set, noting whether the panel was
// pinned while they were open.
class ScriptedPickers : public FilePickers, public FileClipboard {
 public:
  // Holds a plain pointer and doesn't own the application, which has to outlive the pickers.
  explicit ScriptedPickers(App* app) : app_(app) {}
  std::optional<std::string> pick_example() override {
    // Noted at the moment the picker is open, since the flag is cleared again by the time the
    // command has answered.
    pinned_while_open.push_back(app_->pinned);
    return example;
  }
  std::vector<std::string> pick_folders() override {
    pinned_while_open.push_back(app_->pinned);
    return folders;
  }
  Status copy_files(const std::vector<std::string>& paths) override {
    copied = paths;
    return {};
  }
  App* app_;
  std::optional<std::string> example;
  std::vector<std::string> folders;
  std::vector<std::string> copied;
  std::vector<bool> pinned_while_open;
};

class Table : public testing::AppTest {
 protected:
  // "ok:<json>" or "error:<text>"; "unknown" when no such command.
  std::string call(const std::string& name, const json& args = json::object()) {
    const Command* c = find_command(name);
    if (!c) return "unknown";
    // No pickers and no clipboard are given here, which is why pick_folders answers an empty list
    // and copy_files refuses through this helper.
    CommandContext context{app(), windows};
    auto r = run_command(context, *c, args);
    return r.ok() ? "ok:" + r->dump() : "error:" + r.error().text();
  }
  RecordingWindows windows;
};

TEST(CommandTable, HasTheTwentySixNamesOnce) {
  const char* names[] = {"ask", "get_config", "set_config", "status", "index_state", "index_now",
                         "index_retry", "estimate", "model_download", "speed_check", "pick_folders",
                         "pick_example", "suggested_folders", "save_example", "thumbnail", "open_result",
                         "reveal", "copy_files", "open_main", "hide_panel", "pin_panel", "quit",
                         "ocr_languages", "launch_target", "open_site", "app_version"};
  // Stops the test on a wrong count, because the loop below indexes the table up to 25.
  ASSERT_EQ(command_table().size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) {
    // The order of the table is fixed along with its names, so a new command needs its place in
    // this list and a new count.
    EXPECT_STREQ(command_table()[i].name, names[i]);
    // Comparing addresses shows that the lookup hands back the table's own entry, and that no
    // earlier entry answers to the same name.
    EXPECT_EQ(find_command(names[i]), &command_table()[i]);
    std::string n = names[i];
    // True for exactly these two names, and false for the other twenty-four.
    EXPECT_EQ(command_table()[i].in_handler, n == "open_site" || n == "app_version") << n;
  }
}

TEST(CommandTable, NamesMatchExactly) {
  // The lookup doesn't trim, fold case or treat a hyphen as an underscore.
  for (const char* name : {"Status", "status ", " status", "STATUS", "", "app-version"})
    EXPECT_EQ(find_command(name), nullptr) << name;
  EXPECT_EQ(unknown_command_error("Status").text(), "unknown command: Status");
}

TEST(CommandTable, OpLimitByOp) {
  const char* slow[] = {"map", "page", "tidy", "frame", "albums", "thread", "people", "example", "faces_of",
                        "face_name", "ask_files", "duplicates", "collections", "faces_enable",
                        "face_example", "update_check", "people_merge"};
  for (const char* op : slow) EXPECT_EQ(op_limit_seconds(json{{"op", op}}), 180) << op;
  // Whatever isn't a known slow op gets the shorter limit, including an op that isn't a text and a
  // request that isn't an object. None of these shapes may throw.
  for (json request : {json{{"op", "search"}}, json{{"op", "Map"}}, json{{"op", "map "}}, json{{"op", 3}},
                       json::object(), json(), json("map"), json::array({"map"}), json{{"q", "map"}}})
    EXPECT_EQ(op_limit_seconds(request), 60) << request.dump();
}

// Rows with good arguments end in the body's own answer, which shows the read let them through: a
// side of 300 gets as far as "No such file or directory", while -1 is stopped before it. Arguments
// are read in order, so thumbnail with a bad side and no path complains of the path. Keys a
// command doesn't know are ignored, as app_version shows.
TEST_F(Table, ArgumentRefusalsStopTheCallBeforeTheBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"thumbnail", R"({"path":"/a"})", "error:No such file or directory"},
      {"thumbnail", R"({"path":"/a","side":null})", "error:No such file or directory"},
      {"thumbnail", R"({"path":"/a","side":300})", "error:No such file or directory"},
      {"thumbnail", R"({"path":"/a","side":-1})",
       "error:invalid argument `side` of command thumbnail: expected a whole number 0..4294967295, found -1"},
      {"thumbnail", R"({"path":"/a","side":2.5})",
       "error:invalid argument `side` of command thumbnail: expected a whole number 0..4294967295, found 2.5"},
      {"thumbnail", R"({"side":"300"})", "error:invalid argument `path` of command thumbnail: missing"},
      {"open_result", R"({"path":"/a","page":null,"second":12.5})", "error:the file isn't there any more"},
      {"open_result", R"({"path":"/a","second":"12"})",
       "error:invalid argument `second` of command open_result: expected a number, found \"12\""},
      {"pin_panel", R"({})", "error:invalid argument `pinned` of command pin_panel: missing"},
      {"pin_panel", R"({"pinned":"true"})",
       "error:invalid argument `pinned` of command pin_panel: expected true or false, found \"true\""},
      {"save_example", R"({"bytes":[256],"extension":"png"})",
       "error:invalid argument `bytes` of command save_example: expected a list of bytes 0..255, found 256"},
      {"save_example", R"({"bytes":[],"extension":"png"})", "error:that can't be searched by"},
      {"copy_files", R"({"paths":["/a",2]})",
       "error:invalid argument `paths` of command copy_files: expected a list of texts, found 2"},
      {"reveal", R"({"other":1})", "error:invalid argument `path` of command reveal: missing"},
      {"copy_files", R"({"paths":[],"other":1})", "error:there's no clipboard to copy to"},
      {"ask", R"({})", "error:invalid argument `request` of command ask: missing"},
      {"open_site", R"({})", "error:invalid argument `rest` of command open_site: missing"},
      {"set_config", R"({"settings":{"door":{"port":"x"}}})", nullptr},
      {"app_version", R"({"ignored":true})", "ok:\"0.3.0\""},
      {"pick_folders", R"({})", "ok:[]"},
      {"pick_example", R"({})", "ok:null"},
  };
  for (const auto& c : cases) {
    std::string got = call(c.command, json::parse(c.args));
    // A null expectation marks the row where only the beginning of the message is fixed. Searching
    // backwards from position 0 can match only at the start.
    if (c.expected)
      EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
    else
      EXPECT_EQ(got.rfind("error:invalid argument `settings` of command set_config: ", 0), 0u) << got;
  }
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(Table, TheDesktopCommandsAnswerThroughTheTable) {
  ScriptedPickers pickers(&app());
  // Like call, but with pickers and a clipboard in the context; one object serves as both. The
  // lookup isn't checked for null, so use only names that are in the table.
  auto run = [&](const char* name, const json& args) {
    CommandContext context{app(), windows, &pickers, &pickers};
    auto r = run_command(context, *find_command(name), args);
    return r.ok() ? "ok:" + r->dump() : "error:" + r.error().text();
  };
  pickers.example = "/photos/cat.jpg";
  pickers.folders = {"/a", "/b c", "/d"};
  EXPECT_EQ(run("pick_example", json::object()), R"(ok:"/photos/cat.jpg")");
  EXPECT_EQ(run("pick_folders", json::object()), R"(ok:["/a","/b c","/d"])");
  // An empty answer from a picker isn't an error: a single choice becomes null, and a list of
  // folders becomes an empty list.
  pickers.example.reset();
  pickers.folders.clear();
  EXPECT_EQ(run("pick_example", json::object()), "ok:null");
  EXPECT_EQ(run("pick_folders", json::object()), "ok:[]");
  // One entry for each of the four picker calls above, so the panel was pinned during both the
  // filled and the empty answers.
  EXPECT_EQ(pickers.pinned_while_open, (std::vector<bool>{true, true, true, true}));
  EXPECT_FALSE(app().pinned);  // cleared whatever the outcome
  EXPECT_EQ(run("copy_files", json{{"paths", {"/x", "/y"}}}), "ok:null");
  EXPECT_EQ(pickers.copied, (std::vector<std::string>{"/x", "/y"}));
  // The extension is sent with its dot and in capitals, and the saved name must still end in a
  // single lower-case ".png".
  std::string saved = run("save_example", json{{"bytes", {137, 80, 78, 71}}, {"extension", ".PNG"}});
  ASSERT_EQ(saved.rfind("ok:\"", 0), 0u) << saved;
  EXPECT_NE(saved.find("/Cache/examples/example-"), std::string::npos) << saved;
  // Five characters, because the answer is dumped JSON and the closing quote follows the
  // extension.
  EXPECT_EQ(saved.substr(saved.size() - 5), ".png\"");
  // Folders and languages depend on the machine, so only the fact that a list comes back is
  // checked here and on the next line.
  EXPECT_EQ(run("suggested_folders", json::object()).rfind("ok:[", 0), 0u);
  EXPECT_EQ(run("ocr_languages", json::object()).rfind("ok:[", 0), 0u);
  EXPECT_TRUE(windows.calls.empty());  // nothing here hides the panel
}

TEST_F(Table, AskForwardsToTheServeWorkerAndSortsTheAnswer) {
  script("serve", "serve\n");
  // The fake worker echoes the request as its result.
  EXPECT_EQ(call("ask", json{{"request", {{"op", "search"}, {"q", "cats"}, {"b", {{"z", 1}, {"a", 2}}}}}}),
            R"(ok:{"b":{"a":2,"z":1},"id":1,"op":"search","q":"cats"})");
  // The worker is told to reply with ok false, and the call then turns into an error carrying just
  // the worker's text.
  EXPECT_EQ(call("ask", json{{"request", {{"reply", R"({"id":$ID,"ok":false,"error":"unknown op: x"})"}}}}),
            "error:unknown op: x");
  // A null request is sent on as one with no fields. The id is 3 since each ask before it used up
  // a number, the failed one included.
  EXPECT_EQ(call("ask", json{{"request", nullptr}}), R"(ok:{"id":3})");
}

TEST_F(Table, TwoAsksAtOnceEachGetTheirOwnReply) {
  script("serve", "serve\n");
  // Called here so that the first call to app() isn't left to two threads at once.
  app();
  // The async policy forces a thread of its own; the default one may put the work off until get(),
  // and the asks would then run one after the other.
  auto first = std::async(std::launch::async, [&] {
    // The delay leaves time for the second ask to be sent and answered while this one waits.
    // Replies handed out by order of arrival would then be swapped, and the checks on n would
    // fail.
    return call("ask", json{{"request", {{"n", 1}, {"delay_ms", 300}}}});
  });
  auto second = std::async(std::launch::async, [&] { return call("ask", json{{"request", {{"n", 2}}}}); });
  EXPECT_NE(first.get().find("\"n\":1"), std::string::npos);
  EXPECT_NE(second.get().find("\"n\":2"), std::string::npos);
}

TEST_F(Table, WindowCommands) {
  EXPECT_EQ(call("open_main", json::object()), "ok:null");
  EXPECT_EQ(call("open_main", json{{"view", "settings"}, {"query", nullptr}}), "ok:null");
  EXPECT_EQ(call("open_main", json{{"query", ""}}), "ok:null");
  EXPECT_EQ(call("hide_panel"), "ok:null");
  // Each open_main hides the panel before it shows the main window, so three calls leave six
  // entries and the plain hide_panel adds the seventh. A null query arrives as absent, while an
  // empty one arrives as empty text, hence the trailing space in the third.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"hide_panel", "show_main_window - -", "hide_panel",
                                                     "show_main_window settings -", "hide_panel",
                                                     "show_main_window - ", "hide_panel"}));
  EXPECT_EQ(call("pin_panel", json{{"pinned", true}}), "ok:null");
  EXPECT_TRUE(app().pinned);
  EXPECT_EQ(call("pin_panel", json{{"pinned", false}}), "ok:null");
  EXPECT_FALSE(app().pinned);
}

TEST_F(Table, LaunchTargetIsTakenOnce) {
  EXPECT_EQ(call("launch_target"), "ok:null");
  {
    // The launch target is written under its lock, and the inner block releases that lock before
    // the command is called.
    std::lock_guard<std::mutex> hold(app().launch_lock);
    // An ordered object, since the answer is compared as text with view before query; sorted keys
    // would put query first.
    app().launch = nlohmann::ordered_json{{"view", "settings"}, {"query", nullptr}};
  }
  EXPECT_EQ(call("launch_target"), R"(ok:{"view":"settings","query":null})");
  // Reading the target clears it, so a second read gets null.
  EXPECT_EQ(call("launch_target"), "ok:null");
}

TEST_F(Table, LaunchTargetCarriesTheDamagedSettingsNoticeOnce) {
  // The folder and the cut-off settings file have to exist before the first call, because the
  // application reads its settings as it starts.
  ASSERT_EQ(::mkdir(data_home().c_str(), 0700), 0);
  { std::ofstream(data_home() + "/config.json") << "{\"roots\": ["; }
  // The start reads the settings, then builds the main window on setup.
  ASSERT_EQ(call("get_config").substr(0, 13), R"(ok:{"roots":[)");
  {
    // Set after the settings were read, so the damage is already known when the target is taken.
    // The notice must be joined to this target, not lost or sent in its place.
    std::lock_guard<std::mutex> hold(app().launch_lock);
    app().launch = nlohmann::ordered_json{{"view", "setup"}, {"query", nullptr}};
  }
  EXPECT_EQ(call("launch_target"),
            R"(ok:{"view":"setup","query":null,"settings_damaged":{"kept":"config.json.damaged"}})");
  // The notice goes out with the target and isn't repeated, not even after the settings are read
  // again below.
  EXPECT_EQ(call("launch_target"), "ok:null");
  (void)call("get_config");
  EXPECT_EQ(call("launch_target"), "ok:null");

  // A page that loads with no launch target left still hears of a new damage.
  { std::ofstream(data_home() + "/config.json") << "{"; }
  (void)call("get_config");
  // With no target waiting, view and query are null and the answer exists only to carry the
  // notice.
  EXPECT_EQ(call("launch_target"),
            R"(ok:{"view":null,"query":null,"settings_damaged":{"kept":"config.json.damaged"}})");
}

TEST_F(Table, QuitStopsTheWorkersThenEndsTheApplication) {
  script("serve", "serve\n");
  // Gets a worker running first, so that quitting has something to stop.
  ASSERT_EQ(call("ask", json{{"request", {{"op", "search"}}}}).substr(0, 3), "ok:");
  EXPECT_EQ(call("quit"), "ok:null");
  EXPECT_EQ(windows.calls, std::vector<std::string>{"quit"});
  EXPECT_TRUE(app().quitting);
  // An ask after quitting must come back as an error rather than be answered by a worker.
  EXPECT_EQ(call("ask", json{{"request", {{"op", "search"}}}}).substr(0, 6), "error:");
}

// A write that fails reaches the page as a sentence saying what failed, the
// system's text inside it; the refusals of what was asked stay as they were.
TEST_F(Table, FailedWritesSayWhatFailed) {
  // A file where the data home's folder goes: every write under it fails.
  { std::ofstream(data_home()) << "x"; }
  // The first three rows get as far as writing and fail with the system's "Not a directory"
  // wrapped in a sentence of their own. The last has no bytes to keep, so it is refused for that
  // and its text carries no such sentence.
  struct Case {
    const char* command;
    json args;
    const char* expected;
  } cases[] = {
      {"set_config", {{"settings", json::object()}}, "error:Quenzo couldn't save its settings: Not a directory."},
      {"estimate", {{"settings", json::object()}}, "error:Quenzo couldn't estimate the first pass: Not a directory."},
      {"save_example", {{"bytes", {137, 80, 78, 71}}, {"extension", "png"}},
       "error:Quenzo couldn't keep the picture to search by: Not a directory."},
      {"save_example", {{"bytes", json::array()}, {"extension", "png"}}, "error:that can't be searched by"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
}

TEST_F(Table, CoreBodiesAnswerThroughTheTable) {
  // Only the first 20 characters are compared, enough to show that nothing is being indexed
  // without fixing the fields that follow.
  EXPECT_EQ(call("index_state").substr(0, 20), R"(ok:{"running":false,)");
  EXPECT_EQ(call("get_config").substr(0, 13), R"(ok:{"roots":[)");
}

}  // namespace
}  // namespace quenzo
