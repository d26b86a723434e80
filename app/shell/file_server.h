// FileServer: the page's local files (pictures, sound, video) over loopback
// HTTP, since the web view plays no media from a custom scheme. It listens on
// 127.0.0.1 at a random port; every address carries a random 128-bit token
// ("/<token>/<absolute path, percent-encoded>"), the Host header must name
// exactly this server, and the file's real path (links resolved) must lie
// inside a granted folder. Anything else is refused with 403 or 404. Byte
// ranges are answered by libsoup. Grants only grow. Main thread only.
#pragma once

#include <libsoup/soup.h>

#include <optional>

#include "app/core/asset_grants.h"
#include <string>
#include <vector>

#include "core/base/error.h"

namespace quenzo {

class FileServer {
 public:
  FileServer() = default;
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  Status start();
  // "http://127.0.0.1:<port>"; empty before start.
  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }

  // Lets the page read the folder and everything below it. A folder that
  // does not exist (yet) is remembered by its written path.
  void grant(const std::string& folder);

  // Also serves what the application's grant set admits (the settings'
  // roots as they are saved); the set must outlive the server.
  void share_grants(const AssetGrants* grants) { shared_ = grants; }

  // Whether a request for this decoded path may be served; the real path.
  std::optional<std::string> allowed(const std::string& path) const;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  void answer(SoupServerMessage* msg);

  SoupServer* server_ = nullptr;
  std::string origin_, host_, token_;
  std::vector<std::string> grants_;  // real paths, no trailing "/"
  const AssetGrants* shared_ = nullptr;
};

}  // namespace quenzo
