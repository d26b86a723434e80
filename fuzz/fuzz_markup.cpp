// libFuzzer target: the HTML and RTF readers and character references.
// Output must always be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "core/readers/documents/html_rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string valid = quenzo::utf8_lossy(text);
  if (!quenzo::is_valid_utf8(quenzo::html_text(valid))) __builtin_trap();
  if (!quenzo::is_valid_utf8(quenzo::decode_entities(valid))) __builtin_trap();
  if (!quenzo::is_valid_utf8(quenzo::rtf_text(valid))) __builtin_trap();
  // The readers also take raw bytes without faulting.
  (void)quenzo::html_text(text);
  (void)quenzo::rtf_text(text);
  return 0;
}
