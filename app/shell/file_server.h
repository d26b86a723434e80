// FileServer: the page's local files (pictures, sound, video) over loopback
// HTTP, since the web view plays no media from a custom scheme. It listens on
// 127.0.0.1 at a random port; every address carries a random 128-bit token
// ("/<token>/<absolute path, percent-encoded>"), the Host header must name
// exactly this server, and the file's real path (links resolved) must lie
// inside a granted folder. Anything else is refused with 403 or 404. Grants
// only grow.
//
// Any local program can connect, so the server holds up under hostile
// clients: a reply is streamed from the open file a chunk at a time (one
// byte range at most: the first satisfiable one), connections are capped and
// closed when idle, and a shortage of descriptors only delays accepting.
// libsoup parses the requests; the server accepts its connections itself.
// Runs on the thread and main context that call start().
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/asset_grants.h"
#include "base/error.h"

namespace quenzo {

class FileServer {
 public:
  // Connections open at once. A new one past the cap closes the one idle
  // longest, or itself when every open one has a request under way.
  static constexpr std::size_t kMaxConnections = 128;
  // A connection with no request under way this long is closed.
  static constexpr int kIdleSeconds = 5;
  // File bytes a reply holds at a time.
  static constexpr std::size_t kChunkBytes = 256 * 1024;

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
  struct Connection {
    FileServer* owner = nullptr;
    std::string key;
    GSocketConnection* stream = nullptr;  // libsoup's; watched with a weak reference
    bool busy = false;      // a request is read and its reply not yet done
    bool closing = false;   // shut down here; libsoup has yet to see it
    gint64 idle_since = 0;  // monotonic µs
  };

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  void answer(SoupServerMessage* msg);

  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  static gboolean on_resume(gpointer self);
  static gboolean on_sweep(gpointer self);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_stream_gone(gpointer connection, GObject* stream);
  void watch_listener();
  void take(GSocket* client);
  bool close_longest_idle();
  std::size_t open_connections() const;
  Connection* find(SoupServerMessage* msg);

  SoupServer* server_ = nullptr;
  GMainContext* context_ = nullptr;  // where this server's own sources run
  GMainContext* parked_ = nullptr;   // holds libsoup's accept source, never run
  GSocket* listener_ = nullptr;
  GSource* accept_source_ = nullptr;
  GSource* resume_source_ = nullptr;
  GSource* sweep_source_ = nullptr;
  // By the client's address ("127.0.0.1:40123"), unique while open.
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  std::string origin_, host_, token_;
  std::vector<std::string> grants_;  // real paths, no trailing "/"
  const AssetGrants* shared_ = nullptr;
};

}  // namespace quenzo
