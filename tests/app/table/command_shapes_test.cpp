// The page's shared command shapes against the command table: every command
// the page's mock accepts exists here, and reads exactly the keys with the
// kinds the shapes give. Each argument is sent with the wrong kind (or left
// out) after valid earlier ones, so no body ever runs.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/table/command_table.h"
#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;

// Kept in the file's order: a command reads its arguments in that order.
nlohmann::ordered_json shapes() {
  // If the file can't be opened, the parse meets empty input and throws, so the test using it
  // fails rather than seeing no commands.
  std::ifstream in(QUENZO_SHAPES_PATH);
  return nlohmann::ordered_json::parse(in);
}

// Turns a window call into a test failure, which catches a body that runs although its arguments
// should have been refused.
class NoWindows : public WindowCommands {
 public:
  void hide_panel() override { ADD_FAILURE() << "a body ran"; }
  void show_main_window(std::optional<std::string>, std::optional<std::string>) override { ADD_FAILURE() << "a body ran"; }
  void quit_application() override { ADD_FAILURE() << "a body ran"; }
};

// A value each kind accepts, and one it refuses (null: only absence fails).
json valid(const std::string& kind) {
  if (kind == "text" || kind == "optional text") return "x";
  if (kind == "optional whole") return 7;
  if (kind == "optional number") return 1.5;
  if (kind == "flag") return true;
  if (kind == "texts") return json::array({"a"});
  if (kind == "bytes") return json::array({1, 2});
  if (kind == "settings") return json::object();
  // Base64 of the single letter x, with its padding.
  if (kind == "optional base64") return "eA==";
  // One entry, to match the one-element list that "texts" gives: a list of paths and its list of
  // bytes must be equally long.
  if (kind == "optional base64 list") return json::array({nullptr});
  return nullptr;
}

// Each value is near to right where it can be: 2.5 for a whole number, 256 for a byte, the word
// "true" for a flag. A kind with no line here gets null, which the caller takes as nothing to
// send.
json wrong(const std::string& kind) {
  if (kind == "text" || kind == "optional text") return 5;
  if (kind == "optional whole") return 2.5;
  if (kind == "optional number") return "1";
  if (kind == "flag") return "true";
  if (kind == "texts") return json::array({1});
  if (kind == "bytes") return json::array({256});
  if (kind == "settings") return "x";
  if (kind == "optional base64") return "x";
  if (kind == "optional base64 list") return "x";
  return json();  // "any": nothing is the wrong kind
}

class CommandShapes : public testing::AppTest {};

TEST_F(CommandShapes, TheTableHasExactlyTheShapesCommands) {
  auto s = shapes();
  // Comparing sets fails on a command that only one side has, but doesn't see order or repeats.
  std::set<std::string> table, page;
  for (const auto& c : command_table()) table.insert(c.name);
  for (const auto& [name, _] : s["commands"].items()) page.insert(name);
  EXPECT_EQ(table, page);
}

// Walks each command's arguments in order, with before holding valid values for those already
// passed. For a text a and then a flag b it sends a=5, then nothing, then a="x" with b="true",
// then a="x" alone. The refusal has to name the argument under test, which proves the earlier ones
// were accepted.
TEST_F(CommandShapes, EveryArgumentIsReadUnderItsKeyWithItsKind) {
  NoWindows windows;
  CommandContext context{app(), windows};
  auto s = shapes();
  int checked = 0;
  for (const auto& [name, args] : s["commands"].items()) {
    const Command* command = find_command(name);
    ASSERT_NE(command, nullptr) << name;
    json before = json::object();
    for (const auto& [key, kind_value] : args.items()) {
      std::string kind = kind_value.get<std::string>();
      std::string needle = "`" + key + "` of command " + name;
      // Leaving out an optional argument is legal, so that check would let the call go on to the
      // body.
      bool optional = kind.starts_with("optional");
      json bad = wrong(kind);
      if (!bad.is_null()) {
        json sent = before;
        sent[key] = bad;
        auto answer = run_command(context, *command, sent);
        ASSERT_FALSE(answer.ok()) << name << " took " << key << " = " << bad.dump();
        EXPECT_NE(answer.error().text().find(needle), std::string::npos) << answer.error().text();
        ++checked;
      }
      if (!optional) {
        auto answer = run_command(context, *command, before);
        ASSERT_FALSE(answer.ok()) << name << " ran without " << key;
        EXPECT_NE(answer.error().text().find(needle), std::string::npos) << answer.error().text();
        ++checked;
      }
      // Added only after both checks. The set completed by the last argument is never sent.
      before[key] = valid(kind);
    }
  }
  // Guards against shapes with few or no arguments, where the loops would pass having checked next
  // to nothing.
  EXPECT_GT(checked, 20);
}

TEST_F(CommandShapes, EveryPageEventIsOneTheApplicationSends) {
  auto s = shapes();
  std::set<std::string> events;
  for (const auto& e : s["events"]) events.insert(e.get<std::string>());
  // Equality works both ways, so an event added to the page or dropped from it has to be changed
  // here too.
  EXPECT_EQ(events, (std::set<std::string>{"config", "index", "index-finished", "model", "speed", "navigate", "panel-shown"}));
}

TEST_F(CommandShapes, OpsTheTableTreatsAsSlowAreOpsOfThePage) {
  auto s = shapes();
  auto ops = s["ops"];
  for (const auto& [op, _] : ops.items())
    EXPECT_TRUE(op_limit_seconds(json{{"op", op}}) == 60 || op_limit_seconds(json{{"op", op}}) == 180) << op;
  // The other direction: a slow op renamed on the page would fail here instead of leaving its old
  // name behind in this list.
  for (const char* slow : {"map", "page", "tidy", "frame", "albums", "thread", "people", "example", "faces_of",
                           "face_name", "ask_files", "duplicates", "collections", "faces_enable", "face_example",
                           "update_check", "people_merge"})
    EXPECT_TRUE(ops.contains(slow)) << slow;
}

}  // namespace
}  // namespace quenzo
