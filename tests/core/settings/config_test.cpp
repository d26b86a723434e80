#include "core/settings/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "core/settings/paths.h"
#include "core/settings/record_reader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {

// Readable failure messages for whole-record comparisons.
void PrintTo(const Config& c, std::ostream* os) {
  nlohmann::ordered_json roots = nlohmann::ordered_json::array();
  for (const auto& r : c.roots) roots.push_back({{"path", r.path}, {"exclude", r.exclude}});
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (FileKind k : c.rules.skip_kinds) kinds.push_back(std::string(file_kind_name(k)));
  nlohmann::ordered_json j = {
      {"roots", roots},
      {"rules", {{"skip_folders", c.rules.skip_folders},
                 {"skip_extensions", c.rules.skip_extensions},
                 {"skip_kinds", kinds}}},
      {"ocr", c.ocr}, {"device", c.device}, {"hotkey", c.hotkey}, {"theme", c.theme},
      {"accent", c.accent}, {"language", c.language}, {"autostart", c.autostart},
      {"only_on_power", c.only_on_power}, {"paused", c.paused}, {"setup_done", c.setup_done},
      {"faces", c.faces}, {"updates", c.updates}, {"speech", c.speech},
      {"door", {{"enabled", c.door.enabled}, {"port", c.door.port}, {"token", c.door.token}}}};
  *os << j.dump();
}

