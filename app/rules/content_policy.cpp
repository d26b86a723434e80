#include "app/rules/content_policy.h"

namespace quenzo {

std::string content_policy(const std::string& file_server_origin) {
  std::string files = file_server_origin.empty() ? "" : " " + file_server_origin;
  // Commands travel over the view's message handler, not the network, so
  // connect-src allows only our own files.
  return "default-src 'self'; connect-src 'self'; img-src 'self'" + files +
         " data: blob:; media-src 'self'" + files +
         "; style-src 'self' 'unsafe-inline'; font-src 'self'";
}

}  // namespace quenzo
