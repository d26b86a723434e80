// The speed test: its inputs, the agreement and device choice, the child's
// line, the whole-file save of speed.json, and runs on the tiny model files,
// in this process with a shell script as the GPU child and as the real
// worker program.
#include "helper/speed/speed_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/settings/paths.h"
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a measurement whose screenshot time follows the image time and whose sound time is fixed,
// so a test varies just image, passage and vectors.
Measurement timings(double image, double passage, std::vector<std::vector<float>> vectors = {}) {
  Measurement m;
  m.image = image;
  m.screenshot = image * 2;
  m.passage = passage;
  m.sound = 3.0;
  m.vectors = std::move(vectors);
  return m;
}

// Parsing throws on a line that isn't JSON, so stray output on stdout fails the calling test.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  return lines;
}

TEST(SpeedTest, InputsAreTheFixedPictureTextAndTone) {
  const auto picture = speed_test_picture();
  ASSERT_EQ(picture.size(), 1024u * 768u * 3u);
  // Rows lie one after another, 1024 pixels of three bytes each, so pixel (40, 0) starts at byte
  // 120.
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::size_t i = (y * 1024 + x) * 3;
    return std::vector<int>{picture[i], picture[i + 1], picture[i + 2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(pixel(512, 384), (std::vector<int>{63, 153, 42}));       // inside the disc
  // The divisions are whole-number ones: 254 / 3 is 84, so the last channel is 114. The 254 equals
  // 1023 + 767 modulo 256.
  EXPECT_EQ(pixel(1023, 767), (std::vector<int>{127 + 60, 127, 254 / 3 + 30}));  // checker on
  EXPECT_EQ(pixel(40, 0), (std::vector<int>{4 + 60, 0, 40 / 3 + 30}));

  const std::string passage = speed_test_passage();
  // The 26 characters are the prefix "title: Trip notes | text: "; the passage itself is the other
  // 1818.
  EXPECT_EQ(passage.size(), 26u + 1818u);
  EXPECT_EQ(passage.substr(0, 36), "title: Trip notes | text: We took th");

  const auto tone = speed_test_tone();
  ASSERT_EQ(tone.size(), 480000u);
  EXPECT_EQ(tone[0], 0.0f);
  float loudest = 0;
  for (float s : tone) loudest = std::max(loudest, std::fabs(s));
  EXPECT_LE(loudest, 0.2f);
  // The lower bound matters as much as the upper one, since silence would also stay under 0.2.
  EXPECT_GT(loudest, 0.19f);
}

TEST(SpeedTest, AgreementIsTheLowestCosine) {
  // Both x and y have length 1, so their cosine is simply 1 * 0.6 + 0 * 0.8 = 0.6.
  const std::vector<float> x = {1, 0}, y = {0.6f, 0.8f}, nan = {NAN, 0};
  EXPECT_EQ(speed_agreement({}, {}), 1.0);
  // A vector without a partner is not compared, and with no pair at all the agreement stays at its
  // starting value of 1.0.
  EXPECT_EQ(speed_agreement({x}, {}), 1.0);
  EXPECT_FLOAT_EQ(speed_agreement({x, x}, {x, y}), 0.6);
  EXPECT_FLOAT_EQ(speed_agreement({x, nan}, {y, x}), 0.6);  // not a number: passed over
  // Only the first two numbers count, for the length as well as the product. With the 5 in the
  // length the result would be about 0.12.
  EXPECT_FLOAT_EQ(speed_agreement({{1, 0, 5}}, {y}), 0.6);  // over the shorter length
  const double empty = speed_agreement({{}}, {{}});
  EXPECT_EQ(empty, 0.0);
  // Two empty vectors give negative zero. EXPECT_EQ treats it as equal to 0.0, so the sign needs
  // its own check.
  EXPECT_TRUE(std::signbit(empty));
}

TEST(SpeedTest, GpuNameIsTheFirstThatIsNotACpu) {
  // The first match in list order wins, so CUDA0 comes before Vulkan. "cpu-haswell" still counts
  // as a CPU, while the shorter "cp" does not.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt}, {"CPU", std::nullopt}, {"CPU, Vulkan", "Vulkan"},
      {"cpu-haswell, CUDA0, Vulkan", "CUDA0"}, {"Metal", "Metal"}, {"CPU, cp", "cp"}};
  for (const auto& [names, want] : cases) EXPECT_EQ(first_gpu_name(names), want) << names;
}

TEST(SpeedTest, ReadsTheChildsLastLine) {
  const Measurement m = timings(0.5, 0.1, {{0.6f, 0.8f}, {}});
  const std::string line = child_line(m, "Vulkan").dump();
  // The line is found behind earlier output and in front of a Windows line ending. The empty
  // second vector has to survive the trip too, so that vectors stay paired by position.
  auto read = read_child_output("noise\n" + line + "\r\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "Vulkan");
  EXPECT_EQ(read->measured.image, 0.5);
  EXPECT_EQ(read->measured.vectors, m.vectors);

  json no_name = json::parse(line);
  // A null name is accepted and read as no name, while a missing timing below makes the whole line
  // unreadable.
  no_name["name"] = nullptr;
  EXPECT_FALSE(read_child_output(no_name.dump())->name);
  json ints = no_name;
  // JSON writes 2 as a whole number; a timing has to accept that as well as 2.0.
  ints["sound"] = 2;
  EXPECT_EQ(read_child_output(ints.dump())->measured.sound, 2.0);

  json missing = no_name;
  missing.erase("passage");
  json text_vector = no_name;
  text_vector["vectors"] = {{"x"}};
  // In the last case a good measurement is followed by an error line. Only the final line counts,
  // so the earlier measurement must not be used.
  for (const std::string& bad : {std::string(), std::string("\n"), missing.dump(), text_vector.dump(),
                                 line + "\n{\"error\":\"no gpu\",\"event\":\"error\"}\n"})
    EXPECT_FALSE(read_child_output(bad)) << bad;
}

TEST(SpeedTest, TheGpuIsChosenOnlyWhenItAgreesAndIsClearlyFaster) {
  // The vectors in near have length 1 and a cosine of 0.99 with same, which is too low for the GPU
  // to be accepted however fast it is.
  const std::vector<std::vector<float>> same = {{1, 0}}, near = {{0.99f, 0.14106736f}};
  // Speed is judged on image plus passage, here 1.25. The GPU must come in strictly under 0.8 of
  // that: 0.75 + 0.25 = 1.0 is exactly the limit and stays on the CPU.
  const Measurement cpu = timings(1.0, 0.25, same);
  struct Case {
    const char* name;
    Measurement gpu;
    const char* device;
  } cases[] = {
      {"faster and agreeing", timings(0.2, 0.1, same), "gpu"},
      {"faster but 0.99", timings(0.2, 0.1, near), "cpu"},
      {"exactly 0.8 of the cpu", timings(0.75, 0.25, same), "cpu"},
      {"no vectors", timings(0.2, 0.1, {}), "gpu"},
  };
  for (const Case& c : cases) {
    const Speed s = choose_speed(cpu, ChildMeasurement{c.gpu, "Vulkan"});
    EXPECT_EQ(s.device, c.device) << c.name;
    // The plain timings belong to the chosen device, while cpu_image and gpu_image keep both
    // results whichever one wins.
    EXPECT_EQ(s.image, s.device == "gpu" ? c.gpu.image : 1.0) << c.name;
    EXPECT_EQ(s.gpu_image, c.gpu.image) << c.name;
    EXPECT_EQ(s.cpu_image, 1.0) << c.name;
    EXPECT_EQ(s.gpu_name, "Vulkan") << c.name;
  }
  const Speed alone = choose_speed(cpu, std::nullopt);
  EXPECT_EQ(alone.device, "cpu");
  EXPECT_EQ(alone.cpu_image, alone.image);
  // Without a child's measurement these fields stay unset, which differs from an agreement of 0 or
  // an empty name.
  EXPECT_FALSE(alone.agreement || alone.gpu_image || alone.gpu_name);
}

TEST(SpeedTest, TheRecordIsSavedWholeUnderItsName) {
  Speed s;
  s.image = 0.5;
  s.cpu_image = 0.5;
  // JSON has no way to write NaN, so it has to come out as null in the file and in the event.
  s.agreement = NAN;
  // The file keeps a fixed key order with device first, and has no newline at its end. The event
  // holds the same values with its keys sorted by the JSON library.
  EXPECT_EQ(speed_file_text(s),
            "{\n  \"device\": \"cpu\",\n  \"image\": 0.5,\n  \"screenshot\": 3.0,\n  \"passage\": 0.4,\n"
            "  \"sound\": 3.0,\n  \"gpu_name\": null,\n  \"agreement\": null,\n  \"cpu_image\": 0.5,\n"
            "  \"gpu_image\": null\n}");
  const json event = speed_to_json(s);
  EXPECT_EQ(event.dump(),
            R"({"agreement":null,"cpu_image":0.5,"device":"cpu","gpu_image":null,"gpu_name":null,)"
            R"("image":0.5,"passage":0.4,"screenshot":3.0,"sound":3.0})");

  testing::TempDir dir;
  // The old file is much longer than the new record, so writing over it without replacing the
  // whole would leave a tail of x characters.
  const std::string path = dir.write("speed.json", std::string(5000, 'x'));
  ASSERT_TRUE(save_speed_to(path, s).ok());
  EXPECT_EQ(testing::read_all(path), speed_file_text(s));
  EXPECT_EQ(load_speed_from(path)->image, 0.5);
  // Only speed.json may remain in the folder; a temporary file left behind would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits only: read and write for the owner, nothing for anyone
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The save does not create a missing folder; it passes on the system's own error text.
  const Status missing = save_speed_to(dir.file("gone/speed.json"), s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

class SpeedRunTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on without its
  // models.
  void SetUp() override {
    ASSERT_TRUE(testing::make_tiny_models(home_.file("models")).ok());
    env_.set("QUENZO_HOME", home_.file("home/data"));
    env_.set("QUENZO_MODELS", home_.file("models"));
  }
  testing::ScopedEnv env_{{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_SPEED_CHILD"}};
  testing::TempDir home_;
};

TEST_F(SpeedRunTest, AGpuChildThatAgreesAndIsFasterDecides) {
  // Answers only when started as the quick GPU child; a fast GPU line with
  // no vectors agrees by definition.
  const std::string child = home_.write("child.sh", R"(#!/bin/sh
[ "$1" = speed-gpu ] && [ "$2" = --quick ] && [ "$QUENZO_SPEED_CHILD" = 1 ] || exit 1
echo 'loading the gpu'
echo '{"image":0.000001,"name":"TestGPU","passage":0.000001,"screenshot":0.5,"sound":0.25,"vectors":[]}'
)");
  // The script is started as a program of its own, so it needs the execute permission.
  fs::permissions(child, fs::perms::owner_all);
  ::testing::internal::CaptureStdout();
  // The events go to stdout, so it is captured around the run and taken back before any assertion
  // can leave the test.
  const Status ran = speed_test_with({true, child});
  const auto lines = json_lines(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  // The script's own 'loading the gpu' line must not reach this output, or there would be four
  // lines and one of them not JSON.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], json({{"event", "measuring"}, {"device", "cpu"}}));
  EXPECT_EQ(lines[1], json({{"event", "measuring"}, {"device", "gpu"}}));
  const json speed = lines[2]["speed"];
  // The script reports an image and passage total of 0.000002, far below what real work on the CPU
  // takes even with tiny models.
  EXPECT_EQ(speed["device"], "gpu");
  EXPECT_EQ(speed["gpu_name"], "TestGPU");
  EXPECT_EQ(speed["agreement"], 1.0);
  EXPECT_EQ(speed["screenshot"], 0.5);
  EXPECT_GT(speed["cpu_image"].get<double>(), 0.0);
  // Reads the record back from the data folder, which shows that the result was saved as well as
  // printed.
  auto saved = load_speed();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->device, "gpu");
  EXPECT_EQ(saved->sound, 0.25);
}

TEST_F(SpeedRunTest, TheWorkerMeasuresTheCpuWhenThereIsNoGpu) {
  // Runs the real program, with or without the variable that marks it as a child. The value "yes"
  // works here just as "1" does for the script.
  auto run = [&](bool as_child) {
    std::vector<std::pair<std::string, std::string>> env = {{"QUENZO_HOME", home_.file("home/data")},
                                                            {"QUENZO_MODELS", home_.file("models")}};
    if (as_child) env.emplace_back("QUENZO_SPEED_CHILD", "yes");
    auto child = ChildProcess::start({QUENZO_HELPER_PATH, "speed", "--quick"}, {env});
    EXPECT_TRUE(child.ok());
    // Output is read to its end before waiting, so the child can't stall on a full pipe while this
    // side waits for it to exit.
    auto lines = json_lines(child->read_all().value());
    EXPECT_EQ(child->wait()->code, 0);
    return lines;
  };
  auto lines = run(false);
  ASSERT_EQ(lines.size(), 3u);
  // The GPU step is announced before it is known whether there is one, so the line appears even
  // when the CPU is the only result.
  EXPECT_EQ(lines[1]["device"], "gpu");
  const json speed = lines[2]["speed"];
  EXPECT_EQ(speed["device"], "cpu");
  EXPECT_EQ(speed["cpu_image"], speed["image"]);
  EXPECT_TRUE(speed["agreement"].is_null() && speed["gpu_image"].is_null() && speed["gpu_name"].is_null());
  const std::string text = testing::read_all(home_.file("home/data/speed.json"));
  EXPECT_EQ(text.back(), '}');
  // Comparing parsed values ignores key order, which differs between the file and the event.
  EXPECT_EQ(json::parse(text), speed);

  // Started as a child itself: no child of its own.
  lines = run(true);
  // The line about measuring the GPU is gone. Without this stop each child would start another.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["event"], "finished");
}

TEST_F(SpeedRunTest, MissingModelFailsAndLeavesTheOldRecord) {
  // This folder is never created, so the run fails on its models before it has anything to save.
  env_.set("QUENZO_MODELS", home_.file("nothing"));
  fs::create_directories(home_.file("home/data"));
  const std::string old = home_.write("home/data/speed.json", "old");
  ::testing::internal::CaptureStdout();
  const Status ran = speed_test(true);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(ran.ok());
  EXPECT_NE(ran.error().text().find("isn't downloaded yet"), std::string::npos);
  // The earlier record is not even valid JSON, and it still has to be left byte for byte as it
  // was.
  EXPECT_EQ(testing::read_all(old), "old");
}

}  // namespace
}  // namespace quenzo
