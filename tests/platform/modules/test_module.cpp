// A module built four ways for the opener's tests: as it should be, of
// another version, of another layout, and without its entry call.
#include "tests/platform/modules/test_module.h"

namespace {

using quenzo::ModuleHead;
using quenzo::testing::TestCalls;

constexpr ModuleHead head() {
  ModuleHead h = quenzo::testing::kTestHead;
#if defined(TEST_MODULE_OTHER_VERSION)
  h.version += 1;
#elif defined(TEST_MODULE_OTHER_LAYOUT)
  h.layout += 1;
#endif
  return h;
}

const TestCalls kCalls{head(), [] { return 42; }};

}  // namespace

#if !defined(TEST_MODULE_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) const ModuleHead* quenzo_test_calls() {
  return &kCalls.head;
}
#else
extern "C" __attribute__((visibility("default"))) int quenzo_something_else() { return kCalls.answer(); }
#endif
