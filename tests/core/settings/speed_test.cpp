/*
 * Checks how a speed record is read from JSON, either as an object with named keys or as an array
 * with values in a fixed order. Texts go through a temporary speed.json and load_speed_from, and
 * the bad ones also straight through parse_speed. A record is taken whole or not at all: one
 * missing, repeated or wrongly typed known value gives nullopt, not a partly filled Speed. The
 * final test follows load_speed to the speed.json inside QUENZO_HOME.
 */
#include "core/settings/speed.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, which is why it sits
// in quenzo and not in the unnamed namespace below. An absent optional prints as "-".
void PrintTo(const Speed& s, std::ostream* os) {
  auto opt = [os](const auto& v) {
    if (v)
      *os << *v;
    else
      *os << "-";
  };
  *os << s.device << " " << s.image << " " << s.screenshot << " " << s.passage << " " << s.sound
      << " ";
  opt(s.gpu_name);
  *os << " ";
  opt(s.agreement);
  *os << " ";
  opt(s.cpu_image);
  *os << " ";
  opt(s.gpu_image);
}

namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The record of the five required values used by the cases below.
Speed measured(const std::function<void(Speed&)>& change = [](Speed&) {}) {
  Speed s;
  s.device = "gpu";
  s.image = 0.5;
  s.screenshot = 1.0;
  s.passage = 0.25;
  s.sound = 2.0;
  // The change runs last, so a case can override the base values as well as fill in the optional
  // ones.
  change(s);
  return s;
}

// The same values as measured(), so the two must change together. The braces are left off so that
// a case can append more keys before closing the object.
const std::string kFive = R"("device":"gpu","image":0.5,"screenshot":1,"passage":0.25,"sound":2)";

TEST(SpeedTest, DefaultsStandForAnUnmeasuredComputer) {
  Speed s = default_speed();
  EXPECT_EQ(s.device, "cpu");
  EXPECT_EQ(s.image, 1.5);
  EXPECT_EQ(s.screenshot, 3.0);
  EXPECT_EQ(s.passage, 0.4);
  EXPECT_EQ(s.sound, 3.0);
  EXPECT_FALSE(s.gpu_name || s.agreement || s.cpu_image || s.gpu_image);
}

TEST(SpeedTest, ValidFilesAreReadExactly) {
  // In the array form the optional values follow the five required ones as gpu_name, agreement,
  // cpu_image, gpu_image, and null leaves one unset: the last case skips to gpu_image that way.
  // Unknown keys are ignored and key names are case-exact, so "Image" does not clash with "image".
  const std::pair<std::string, Speed> cases[] = {
      {"{" + kFive + "}", measured()},
      {"{" + kFive + ",\"gpu_name\":null}", measured()},
      {"{" + kFive + ",\"gpu_name\":null,\"agreement\":null,\"cpu_image\":null,\"gpu_image\":null}",
       measured()},
      {"{" + kFive + R"(,"gpu_name":"Vulkan0","agreement":0.998,"cpu_image":1.25,"gpu_image":0.5})",
       measured([](Speed& s) {
         s.gpu_name = "Vulkan0";
         s.agreement = 0.998;
         s.cpu_image = 1.25;
         s.gpu_image = 0.5;
       })},
      {R"({"sound":2,"passage":0.25,"screenshot":1,"image":0.5,"device":"gpu"})", measured()},
      {R"({"device":"npu","image":1,"screenshot":-2,"passage":-2.5e-3,"sound":1E2})",
       measured([](Speed& s) {
         s.device = "npu";
         s.image = 1.0;
         s.screenshot = -2.0;
         s.passage = -2.5e-3;
         s.sound = 100.0;
       })},
      {"{" + kFive + R"(,"extra":{"nested":[1,"two",null]},"Image":"x"})", measured()},
      {"{" + kFive + "}\r\n", measured()},
      {R"(["gpu",0.5,1,0.25,2])", measured()},
      {R"(["gpu",0.5,1,0.25,2,"CUDA0"])", measured([](Speed& s) { s.gpu_name = "CUDA0"; })},
      {R"(["gpu",0.5,1,0.25,2,null,0.9,null,0.125])", measured([](Speed& s) {
         s.agreement = 0.9;
         s.gpu_image = 0.125;
       })},
  };
  TempDir tmp;
  for (const auto& [text, want] : cases) {
    auto got = load_speed_from(tmp.write("speed.json", text));
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(SpeedTest, AnyFaultGivesNothing) {
  // 1e400 is beyond the range of a double. The explicit length 3 keeps the zero byte and the x
  // after it in the string, which a plain C string would cut off at the zero.
  const std::string cases[] = {
      "",
      "null",
      "{}",
      "[]",
      R"({"device":"gpu","image":0.5,"screenshot":1,"passage":0.25})",  // no sound
      R"({"image":0.5,"screenshot":1,"passage":0.25,"sound":2})",       // no device
      "{" + kFive + R"(,"image":"0.5"})",                               // twice, and a string
      R"({"device":"gpu","image":"0.5","screenshot":1,"passage":0.25,"sound":2})",
      R"({"device":"gpu","image":null,"screenshot":1,"passage":0.25,"sound":2})",
      R"({"device":null,"image":0.5,"screenshot":1,"passage":0.25,"sound":2})",
      R"({"device":"gpu","image":true,"screenshot":1,"passage":0.25,"sound":2})",
      "{" + kFive + R"(,"passage":0.25})",                // passage twice
      "{" + kFive + R"(,"agreement":"0.9"})",
      "{" + kFive + R"(,"gpu_name":5})",
      "{" + kFive + R"(,"cpu_image":1e400})",
      "{" + kFive + R"(,"extra":[})",
      "\xEF\xBB\xBF{" + kFive + "}",
      "{" + kFive + "} x",
      "{" + kFive + std::string("}\0x", 3),
      "{" + kFive + ",}",
      R"(["gpu",0.5,1,0.25])",                             // four values
      R"(["gpu",0.5,1,0.25,2,null,null,null,null,null])",  // ten values
      R"([null,0.5,1,0.25,2])",
      R"({"device":"gpu","image":0.5,"screenshot":1,"passage":0.25,"sound":2,"gpu_name":[]})",
  };
  TempDir tmp;
  for (const auto& text : cases) {
    EXPECT_EQ(load_speed_from(tmp.write("speed.json", text)), std::nullopt) << text;
    // Parsing the same text directly shows that the text itself is refused, not the reading of the
    // file.
    EXPECT_EQ(parse_speed(text), std::nullopt) << text;
  }
}

TEST(SpeedTest, MissingOrUnreadableFileGivesNothing) {
  TempDir tmp;
  EXPECT_EQ(load_speed_from(tmp.file("speed.json")), std::nullopt);
  EXPECT_EQ(load_speed_from(tmp.path()), std::nullopt);  // a folder

  ScopedEnv env{"QUENZO_HOME"};
  env.set("QUENZO_HOME", tmp.path());
  // The folder exists but holds no speed.json yet, and no default record is put in its place.
  EXPECT_EQ(load_speed(), std::nullopt);
  tmp.write("speed.json", "{" + kFive + "}");
  EXPECT_EQ(load_speed(), measured());
}

}  // namespace
}  // namespace quenzo
