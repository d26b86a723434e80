// The local-file server without a display: the real FileServer on a thread
// of its own (its own main context), raw loopback sockets as the clients, and
// files the tests write. Bodies are checked byte by byte as they stream in,
// so the test itself holds no copy of a big reply; memory is the process's
// peak resident size around one reply.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/descriptor_limit.h"
#include "app/shell/file_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The byte at each offset; it changes from page to page, so a reply from
// the wrong place in the file shows.
char pattern(std::uint64_t at) { return static_cast<char>((at * 131 + (at >> 12) * 7 + 3) & 0xff); }

void write_pattern_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::uint64_t at = 0; at < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
    for (std::size_t i = 0; i < n; ++i) block[i] = pattern(at + i);
    out.write(block.data(), static_cast<std::streamsize>(n));
    at += n;
  }
  ASSERT_TRUE(out.good()) << path;
}


std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Reply {
  int status = 0;  // 0: no status line came
  std::map<std::string, std::string> headers;  // lower-case names
  std::uint64_t body_bytes = 0;
  bool body_matches = true;  // every body byte is the file's byte at its offset
  bool complete = false;     // as many body bytes as Content-Length said
  bool closed = false;       // the server closed before (or instead of) a whole reply
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one reply: the head, then Content-Length body bytes (none for HEAD),
// checking each against the file from `from` on. `pause_after` bytes into the
// body, waits `pause` before reading on (a reader that stalls).
Reply read_one(int fd, bool head_request, std::uint64_t from, int limit_ms = 30000,
               std::uint64_t pause_after = UINT64_MAX, std::chrono::milliseconds pause = {}) {
  Reply r;
  timeval tv{limit_ms / 1000, (limit_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  std::vector<char> buffer(64 * 1024);
  std::string rest;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.closed = n == 0 || errno == ECONNRESET;
      return r;
    }
    head.append(buffer.data(), static_cast<std::size_t>(n));
    auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      rest = head.substr(end + 4);
      head.resize(end + 2);
      break;
    }
    if (head.size() > 1 << 20) return r;
  }
  if (head.starts_with("HTTP/1.") && head.size() > 12) r.status = std::atoi(head.c_str() + 9);
  for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
    auto end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  std::uint64_t length = head_request ? 0 : std::stoull(r.header("content-length").empty() ? "0" : r.header("content-length"));
  auto take = [&](const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (bytes[i] != pattern(from + r.body_bytes + i)) r.body_matches = false;
    r.body_bytes += n;
  };
  take(rest.data(), static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), length)));
  bool paused = false;
  while (r.body_bytes < length) {
    if (!paused && r.body_bytes >= pause_after) {
      std::this_thread::sleep_for(pause);
      paused = true;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - r.body_bytes));
    ssize_t n = ::recv(fd, buffer.data(), want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.closed = n == 0 || errno == ECONNRESET;
      return r;
    }
    take(buffer.data(), static_cast<std::size_t>(n));
  }
  r.complete = true;
  return r;
}

// Whether the server has closed this connection (it reads as ended or reset).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

template <class Test>
bool eventually(Test test, std::chrono::seconds limit) {
  auto until = Clock::now() + limit;
  while (!test()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A FileServer granting one temporary folder, run on its own thread.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    std::string failure;
    thread_ = std::thread([&] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      {
        FileServer server;
        server.grant(files_.path());
        Status status = server.start();
        {
          std::lock_guard<std::mutex> hold(lock);
          if (!status.ok()) failure = status.error().text();
          origin_ = server.origin();
          token_ = server.token();
          loop_ = loop;
          started = true;
        }
        ready.notify_one();
        if (status.ok()) g_main_loop_run(loop);
      }
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return started; });
    ASSERT_EQ(failure, "");
    host_ = origin_.substr(std::strlen("http://"));
    port_ = static_cast<std::uint16_t>(std::stoi(host_.substr(host_.find(':') + 1)));
  }
  void TearDown() override {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }

  // A request head for a file in the granted folder.
  std::string head(const std::string& name, const std::string& extra = "", const char* method = "GET") const {
    return std::string(method) + " /" + token_ + files_.path() + "/" + name + " HTTP/1.1\r\nHost: " + host_ +
           "\r\n" + extra + "\r\n";
  }
  Reply fetch(const std::string& request, bool head_request = false, std::uint64_t from = 0, int limit_ms = 30000) {
    int fd = connect_loopback(port_);
    if (fd < 0) return {};
    // A server that refuses a head may close before all of it is sent; its
    // answer (or the close) is still read.
    send_all(fd, request);
    Reply r = read_one(fd, head_request, from, limit_ms);
    ::close(fd);
    return r;
  }
  std::string file(const std::string& name, std::uint64_t size) {
    std::string path = files_.file(name);
    write_pattern_file(path, size);
    return path;
  }

  TempDir files_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::string origin_, token_, host_;
  std::uint16_t port_ = 0;
};

