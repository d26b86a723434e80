#include "core/readers/pictures/decoders.h"

#include <string>

namespace quenzo {

Error decode_failure(PictureFormat format, const std::string& reason) {
  std::string r = reason.empty() ? std::string("the file is damaged") : reason;
  // Libraries start their messages with a capital; ours are lower case.
  if (r.size() > 1 && r[0] >= 'A' && r[0] <= 'Z' && !(r[1] >= 'A' && r[1] <= 'Z')) {
    r[0] = static_cast<char>(r[0] + 32);
  }
  while (!r.empty() && (r.back() == '.' || r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return Error("can't decode the " + std::string(format_name(format)) + " picture").because(r);
}

}  // namespace quenzo
