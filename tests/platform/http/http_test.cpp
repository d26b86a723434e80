/*
 * Drives the HTTP client against a scripted server on this machine and checks both what the caller
 * gets back and what went over the wire. A test registers an answer for a path, builds a request
 * with the fixture's helper, sends it through http_get or http_stream, then compares the outcome
 * with the server's own list of requests. An outcome has two halves: `request` fails when no
 * usable reply came, `body` fails when the transfer broke after the head. Plain http is refused by
 * default, so the fixture opens a process-wide seam before each test and closes it afterwards.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_server.h"

namespace quenzo {
namespace {

using testing::HttpServer;
using testing::redirect_to;
using testing::ScriptedAnswer;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Leaves the status at the ScriptedAnswer default, which the first test sees arrive as 200; tests
// that need another status set it on the copy they get back.
ScriptedAnswer ok(std::string body) {
  ScriptedAnswer a;
  a.body = std::move(body);
  return a;
}

class Http : public ::testing::Test {
 protected:
  // The switch is set by a free function, so it outlives the fixture object; TearDown has to turn
  // it off or later tests would run with plain http allowed.
  void SetUp() override { allow_loopback_http_for_tests(true); }
  void TearDown() override { allow_loopback_http_for_tests(false); }

  // Only builds the request and sends nothing, so a test can still change the address, headers or
  // limits before the call.
  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = server_.url(path);
    r.connect_timeout = std::chrono::seconds(5);
    return r;
  }

  // GoogleTest makes a new fixture for each test, so the request counts below start from zero.
  HttpServer server_;
};

TEST_F(Http, GetsTheBodyWithOurUserAgent) {
  ScriptedAnswer a = ok("hello, world");
  a.headers = {{"X-Thing", "one"}};
  server_.answer("/file.onnx", a);
  const HttpBody got = http_get(get("/file.onnx"), 1000);
  ASSERT_TRUE(got.outcome.ok()) << got.outcome.request.ok();
  EXPECT_EQ(text(got.bytes), "hello, world");
  EXPECT_EQ(got.outcome.reply.status, 200);
  // The header was scripted as X-Thing; finding it as x-thing shows that the lookup ignores case.
  EXPECT_EQ(got.outcome.reply.header("x-thing"), "one");
  EXPECT_EQ(got.outcome.reply.url, server_.url("/file.onnx"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "quenzo");
  EXPECT_FALSE(requests[0].header("Range"));
}

TEST_F(Http, HeadIsKnownBeforeTheFirstBodyByteAndRangeIsSentAsWritten) {
  ScriptedAnswer a = ok("0123456789abcdefghij");
  a.status = 206;
  a.reason = "Partial Content";
  a.headers = {{"Content-Range", "bytes 100-119/120"}};
  // Twenty bytes in pieces of 4 with a pause between them make a body that can arrive over several
  // on_body calls.
  a.piece = 4;
  a.pause = std::chrono::milliseconds(5);
  server_.answer("/big", a);
  HttpRequest r = get("/big");
  r.headers = {{"Range", "bytes=100-"}};
  std::vector<std::string> events;
  std::string body;
  HttpHandlers h;
  h.on_head = [&](const HttpReply& reply) {
    events.push_back("head " + std::to_string(reply.status) + " " + reply.header("Content-Range").value_or("?"));
    return Status();
  };
  h.on_body = [&](std::span<const std::uint8_t> piece) {
    // Repeated body calls fold into one entry, so the expected list holds however the bytes are
    // split. Reading back() relies on on_head having pushed its entry first, which is the order
    // under test.
    if (events.back() != "body") events.push_back("body");
    body.append(piece.begin(), piece.end());
    return Status();
  };
  const HttpOutcome out = http_stream(r, h);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(events, (std::vector<std::string>{"head 206 bytes 100-119/120", "body"}));
  EXPECT_EQ(body, "0123456789abcdefghij");
  EXPECT_EQ(out.reply.reason, "Partial Content");
  EXPECT_EQ(server_.requests()[0].header("Range"), "bytes=100-");
}

TEST_F(Http, BodyInMemoryIsCutAtTheCap) {
  server_.answer("/long", ok(std::string(5000, 'x') + "tail"));
  // The body is 5004 bytes. A cap of 11 keeps the first 11 and the outcome is still a success, so
  // a caller can't tell from the outcome that bytes were dropped; the cap of 5004 below keeps them
  // all.
  const HttpBody got = http_get(get("/long"), 11);
  EXPECT_TRUE(got.outcome.ok());
  EXPECT_EQ(text(got.bytes), "xxxxxxxxxxx");
  const HttpBody exact = http_get(get("/long"), 5004);
  EXPECT_TRUE(exact.outcome.ok());
  EXPECT_EQ(exact.bytes.size(), 5004u);
}

TEST_F(Http, BodyClosedEarlyIsABodyFailure) {
  ScriptedAnswer a = ok(std::string(100, 'y'));
  // The server stops after 40 of the 100 bytes. The head was fine, so `request` stays ok and only
  // `body` fails, while the 40 bytes received are still handed over.
  a.send_bytes = 40;
  server_.answer("/cut", a);
  const HttpBody got = http_get(get("/cut"), 1000);
  EXPECT_TRUE(got.outcome.request.ok());
  EXPECT_EQ(got.outcome.reply.status, 200);
  ASSERT_FALSE(got.outcome.body.ok());
  EXPECT_FALSE(got.outcome.body.error().text().empty());
  EXPECT_EQ(got.bytes.size(), 40u);
}

TEST_F(Http, StatusFromFourHundredIsARequestFailure) {
  for (auto [status, reason] : {std::pair{404, "Not Found"}, {500, "Internal Server Error"}, {400, "Bad Request"}}) {
    ScriptedAnswer a = ok("error page");
    a.status = status;
    a.reason = reason;
    server_.answer("/x", a);
    bool called = false;
    HttpHandlers h;
    // The comma expression records the call and returns an ok Status. Neither handler may run for
    // an error reply, so a caller never takes the error page for the content it asked for.
    h.on_head = [&](const HttpReply&) { return called = true, Status(); };
    h.on_body = [&](std::span<const std::uint8_t>) { return called = true, Status(); };
    const HttpOutcome out = http_stream(get("/x"), h);
    ASSERT_FALSE(out.request.ok());
    EXPECT_EQ(out.request.error().text(), "the server answered " + std::to_string(status) + " " + reason);
    EXPECT_FALSE(called);
  }
}

TEST_F(Http, RedirectsAreFollowedAndTheirBodiesDropped) {
  // The first redirect names only a path and the second a full address, so both forms have to
  // resolve. The reply's url is then that of the last hop, not the one asked for.
  server_.answer("/a", redirect_to("/b", 301));
  server_.answer("/b", redirect_to(server_.url("/c"), 307));
  server_.answer("/c", ok("landed"));
  const HttpBody got = http_get(get("/a"), 100);
  ASSERT_TRUE(got.outcome.ok());
  EXPECT_EQ(text(got.bytes), "landed");
  EXPECT_EQ(got.outcome.reply.url, server_.url("/c"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "quenzo");
}

TEST_F(Http, RedirectLoopEnds) {
  server_.answer("/loop", redirect_to("/loop"));
  HttpRequest r = get("/loop");
  r.max_redirects = 3;
  const HttpOutcome out = http_stream(r, {});
  ASSERT_FALSE(out.request.ok());
  EXPECT_EQ(out.request.error().text(), "too many redirects");
  // The first request plus the 3 allowed redirects make 4; the redirect after that is refused
  // without being sent.
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(Http, RedirectsGoToHttpsOnly) {
  const std::string plain = "http://localhost:" + std::to_string(server_.port()) + "/c";
  server_.answer("/to-plain", redirect_to(plain));
  const HttpOutcome refused = http_stream(get("/to-plain"), {});
  ASSERT_FALSE(refused.request.ok());
  EXPECT_EQ(refused.request.error().text(), "only https addresses are allowed: " + plain);
  // Only /to-plain reached the server: the target was turned down before a request went out to it.
  EXPECT_EQ(server_.requests().size(), 1u);

  // An https target is followed: here nothing listens, so it fails to connect.
  server_.answer("/to-tls", redirect_to("https://127.0.0.1:1/c"));
  const HttpOutcome followed = http_stream(get("/to-tls"), {});
  ASSERT_FALSE(followed.request.ok());
  // The search text leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(followed.request.error().text().find("onnect"), std::string::npos) << followed.request.error().text();
}

TEST_F(Http, PlainHttpOnlyThroughTheSeamAndOnlyToLoopback) {
  server_.answer("/x", ok("x"));
  allow_loopback_http_for_tests(false);
  const HttpOutcome closed = http_stream(get("/x"), {});
  ASSERT_FALSE(closed.request.ok());
  EXPECT_EQ(closed.request.error().text(), "only https addresses are allowed: " + server_.url("/x"));
  allow_loopback_http_for_tests(true);
  HttpRequest r = get("/x");
  // The seam is open again here, so this refusal comes from the host name alone.
  r.url = "http://localhost:" + std::to_string(server_.port()) + "/x";
  EXPECT_FALSE(http_stream(r, {}).request.ok());
  r.url = "no address at all";
  const HttpOutcome junk = http_stream(r, {});
  ASSERT_FALSE(junk.request.ok());
  EXPECT_EQ(junk.request.error().text(), "not a web address: no address at all");
  // All three addresses were refused before any connection, so the server saw nothing.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Http, AHubOnThisMachineAndARedirectTakenAsTheAnswer) {
  // With the seam closed, whatever gets through below does so by the request's own loopback_http
  // flag.
  allow_loopback_http_for_tests(false);
  ScriptedAnswer moved = redirect_to(server_.url("/there"));
  moved.headers.emplace_back("X-Extra", "1");
  moved.headers.emplace_back("x-extra", "2");
  server_.answer("/here", moved);
  server_.answer("/there", ok("the bytes"));
  // The request itself may name loopback http; nothing else opens up.
  HttpRequest head = get("/here");
  head.loopback_http = true;
  head.head_only = true;
  // With following turned off, the 302 is a successful outcome whose headers the caller can read,
  // rather than a step on the way to another reply.
  head.follow_redirects = false;
  const HttpOutcome h = http_stream(head, {});
  ASSERT_TRUE(h.ok()) << h.request.error().text();
  EXPECT_EQ(h.reply.status, 302);
  // Both spellings of the name are gathered in the order they were sent, so repeated headers are
  // not lost.
  EXPECT_EQ(h.reply.headers_named("X-EXTRA"), (std::vector<std::string>{"1", "2"}));
  // The copy keeps loopback_http set, yet localhost is still refused: the flag opens no more hosts
  // than the seam does.
  HttpRequest other = head;
  other.url = "http://localhost:" + std::to_string(server_.port()) + "/here";
  EXPECT_FALSE(http_stream(other, {}).request.ok());

  HttpRequest follow = get("/here");
  // The flag also covers the redirect target, which is loopback http as well.
  follow.loopback_http = true;
  HttpBody body = http_get(follow, 100);
  ASSERT_TRUE(body.outcome.ok());
  EXPECT_EQ(std::string(body.bytes.begin(), body.bytes.end()), "the bytes");
  std::vector<std::string> seen;
  for (const auto& r : server_.requests()) seen.push_back(r.method + " " + r.target);
  // The HEAD stopped at /here, and the refused localhost request left no entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /here", "GET /here", "GET /there"}));
}

TEST_F(Http, CallbackErrorsAndCancelStopTheTransfer) {
  ScriptedAnswer slow = ok(std::string(64, 'z'));
  slow.piece = 8;
  slow.pause = std::chrono::milliseconds(20);
  server_.answer("/slow", slow);

  HttpHandlers refuse;
  int pieces = 0;
  // An error from on_head ends the transfer before any piece is delivered. The server did answer,
  // so the error comes back unchanged in `body`, not in `request`.
  refuse.on_head = [](const HttpReply&) -> Status { return Error("disk full"); };
  refuse.on_body = [&](std::span<const std::uint8_t>) { return ++pieces, Status(); };
  const HttpOutcome refused = http_stream(get("/slow"), refuse);
  EXPECT_TRUE(refused.request.ok());
  ASSERT_FALSE(refused.body.ok());
  EXPECT_EQ(refused.body.error().text(), "disk full");
  EXPECT_EQ(pieces, 0);

  std::atomic<bool> cancel{false};
  HttpRequest r = get("/slow");
  // The request holds a pointer to the flag, so the flag must live until the call returns.
  r.cancel = &cancel;
  std::string got;
  HttpHandlers h;
  h.on_body = [&](std::span<const std::uint8_t> piece) {
    got.append(piece.begin(), piece.end());
    // Set during the first piece. The other pieces are still being sent 20 ms apart, so the
    // transfer stops with fewer than 64 bytes received.
    cancel = true;
    return Status();
  };
  const HttpOutcome cancelled = http_stream(r, h);
  ASSERT_FALSE(cancelled.body.ok());
  EXPECT_EQ(cancelled.body.error().text(), "the request was cancelled");
  EXPECT_LT(got.size(), 64u);

  const auto before = server_.requests().size();
  // The flag is still true, so this call ends before anything is sent. With no reply at all, the
  // same error text now sits in `request`.
  const HttpOutcome early = http_stream(r, h);
  ASSERT_FALSE(early.request.ok());
  EXPECT_EQ(early.request.error().text(), "the request was cancelled");
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(Http, StalledBodyEndsAtTheLowSpeedLimit) {
  ScriptedAnswer stall = ok("ab");
  stall.piece = 1;
  // The pause of 4 s is longer than the 1 s limit set below, so the stall is cut off after the
  // head and first byte have had time to arrive. That makes it a failure of `body`.
  stall.pause = std::chrono::milliseconds(4000);
  server_.answer("/stall", stall);
  HttpRequest r = get("/stall");
  r.low_speed_time = std::chrono::seconds(1);
  const HttpOutcome out = http_stream(r, {});
  EXPECT_TRUE(out.request.ok());
  ASSERT_FALSE(out.body.ok());
  EXPECT_NE(out.body.error().text().find("too slow"), std::string::npos) << out.body.error().text();
}

TEST_F(Http, NoServerIsARequestFailure) {
  HttpRequest r = get("/x");
  r.url = "http://127.0.0.1:1/x";
  const HttpOutcome out = http_stream(r, {});
  ASSERT_FALSE(out.request.ok());
  EXPECT_NE(out.request.error().text().find("Couldn't connect to server"), std::string::npos)
      << out.request.error().text();
}

}  // namespace
}  // namespace quenzo
