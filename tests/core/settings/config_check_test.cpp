// Settings read value by value for the worker's own commands: one wrong
// switch, text or door member takes its default and is named, the rest of
// the file is kept; faults in the roots or rules, and files that are no
// settings record, are errors naming what is wrong.
#include "core/settings/config_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quenzo {

void PrintTo(const Config& c, std::ostream* os);  // config_test.cpp

namespace {

const std::string kRoots = R"("roots":[{"path":"/home/u/Pictures","exclude":["old"]}])";

Config with_roots(const std::function<void(Config&)>& change = {}) {
  Config c = default_config();
  c.roots = {{"/home/u/Pictures", {"old"}}};
  if (change) change(c);
  return c;
}

TEST(ConfigCheck, OneWrongValueTakesItsDefaultAndTheRestIsKept) {
  struct Case {
    std::string text;
    Config config;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"{" + kRoots + R"(,"theme":"dark"})", with_roots([](Config& c) { c.theme = "dark"; }), {}},
      {"{" + kRoots + R"(,"door":{"port":-1,"enabled":true}})",
       with_roots([](Config& c) { c.door.enabled = true; }),
       {R"("door.port" in the settings is -1, not a whole number from 0 to 65535: the default 47600 is used)"}},
      {"{" + kRoots + R"(,"door":{"port":70000,"token":"t"}})",
       with_roots([](Config& c) { c.door.token = "t"; }),
       {R"("door.port" in the settings is 70000, not a whole number from 0 to 65535: the default 47600 is used)"}},
      {"{" + kRoots + R"(,"door":{"port":47600.0}})", with_roots(),
       {R"("door.port" in the settings is 47600.0, not a whole number from 0 to 65535: the default 47600 is used)"}},
      {"{" + kRoots + R"(,"theme":5,"accent":"navy"})",
       with_roots([](Config& c) { c.accent = "navy"; }),
       {R"("theme" in the settings is 5, not a text: the default "system" is used)"}},
      {"{" + kRoots + R"(,"paused":"yes","ocr":false})",
       with_roots([](Config& c) { c.ocr = false; }),
       {R"("paused" in the settings is "yes", not true or false: the default false is used)"}},
      {"{" + kRoots + R"(,"ocr":null,"speech":{"a":[1]}})", with_roots(),
       {R"("ocr" in the settings is null, not true or false: the default true is used)",
        R"("speech" in the settings is {"a":[1]}, not true or false: the default false is used)"}},
      {"{" + kRoots + R"(,"theme":"dark","theme":"dark"})", with_roots(),
       {R"("theme" is given twice in the settings: the default "system" is used)"}},
      {"{" + kRoots + R"(,"door":{"token":"a","token":"b","enabled":true}})",
       with_roots([](Config& c) { c.door.enabled = true; }),
       {R"("door.token" is given twice in the settings: the default "" is used)"}},
      {"{" + kRoots + R"(,"door":"open"})", with_roots(),
       {R"("door" in the settings is "open", not a record: the door's defaults are used)"}},
      {"{" + kRoots + R"(,"door":[true,1,"t",4]})", with_roots(),
       {R"("door" in the settings holds more than its 3 values: the door's defaults are used)"}},
      {"{" + kRoots + R"(,"hotkey":")" + std::string(100, 'k') + "\"" + R"(,"device":7})",
       with_roots([](Config& c) { c.hotkey = std::string(100, 'k'); }),
       {R"("device" in the settings is 7, not a text: the default "auto" is used)"}},
      // The array form, by position: the third value is ocr.
      {R"([[{"path":"/home/u/Pictures","exclude":["old"]}],{},"no"])", with_roots(),
       {R"("ocr" in the settings is "no", not true or false: the default true is used)"}},
      // Unknown keys are skipped, whatever they hold.
      {"{" + kRoots + R"(,"Theme":5,"extra":{"x":[1,{"y":null}]},"faces":1})", with_roots(),
       {R"("faces" in the settings is 1, not true or false: the default false is used)"}},
      {"{" + kRoots + R"(,"token":")" + std::string(200, 't') + R"(","theme":[")" +
           std::string(100, 'x') + "\"]}",
       with_roots(),
       {R"("theme" in the settings is [")" + std::string(55, 'x') +
        R"(..., not a text: the default "system" is used)"}},
  };
  for (const Case& c : cases) {
    CheckedConfig checked = check_config_text(c.text, "/h/config.json");
    EXPECT_EQ(checked.state, ConfigFileState::valid) << c.text;
    EXPECT_EQ(checked.error, std::nullopt) << c.text;
    EXPECT_EQ(checked.config, c.config) << c.text;
    EXPECT_EQ(checked.notes, c.notes) << c.text;
  }
}

