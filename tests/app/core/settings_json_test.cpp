/*
 * Takes the settings from JSON to the Config record and back. On the way in, each record may be an
 * object or an array in field order, absent members come from default_config, and a refusal names
 * the member by its path. On the way out, the tests compare exact bytes, then read the written
 * text again with both parse_config and config_from_json and expect the same record.
 */
#include "app/core/settings_json.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

using nlohmann::json;

// The reader's verdict: "ok" or the start of its message.
std::string verdict(const std::string& text) {
  // json::parse throws on malformed text, so a slip in a case shows up as an exception and not as
  // a verdict of the reader.
  auto r = config_from_json(json::parse(text));
  return r.ok() ? "ok" : r.error().text();
}

TEST(SettingsReader, RefusesWhatIsNotExactlyRight) {
  // Absent and null differ: {} is ok, while a null for roots or theme is refused. A port is judged
  // by its form as well as its range, so 47600.0 fails although its value is whole. A kind may be
  // a plain string or an object with that one key and null as its value. In array form,
  // [["/p",[],1]] fails because a root has two members, and [[]] fails because path has no
  // default.
  struct Case {
    std::string settings;
    std::string verdict;
  } cases[] = {
      {"{}", "ok"},
      {R"({"door":{"port":47600.0}})",
       "settings.door.port: expected a whole number from 0 to 65535, found 47600.0"},
      {R"({"door":{"port":70000}})",
       "settings.door.port: expected a whole number from 0 to 65535, found 70000"},
      {R"({"door":{"port":-1}})",
       "settings.door.port: expected a whole number from 0 to 65535, found -1"},
      {R"({"door":{"port":65535}})", "ok"},
      {R"({"rules":{"skip_kinds":["photo"]}})",
       "settings.rules.skip_kinds[0]: expected a kind, one of image, screenshot, pdf, doc, "
       "audio, video, found the string \"photo\""},
      {R"({"rules":{"skip_kinds":["Image"]}})", "settings.rules.skip_kinds[0]: expected a kind"},
      {R"({"rules":{"skip_kinds":[{"pdf":null}, "video"]}})", "ok"},
      {R"({"rules":{"skip_kinds":[{"pdf":1}]}})", "settings.rules.skip_kinds[0]: expected a kind"},
      {R"({"rules":{"skip_kinds":[{"pdf":null,"doc":null}]}})",
       "settings.rules.skip_kinds[0]: expected a kind"},
      {R"({"ocr":"true"})", "settings.ocr: expected true or false, found the string \"true\""},
      {R"({"roots":null})", "settings.roots: expected an array, found null"},
      {R"({"theme":null})", "settings.theme: expected a string, found null"},
      {R"({"roots":[{"exclude":[]}]})", "settings.roots[0]: missing member path"},
      {R"({"roots":[["/p"]]})", "ok"},
      {R"({"roots":[[]]})", "settings.roots[0]: missing member path"},
      {R"({"roots":[["/p",[],1]]})", "settings.roots[0]: an array of 3 elements is longer"},
      {R"({"roots":[{"path":"/p","exclude":[1]}]})",
       "settings.roots[0].exclude[0]: expected a string, found 1"},
      {R"({"door":[true,8080]})", "ok"},
      {R"({"door":[true,8080,"t","x"]})", "settings.door: an array of 4 elements is longer"},
      {R"({"rules":[["a"]]})", "ok"},
      {"[]", "ok"},
      {R"([[["/p"]], {}, false])", "ok"},
      {"[[],{},true,\"auto\",\"k\",\"t\",\"a\",\"l\",false,false,false,false,false,true,false,{},1]",
       "settings: an array of 17 elements is longer than the record (16 members)"},
      {"3", "settings: expected an object, found 3"},
      {R"({"version":3,"theme":"sepia"})", "ok"},
  };
  // The message is cut to the length of the expected text before the comparison, so a case may
  // give just the beginning, such as "expected a kind" without the list of kinds.
  for (const auto& c : cases)
    EXPECT_EQ(verdict(c.settings).substr(0, c.verdict.size()), c.verdict) << c.settings;
}