namespace {

using testing::ScopedEnv;
using testing::TempDir;

Config with(const std::function<void(Config&)>& change) {
  Config c = default_config();
  change(c);
  return c;
}

// Writes the text as a settings file and reads it back.
LoadedConfig load_text(const TempDir& tmp, const std::string& text) {
  return load_config_file(tmp.write("config.json", text));
}

TEST(ConfigTest, DefaultsAreTheDocumentedValues) {
  Config c = default_config();
  EXPECT_TRUE(c.roots.empty());
  EXPECT_EQ(c.rules, Custom{});
  EXPECT_TRUE(c.rules.skip_folders.empty() && c.rules.skip_extensions.empty() &&
              c.rules.skip_kinds.empty());
  EXPECT_TRUE(c.ocr);
  EXPECT_EQ(c.device, "auto");
  EXPECT_EQ(c.hotkey, "Ctrl+Shift+Space");
  EXPECT_EQ(c.theme, "system");
  EXPECT_EQ(c.accent, "gold");
  EXPECT_EQ(c.language, "auto");
  EXPECT_TRUE(c.updates);
  EXPECT_FALSE(c.autostart || c.only_on_power || c.paused || c.setup_done || c.faces ||
               c.speech);
  EXPECT_FALSE(c.door.enabled);
  EXPECT_EQ(c.door.port, 47600);
  EXPECT_EQ(c.door.token, "");
  // The defaults of the record and of missing keys are one and the same.
  EXPECT_EQ(parse_config("{}"), c);
}

struct ValidCase {
  const char* name;
  std::string text;
  std::function<void(Config&)> change;  // from the defaults to the expected record
};

TEST(ConfigTest, ValidFilesAreReadExactly) {
  const ValidCase cases[] = {
      {"empty object", "{}", [](Config&) {}},
      {"empty array", "[]", [](Config&) {}},
      {"white space around", " \t\r\n{} \t\r\n", [](Config&) {}},
      {"line feed after", "{\"ocr\":false}\n", [](Config& c) { c.ocr = false; }},
      {"only ocr", R"({"ocr":false})", [](Config& c) { c.ocr = false; }},
      {"key case differs, skipped", R"({"theme":"dark","Theme":"light"})",
       [](Config& c) { c.theme = "dark"; }},
      {"escaped key decoded", R"({"th\u0065me":"dark"})", [](Config& c) { c.theme = "dark"; }},
      {"unknown nested value skipped",
       R"({"theme":"dark","extra":{"a":[1,{"b":null,"b":[true]}],"c":-2.5e3}})",
       [](Config& c) { c.theme = "dark"; }},
      {"unknown scalar skipped", R"({"x":null,"theme":"dark","y":"z"})",
       [](Config& c) { c.theme = "dark"; }},
      {"unknown key twice, skipped both times", R"({"theme":"dark","x":1,"x":1})",
       [](Config& c) { c.theme = "dark"; }},
      {"kind name", R"({"rules":{"skip_kinds":["image"]}})",
       [](Config& c) { c.rules.skip_kinds = {FileKind::image}; }},
      {"kind object form and repeats", R"({"rules":{"skip_kinds":[{"video":null},"pdf","pdf"]}})",
       [](Config& c) { c.rules.skip_kinds = {FileKind::video, FileKind::pdf, FileKind::pdf}; }},
      {"door only enabled", R"({"door":{"enabled":true}})",
       [](Config& c) { c.door.enabled = true; }},
      {"port 0", R"({"door":{"port":0}})", [](Config& c) { c.door.port = 0; }},
      {"port 65535", R"({"door":{"port": 65535 }})", [](Config& c) { c.door.port = 65535; }},
      {"array of three", R"([[], {}, false])", [](Config& c) { c.ocr = false; }},
      {"records as arrays", R"({"rules":[["node_modules"],[".tmp"]],"door":[true,8080,"t"]})",
       [](Config& c) {
         c.rules.skip_folders = {"node_modules"};
         c.rules.skip_extensions = {".tmp"};
         c.door = {true, 8080, "t"};
       }},
      {"roots in both forms",
       R"({"roots":[{"path":"/a","exclude":["x","x"]},["/b"],["/c",["d"]],{"exclude":[],"path":""}]})",
       [](Config& c) {
         c.roots = {{"/a", {"x", "x"}}, {"/b", {}}, {"/c", {"d"}}, {"", {}}};
       }},
      {"paths kept as written", R"({"roots":[{"path":"rel/../é\u00e9/\u0000x"}]})",
       [](Config& c) { c.roots = {{std::string("rel/../\xC3\xA9\xC3\xA9/\0x", 14), {}}}; }},
      {"any text in text fields", R"({"device":"tpu","theme":"","language":"vi"})",
       [](Config& c) {
         c.device = "tpu";
         c.theme = "";
         c.language = "vi";
       }},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    LoadedConfig got = load_text(tmp, c.text);
    EXPECT_EQ(got.state, ConfigFileState::valid) << c.name;
    EXPECT_EQ(got.config, with(c.change)) << c.name;
  }
}

TEST(ConfigTest, EveryFieldInObjectAndArrayForm) {
  Config want;
  want.roots = {{"/home/me/Pictures", {"raw", "tmp"}}, {"/data", {}}};
  want.rules = {{".git"}, {"bak", "tmp"}, {FileKind::audio, FileKind::screenshot}};
  want.ocr = false;
  want.device = "gpu";
  want.hotkey = "Alt+Q";
  want.theme = "dark";
  want.accent = "blue";
  want.language = "en";
  want.autostart = true;
  want.only_on_power = true;
  want.paused = true;
  want.setup_done = true;
  want.faces = true;
  want.updates = false;
  want.speech = true;
  want.door = {true, 1234, "secret"};

  const std::string object = R"({
    "door": {"token": "secret", "port": 1234, "enabled": true},
    "roots": [{"path": "/home/me/Pictures", "exclude": ["raw", "tmp"]}, {"path": "/data"}],
    "rules": {"skip_folders": [".git"], "skip_extensions": ["bak", "tmp"],
              "skip_kinds": ["audio", {"screenshot": null}]},
    "ocr": false, "device": "gpu", "hotkey": "Alt+Q", "theme": "dark", "accent": "blue",
    "language": "en", "autostart": true, "only_on_power": true, "paused": true,
    "setup_done": true, "faces": true, "updates": false, "speech": true})";
  const std::string array = R"([
    [["/home/me/Pictures", ["raw", "tmp"]], ["/data"]],
    [[".git"], ["bak", "tmp"], ["audio", "screenshot"]],
    false, "gpu", "Alt+Q", "dark", "blue", "en", true, true, true, true, true, false, true,
    [true, 1234, "secret"]])";
  TempDir tmp;
  for (const auto& text : {object, array}) {
    LoadedConfig got = load_text(tmp, text);
    EXPECT_EQ(got.state, ConfigFileState::valid) << text;
    EXPECT_EQ(got.config, want) << text;
  }
}

