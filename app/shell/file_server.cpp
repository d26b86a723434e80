#include "app/shell/file_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/random_token.h"

namespace quenzo {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

bool has_dot_dot(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Indexed files include HTML and SVG documents, which, opened at the top,
// would run their own script at this origin, where every other file can be
// read. Sandboxed they get an origin of their own and run nothing, and they
// load nothing either; an <img> or a media element of the page ignores
// its file's policy.
constexpr const char* kFilePolicy = "sandbox; default-src 'none'";

void refuse(SoupServerMessage* msg, guint status) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy", kFilePolicy);
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

std::string address_key(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return "";
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  char* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key = std::string(host) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(host);
  return key;
}

// What a GET's reply carries: the whole file, bytes first..last of it, or
// nothing (416).
struct Span {
  enum Kind { whole, range, unsatisfiable } kind = whole;
  std::uint64_t first = 0, last = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on. A number past 64 bits saturates: it is then past the
// end of any file, which is what it means.
bool parse_number(const char*& at, std::uint64_t& out) {
  if (!is_digit(*at)) return false;
  out = 0;
  for (; is_digit(*at); ++at) {
    unsigned digit = static_cast<unsigned>(*at - '0');
    out = out > (UINT64_MAX - digit) / 10 ? UINT64_MAX : out * 10 + digit;
  }
  return true;
}

// The Range header against a file of `size` bytes. Only the first
// satisfiable range is served: a media element asks for one, and more would
// need a multipart reply. A header that does not parse is ignored, so the
// whole file is sent (RFC 9110 14.2).
Span pick_range(const char* header, std::uint64_t size) {
  Span whole;
  whole.last = size ? size - 1 : 0;
  if (!header) return whole;
  const char* at = header;
  while (is_space(*at)) ++at;
  if (g_ascii_strncasecmp(at, "bytes", 5) != 0) return whole;
  at += 5;
  if (*at++ != '=') return whole;
  bool any = false, chosen = false;
  Span span{Span::range, 0, 0};
  for (;;) {
    while (is_space(*at)) ++at;
    if (*at == ',') {  // empty list elements are allowed
      ++at;
      continue;
    }
    if (!*at) break;
    std::uint64_t first = 0, last = UINT64_MAX;
    bool satisfiable;
    if (*at == '-') {  // the last n bytes
      ++at;
      std::uint64_t n;
      if (!parse_number(at, n)) return whole;
      satisfiable = n > 0 && size > 0;
      if (satisfiable) {
        first = n >= size ? 0 : size - n;
        last = size - 1;
      }
    } else {
      if (!parse_number(at, first) || *at++ != '-') return whole;
      if (is_digit(*at)) {
        parse_number(at, last);
        if (last < first) return whole;
      }
      satisfiable = first < size;
    }
    while (is_space(*at)) ++at;
    if (*at && *at != ',') return whole;
    any = true;
    if (satisfiable && !chosen) {
      chosen = true;
      span.first = first;
      span.last = std::min(last, size - 1);
    }
  }
  if (!any) return whole;
  return chosen ? span : Span{Span::unsatisfiable, 0, 0};
}

// A reply's body, read from the open file as libsoup writes it out, one
// chunk held at a time.
struct Body {
  int fd = -1;
  std::uint64_t next = 0, end = 0;  // file bytes still to send: [next, end)
  GSocket* socket = nullptr;        // the connection's, to cut it if the file fails
  ~Body() {
    if (fd >= 0) ::close(fd);
    if (socket) g_object_unref(socket);
  }
};
constexpr const char* kBodyKey = "quenzo-file-body";

void free_body(gpointer body) { delete static_cast<Body*>(body); }

// The next chunk into the reply; false when the file gives fewer bytes than
// it had when the reply began.
bool append_chunk(SoupServerMessage* msg, Body* body) {
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(FileServer::kChunkBytes, body->end - body->next));
  auto* buffer = static_cast<guchar*>(g_malloc(n));
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(body->fd, buffer + got, n - got, static_cast<off_t>(body->next + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      g_free(buffer);
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  soup_message_body_append_take(soup_server_message_get_response_body(msg), buffer, n);
  body->next += n;
  return true;
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer) {
  auto* body = static_cast<Body*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
  if (!body || body->next >= body->end || append_chunk(msg, body)) return;
  // The file shrank or failed under the reply, which can no longer be
  // whole: the connection is cut, so the client sees a short reply, and one
  // more byte makes libsoup's next write fail and drop it (with nothing to
  // write it would wait for more).
  g_socket_shutdown(body->socket, TRUE, TRUE, nullptr);
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, "", 1);
}

void on_finished(SoupServerMessage* msg, gpointer) { g_object_set_data(G_OBJECT(msg), kBodyKey, nullptr); }

// No request here has a body, and libsoup would keep one whole in memory
// before any handler sees it (or refuses the request): it is read past.
void drop_request_body(SoupServer*, SoupServerMessage* msg, gpointer) {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
}

void drop_source(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

GSource* attach(GSource* source, GSourceFunc callback, gpointer data, GMainContext* context) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return source;
}

}  // namespace

FileServer::~FileServer() {
  drop_source(accept_source_);
  drop_source(resume_source_);
  drop_source(sweep_source_);
  for (auto& [key, c] : connections_) g_object_weak_unref(G_OBJECT(c->stream), on_stream_gone, c.get());
  connections_.clear();
  if (server_) {
    g_signal_handlers_disconnect_by_data(server_, this);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  if (listener_) g_object_unref(listener_);
  if (parked_) g_main_context_unref(parked_);
  if (context_) g_main_context_unref(context_);
}

Status FileServer::start() {
  auto failed = [](const char* why, GError* error) {
    Error e("can't start the file server");
    e.because(error ? error->message : why);
    if (error) g_error_free(error);
    return e;
  };
  Result<std::string> token = random_hex(16);
  if (!token) return failed(token.error().message().c_str(), nullptr);
  context_ = g_main_context_ref_thread_default();
  server_ = soup_server_new("server-header", "Quenzo", nullptr);
  GError* error = nullptr;
  listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  if (!listener_) return failed("no socket", error);
  g_socket_set_blocking(listener_, FALSE);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  gboolean bound = g_socket_bind(listener_, address, TRUE, &error);
  g_object_unref(address);
  if (!bound) return failed("can't bind", error);
  // Room for a burst of connections while the loop is busy or the process
  // is short of descriptors.
  g_socket_set_listen_backlog(listener_, 128);
  if (!g_socket_listen(listener_, &error)) return failed("can't listen", error);
  // libsoup keeps a connection open for a next request only while it has a
  // listener of its own, so it is given one on this socket; its accept
  // source sits in a context that never runs. Connections come through
  // take() instead: libsoup's listener stops for good at the first failed
  // accept (a descriptor shortage), and it has no cap and no idle limit.
  parked_ = g_main_context_new();
  g_main_context_push_thread_default(parked_);
  gboolean listening = soup_server_listen_socket(server_, listener_, static_cast<SoupServerListenOptions>(0), &error);
  g_main_context_pop_thread_default(parked_);
  if (!listening) return failed("can't listen", error);

  GSocketAddress* local = g_socket_get_local_address(listener_, &error);
  if (!local) return failed("no port", error);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  if (port <= 0) return Error("can't start the file server: no port");
  host_ = "127.0.0.1:" + std::to_string(port);
  origin_ = "http://" + host_;
  token_ = std::move(*token);
  g_signal_connect(server_, "request-started", G_CALLBACK(drop_request_body), nullptr);
  g_signal_connect(server_, "request-read", G_CALLBACK(on_request_read), this);
  g_signal_connect(server_, "request-finished", G_CALLBACK(on_request_done), this);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(on_request_done), this);
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  watch_listener();
  return {};
}

void FileServer::watch_listener() {
  accept_source_ = attach(g_socket_create_source(listener_, G_IO_IN, nullptr),
                          G_SOURCE_FUNC(on_incoming), this, context_);
}

gboolean FileServer::on_incoming(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<FileServer*>(data);
  // A batch at a time, so replies on open connections go on meanwhile.
  for (int i = 0; i < 32; ++i) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(self->listener_, nullptr, &error);
    if (client) {
      self->take(client);
      g_object_unref(client);
      continue;
    }
    bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free(error);
    if (drained) return G_SOURCE_CONTINUE;
    // Out of descriptors, most likely. The client waits in the backlog;
    // looking again at once would spin, so look again shortly.
    g_source_unref(self->accept_source_);
    self->accept_source_ = nullptr;
    self->resume_source_ = attach(g_timeout_source_new(200), on_resume, self, self->context_);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean FileServer::on_resume(gpointer data) {
  auto* self = static_cast<FileServer*>(data);
  g_source_unref(self->resume_source_);
  self->resume_source_ = nullptr;
  self->watch_listener();
  return G_SOURCE_REMOVE;
}

void FileServer::take(GSocket* client) {
  if (open_connections() >= kMaxConnections && !close_longest_idle()) {
    g_socket_close(client, nullptr);
    return;
  }
  GSocketAddress* local = g_socket_get_local_address(client, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
  std::string key = remote ? address_key(remote) : "";
  if (!local || key.empty()) {
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_socket_close(client, nullptr);
    return;
  }
  g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(client);
  if (auto old = connections_.find(key); old != connections_.end()) {
    g_object_weak_unref(G_OBJECT(old->second->stream), on_stream_gone, old->second.get());
    connections_.erase(old);
  }
  auto c = std::make_unique<Connection>();
  c->owner = this;
  c->key = key;
  c->stream = stream;
  c->idle_since = g_get_monotonic_time();
  g_object_weak_ref(G_OBJECT(stream), on_stream_gone, c.get());
  connections_[key] = std::move(c);
  soup_server_accept_iostream(server_, G_IO_STREAM(stream), local, remote, nullptr);
  g_object_unref(stream);
  g_object_unref(local);
  g_object_unref(remote);
  if (!sweep_source_) sweep_source_ = attach(g_timeout_source_new_seconds(1), on_sweep, this, context_);
}

namespace {

bool stream_closed(GSocketConnection* stream) { return g_io_stream_is_closed(G_IO_STREAM(stream)); }

// Shuts the socket: libsoup reads its end, then closes and lets it go.
void shut(GSocketConnection* stream) { g_socket_shutdown(g_socket_connection_get_socket(stream), TRUE, TRUE, nullptr); }

}  // namespace

std::size_t FileServer::open_connections() const {
  std::size_t n = 0;
  for (const auto& [key, c] : connections_)
    if (!c->closing && !stream_closed(c->stream)) ++n;
  return n;
}

bool FileServer::close_longest_idle() {
  Connection* longest = nullptr;
  for (const auto& [key, c] : connections_) {
    if (c->busy || c->closing || stream_closed(c->stream)) continue;
    if (!longest || c->idle_since < longest->idle_since) longest = c.get();
  }
  if (!longest) return false;
  shut(longest->stream);
  longest->closing = true;
  return true;
}

gboolean FileServer::on_sweep(gpointer data) {
  auto* self = static_cast<FileServer*>(data);
  gint64 now = g_get_monotonic_time();
  for (auto it = self->connections_.begin(); it != self->connections_.end();) {
    Connection* c = it->second.get();
    if (stream_closed(c->stream)) {  // closed, though something still holds it
      g_object_weak_unref(G_OBJECT(c->stream), on_stream_gone, c);
      it = self->connections_.erase(it);
      continue;
    }
    if (!c->busy && !c->closing && now - c->idle_since >= gint64{kIdleSeconds} * G_USEC_PER_SEC) {
      shut(c->stream);
      c->closing = true;
    }
    ++it;
  }
  if (!self->connections_.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(self->sweep_source_);
  self->sweep_source_ = nullptr;
  return G_SOURCE_REMOVE;
}

void FileServer::on_stream_gone(gpointer connection, GObject*) {
  auto* c = static_cast<Connection*>(connection);
  c->owner->connections_.erase(c->key);
}

FileServer::Connection* FileServer::find(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  if (!remote) return nullptr;
  auto it = connections_.find(address_key(remote));
  return it == connections_.end() ? nullptr : it->second.get();
}

void FileServer::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self) {
  if (Connection* c = static_cast<FileServer*>(self)->find(msg)) c->busy = true;
}

void FileServer::on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self) {
  if (Connection* c = static_cast<FileServer*>(self)->find(msg)) {
    c->busy = false;
    c->idle_since = g_get_monotonic_time();
  }
}

void FileServer::grant(const std::string& folder) {
  std::string real = real_path(folder).value_or(folder);
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  for (const auto& g : grants_)
    if (g == real) return;
  grants_.push_back(real);
}

std::optional<std::string> FileServer::allowed(const std::string& path) const {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || has_dot_dot(path))
    return std::nullopt;
  auto real = real_path(path);
  if (!real) return std::nullopt;
  struct stat st;
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  for (const auto& g : grants_) {
    if (g == "/" || (real->size() > g.size() && real->compare(0, g.size(), g) == 0 && (*real)[g.size()] == '/'))
      return real;
  }
  if (shared_) {
    if (auto granted = shared_->resolve(path); granted && *granted == *real) return real;
  }
  return std::nullopt;
}

void FileServer::handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  static_cast<FileServer*>(self)->answer(msg);
}

void FileServer::answer(SoupServerMessage* msg) {
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) return refuse(msg, 405);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (!host || host_ != host) return refuse(msg, 403);
  // libsoup's server hands over the path already percent-decoded once (it
  // decodes before it routes), so it is used as it stands: decoding it again
  // would lose every name holding a "%" ("100%.wav" fails to decode,
  // "50%25.wav" turns into another name). An encoded "/" or ".." has become
  // itself by now and is refused by allowed() like a plain one.
  const char* decoded = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string prefix = "/" + token_ + "/";
  if (!decoded || std::strncmp(decoded, prefix.c_str(), prefix.size()) != 0) return refuse(msg, 403);
  std::string path(decoded + prefix.size() - 1);
  auto real = allowed(path);
  if (!real) return refuse(msg, 404);

