// Reading a refused request's id from its text: fed whole and fed in every
// split, the scanner gives the id the parser would keep, or none.
#include "helper/serve/request_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenzo {
namespace {

std::optional<std::string> scanned(const std::string& text) {
  RequestIdScanner scanner;
  scanner.feed(text);
  return scanner.id_text();
}

TEST(RequestIdScanner, ReadsTheTopLevelIdAsSpelled) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id":7,"op":"ping"})", "7"},
      {R"(  { "op" : "ping" , "id" : 7 }  )", "7"},
      {R"({"id":-9223372036854775809})", "-9223372036854775809"},
      {R"({"id":"a \"b\" {[","op":1})", R"("a \"b\" {[")"},
      {R"({"id" : [ 1.50 , { "k" : "x y" } ] })", R"([1.50,{"k":"x y"}])"},
      {R"({"\u0069d":3})", "3"},
      {R"({"i\"d":3})", std::nullopt},
      {R"({"id":1,"op":"ping","id":-0})", "-0"},
      {R"({"pad":{"id":1},"q":[{"id":2}]})", std::nullopt},
      {R"({"pad":"\"id\":4"})", std::nullopt},
      {R"({"op":"ping"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"("id")", std::nullopt},
      {"", std::nullopt},
      {R"({"id":true})", "true"},
      {R"({"id":null})", "null"},
      // Cut off inside the id: no id, even when an earlier one was whole.
      {R"({"id":1,"id":[1,2)", std::nullopt},
      {R"({"id":)", std::nullopt},
      {R"({"id":12)", std::nullopt},
      // Cut off after it: the id was whole.
      {R"({"id":12,"q":"abc)", "12"},
      // Not an object past the id: what was read stays.
      {R"({"id":12 ] "id":13})", "12"},
      {std::string(R"({")") + std::string(300, 'i') + R"(":1,"id":2})", "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanned(c.text), c.id) << c.text;
    // The same answer however the text arrives.
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      RequestIdScanner scanner;
      scanner.feed(c.text.substr(0, cut));
      scanner.feed(c.text.substr(cut));
      ASSERT_EQ(scanner.id_text(), c.id) << c.text << " cut at " << cut;
    }
  }
}

TEST(RequestIdScanner, AnIdTooLongToKeepIsUnreadable) {
  const std::string longest(RequestIdScanner::kMaxIdText - 2, 'x');
  EXPECT_EQ(scanned(R"({"id":")" + longest + R"("})"), '"' + longest + '"');
  const std::string over(RequestIdScanner::kMaxIdText - 1, 'x');
  EXPECT_EQ(scanned(R"({"id":")" + over + R"("})"), std::nullopt);
  // The last id decides, also when it is the unreadable one.
  EXPECT_EQ(scanned(R"({"id":1,"id":")" + over + R"("})"), std::nullopt);
  EXPECT_EQ(scanned(R"({"id":")" + over + R"(","id":2})"), "2");
}

}  // namespace
}  // namespace quenzo