TEST(ConfigTest, AnyFaultGivesTheCompleteDefaults) {
  const std::string seventeen =
      R"([[],{},true,"a","b","c","d","e",false,false,false,false,false,true,false,{},1])";
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"white space only", " \n\t\r "},
      {"null", "null"},
      {"false", "false"},
      {"a string", R"("{}")"},
      {"a number", "1"},
      {"byte order mark", "\xEF\xBB\xBF{\"theme\":\"dark\"}"},
      {"byte order mark after space", " \xEF\xBB\xBF{}"},
      {"key twice, equal values", R"({"theme":"dark","theme":"dark"})"},
      {"key twice, different values", R"({"theme":"dark","theme":"light"})"},
      {"key twice, once escaped", R"({"theme":"dark","th\u0065me":"dark"})"},
      {"key twice in a nested record", R"({"door":{"port":1,"port":1}})"},
      {"null for a boolean", R"({"theme":"dark","ocr":null})"},
      {"string for a boolean", R"({"theme":"dark","ocr":"false"})"},
      {"number for a boolean", R"({"ocr":0})"},
      {"number for a text", R"({"theme":1})"},
      {"null for a text", R"({"theme":null})"},
      {"null for a record", R"({"door":null})"},
      {"string for a record", R"({"rules":"none"})"},
      {"object for a list", R"({"roots":{}})"},
      {"null for a list", R"({"roots":null})"},
      {"null in a list", R"({"rules":{"skip_folders":[null]}})"},
      {"number in a list", R"({"rules":{"skip_extensions":[".a",1]}})"},
      {"unknown value malformed", R"({"theme":"dark","extra":{"a":[1,2}})"},
      {"unknown value unclosed", R"({"theme":"dark","extra":[1,2)"},
      {"root without path", R"({"theme":"dark","roots":[{"exclude":["a"]}]})"},
      {"root as empty array", R"({"roots":[[]]})"},
      {"root array too long", R"({"roots":[["/a",[],1]]})"},
      {"root as text", R"({"roots":["/a"]})"},
      {"null exclude entry", R"({"roots":[{"path":"/a","exclude":[null]}]})"},
      {"number as path", R"({"roots":[{"path":5}]})"},
      {"kind with capital", R"({"rules":{"skip_kinds":["Image"]}})"},
      {"kind plural", R"({"rules":{"skip_kinds":["images"]}})"},
      {"kind object with value", R"({"rules":{"skip_kinds":[{"image":1}]}})"},
      {"kind object empty", R"({"rules":{"skip_kinds":[{}]}})"},
      {"kind object two keys", R"({"rules":{"skip_kinds":[{"image":null,"pdf":null}]}})"},
      {"kind object unknown name", R"({"rules":{"skip_kinds":[{"Image":null}]}})"},
      {"kind as code", R"({"rules":{"skip_kinds":[0]}})"},
      {"port 65536", R"({"door":{"port":65536}})"},
      {"port -1", R"({"door":{"port":-1}})"},
      {"port -0", R"({"door":{"port":-0}})"},
      {"port 47600.0", R"({"door":{"port":47600.0}})"},
      {"port 4.76e4", R"({"door":{"port":4.76e4}})"},
      {"port 1e2", R"({"door":{"port":1e2}})"},
      {"port beyond 64 bits", R"({"door":{"port":99999999999999999999}})"},
      {"port as string", R"({"door":{"port":"47600"}})"},
      {"port with leading zero", R"({"door":{"port":047600}})"},
      {"door array too long", R"({"door":[true,1,"t",4]})"},
      {"custom array too long", R"({"rules":[[],[],[],[]]})"},
      {"seventeen elements", seventeen},
      {"text after", "{\"ocr\":false}x"},
      {"second value after", "{} {}"},
      {"form feed after", "{}\f"},
      {"vertical tab after", "{}\v"},
      {"nul after", std::string("{}\0", 3)},
      {"nul then text", std::string("{}\0{\"x\":", 8)},
      {"nul before", std::string("\0{}", 3)},
      {"line comment", "{} // note"},
      {"block comment", R"({/* note */"ocr":false})"},
      {"trailing comma in object", R"({"ocr":false,})"},
      {"trailing comma in list", R"({"rules":{"skip_folders":["a",]}})"},
      {"single quotes", "{'ocr':false}"},
      {"lone surrogate", R"({"theme":"\ud800"})"},
      {"invalid UTF-8", "{\"theme\":\"\xC3\"}"},
      {"raw control character", "{\"theme\":\"a\tb\"}"},
      {"NaN", R"({"x":NaN})"},
      {"number overflow in unknown value", R"({"x":1e400})"},
  };
  TempDir tmp;
  for (const auto& [name, text] : cases) {
    LoadedConfig got = load_text(tmp, text);
    EXPECT_EQ(got.state, ConfigFileState::invalid) << name;
    EXPECT_EQ(got.config, default_config()) << name;
    EXPECT_EQ(parse_config(text), std::nullopt) << name;
  }
}

