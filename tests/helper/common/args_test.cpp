/*
 * Runs parse_args over whole argument lists and compares the command, the named options and the
 * positionals it gives. The first word becomes the command even when it starts with dashes, and an
 * empty list gives "help".
 */
#include "helper/common/args.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  std::vector<std::string> argv;
  std::string command;
  Pairs options;
  std::vector<std::string> positional;
};

TEST(ParseArgs, SplitsCommandOptionsAndPositionals) {
  // An option takes the next word as its value unless that word starts with two dashes or is
  // absent; then it gets "true". A single dash does not start an option, so "--limit -5" gives
  // limit the value "-5".
  const ParseCase cases[] = {
      {{}, "help", {}, {}},
      {{"--db", "x", "status"}, "--db", {}, {"x", "status"}},
      {{"search", "cats", "--json", "--limit", "5"}, "search", {{"json", "true"}, {"limit", "5"}}, {"cats"}},
      {{"search", "--limit", "-5", "cats"}, "search", {{"limit", "-5"}}, {"cats"}},
      {{"index", "--db"}, "index", {{"db", "true"}}, {}},
      {{"faces", "--db", "x", "a.jpg"}, "faces", {{"db", "x"}}, {"a.jpg"}},
      {{"x", "--", "v"}, "x", {{"", "v"}}, {}},
      {{"x", "--a=b", "--c"}, "x", {{"a=b", "true"}, {"c", "true"}}, {}},
      {{"x", "", "-", "-x", "--n", "-"}, "x", {{"n", "-"}}, {"", "-", "-x"}},
  };
  for (const auto& c : cases) {
    Args a = parse_args(c.argv);
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.options, c.options);
    EXPECT_EQ(a.positional, c.positional);
  }
}

TEST(ParseArgs, FirstOccurrenceWinsAndNamesAreCaseSensitive) {
  Args a = parse_args({"x", "--db", "one", "--db", "two", "--scan"});
  EXPECT_EQ(a.option("db"), "one");
  // Both db entries stay in the list beside scan, which makes three; option() gives the first.
  EXPECT_EQ(a.options.size(), 3u);
  EXPECT_FALSE(a.option("DB").has_value());
  EXPECT_TRUE(a.flag("scan"));
  EXPECT_FALSE(a.flag("json"));
  // A flag counts as given whatever its value.
  EXPECT_TRUE(parse_args({"x", "--json", "no"}).flag("json"));
}

}  // namespace
}  // namespace quenzo
