#include "platform/loader/system_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quenzo {
namespace {

using Strlen = decltype(&std::strlen);

TEST(SystemLibrary, BoundCallsAreTheLibrarysOwn) {
  auto lib = SystemLibrary::open("libc.so.6", "can't start the C library");
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  Strlen length = nullptr, optional_length = nullptr, absent = nullptr;
  lib->bind(length, "strlen");
  // A call the caller can do without is looked up alike, and its absence
  // fails nothing.
  lib->bind_optional(optional_length, "strlen");
  lib->bind_optional(absent, "quenzo_no_such_call");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("harbour"), 7u);
  EXPECT_EQ(optional_length, length);
  EXPECT_EQ(absent, nullptr);
  EXPECT_TRUE(lib->complete().ok());
}

// Every failure carries the caller's message first, then why.
TEST(SystemLibrary, FailuresSayTheCallersMessageAndWhy) {
  auto missing = SystemLibrary::open("libquenzo-no-such-library.so.1", "can't start the reader");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "can't start the reader");
  ASSERT_EQ(missing.error().causes().size(), 1u);
  EXPECT_NE(missing.error().causes()[0].find("libquenzo-no-such-library.so.1"), std::string::npos)
      << missing.error().text();

  auto lib = SystemLibrary::open("libc.so.6", "can't start the C library");
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  Strlen length = nullptr, absent = nullptr;
  lib->bind(absent, "quenzo_no_such_call");
  lib->bind(length, "strlen");
  EXPECT_EQ(absent, nullptr);
  EXPECT_NE(length, nullptr);
  // One missing call fails the whole table, however many were found after it.
  Status all = lib->complete();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().text(), "can't start the C library: libc.so.6 lacks a call");
}

}  // namespace
}  // namespace quenzo
