/*
 * Checks how one argument is read from a command's JSON object, comparing outcomes as plain text.
 * Each row of the main table goes through read, which parses the JSON, picks the reader by the
 * row's kind word and hands the result to shown together with a printer for that value type.
 * Success and refusal thus become one comparable string. Two further tests cover what that string
 * leaves out: the wording of a refusal, and a nested settings object read as a config.
 */
#include "app/table/args.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

using nlohmann::json;

// "ok:<value>" or "error" for one argument read, so a table states each case.
template <class T>
std::string shown(const Result<T>& r, std::string (*show)(const T&)) {
  // The error's own text is dropped here, so a row proves only that the read was refused, not why.
  // The value is dereferenced only once ok() holds.
  return r.ok() ? "ok:" + show(*r) : "error";
}
std::string show_opt_u32(const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "absent"; }
// Dumping through JSON keeps the decimal point, so 12 read as a double prints as 12.0 and the row
// shows it became floating point.
std::string show_opt_f64(const std::optional<double>& v) { return v ? json(*v).dump() : "absent"; }
// The quotes keep an empty text, printed as a pair of quotes, apart from a missing one, printed as
// the bare word absent.
std::string show_opt_text(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "absent"; }
// Takes the bool by const reference because shown deduces T from a pointer to a function with
// exactly that parameter.
std::string show_flag(const bool& v) { return v ? "true" : "false"; }
std::string show_text(const std::string& v) { return "\"" + v + "\""; }
std::string show_texts(const std::vector<std::string>& v) { return json(v).dump(); }
std::string show_bytes(const std::vector<std::uint8_t>& v) { return json(v).dump(); }
std::string show_any(const json& v) { return v.dump(); }
// Byte for byte, since a path may not be UTF-8.
std::string show_paths(const std::vector<std::string>& v) {
  std::string out = "[";
  // The size is 1 while only the bracket is there, so the first path gets no comma before it and
  // the later ones do.
  for (const auto& p : v) out += (out.size() > 1 ? ",\"" : "\"") + p + "\"";
  return out + "]";
}

struct Case {
  const char* kind;
  const char* args;  // the arguments object, key "k"
  const char* expected;
};

std::string read(const Case& c) {
  json args = json::parse(c.args);
  CommandArgs a("cmd", args);
  std::string kind = c.kind;
  if (kind == "u32") return shown(a.optional_whole("k"), show_opt_u32);
  if (kind == "f64") return shown(a.optional_number("k"), show_opt_f64);
  if (kind == "opt_text") return shown(a.optional_text("k"), show_opt_text);
  if (kind == "text") return shown(a.text("k"), show_text);
  if (kind == "flag") return shown(a.flag("k"), show_flag);
  if (kind == "texts") return shown(a.texts("k"), show_texts);
  if (kind == "bytes") return shown(a.bytes("k"), show_bytes);
  if (kind == "any") return shown(a.any("k"), show_any);
  if (kind == "path") return shown(a.path("k"), show_text);
  if (kind == "paths") return shown(a.paths("k"), show_paths);
  // No row expects this text, so a misspelt kind in the table fails its row instead of passing
  // unseen.
  return "unknown kind";
}

