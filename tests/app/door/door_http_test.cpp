// The door's HTTP pieces on their own: query parameters, the search limit,
// the Host and bearer checks, the capped head reader and the response bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "app/door/door_http.h"

namespace quenzo {
namespace {

TEST(DoorHttp, QueryParametersDecodeAsTheDoorReadsThem) {
  // nullopt means that the name is absent or has no equals sign; an empty string means that it is
  // there with nothing after the sign, as in "&&q=&". The first of two equal names wins, and the
  // value begins after the first equals sign, so "q=a=b" gives "a=b". A plus turns into a space. A
  // percent sign without two hex digits after it stays as written, so "100%" survives.
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"q=a&q=b", "q", "a"},
      {"limit=5&q=dog+on+the+beach", "q", "dog on the beach"},
      {"q=caf%C3%A9", "q", "caf\xC3\xA9"},
      {"q=caf%c3%a9", "q", "caf\xC3\xA9"},
      {"q=%zz", "q", "%zz"},
      {"q=%4", "q", "%4"},
      {"q=100%", "q", "100%"},
      {"q=a=b", "q", "a=b"},
      {"Q=dog", "q", std::nullopt},
      {"q", "q", std::nullopt},
      {"", "q", std::nullopt},
      {"&&q=&", "q", ""},
      {"%71=dog", "q", std::nullopt},  // the key is not decoded
      {"q=%FF", "q", "\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.want) << c.query;
}

TEST(DoorHttp, SearchLimitsFallBackToTenAndClampToOneToFifty) {
  // Two rules meet here: a text that is no unsigned 64-bit number gives 10, and a number is
  // clamped to 1 to 50. So 18446744073709551615, the largest that fits, gives 50, while one more
  // overflows and gives 10. A single leading plus is accepted, but not two, and not a space.
  struct Case {
    std::optional<std::string> text;
    std::uint64_t want;
  } cases[] = {
      {std::nullopt, 10}, {"", 10}, {"abc", 10}, {"-1", 10}, {"7.5", 10},
      {"18446744073709551616", 10}, {"99999999999999999999", 10}, {"+", 10}, {"++7", 10},
      {" 7", 10}, {"0", 1}, {"+7", 7}, {"7", 7}, {"50", 50}, {"51", 50}, {"500", 50},
      {"18446744073709551615", 50},
  };
  for (const auto& c : cases) EXPECT_EQ(door_search_limit(c.text), c.want) << c.text.value_or("<none>");
}

TEST(DoorHttp, HostAndBearerChecksAreExact) {
  EXPECT_TRUE(door_host_matches("127.0.0.1:47600", 47600));
  EXPECT_TRUE(door_host_matches("localhost:47600", 47600));
  // The comparison is by text and not by value: 047600 is the same number as the port and is still
  // refused, as is a host name without a port.
  for (const char* bad : {"LOCALHOST:47600", "127.0.0.1", "localhost", "127.0.0.1:47601",
                          "[::1]:47600", "127.0.0.1:047600", ""})
    EXPECT_FALSE(door_host_matches(bad, 47600)) << bad;

  EXPECT_TRUE(door_bearer_matches("Bearer secret-token", "secret-token"));
  // Each near miss differs in one respect, such as the case of the scheme, a second space, or a
  // token one character short, one too long or wrong in its last letter.
  for (const char* bad : {"bearer secret-token", "Bearer  secret-token", "Bearer secret-toke",
                          "Bearer secret-tokenx", "Bearer secret-tokeN", "Bearer", "Basic x", ""})
    EXPECT_FALSE(door_bearer_matches(bad, "secret-token")) << bad;
  EXPECT_FALSE(door_bearer_matches("Bearer ", ""));  // an empty token lets nobody in
}

// Hands out the text in pieces of at most chunk bytes, then returns 0, as a read does at the end
// of a stream. The bytes are copied into the lambda, so the argument need not outlive the call.
// The position sits behind a shared_ptr because the lambda's own captures are const, and copies of
// it would go on from the same place.
HeadReader reader_of(const std::string& bytes, std::size_t chunk = 1000) {
  auto at = std::make_shared<std::size_t>(0);
  return HeadReader([bytes, at, chunk](char* out, std::size_t size) -> long {
    std::size_t n = std::min({size, chunk, bytes.size() - *at});
    std::memcpy(out, bytes.data() + *at, n);
    *at += n;
    return static_cast<long>(n);
  });
}

TEST(DoorHttp, TheHeadIsCutAtSixteenKibibytes) {
  // The filler alone is longer than the cap, so the Host line falls behind the cut. It would match
  // port 80 if it were seen, hence host_ok is false below, while the request line before the
  // filler is still read.
  std::string filler = "X-Filler: " + std::string(kDoorHeadCap, 'a') + "\r\n";
  std::string head = "GET /status HTTP/1.1\r\n" + filler + "Host: 127.0.0.1:80\r\n\r\n";
  auto reader = reader_of(head);
  DoorHead parsed = read_door_head(reader, 80, "t");
  EXPECT_TRUE(parsed.readable);
  EXPECT_EQ(parsed.method, "GET");
  EXPECT_EQ(parsed.target, "/status");
  EXPECT_FALSE(parsed.host_ok);

  // Within the cap, in small pieces, the last lines decide.
  auto small = reader_of(
      "GET /search?q=x HTTP/1.1\r\nhost: localhost:80\r\nAuthorization: Bearer no\r\n"
      "AUTHORIZATION:   Bearer t  \r\n\r\nHost: nobody\r\n",
      3);
  // Pieces of three bytes split lines and line ends between reads. The second Authorization line
  // replaces the wrong token of the first, its name matches in capitals, and the spaces around its
  // value are trimmed. "Host: nobody" comes after the blank line and so can't undo host_ok.
  parsed = read_door_head(small, 80, "t");
  EXPECT_TRUE(parsed.host_ok);
  EXPECT_TRUE(parsed.token_ok);
  EXPECT_EQ(parsed.target, "/search?q=x");

  auto not_utf8 = reader_of("GET /\xFF HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(read_door_head(not_utf8, 80, "t").readable);
  auto empty = reader_of("");
  EXPECT_TRUE(read_door_head(empty, 80, "t").readable);  // judged (and refused) as it is
}

TEST(DoorHttp, AHeadIsCompleteWhereTheReaderWouldStop) {
  struct Case {
    std::string bytes;
    bool complete;
  } cases[] = {
      {"", false},
      {"GET /status HTTP/1.1", false},
      {"GET /status HTTP/1.1\r\n", false},
      {"GET /status HTTP/1.1\r\nHost: x\r\n", false},
      {"GET /status HTTP/1.1\r\nHost: x\r\n\r", false},
      {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET /status\nHost: x\n\n", true},                // bare line feeds
      {"GET /status HTTP/1.1\r\nHost: x\r\n \t\r\n", true},  // blank once trimmed
      {"\r\n", false},                                      // an empty request line is still the request line
      {"\r\n\r\n", true},
      {"GET /\xFF HTTP/1.1\r\n", true},                     // no answer: nothing more to wait for
      {"GET / HTTP/1.1\r\nX-A: \xFF\r\nHost: x\r\n", true},  // a header line not UTF-8 ends the head
      {"GET / HTTP/1.1\r\nX-A: \xFF", false},               // not a line yet
  };
  for (const auto& c : cases) {
    // The cases do not continue one another, so each has a new scan; the loop further down gives
    // one scan a growing text.
    HeadScan scan;
    EXPECT_EQ(scan.complete(c.bytes), c.complete) << c.bytes;
  }
  // Fed a byte more at a time, it says so at the byte that ends the head.
  std::string head = "GET /status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n";
  HeadScan scan;
  // complete is passed the whole head so far, not just the new byte. The last round lacks only the
  // final line feed and must still say no.
  for (std::size_t n = 0; n < head.size(); ++n) EXPECT_FALSE(scan.complete(head.substr(0, n))) << n;
  EXPECT_TRUE(scan.complete(head));
}

TEST(DoorHttp, ResponsesCarryTheirFiveHeadersAndACompactSortedBody) {
  std::string r = door_response_text("401 Unauthorized",
                                     door_error_body("send the token as 'Authorization: Bearer \u2026'"));
  // Content-Length counts bytes: the body has 55 characters, but the ellipsis takes three bytes in
  // UTF-8, which makes 57.
  EXPECT_EQ(r,
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 57\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n{\"error\":\"send the token as 'Authorization: Bearer \xE2\x80\xA6'\"}");
  // nullptr becomes the JSON value null, so the body is those four letters and not empty.
  std::string null_body = door_response_text("200 OK", nullptr);
  EXPECT_NE(null_body.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(null_body.substr(null_body.size() - 6), "\r\nnull");
  // nlohmann::json keeps its keys sorted, so a goes out before b at both levels although the input
  // has them the other way round.
  auto sorted = door_response_text("200 OK", nlohmann::json::parse(R"({"b":{"z":1,"a":"é"},"a":[1]})"));
  EXPECT_EQ(sorted.substr(sorted.find("\r\n\r\n") + 4), "{\"a\":[1],\"b\":{\"a\":\"\xC3\xA9\",\"z\":1}}");
}

}  // namespace
}  // namespace quenzo
