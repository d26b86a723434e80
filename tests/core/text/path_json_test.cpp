// Paths in JSON: UTF-8 paths written as they are, others as display text
// with their exact bytes in base64 beside them, and read back exactly.
#include "core/text/path_json.h"

#include <gtest/gtest.h>

#include "base/emit.h"

namespace quenzo {
namespace {

using nlohmann::json;

TEST(Base64, TheStandardAlphabetWithPaddingBothWays) {
  struct Row {
    std::string bytes, text;
  } rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"caf\xe9", "Y2Fm6Q=="},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\x80", 2), "AIA="},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(base64_text(r.bytes), r.text) << r.text;
    EXPECT_EQ(bytes_from_base64(r.text), r.bytes) << r.text;
  }
}

TEST(Base64, OnlyCanonicalTextIsRead) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm9v=", "Zg==Zg==", "Zm 9", "Zm-_", "\xc3\xa9xxx",
                          "=Zg=", "Zg=a"})
    EXPECT_FALSE(bytes_from_base64(bad).has_value()) << bad;
}

TEST(PathJson, UTF8PathsAreWrittenAsTheyAreWithNothingBeside) {
  // Among them names that look like an escape or like base64: they are text.
  for (const std::string path : {"/home/ana/notes.txt", "/home/ana/caf\xc3\xa9.txt", "/x/%E9 \\xe9 \xef\xbf\xbd.txt",
                                 "/x/Y2Fm6Q==", "/x/\xf0\x9f\x93\xb7 photo.jpg"}) {
    json o = json::object();
    put_path(o, "path", path);
    EXPECT_EQ(o, (json{{"path", path}})) << path;
    auto back = path_member(o, "path");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->value_or("-"), path);
  }
}

TEST(PathJson, OtherNamesCarryTheirBytesBesideAReadableText) {
  struct Row {
    std::string path, shown, bytes;
  } rows[] = {
      {"/old/caf\xe9.txt", "/old/caf\xef\xbf\xbd.txt", "L29sZC9jYWbpLnR4dA=="},
      {"/old/bad\xff\xfe.txt", "/old/bad\xef\xbf\xbd\xef\xbf\xbd.txt", "L29sZC9iYWT//i50eHQ="},
      // A name that is UTF-8 but for one byte, and one whose text is that of
      // another file's replaced name: the bytes still tell them apart.
      {"/old/\xc3\xa9t\xe9", "/old/\xc3\xa9t\xef\xbf\xbd", "L29sZC/DqXTp"},
      {"/old/\xed\xa0\x80", "/old/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "L29sZC/toIA="},
  };
  for (const auto& r : rows) {
    json o = json::object();
    put_path(o, "path", r.path);
    EXPECT_EQ(o, (json{{"path", r.shown}, {"path_bytes", r.bytes}})) << r.bytes;
    // The line the worker writes holds valid UTF-8 and parses back.
    json parsed = json::parse(json_line(o));
    auto back = path_member(parsed, "path");
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->value_or("-"), r.path);
  }
}

TEST(PathJson, ReadingARequest) {
  EXPECT_FALSE(path_member(json::array(), "path")->has_value());
  EXPECT_FALSE(path_member(json{{"path", 5}}, "path")->has_value());
  EXPECT_FALSE(path_member(json::object(), "path")->has_value());
  // The bytes win; a null or missing bytes member leaves the text.
  EXPECT_EQ(path_member(json{{"path", "shown"}, {"path_bytes", "Y2Fm6Q=="}}, "path")->value_or("-"), "caf\xe9");
  EXPECT_EQ(path_member(json{{"path", "/a"}, {"path_bytes", nullptr}}, "path")->value_or("-"), "/a");
  auto bad = path_member(json{{"path", "/a"}, {"path_bytes", "%%%"}}, "path");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "`path_bytes` isn't base64");
  auto nul = path_member(json{{"path", "/a"}, {"path_bytes", base64_text(std::string("/a\0b", 4))}}, "path");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "a path can't hold a NUL byte");
  auto nul_text = path_member(json{{"path", std::string("/a\0b", 4)}}, "path");
  ASSERT_FALSE(nul_text.ok());
}

}  // namespace
}  // namespace quenzo
