#include "platform/loader/system_library.h"

#include <dlfcn.h>

namespace quenzo {

Result<SystemLibrary> SystemLibrary::open(const char* file, std::string failure) {
  // Local: the library's symbols stay out of the process's global scope, so
  // nothing else resolves against them by chance.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Error(std::move(failure)).because(dlerror());
  return SystemLibrary(handle, file, std::move(failure));
}

void* SystemLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

Status SystemLibrary::complete() const {
  if (complete_) return {};
  return Error(failure_).because(std::string(file_) + " lacks a call");
}

}  // namespace quenzo