std::string many_ranges(int n, const std::string& each) {
  std::string out = "Range: bytes=";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + each;
  return out + "\r\n";
}

TEST_F(FileServerTest, ManyRangesGetOneRangeInBoundedMemory) {
  constexpr std::uint64_t size = 20ull << 20;
  file("clip.webm", size);
  long before = status_kib("VmRSS:");
  reset_peak();
  Reply r = fetch(head("clip.webm", many_ranges(50, "0-")));
  long grown_kib = status_kib("VmHWM:") - before;
  ASSERT_TRUE(r.status == 206 || r.status == 416) << r.status;
  if (r.status == 206) {
    EXPECT_EQ(r.header("content-range"), "bytes 0-20971519/20971520");
    EXPECT_EQ(r.body_bytes, size);
    EXPECT_TRUE(r.complete && r.body_matches);
  }
  EXPECT_LT(grown_kib, 16 * 1024) << "resident size grew by " << grown_kib << " KiB";
}

TEST_F(FileServerTest, BigFileRangeStreamsInBoundedMemory) {
  constexpr std::uint64_t size = 96ull << 20;
  file("film.mp4", size);
  long before = status_kib("VmRSS:");
  reset_peak();
  Reply r = fetch(head("film.mp4", "Range: bytes=1000-\r\n"), false, 1000);
  long grown_kib = status_kib("VmHWM:") - before;
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-range"), "bytes 1000-100663295/100663296");
  EXPECT_EQ(r.body_bytes, size - 1000);
  EXPECT_TRUE(r.complete && r.body_matches);
  EXPECT_LT(grown_kib, 16 * 1024) << "resident size grew by " << grown_kib << " KiB";
}

// Nothing here takes a body, so a big one is read past, not kept.
TEST_F(FileServerTest, ARequestBodyIsNotKept) {
  file("picture.png", 5000);
  constexpr std::size_t size = 64u << 20;
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  long before = status_kib("VmRSS:");
  reset_peak();
  ASSERT_TRUE(send_all(fd, head("picture.png", "Content-Length: " + std::to_string(size) + "\r\n", "POST")));
  std::string block(1 << 20, 'x');
  for (std::size_t sent = 0; sent < size; sent += block.size()) ASSERT_TRUE(send_all(fd, block));
  Reply r = read_one(fd, false, 0);
  long grown_kib = status_kib("VmHWM:") - before;
  ::close(fd);
  EXPECT_EQ(r.status, 405);
  EXPECT_LT(grown_kib, 16 * 1024) << "resident size grew by " << grown_kib << " KiB";
}