TEST(SettingsReader, TakesDefaultsMemberByMember) {
  // extra is no member of the record and is passed over. rules and door are given in part, so the
  // defaults have to be filled in inside nested records too.
  auto c = config_from_json(json::parse(
      R"({"door":{"enabled":true},"theme":"sepia","roots":[{"path":"/a"}],"extra":1,
          "rules":{"skip_kinds":[{"audio":null}]}})"));
  ASSERT_TRUE(c.ok());
  Config want = default_config();
  want.door.enabled = true;
  want.theme = "sepia";
  want.roots = {Root{"/a", {}}};
  want.rules.skip_kinds = {FileKind::audio};
  // Comparing whole records also catches a member that changed without being named in the input.
  EXPECT_EQ(*c, want);
  EXPECT_EQ(c->door.port, 47600);
  // Array form in field order, the missing tail at its defaults.
  auto a = config_from_json(json::parse(R"([[["/p",["x"]]],[[],["raw"]],false,"gpu"])"));
  ASSERT_TRUE(a.ok());
  // Position alone decides here: the first element is roots, with a root that is itself an array
  // of path and exclude; the second is rules, where an empty skip_folders comes before
  // skip_extensions; then follow ocr and device.
  EXPECT_EQ(a->roots, (std::vector<Root>{{"/p", {"x"}}}));
  EXPECT_EQ(a->rules.skip_extensions, std::vector<std::string>{"raw"});
  EXPECT_FALSE(a->ocr);
  EXPECT_EQ(a->device, "gpu");
  // hotkey is the fifth field and the array has four elements, so this is the first member of the
  // missing tail.
  EXPECT_EQ(a->hotkey, "Ctrl+Shift+Space");
}

TEST(SettingsWriter, WritesTheFileFormatExactly) {
  // The order is that of the fields, not of the alphabet, and an empty array stays on one line. A
  // new or moved field changes this text and also the meaning of the array form above.
  EXPECT_EQ(*config_file_text(default_config()),
            "{\n"
            "  \"roots\": [],\n"
            "  \"rules\": {\n"
            "    \"skip_folders\": [],\n"
            "    \"skip_extensions\": [],\n"
            "    \"skip_kinds\": []\n"
            "  },\n"
            "  \"ocr\": true,\n"
            "  \"device\": \"auto\",\n"
            "  \"hotkey\": \"Ctrl+Shift+Space\",\n"
            "  \"theme\": \"system\",\n"
            "  \"accent\": \"gold\",\n"
            "  \"language\": \"auto\",\n"
            "  \"autostart\": false,\n"
            "  \"only_on_power\": false,\n"
            "  \"paused\": false,\n"
            "  \"setup_done\": false,\n"
            "  \"faces\": false,\n"
            "  \"updates\": true,\n"
            "  \"speech\": false,\n"
            "  \"door\": {\n"
            "    \"enabled\": false,\n"
            "    \"port\": 47600,\n"
            "    \"token\": \"\"\n"
            "  }\n"
            "}");
  Config c = default_config();
  c.roots = {{"C:\\Photos", {}}, {"/home/ảnh/Ñame", {"a/b", "c"}}, {"/third", {}}};
  c.rules.skip_kinds = {FileKind::pdf};
  c.door.token = std::string("q\"\\/\b\t\n\f\r\x01\x1f");
  std::string text = *config_file_text(c);
  EXPECT_NE(text.find("  \"roots\": [\n"
                      "    {\n"
                      "      \"path\": \"C:\\\\Photos\",\n"
                      "      \"exclude\": []\n"
                      "    },\n"
                      "    {\n"
                      "      \"path\": \"/home/ảnh/Ñame\",\n"
                      "      \"exclude\": [\n"
                      "        \"a/b\",\n"
                      "        \"c\"\n"
                      "      ]\n"
                      "    },\n"
                      "    {\n"
                      "      \"path\": \"/third\",\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    \"skip_kinds\": [\n      \"pdf\"\n    ]\n"), std::string::npos);
  EXPECT_NE(text.find(R"("token": "q\"\\/\b\t\n\f\r\u0001\u001f")"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  // It reads back as the same record, through the worker's own reader too.
  EXPECT_EQ(parse_config(text), c);
  EXPECT_EQ(*config_from_json(json::parse(text)), c);
  // The page's form: the same members, compact.
  EXPECT_EQ(*config_compact_text(default_config()),
            nlohmann::ordered_json::parse(*config_file_text(default_config())).dump());
  // Sorted keys would put accent first. Starting with roots shows that the compact form keeps the
  // field order as well, which is why the comparison above parses with ordered_json.
  EXPECT_EQ(config_compact_text(default_config())->substr(0, 30), R"({"roots":[],"rules":{"skip_fol)");
}

TEST(SettingsWriter, RefusesATextThatIsNotUtf8) {
  Config c = default_config();
  // The byte 0xff occurs nowhere in UTF-8. By default nlohmann's dump throws on such a text, but
  // both writers have to report it as a failed Result.
  c.roots = {{"/bad\xff", {}}};
  for (const Result<std::string>& text : {config_file_text(c), config_compact_text(c)}) {
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), "the settings hold a text that is not valid UTF-8");
  }
}

}  // namespace
}  // namespace quenzo
