// The page's content-security policy, sent as a response header with every
// file of ours: six directives, nothing from the network. Local files
// (pictures, sound, video) come only from the application's own loopback
// file server, whose origin is named in img-src and media-src when it runs.
#pragma once

#include <string>

namespace quenzo {

std::string content_policy(const std::string& file_server_origin);

}  // namespace quenzo