TEST(CommandArgs, KindsAsATable) {
  // The rows sit on the edges. 4294967295 is the largest 32-bit value and passes, one more is
  // refused, and 300.0 is refused because JSON parses it as a floating number. Null counts as
  // absent for the optional kinds but is a value in its own right for "any". For paths, k_bytes
  // wins over the text in k, yet k must still be there; in a list the two must have equal lengths,
  // and a null entry falls back to its text.
  const Case cases[] = {
      {"u32", R"({})", "ok:absent"},
      {"u32", R"({"k":null})", "ok:absent"},
      {"u32", R"({"k":300})", "ok:300"},
      {"u32", R"({"k":0})", "ok:0"},
      {"u32", R"({"k":4294967295})", "ok:4294967295"},
      {"u32", R"({"k":4294967296})", "error"},
      {"u32", R"({"k":-1})", "error"},
      {"u32", R"({"k":2.5})", "error"},
      {"u32", R"({"k":300.0})", "error"},
      {"u32", R"({"k":"300"})", "error"},
      {"f64", R"({"k":12.5})", "ok:12.5"},
      {"f64", R"({"k":12})", "ok:12.0"},
      {"f64", R"({"k":-3})", "ok:-3.0"},
      {"f64", R"({"k":null})", "ok:absent"},
      {"f64", R"({"k":"12"})", "error"},
      {"opt_text", R"({"k":""})", "ok:\"\""},
      {"opt_text", R"({"k":null})", "ok:absent"},
      {"opt_text", R"({})", "ok:absent"},
      {"opt_text", R"({"k":1})", "error"},
      {"text", R"({"k":"a b"})", "ok:\"a b\""},
      {"text", R"({})", "error"},
      {"text", R"({"k":null})", "error"},
      {"flag", R"({"k":true})", "ok:true"},
      {"flag", R"({"k":false})", "ok:false"},
      {"flag", R"({"k":"true"})", "error"},
      {"flag", R"({"k":1})", "error"},
      {"flag", R"({})", "error"},
      {"texts", R"({"k":[]})", "ok:[]"},
      {"texts", R"({"k":["a","b"]})", "ok:[\"a\",\"b\"]"},
      {"texts", R"({"k":["a",1]})", "error"},
      {"texts", R"({"k":"a"})", "error"},
      {"bytes", R"({"k":[]})", "ok:[]"},
      {"bytes", R"({"k":[0,255,7]})", "ok:[0,255,7]"},
      {"bytes", R"({"k":[256]})", "error"},
      {"bytes", R"({"k":[-1]})", "error"},
      {"bytes", R"({"k":[1.5]})", "error"},
      {"any", R"({"k":null})", "ok:null"},
      {"any", R"({"k":{"op":"x"}})", "ok:{\"op\":\"x\"}"},
      {"any", R"({})", "error"},
      // A path is its text, unless its bytes are beside it (a name that isn't UTF-8).
      {"path", R"({"k":"/a/caf\u00e9"})", "ok:\"/a/caf\xc3\xa9\""},
      {"path", R"({"k":"/a/Y2Fm6Q==","k_bytes":null})", "ok:\"/a/Y2Fm6Q==\""},
      {"path", R"({"k":"/a/caf\ufffd","k_bytes":"L2EvY2Fm6Q=="})", "ok:\"/a/caf\xe9\""},
      {"path", R"({"k_bytes":"L2EvY2Fm6Q=="})", "error"},
      {"path", R"({"k":"/a","k_bytes":"L2EvY2Fm6Q"})", "error"},
      {"path", R"({"k":"/a","k_bytes":7})", "error"},
      {"path", R"({"k":"/a","k_bytes":"L2EALmI="})", "error"},  // "/a\0.b"
      {"paths", R"({"k":["/a","/b"]})", "ok:[\"/a\",\"/b\"]"},
      {"paths", R"({"k":["/x","/b"],"k_bytes":["L2EvY2Fm6Q==",null]})", "ok:[\"/a/caf\xe9\",\"/b\"]"},
      {"paths", R"({"k":["/x","/b"],"k_bytes":["L2EvY2Fm6Q=="]})", "error"},
      {"paths", R"({"k":["/x"],"k_bytes":[1]})", "error"},
      {"paths", R"({"k":["/x"],"k_bytes":"L2EvY2Fm6Q=="})", "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c), c.expected) << c.kind << " " << c.args;
}

TEST(CommandArgs, RefusalNamesTheArgumentAndTheCommand) {
  json args = {{"side", "300"}};
  auto r = CommandArgs("thumbnail", args).optional_whole("side");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "invalid argument `side` of command thumbnail: expected a whole number 0..4294967295, found \"300\"");
  // The temporary object lives to the end of this full expression, so flag has finished reading
  // before it goes.
  auto missing = CommandArgs("pin_panel", json::object()).flag("pinned");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "invalid argument `pinned` of command pin_panel: missing");
}

TEST(CommandArgs, SettingsAreReadAsAConfig) {
  json args = {{"settings", {{"hotkey", "Alt+Q"}, {"unknown", 1}}}};
  auto r = CommandArgs("estimate", args).settings("settings");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->hotkey, "Alt+Q");
  // A field that wasn't sent keeps its default, and the unknown key beside hotkey doesn't fail the
  // read.
  EXPECT_EQ(r->device, "auto");
  json bad = {{"settings", {{"door", {{"port", 70000}}}}}};
  auto refused = CommandArgs("estimate", bad).settings("settings");
  ASSERT_FALSE(refused.ok());
  // Only the start of the message is looked for: it must lead from the argument down to the nested
  // field at fault.
  EXPECT_NE(refused.error().text().find("invalid argument `settings` of command estimate: settings.door.port"),
            std::string::npos)
      << refused.error().text();
}

}  // namespace
}  // namespace quenzo