// Request heads, fair and hostile, each on a fresh connection, against a
// 10,000-byte file; the server answers each and goes on answering.
TEST_F(FileServerTest, RequestHeads) {
  file("song.wav", 10000);
  std::string huge_number = "184467440737095516160";
  struct Case {
    const char* what;
    std::string extra;  // header lines
    int status;
    std::string range;  // Content-Range; "" for none
    const char* method = "GET";
  } cases[] = {
      {"no range", "", 200, ""},
      {"one range", "Range: bytes=10-99\r\n", 206, "bytes 10-99/10000"},
      {"suffix", "Range: bytes=-500\r\n", 206, "bytes 9500-9999/10000"},
      {"open-ended", "Range: bytes=100-\r\n", 206, "bytes 100-9999/10000"},
      {"one byte", "Range: bytes=0-0\r\n", 206, "bytes 0-0/10000"},
      {"end past the file", "Range: bytes=9990-20000\r\n", 206, "bytes 9990-9999/10000"},
      {"suffix longer than the file", "Range: bytes=-20000\r\n", 206, "bytes 0-9999/10000"},
      {"start at the end", "Range: bytes=10000-\r\n", 416, "bytes */10000"},
      {"empty suffix", "Range: bytes=-0\r\n", 416, "bytes */10000"},
      {"two ranges", "Range: bytes=0-1,5-6\r\n", 206, "bytes 0-1/10000"},
      {"first one unsatisfiable", "Range: bytes=20000-30000,5-6\r\n", 206, "bytes 5-6/10000"},
      {"spaces around commas", "Range: bytes=1-2 , 3-4\r\n", 206, "bytes 1-2/10000"},
      {"2,000 whole ranges", many_ranges(2000, "0-"), 206, "bytes 0-9999/10000"},
      {"2,000 small ranges", many_ranges(2000, "0-1,3-4"), 206, "bytes 0-1/10000"},
      {"overflowing start", "Range: bytes=" + huge_number + "-\r\n", 416, "bytes */10000"},
      {"overflowing end", "Range: bytes=0-" + huge_number + "\r\n", 206, "bytes 0-9999/10000"},
      {"overflowing suffix", "Range: bytes=-" + huge_number + "\r\n", 206, "bytes 0-9999/10000"},
      {"backwards", "Range: bytes=5-2\r\n", 200, ""},
      {"not numbers", "Range: bytes=a-b\r\n", 200, ""},
      {"no ranges", "Range: bytes=\r\n", 200, ""},
      {"another unit", "Range: items=0-5\r\n", 200, ""},
      {"two dashes", "Range: bytes=--5\r\n", 200, ""},
      {"a bad one among good ones", "Range: bytes=0-1,x\r\n", 200, ""},
      {"HEAD ignores the range", "Range: bytes=0-1\r\n", 200, "", "HEAD"},
      {"HEAD", "", 200, "", "HEAD"},
      // Closed unanswered (status 0): libsoup drops a head past its limit,
      // and a body length it cannot meet waits for body until the idle limit.
      {"a head past libsoup's limit", "Range: bytes=0-" + std::string(200 * 1024, '0') + "\r\n", 0, ""},
      {"many header lines", [] { std::string s; for (int i = 0; i < 20000; ++i) s += "X-A: b\r\n"; return s; }(), 0, ""},
      {"overflowing body length", "Content-Length: " + huge_number + "\r\n", 0, ""},
      {"POST", "", 405, "", "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool head_request = std::strcmp(c.method, "HEAD") == 0;
    std::uint64_t from = 0;
    if (!c.range.empty() && c.range.find('*') == std::string::npos)
      from = std::stoull(c.range.substr(std::strlen("bytes ")));
    Reply r = fetch(head("song.wav", c.extra, c.method), head_request, from);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(r.closed);
    }
    EXPECT_EQ(r.header("content-range"), c.range);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r.header("accept-ranges"), "bytes");
      EXPECT_EQ(r.header("content-type"), "audio/x-wav");
      EXPECT_TRUE(r.complete && r.body_matches);
      std::uint64_t length = 10000;
      if (c.status == 206) {
        auto dash = c.range.find('-');
        length = std::stoull(c.range.substr(dash + 1)) - from + 1;
      }
      EXPECT_EQ(std::stoull(r.header("content-length")), length);
      if (!head_request) {
        EXPECT_EQ(r.body_bytes, length);
      }
    }
  }
  // Two requests on one connection: it is kept open between them.
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  for (const char* range : {"bytes=0-9", "bytes=20-29"}) {
    ASSERT_TRUE(send_all(fd, head("song.wav", std::string("Range: ") + range + "\r\n")));
    Reply r = read_one(fd, false, range[6] == '0' ? 0 : 20);
    EXPECT_EQ(r.status, 206) << range;
    EXPECT_TRUE(r.complete && r.body_matches) << range;
  }
  ::close(fd);
}

