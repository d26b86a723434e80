// libFuzzer target: decode_text on any bytes gives valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "core/readers/documents/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!quenzo::is_valid_utf8(quenzo::decode_text(bytes))) __builtin_trap();
  return 0;
}
