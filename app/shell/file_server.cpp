#include "app/shell/file_server.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace quenzo {

namespace {

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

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

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

}  // namespace

FileServer::~FileServer() {
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

Status FileServer::start() {
  server_ = soup_server_new("server-header", "Quenzo", nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  gboolean ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    Error e("can't start the file server");
    e.because(error->message);
    g_error_free(error);
    return e;
  }
  GSList* uris = soup_server_get_uris(server_);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) return Error("can't start the file server: no port");
  host_ = "127.0.0.1:" + std::to_string(port);
  origin_ = "http://" + host_;
  token_ = random_token();
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  return {};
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
  // The path as sent, still percent-encoded, so an encoded "/" or ".." is
  // seen for what it is after decoding.
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string prefix = "/" + token_ + "/";
  if (!raw || std::strncmp(raw, prefix.c_str(), prefix.size()) != 0) return refuse(msg, 403);
  GBytes* decoded = g_uri_unescape_bytes(raw + prefix.size() - 1, -1, nullptr, nullptr);
  if (!decoded) return refuse(msg, 404);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(decoded, &size));
  std::string path(bytes ? bytes : "", size);
  g_bytes_unref(decoded);
  auto real = allowed(path);
  if (!real) return refuse(msg, 404);

  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new(real->c_str(), FALSE, &error);
  if (!mapped) {
    g_error_free(error);
    return refuse(msg, 404);
  }
  GBytes* body = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(real->c_str(), nullptr, 0, &uncertain);
  char* mime = g_content_type_get_mime_type(type);
  g_free(type);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Content-Type", mime ? mime : "application/octet-stream");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
  g_free(mime);
  soup_server_message_set_status(msg, 200, nullptr);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
  g_bytes_unref(body);
}

}  // namespace quenzo