// Documents among the indexed files (HTML, SVG, XML) would run their script
// at the server's origin if opened at the top: every reply, of every kind
// of file and every refusal, carries a policy that sandboxes a document and
// lets it load nothing.
TEST_F(FileServerTest, EveryReplyCarriesASandboxingPolicy) {
  const std::string policy = "sandbox; default-src 'none'";
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"page.html", "text/html"},         {"page.htm", "text/html"},
      {"drawing.svg", "image/svg+xml"},   {"data.xml", "application/xml"},
      {"page.xhtml", "application/xhtml+xml"}, {"picture.png", "image/png"},
      {"song.wav", "audio/x-wav"},        {"notes.txt", "text/plain"},
      {"no-extension", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file(c.name, 3000);
    for (const char* method : {"GET", "HEAD"}) {
      Reply r = fetch(head(c.name, "", method), std::strcmp(method, "HEAD") == 0);
      EXPECT_EQ(r.status, 200) << method;
      EXPECT_EQ(r.header("content-type"), c.type) << method;
      EXPECT_EQ(r.header("content-security-policy"), policy) << method;
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << method;
    }
    Reply part = fetch(head(c.name, "Range: bytes=10-19\r\n"), false, 10);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("content-security-policy"), policy);
    Reply past = fetch(head(c.name, "Range: bytes=5000-\r\n"));
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.header("content-security-policy"), policy);
  }
  // Refusals too: a missing file, a wrong token, a wrong method.
  for (const std::string& request :
       {head("missing.html"), "GET /" + std::string(32, '0') + files_.path() + "/page.html HTTP/1.1\r\nHost: " + host_ +
                                  "\r\n\r\n",
        head("page.html", "", "POST")}) {
    Reply r = fetch(request);
    EXPECT_GE(r.status, 400) << request;
    EXPECT_EQ(r.header("content-security-policy"), policy) << request;
  }
}

// The descriptor limit lowered to just above what the process holds, every
// descriptor below it taken, and a client connecting meanwhile: the server
// cannot accept it then, and does once descriptors are free again.
// The address as the page spells it: every byte but A-Z a-z 0-9 - . _ ~ /
// as %XX, so a name that isn't UTF-8 is sent as its own bytes.
std::string url_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Every name is served by the bytes the address spells: names that aren't
// UTF-8 (Latin-1, FF FE), UTF-8 with a space and a percent sign, and a name
// that itself looks escaped (decoded once, never twice); a U+FFFD spelling
// of a Latin-1 name names no file.
TEST_F(FileServerTest, NamesAreServedByTheirBytes) {
  for (const std::string name : {"caf\xe9.wav", "bad\xff\xfe.wav", "caf\xc3\xa9 100%.wav", "50%25 off.wav"}) {
    std::string path = file(name, 3000);
    auto get = [&](const std::string& spelled) {
      return fetch("GET /" + token_ + url_path(spelled) + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    };
    Reply r = get(path);
    EXPECT_EQ(r.status, 200) << url_path(path);
    EXPECT_EQ(r.body_bytes, 3000u);
    EXPECT_TRUE(r.complete && r.body_matches);
  }
  EXPECT_EQ(fetch("GET /" + token_ + url_path(files_.path() + "/caf\xef\xbf\xbd.wav") + " HTTP/1.1\r\nHost: " +
                host_ + "\r\n\r\n")
                .status,
            404);
  // A ".." or "/" spelled with escapes is still refused, however it decodes.
  std::string outside = file("../outside.wav", 10);
  for (const std::string spelled : {"/%2e%2e/outside.wav", "/%2E%2E%2Foutside.wav", "/x/..%2F..%2Foutside.wav",
                                    "/%252e%252e/outside.wav"}) {
    int status = fetch("GET /" + token_ + url_path(files_.path()) + spelled + " HTTP/1.1\r\nHost: " + host_ +
                     "\r\n\r\n")
                     .status;
    EXPECT_TRUE(status == 400 || status == 404) << spelled << " " << status;
  }
  std::filesystem::remove(outside);
}

TEST_F(FileServerTest, AcceptsAgainAfterADescriptorShortage) {
  file("picture.png", 5000);
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ::close(fillers.back());
  fillers.pop_back();
  int client = connect_loopback(port_);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(send_all(client, head("picture.png")));
  // Time for the server to meet the shortage (it cannot accept now).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  Reply r = read_one(client, false, 0, 20000);
  ::close(client);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete && r.body_matches);
  EXPECT_EQ(fetch(head("picture.png")).status, 200);
}

