// The opener of shared modules on real modules built for the test (good, of
// another version, of another layout, without an entry), a missing file and
// a damaged one: each failure names the module and says why.
#include "platform/modules/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/modules/test_module.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using testing::TestCalls;
using testing::test_module_spec;

TEST(Modules, OpensAModuleAndGivesItsTable) {
  auto head = open_module(QUENZO_TEST_MODULES, test_module_spec("libquenzo-test-good.so"));
  ASSERT_TRUE(head) << head.error().text();
  const auto* calls = reinterpret_cast<const TestCalls*>(*head);
  EXPECT_EQ(calls->answer(), 42);
  // Opened again: the same table.
  auto again = open_module(QUENZO_TEST_MODULES, test_module_spec("libquenzo-test-good.so"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *head);
}

TEST(Modules, RefusesWhatItCannotUseAndSaysWhy) {
  testing::TempDir dir;
  dir.write("libquenzo-test-damaged.so", std::string("\x7f" "ELF but nothing after it", 25));
  const std::string prefix = "can't open the test module ";
  struct Case {
    std::string folder;
    const char* file;
    std::string reason;  // a part of the cause
  } cases[] = {
      {dir.path(), "libquenzo-test-missing.so", "No such file or directory"},
      {dir.path(), "libquenzo-test-damaged.so", "libquenzo-test-damaged.so"},
      {QUENZO_TEST_MODULES, "libquenzo-test-version.so", "it is version 8, this program takes version 7"},
      {QUENZO_TEST_MODULES, "libquenzo-test-layout.so", "it was built from other definitions than this program"},
      {QUENZO_TEST_MODULES, "libquenzo-test-no-entry.so", "it has no quenzo_test_calls"},
  };
  for (const Case& c : cases) {
    auto head = open_module(c.folder, test_module_spec(c.file));
    ASSERT_FALSE(head) << c.file;
    const std::string text = head.error().text();
    EXPECT_EQ(head.error().message(), prefix + c.file) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

TEST(Modules, ASlotTriesAgainAfterAFailure) {
  // The slot looks beside the running program: this test's own folder.
  const std::string beside = std::filesystem::path(QUENZO_TEST_BIN_DIR).string();
  const std::string name = "libquenzo-test-slot-" + std::to_string(::getpid()) + ".so";
  const std::filesystem::path placed = std::filesystem::path(beside) / name;
  std::filesystem::remove(placed);
  ModuleSlot slot(test_module_spec(name.c_str()));
  auto missing = slot.get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "can't open the test module " + name);
  std::filesystem::copy_file(std::string(QUENZO_TEST_MODULES) + "/libquenzo-test-good.so", placed);
  auto found = slot.get();
  std::filesystem::remove(placed);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(reinterpret_cast<const TestCalls*>(*found)->answer(), 42);
}

}  // namespace
}  // namespace quenzo