  auto body = std::make_unique<Body>();
  body->fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (body->fd < 0) return refuse(msg, errno == EMFILE || errno == ENFILE ? 503 : 404);
  struct stat st;
  if (::fstat(body->fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(msg, 404);
  auto file_size = static_cast<std::uint64_t>(st.st_size);
  bool head = std::strcmp(method, "HEAD") == 0;
  // Ranges are for GET alone (RFC 9110 14.2); a HEAD tells the whole.
  Span span = head ? Span{Span::whole, 0, 0} : pick_range(soup_message_headers_get_one(headers, "Range"), file_size);
  std::uint64_t length = span.kind == Span::range ? span.last - span.first + 1 : file_size;
  bool streamed = span.kind != Span::unsatisfiable && !head && length > 0;
  if (streamed) {
    Connection* c = find(msg);
    if (!c) return refuse(msg, 503);
    body->socket = G_SOCKET(g_object_ref(g_socket_connection_get_socket(c->stream)));
    body->next = span.kind == Span::range ? span.first : 0;
    body->end = body->next + length;
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    if (!append_chunk(msg, body.get())) return refuse(msg, 404);
  }

  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(real->c_str(), nullptr, 0, &uncertain);
  char* mime = g_content_type_get_mime_type(type);
  g_free(type);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Content-Type", mime ? mime : "application/octet-stream");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(out, "Content-Security-Policy", kFilePolicy);
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  g_free(mime);
  if (span.kind == Span::unsatisfiable) {
    soup_message_headers_replace(out, "Content-Range", ("bytes */" + std::to_string(file_size)).c_str());
    soup_server_message_set_status(msg, 416, nullptr);
    soup_message_headers_set_content_length(out, 0);
    return;
  }
  if (span.kind == Span::range) {
    std::string range = "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
                        std::to_string(file_size);
    soup_message_headers_replace(out, "Content-Range", range.c_str());
  }
  soup_server_message_set_status(msg, span.kind == Span::range ? 206 : 200, nullptr);
  soup_message_headers_set_content_length(out, static_cast<goffset>(length));
  if (!streamed) return;
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, body.release(), free_body);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), nullptr);
  g_signal_connect(msg, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace quenzo
