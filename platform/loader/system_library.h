// A system library opened at its first use rather than linked, so a process
// that never needs it never loads it: opened by its ABI file name (never
// closed), then its calls looked up one by one into the caller's table of
// function pointers. Failures carry the caller's own message: because the
// loader's reason when the library can't be opened, because
// "{file} lacks a call" when a call is missing. One thread at a time per
// SystemLibrary; the callers open theirs once, in a function-local static.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace quenzo {

class SystemLibrary {
 public:
  // The library of that file name, or Error(failure) because the loader's reason.
  static Result<SystemLibrary> open(const char* file, std::string failure);

  // Puts the call of that name into call (null when the library lacks it).
  template <class Function>
  void bind(Function& call, const char* name) {
    call = reinterpret_cast<Function>(symbol(name));
    complete_ = complete_ && call != nullptr;
  }

  // The same for a call the caller can do without: null when the library
  // lacks it, and its absence does not fail complete().
  template <class Function>
  void bind_optional(Function& call, const char* name) {
    call = reinterpret_cast<Function>(symbol(name));
  }

  // Ok when every bound call was found, else the failure because
  // "{file} lacks a call".
  Status complete() const;

 private:
  SystemLibrary(void* handle, const char* file, std::string failure)
      : handle_(handle), file_(file), failure_(std::move(failure)) {}
  void* symbol(const char* name) const;

  void* handle_;         // from dlopen, never closed
  const char* file_;     // the ABI file name, static text
  std::string failure_;  // the caller's message for any failure
  bool complete_ = true;  // every call bound so far was found
};

}  // namespace quenzo
