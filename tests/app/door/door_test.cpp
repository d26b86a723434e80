// The door against raw loopback sockets and curl, with the fake worker as
// the serve worker (it echoes each request as its result, so a reply shows
// the op, q and limit the door sent).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "app/door/door.h"
#include "tests/app/app_fixture.h"
#include "tests/app/door/door_clients.h"
#include "tests/support/raw_client.h"

namespace quenzo::testing {
namespace {

using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Clients that connect all at once and then send one byte a second of a
// head that never ends, each until the door closes its connection.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, int count) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);  // goes on in the background
      clients_.push_back({fd, 0});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
  }
  std::size_t started() const { return clients_.size(); }
  // How many of them the door has closed (or never let in).
  std::size_t closed() const { return closed_.load(); }

 private:
  struct Client {
    int fd;
    std::size_t sent;
  };
  static char byte_at(std::size_t i) { return slow_head_byte(i); }
  static bool ended(int fd) { return connection_ended(fd); }
  void run() {
    while (!stop_) {
      for (auto& c : clients_) {
        if (c.fd < 0) continue;
        if (ended(c.fd)) {
          ::close(c.fd);
          c.fd = -1;
          ++closed_;
          continue;
        }
        char b = byte_at(c.sent);
        if (::send(c.fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++c.sent;
      }
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::vector<Client> clients_;  // the sending thread's alone once it runs
  std::atomic<std::size_t> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DoorTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // As the application does at start: the loads below hold a thousand
    // descriptors on each side.
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    script("serve", "serve\n");
    port = free_loopback_port();
  }
  void TearDown() override {
    door.reset();
    AppTest::TearDown();
  }
  void open_door(std::string token = kToken, DoorLimits limits = {}) {
    Door settings;
    settings.enabled = true;
    settings.port = port;
    settings.token = std::move(token);
    door = start_door(app(), settings, std::move(limits));
    ASSERT_NE(door, nullptr);
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string auth() const { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }
  RawReply get(const std::string& target) {
    return raw_request(port, "GET " + target + " HTTP/1.1\r\n" + host() + auth() + "\r\n");
  }

  std::uint16_t port = 0;
  std::unique_ptr<RunningDoor> door;
};

TEST_F(DoorTest, ChecksHostThenTokenThenMethodThenPath) {
  open_door();
  std::string p = std::to_string(port);
  std::string a = auth();
  struct Case {
    std::string request;
    std::string status;
    std::string error;  // "" for a 200
  } cases[] = {
      {"GET /status HTTP/1.1\r\n" + a + "\r\n", "403 Forbidden", "unknown host"},
      {"GET /status HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n" + a + "\r\n", "403 Forbidden", "unknown host"},
      {"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a + "\r\n", "403 Forbidden", "unknown host"},
      {"GET /status HTTP/1.1\r\nHost: localhost:" + p + "\r\nHost: evil:" + p + "\r\n" + a + "\r\n",
       "403 Forbidden", "unknown host"},
      {"GET /status HTTP/1.1\r\nHost: evil\r\nhost: localhost:" + p + "\r\n" + a + "\r\n", "200 OK", ""},
      {"POST /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "403 Forbidden", "unknown host"},
      {"GET /status HTTP/1.1\r\n" + host() + "\r\n", "401 Unauthorized",
       "send the token as 'Authorization: Bearer \u2026'"},
      {"GET /status HTTP/1.1\r\n" + host() + "Authorization: bearer " + kToken + "\r\n\r\n",
       "401 Unauthorized", "send the token as 'Authorization: Bearer \u2026'"},
      {"GET /status HTTP/1.1\r\n" + host() + "authorization: Bearer " + kToken + "\r\n\r\n", "200 OK", ""},
      {"GET /status HTTP/1.1\r\n" + host() + "Authorization: Bearer wrong\r\n" + a + "\r\n", "200 OK", ""},
      {"GET /status HTTP/1.1\r\n" + host() + a + "Authorization: Bearer wrong\r\n\r\n",
       "401 Unauthorized", "send the token as 'Authorization: Bearer \u2026'"},
      {"POST /search?q=x HTTP/1.1\r\n" + host() + a + "\r\n", "405 Method Not Allowed", "the door only reads"},
      {"get /status HTTP/1.1\r\n" + host() + a + "\r\n", "405 Method Not Allowed", "the door only reads"},
      {"GET /nothing HTTP/1.1\r\n" + host() + a + "\r\n", "404 Not Found", "there's /search and /status"},
      {"GET /status/ HTTP/1.1\r\n" + host() + a + "\r\n", "404 Not Found", "there's /search and /status"},
      {"GET /Status HTTP/1.1\r\n" + host() + a + "\r\n", "404 Not Found", "there's /search and /status"},
      {"GET /%73tatus HTTP/1.1\r\n" + host() + a + "\r\n", "404 Not Found", "there's /search and /status"},
      {"GET /status?x=1 HTTP/1.1\r\n" + host() + a + "\r\n", "200 OK", ""},
      {"GET /status\n" + host() + a + "\n", "200 OK", ""},  // bare line feeds
  };
  for (const auto& c : cases) {
    RawReply r = raw_request(port, c.request);
    ASSERT_EQ(r.status, c.status) << c.request;
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(r.headers["Cache-Control"], "no-store");
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.headers["Connection"], "close");
    EXPECT_EQ(r.headers.size(), 5u);
    EXPECT_EQ(r.headers["Content-Length"], std::to_string(r.body.size()));
    json body = json::parse(r.body);
    if (c.error.empty()) {
      EXPECT_EQ(body["op"], "counts") << c.request;
    } else {
      EXPECT_EQ(body, json({{"error", c.error}})) << c.request;
      if (c.status == "401 Unauthorized") {
        EXPECT_EQ(r.headers["Content-Length"], "57");
      }
    }
  }
}

TEST_F(DoorTest, SearchReadsQAndLimitAsTheTablesSay) {
  open_door();
  struct Case {
    std::string query;
    std::string q;
    int limit;  // 0: answered 400
  } cases[] = {
      {"", "", 0}, {"q=", "", 0}, {"q=+", "", 0}, {"q=%20%20", "", 0}, {"Q=dog", "", 0},
      {"q=a&q=b", "a", 10}, {"limit=5&q=dog+on+the+beach", "dog on the beach", 5},
      {"q=caf%C3%A9", "caf\xC3\xA9", 10}, {"q=%zz", "%zz", 10}, {"q=+x+", " x ", 10},
      {"q=x&limit=abc", "x", 10}, {"q=x&limit=", "x", 10}, {"q=x&limit=-1", "x", 10},
      {"q=x&limit=7.5", "x", 10}, {"q=x&limit=99999999999999999999", "x", 10},
      {"q=x&limit=0", "x", 1}, {"q=x&limit=%2B7", "x", 7}, {"q=x&limit=+7", "x", 10},
      {"q=x&limit=51", "x", 50},
      {"q=x&limit=500", "x", 50},
  };
  for (const auto& c : cases) {
    RawReply r = get(c.query.empty() ? "/search" : "/search?" + c.query);
    if (c.limit == 0) {
      ASSERT_EQ(r.status, "400 Bad Request") << c.query;
      EXPECT_EQ(json::parse(r.body), json({{"error", "say what to look for: /search?q=\u2026"}}));
      continue;
    }
    ASSERT_EQ(r.status, "200 OK") << c.query;
    json echoed = json::parse(r.body);
    EXPECT_EQ(echoed["op"], "search");
    EXPECT_EQ(echoed["q"], c.q) << c.query;
    EXPECT_EQ(echoed["limit"], c.limit) << c.query;
    EXPECT_TRUE(echoed["limit"].is_number_unsigned());
  }
}

TEST_F(DoorTest, AnEmptyTokenLetsNobodyIn) {
  open_door("");
  RawReply r = raw_request(port, "GET /status HTTP/1.1\r\n" + host() + "Authorization: Bearer \r\n\r\n");
  EXPECT_EQ(r.status, "401 Unauthorized");
}

TEST_F(DoorTest, AHostLineBeyondTheHeadCapIsNotSeen) {
  open_door();
  std::string filler = "X-Filler: " + std::string(17000, 'a') + "\r\n";
  RawReply r = raw_request(port, "GET /status HTTP/1.1\r\n" + auth() + filler + host() + "\r\n");
  EXPECT_EQ(r.status, "403 Forbidden");
  // Under the cap the same kind of request is served.
  std::string small = "X-Filler: " + std::string(10000, 'a') + "\r\n";
  EXPECT_EQ(raw_request(port, "GET /status HTTP/1.1\r\n" + auth() + small + host() + "\r\n").status, "200 OK");
}

TEST_F(DoorTest, ASilentClientGetsNothingAndIsClosedAfterTheReceiveLimit) {
  DoorLimits limits;
  limits.receive_ms = 300;
  open_door(kToken, limits);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  RawReply r = read_reply(fd, 10000);
  ::close(fd);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  // One that closes its sending side at once is judged on nothing: 403.
  EXPECT_EQ(raw_request(port, "", true).status, "403 Forbidden");
  // A request line that is not UTF-8 gets no answer either.
  RawReply bad = raw_request(port, "GET /\xFF HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(bad.closed);
  EXPECT_EQ(bad.bytes, "");
}

TEST_F(DoorTest, HostileHeadsGetTheirRefusalOrTheClose) {
  DoorLimits limits;
  limits.receive_ms = 2000;
  open_door(kToken, limits);
  std::string p = std::to_string(port);
  std::string good = host() + auth();
  auto many = [](int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += "X-A: b\r\n";
    return lines;
  };
  struct Case {
    const char* what;
    std::string request;
    bool shut_write;
    std::string status;  // "": closed unanswered
  } cases[] = {
      {"over-long request line", "GET /status?" + std::string(20000, 'a') + " HTTP/1.1\r\n" + good + "\r\n", false,
       "403 Forbidden"},
      {"over-long token line", "GET /status HTTP/1.1\r\n" + host() + "Authorization: Bearer " + kToken +
                                   std::string(20000, 'a') + "\r\n\r\n", false, "401 Unauthorized"},
      {"many headers under the cap", "GET /status HTTP/1.1\r\n" + many(1000) + good + "\r\n", false, "200 OK"},
      {"many headers past the cap", "GET /status HTTP/1.1\r\n" + many(3000) + good + "\r\n", false,
       "403 Forbidden"},
      {"empty request line", "\r\n" + good + "\r\n", false, "405 Method Not Allowed"},
      {"no target", "GET\r\n" + good + "\r\n", false, "404 Not Found"},
      {"words swapped", "/status GET HTTP/1.1\r\n" + good + "\r\n", false, "405 Method Not Allowed"},
      {"absolute target", "GET http://127.0.0.1:" + p + "/status HTTP/1.1\r\n" + good + "\r\n", false,
       "404 Not Found"},
      {"NUL in the target", std::string("GET /status") + '\0' + " HTTP/1.1\r\n" + good + "\r\n", false,
       "404 Not Found"},
      {"header without a colon", "GET /status HTTP/1.1\r\nHost 127.0.0.1:" + p + "\r\n" + auth() + "\r\n", false,
       "403 Forbidden"},
      {"bearer without a token", "GET /status HTTP/1.1\r\n" + host() + "Authorization: Bearer\r\n\r\n", false,
       "401 Unauthorized"},
      {"wrong token", "GET /status HTTP/1.1\r\n" + host() + "Authorization: Bearer " + std::string(32, '0') +
                          "\r\n\r\n", false, "401 Unauthorized"},
      {"token in the query", "GET /status?token=" + std::string(kToken) + " HTTP/1.1\r\n" + host() + "\r\n",
       false, "401 Unauthorized"},
      {"carriage returns alone", "GET /status HTTP/1.1\r" + host() + "\r" + auth() + "\r\r", true,
       "403 Forbidden"},
      {"no blank line, then the end", "GET /status HTTP/1.1\r\n" + good, true, "200 OK"},
      {"no blank line, held open", "GET /status HTTP/1.1\r\n" + good, false, ""},
      {"request line alone, held open", "GET /status HTTP/1.1\r\n", false, ""},
  };
  for (const auto& c : cases) {
    RawReply r = raw_request(port, c.request, c.shut_write);
    EXPECT_TRUE(r.closed) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status.empty()) EXPECT_EQ(r.bytes, "") << c.what;
  }
}

TEST_F(DoorTest, WorkerFailuresAre500WithTheirText) {
  script("serve", "exit 0\n");  // a worker that leaves without a word
  open_door();
  RawReply r = get("/search?q=x");
  ASSERT_EQ(r.status, "500 Internal Server Error");
  EXPECT_EQ(json::parse(r.body), json({{"error", "the search helper stopped"}}));
}

TEST_F(DoorTest, RestartsOnTheSamePortServeAtOnceWithTheNewToken) {
  for (int round = 0; round < 20; ++round) {
    open_door(round % 2 ? kToken : "another-token-of-thirty-two-byte");
    // A served connection leaves the port in TIME_WAIT on one side.
    RawReply r = round % 2 ? get("/status")
                           : raw_request(port, "GET /status HTTP/1.1\r\n" + host() +
                                                   "Authorization: Bearer another-token-of-thirty-two-byte\r\n\r\n");
    ASSERT_EQ(r.status, "200 OK") << round;
    door.reset();  // stops and joins the accept loop before the next bind
  }
}

TEST_F(DoorTest, ABurstOfFourHundredIsAnsweredInFull) {
  open_door();
  constexpr int kClients = 400;
  std::atomic<int> ok{0};
  std::vector<std::string> others;
  std::mutex others_lock;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      RawReply r = raw_request(port, "GET /status HTTP/1.1\r\n" + host() + auth() + "\r\n", false, 30000, true);
      if (r.status == "200 OK") {
        ++ok;
      } else {
        std::lock_guard<std::mutex> hold(others_lock);
        others.push_back(r.status.empty() ? "no answer" : r.status);
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), kClients) << others.size() << " others, the first: " << (others.empty() ? "" : others[0]);
  EXPECT_TRUE(eventually([&] { return door->connections() == 0; }, std::chrono::seconds(5)));
}

TEST_F(DoorTest, PastTheCapConnectionsWaitTheirTurnInsteadOfBeingRefused) {
  DoorLimits limits;
  limits.max_connections = 4;
  limits.receive_ms = 1000;
  open_door(kToken, limits);
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connect_loopback(port));
  ASSERT_TRUE(eventually([&] { return door->connections() == 4; }));
  // Answered once a silent one's time is up, not refused.
  RawReply waited = get("/status");
  EXPECT_EQ(waited.status, "200 OK");
  for (int fd : silent) ::close(fd);
  ASSERT_TRUE(eventually([&] { return door->connections() == 0; }));
  EXPECT_EQ(get("/status").status, "200 OK");
}

TEST_F(DoorTest, SlowClientsTakeNoGoodClientsPlaceAndAreClosedAtTheHeadDeadline) {
  open_door();
  SlowClients slow(port, 500);
  ASSERT_EQ(slow.started(), 500u);
  ASSERT_TRUE(eventually([&] { return door->connections() == 500; })) << door->connections();
  // While every slow one is held, a good client is answered.
  EXPECT_EQ(get("/status").status, "200 OK");
  EXPECT_EQ(slow.closed(), 0u);
  // Every slow one is closed in the end, though each still sends, and the
  // places come back.
  ASSERT_TRUE(eventually([&] { return slow.closed() == slow.started(); }, std::chrono::seconds(60)))
      << slow.closed() << " closed";
  EXPECT_TRUE(eventually([&] { return door->connections() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(get("/status").status, "200 OK");
}

TEST_F(DoorTest, TricklingClientsThatReconnectCannotHoldTheDoor) {
  open_door();
  TricklingClients trickling(port, 64);
  ASSERT_TRUE(eventually([&] { return door->connections() >= 32; }));
  std::string request = "GET /status HTTP/1.1\r\n" + host() + auth() + "\r\n";
  auto good = timed_requests(port, request, 40, std::chrono::milliseconds(100), std::chrono::seconds(20));
  EXPECT_EQ(good.answered_in_time, good.sent)
      << good.other_answers << " other answers, " << good.unanswered << " unanswered";
  // The door closes them at their deadline, and they come back.
  EXPECT_TRUE(eventually([&] { return trickling.connections() > 64; }, std::chrono::seconds(20)));
}

TEST_F(DoorTest, AConnectionThreadThatCannotStartLosesOnlyThatConnection) {
  DoorLimits limits;
  auto failures = std::make_shared<std::atomic<int>>(2);
  limits.start_thread = [failures](std::function<void()> body) {
    if (failures->fetch_sub(1) > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  open_door(kToken, limits);
  RawReply refused = get("/status");
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(get("/status").bytes, "");
  EXPECT_EQ(get("/status").status, "200 OK");
}

TEST_F(DoorTest, CurlReadsStatusAndSearch) {
  open_door();
  auto run = [&](const std::string& args) {
    std::string cmd = "curl -s -i --max-time 20 " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
  };
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string bearer = std::string("-H 'Authorization: Bearer ") + kToken + "' ";
  std::string status = run(bearer + base + "/status");
  EXPECT_EQ(status.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << status;
  EXPECT_NE(status.find("\"op\":\"counts\""), std::string::npos);
  std::string search = run(bearer + "'" + base + "/search?q=caf%C3%A9&limit=3'");
  EXPECT_NE(search.find("\"q\":\"caf\xC3\xA9\""), std::string::npos) << search;
  EXPECT_NE(search.find("\"limit\":3"), std::string::npos);
  std::string no_token = run(base + "/status");
  EXPECT_EQ(no_token.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
  std::string localhost = run(bearer + "http://localhost:" + std::to_string(port) + "/status");
  EXPECT_EQ(localhost.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
}  // namespace quenzo::testing