TEST(ConfigTest, FileStateTellsMissingFromInvalid) {
  TempDir tmp;
  EXPECT_EQ(load_config_file(tmp.file("config.json")).state, ConfigFileState::absent);
  tmp.write("plain", "{}");
  // A folder on the way that is a file: still no settings file.
  EXPECT_EQ(load_config_file(tmp.file("plain/config.json")).state, ConfigFileState::absent);
  EXPECT_EQ(load_config_file("").state, ConfigFileState::absent);

  // Exists but cannot be read: a folder, and a link to nowhere.
  std::filesystem::create_directory(tmp.file("folder"));
  LoadedConfig folder = load_config_file(tmp.file("folder"));
  EXPECT_EQ(folder.state, ConfigFileState::invalid);
  EXPECT_EQ(folder.config, default_config());
  ASSERT_EQ(::symlink(tmp.file("gone").c_str(), tmp.file("dangling").c_str()), 0);
  EXPECT_EQ(load_config_file(tmp.file("dangling")).state, ConfigFileState::invalid);
  // Nor anything else that is no regular file, and a pipe is never waited on
  // (opening one held the reader until something wrote into it).
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tmp.file("pipe").c_str(), tmp.file("to_pipe").c_str()), 0);
  for (const char* name : {"pipe", "to_pipe", "/dev/null"}) {
    const std::string path = name[0] == '/' ? name : tmp.file(name);
    EXPECT_EQ(read_file_bytes(path).state, FileBytes::State::unreadable) << name;
    EXPECT_EQ(load_config_file(path).state, ConfigFileState::invalid) << name;
  }

  std::string good = tmp.write("good.json", R"({"roots":[{"path":"/a"}]})");
  LoadedConfig valid = load_config_file(good);
  EXPECT_EQ(valid.state, ConfigFileState::valid);
  ASSERT_EQ(valid.config.roots.size(), 1u);
  EXPECT_EQ(load_config_from(good), valid.config);
  EXPECT_EQ(load_config_from(tmp.file("folder")), default_config());
}

TEST(ConfigTest, LoadConfigReadsTheDataHome) {
  TempDir tmp;
  ScopedEnv env{"QUENZO_HOME"};
  env.set("QUENZO_HOME", tmp.path());
  EXPECT_EQ(load_config(), default_config());
  tmp.write("config.json", R"({"theme":"dark"})");
  EXPECT_EQ(load_config().theme, "dark");
  // Every call reads afresh; nothing is written back.
  tmp.write("config.json", R"({"theme":"dark","theme":"dark"})");
  EXPECT_EQ(load_config(), default_config());
  EXPECT_EQ(testing::read_all(config_json_path()), R"({"theme":"dark","theme":"dark"})");
}

TEST(FileKindTest, NamesMatchExactly) {
  EXPECT_EQ(file_kind_from_name("video"), FileKind::video);
  for (FileKind k : kAllFileKinds) EXPECT_EQ(file_kind_from_name(file_kind_name(k)), k);
  for (const char* bad : {"Video", "videos", " video", "", "VIDEO"})
    EXPECT_EQ(file_kind_from_name(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quenzo