// Idle connections past the cap are closed at once, the rest after the idle
// time, and a good request is answered all along.
TEST_F(FileServerTest, IdleConnectionsAreCappedAndClosed) {
  file("picture.png", 5000);
  constexpr int idle_count = 300;
  std::vector<int> idle;
  for (int i = 0; i < idle_count; ++i) {
    int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // One served once and then idle on the kept-open connection.
  int served = connect_loopback(port_);
  ASSERT_TRUE(send_all(served, head("picture.png")));
  EXPECT_EQ(read_one(served, false, 0).status, 200);

  Reply good = fetch(head("picture.png"));
  EXPECT_EQ(good.status, 200);
  EXPECT_TRUE(good.complete && good.body_matches);
  auto open_count = [&] {
    return std::count_if(idle.begin(), idle.end(), [](int fd) { return !closed_by_server(fd); });
  };
  EXPECT_TRUE(eventually([&] { return open_count() <= static_cast<long>(FileServer::kMaxConnections); },
                         std::chrono::seconds(10)))
      << open_count() << " idle connections still open";
  // The idle time, and generous room for a busy machine.
  auto limit = std::chrono::seconds(FileServer::kIdleSeconds + 20);
  EXPECT_TRUE(eventually([&] { return open_count() == 0; }, limit)) << open_count() << " still open";
  EXPECT_TRUE(eventually([&] { return closed_by_server(served); }, limit));
  for (int fd : idle) ::close(fd);
  ::close(served);
  EXPECT_EQ(fetch(head("picture.png")).status, 200);
}

// A reply under way is not idle: a reader that stalls past the idle time
// still gets every byte.
TEST_F(FileServerTest, AReplyUnderWayOutlastsTheIdleTime) {
  constexpr std::uint64_t size = 48ull << 20;
  file("film.mp4", size);
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, head("film.mp4")));
  Reply r = read_one(fd, false, 0, 30000, 1 << 20, std::chrono::seconds(FileServer::kIdleSeconds + 2));
  ::close(fd);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body_bytes, size);
  EXPECT_TRUE(r.complete && r.body_matches);
}

// A file cut short while its reply streams: the reply cannot be whole, so
// the connection is cut rather than left waiting, and the server goes on.
TEST_F(FileServerTest, AFileCutShortCutsItsReply) {
  constexpr std::uint64_t size = 48ull << 20;
  std::string path = file("film.mp4", size);
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, head("film.mp4")));
  std::thread cut([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
  });
  Reply r = read_one(fd, false, 0, 30000, 1 << 20, std::chrono::milliseconds(500));
  cut.join();
  ::close(fd);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.closed);
  EXPECT_FALSE(r.complete);
  EXPECT_LT(r.body_bytes, size);
  file("picture.png", 5000);
  EXPECT_EQ(fetch(head("picture.png")).status, 200);
}

// The application's start raises the soft descriptor limit to the hard one
// (in a child, so this process keeps its own).
TEST(DescriptorLimit, RaisedToTheHardLimit) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max > 256) limit.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    raise_descriptor_limit();
    rlimit now;
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::_exit(now.rlim_cur == now.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quenzo::testing
