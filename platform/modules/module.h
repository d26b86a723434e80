// Shared modules beside the program: the libraries that only some commands
// need (the file readers, the face runtime) are built as modules and opened
// at their first use, so a process that never reads a file never loads them.
// A module gives one entry call that returns its table of calls; the table
// starts with a ModuleHead that the opener checks against what this build
// expects, so a module of another build is refused rather than called.
// Failures name the module: "can't open the {what} {file}" with the reason
// (the system's text for a missing or damaged file, "it has no {entry}",
// "it is version {n}, this program takes version {m}", "it was built from
// other definitions than this program"). Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/error.h"

namespace quenzo {

// The first fields of every module's table.
struct ModuleHead {
  std::uint32_t version = 0;  // of the table and the types its calls carry
  std::uint32_t size = 0;     // sizeof the whole table
  std::uint64_t layout = 0;   // module_layout() of the types the calls carry
};

// What a module is and what its table must be.
struct ModuleSpec {
  const char* what;   // "readers module", for the messages
  const char* file;   // its file name beside the program
  const char* entry;  // the extern "C" call that returns its table
  ModuleHead head;    // what this build expects
};

// A mix of the sizes and alignments of types a table's calls carry: a module
// built from other definitions of them gives another value.
constexpr std::uint64_t module_layout(std::initializer_list<std::uint64_t> sizes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint64_t s : sizes) h = (h ^ s) * 1099511628211ull;
  return h;
}

// The table of the module at `folder`/spec.file. The module stays loaded
// for the life of the process (never closed).
Result<const ModuleHead*> open_module(const std::string& folder, const ModuleSpec& spec);

// One module of the process, opened from the running program's own folder
// at the first get() and kept; after a failure the next get() tries afresh
// (the file may have been put right meanwhile). Any thread.
class ModuleSlot {
 public:
  explicit constexpr ModuleSlot(ModuleSpec spec) : spec_(spec) {}
  Result<const ModuleHead*> get();

 private:
  const ModuleSpec spec_;
  std::atomic<const ModuleHead*> table_{nullptr};
  std::mutex opening_;
};

}  // namespace quenzo
