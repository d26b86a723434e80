// The table the test modules give: the head, then one call.
#pragma once

#include "platform/modules/module.h"

namespace quenzo::testing {

struct TestCalls {
  ModuleHead head;
  int (*answer)();
};

inline constexpr ModuleHead kTestHead{7, sizeof(TestCalls), module_layout({sizeof(TestCalls), 42})};

inline constexpr ModuleSpec test_module_spec(const char* file) {
  return ModuleSpec{"test module", file, "quenzo_test_calls", kTestHead};
}

}  // namespace quenzo::testing