TEST(ConfigCheck, FilesThatReadExactlyGiveWhatTheExactReadingGives) {
  for (const std::string& text : {std::string("{}"), std::string("[]"), "{" + kRoots + "}",
                                 std::string(R"({"door":{"enabled":true,"port":0}})"), std::string("{}\n")}) {
    CheckedConfig checked = check_config_text(text, "x");
    EXPECT_EQ(checked.state, ConfigFileState::valid) << text;
    EXPECT_TRUE(checked.notes.empty()) << text;
    EXPECT_EQ(checked.config, *parse_config(text)) << text;
  }
}

TEST(ConfigCheck, FaultsInRootsRulesOrTheFileItselfAreErrors) {
  std::string seventeen = "[[],{}";
  for (int i = 0; i < 15; ++i) seventeen += ",true";
  seventeen += "]";
  struct Case {
    std::string text;
    std::string error;  // after "the settings in /h/config.json "
  };
  const Case cases[] = {
      {"", "are empty"},
      {" \n", "are empty"},
      {"\xEF\xBB\xBF{}", "begin with a byte order mark"},
      {std::string("{}\0{}", 5), "hold a NUL byte"},
      {R"({"roots": [)", "are not valid JSON (at byte 12)"},
      {"{} x", "are not valid JSON (at byte 4)"},
      {"null", "hold null, not a settings record"},
      {"\"x\"", "hold a text, not a settings record"},
      {"7", "hold a number, not a settings record"},
      {seventeen, "hold an array of 17 values, more than the 16 settings"},
      {R"({"roots":"/home/u"})",
       R"(can't be used: "roots" is not a folder with a "path" text and an "exclude" list of texts: "/home/u")"},
      {R"({"roots":[{"path":"/a"},{"exclude":[]}]})",
       R"(can't be used: "roots[1]" is not a folder with a "path" text and an "exclude" list of texts: {"exclude":[]})"},
      {R"({"roots":[{"path":"/a","exclude":[3]}]})",
       R"(can't be used: "roots[0]" is not a folder with a "path" text and an "exclude" list of texts: {"exclude":[3],"path":"/a"})"},
      {R"({"roots":[{"path":"/a","path":"/b"}]})", R"(can't be used: "roots[0].path" is given twice)"},
      {R"({"roots":[],"roots":[]})", R"(can't be used: "roots" is given twice)"},
      {R"({"rules":{"skip_folders":["a"],"skip_kinds":["Image"]}})",
       R"(can't be used: "rules.skip_kinds" is not a list of texts (or of kinds of file: image, screenshot, pdf, doc, audio, video): ["Image"])"},
      {R"({"rules":5})",
       R"(can't be used: "rules" is not a list of texts (or of kinds of file: image, screenshot, pdf, doc, audio, video): 5)"},
  };
  for (const Case& c : cases) {
    CheckedConfig checked = check_config_text(c.text, "/h/config.json");
    EXPECT_EQ(checked.state, ConfigFileState::invalid) << c.text;
    EXPECT_EQ(checked.error, "the settings in /h/config.json " + c.error) << c.text;
    EXPECT_EQ(checked.config, default_config()) << c.text;
    EXPECT_TRUE(checked.notes.empty()) << c.text;
  }
}

TEST(ConfigCheck, TheFileIsReadOnceAndAMissingOneIsNoFault) {
  testing::TempDir t;
  CheckedConfig missing = check_config_file(t.file("config.json"));
  EXPECT_EQ(missing.state, ConfigFileState::absent);
  EXPECT_EQ(missing.error, std::nullopt);
  EXPECT_EQ(missing.config, default_config());
  CheckedConfig folder = check_config_file(t.path());
  EXPECT_EQ(folder.error, "the settings in " + t.path() + " can't be read");
  const std::string path = t.write("config.json", R"({"theme":5})");
  CheckedConfig one = check_config_file(path);
  EXPECT_EQ(one.notes, std::vector<std::string>{
                           R"("theme" in the settings is 5, not a text: the default "system" is used)"});
}

}  // namespace
}  // namespace quenzo
