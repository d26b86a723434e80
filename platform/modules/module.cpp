/*
 * Loads a shared module, calls its entry for the table and hands that table out only if its
 * version, size and layout match the spec. open_module does the loading and checking.
 * ModuleSlot::get keeps the first good table for the process, so later calls take it without
 * locking.
 */
#include "platform/modules/module.h"

#include <dlfcn.h>

#include "platform/process/program_path.h"

namespace quenzo {

Result<const ModuleHead*> open_module(const std::string& folder, const ModuleSpec& spec) {
  const auto fault = [&](std::string why) {
    return Error("can't open the " + std::string(spec.what) + " " + spec.file).because(std::move(why));
  };
  const std::string path = folder.empty() || folder.back() == '/' ? folder + spec.file
                                                                   : folder + "/" + spec.file;
  // RTLD_LOCAL: what the module links serves its own calls only, never the
  // program's lookups.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    // dlerror may return null, which must not reach std::string.
    return fault(why ? why : "the system gave no reason");
  }
  using Entry = const ModuleHead* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(lib, spec.entry));
  if (!entry) return fault(std::string("it has no ") + spec.entry);
  const ModuleHead* head = entry();
  if (!head) return fault(std::string(spec.entry) + " gave no table");
  // Compared first, because a version mismatch gives the more telling message.
  if (head->version != spec.head.version) {
    return fault("it is version " + std::to_string(head->version) + ", this program takes version " +
                 std::to_string(spec.head.version));
  }
  if (head->size != spec.head.size || head->layout != spec.head.layout)
    return fault("it was built from other definitions than this program");
  return head;
}

Result<const ModuleHead*> ModuleSlot::get() {
  if (const ModuleHead* t = table_.load(std::memory_order_acquire)) return t;
  std::lock_guard<std::mutex> lock(opening_);
  // Another thread may have opened the module while this one waited for the lock.
  if (const ModuleHead* t = table_.load(std::memory_order_acquire)) return t;
  auto opened = open_module(own_program_folder(), spec_);
  // The release store pairs with the acquire loads above, so a thread that sees the pointer also
  // sees the table behind it.
  if (opened) table_.store(*opened, std::memory_order_release);
  return opened;
}

}  // namespace quenzo
