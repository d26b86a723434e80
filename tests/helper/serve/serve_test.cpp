// The request server: the real quenzo-helper serve driven through pipes
// (ready line, replies in order, malformed lines, the op table's parameter
// kinds, reloads after another connection's commits), and the loop run
// in-process over a pipe with its clocks made short.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <cstring>
#include <utility>

#include "base/emit.h"
#include "helper/serve/serve_loop.h"
#include "helper/state/request_engines.h"
#include "platform/process/process.h"
#include "tests/helper/worker_fixture.h"
#include "tests/support/image_maker.h"
#include "tests/support/output_lines.h"
#include "tests/support/pdf_writer.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One running server with line-at-a-time reading of its replies.
class Server {
 public:
  Server(const std::string& db, const std::string& home, const std::string& models) {
    ChildOptions o;
    o.env = {{"QUENZO_HOME", home}, {"QUENZO_MODELS", models}, {"QUENZO_THREADS", "1"}};
    o.input_pipe = true;
    auto child = ChildProcess::start({QUENZO_HELPER_PATH, "serve", "--db", db}, o);
    EXPECT_TRUE(child.ok());
    if (child) child_ = std::move(*child);
  }

  void send(const std::string& bytes) { EXPECT_TRUE(child_.write_input(bytes).ok()); }
  // The next output line as text, "" at the end of output.
  std::string line() {
    auto text = lines_.next(child_, deadline_after(60s));
    return text ? *text : "";
  }
  json reply() {
    std::string text = line();
    return text.empty() ? json() : json::parse(text);
  }
  // Sends one request and gives its reply.
  json send_op(const json& request) {
    send(request.dump() + "\n");
    return reply();
  }
  int finish() {
    child_.close_input();
    auto status = child_.wait(deadline_after(60s));
    return status && status->exited ? status->code : -1;
  }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  testing::OutputLines lines_;
};

class ServeCommand : public testing::WorkerTest {
 protected:
  Server start() {
    return Server(db_path, home.path(), testing::tiny_models().model.parent_path().string());
  }
  // Six pictures at growing distances from a target picture, then the
  // target, whose id is returned: a "similar" search for it finds them.
  std::int64_t add_target_and_near_pictures() {
    for (int i = 0; i < 6; ++i)
      add_indexed("/r/near" + std::to_string(i) + ".jpg", FileKind::image,
                  {testing::vector_segment(SegmentKind::image, Modality::image,
                                           testing::tilted(0, 10 + i, 0.05 * (i + 1)))});
    return add_picture("/r/target.jpg", 0);
  }
};

TEST_F(ServeCommand, AnswersInOrderWithTheRequestsIds) {
  Server server = start();
  EXPECT_EQ(server.line(), R"({"event":"ready"})");
  server.send(R"({"op":"ping"})"
              "\n"
              R"({"id":"abc","op":"ping"})"
              "\r\n"
              "\n   \t\n"
              R"({"id":3.5,"op":"Ping"})"
              "\n"
              R"({"id":4,"op":7})"
              "\n"
              "[1,2]\n42\n"
              R"({"id":7,"op":"config"})"
              "\n");
  EXPECT_EQ(server.line(), R"({"id":null,"ok":true,"result":{"model":false,"vectors":0}})");
  EXPECT_EQ(server.line(), R"({"id":"abc","ok":true,"result":{"model":false,"vectors":0}})");
  EXPECT_EQ(server.line(), R"({"error":"unknown op: Ping","id":3.5,"ok":false})");
  EXPECT_EQ(server.line(), R"({"error":"unknown op: ","id":4,"ok":false})");
  EXPECT_EQ(server.line(), R"({"error":"unknown op: ","id":null,"ok":false})");
  EXPECT_EQ(server.line(), R"({"error":"unknown op: ","id":null,"ok":false})");
  EXPECT_EQ(server.line(), R"({"id":7,"ok":true,"result":{}})");
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(ServeCommand, LinesThatAreNotJsonAreAnsweredAndServingGoesOn) {
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  const std::string bad_lines[] = {"hello", "{} {}", "{\"op\":\"ping\"", "\xff\xfe{}",
                                   "{\"op\":\"p\xc3\x28\"}"};
  for (const std::string& bad : bad_lines) {
    server.send(bad + "\n");
    json reply = server.reply();
    EXPECT_EQ(reply.size(), 2u) << bad;
    EXPECT_EQ(reply["ok"], false) << bad;
    EXPECT_EQ(reply["error"].get<std::string>().rfind("not JSON: ", 0), 0u) << bad;
    EXPECT_FALSE(reply.contains("id"));
  }
  EXPECT_EQ(server.send_op({{"id", 9}, {"op", "ping"}})["ok"], true);
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(ServeCommand, LongLinesAreReadWhole) {
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  // Far longer than one read of the input, so the line arrives in pieces.
  json request = {{"id", 5}, {"op", "ping"}, {"pad", std::string(300000, 'x')}};
  EXPECT_EQ(server.send_op(request),
            json({{"id", 5}, {"ok", true}, {"result", {{"model", false}, {"vectors", 0}}}}));
  EXPECT_EQ(server.finish(), 0);
}

// Lines made to break the server, each followed by a good request: every
// one gets one reply line in the form the application reads (one that is
// too long or too deep to parse still carries its top-level id, or null when
// even that cannot be read), and the good one after it is answered.
TEST_F(ServeCommand, HostileLinesAreAnsweredAndServingGoesOn) {
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // A ping padded to the given length.
  auto sized_ping = [](int id, std::size_t length) {
    std::string head = "{\"id\":" + std::to_string(id) + ",\"op\":\"ping\",\"pad\":\"";
    return head + std::string(length - head.size() - 2, 'x') + "\"}";
  };
  const std::string pong = R"("ok":true,"result":{"model":false,"vectors":0}})";
  auto too_deep = [](const std::string& id) {
    return R"({"error":"the request nests deeper than 256 levels","id":)" + id + R"(,"ok":false})";
  };
  auto too_long = [](const std::string& id) {
    return R"({"error":"the request line is longer than 4194304 bytes","id":)" + id +
           R"(,"ok":false})";
  };
  const std::string big = std::string(5 << 20, 'q');
  struct Case {
    std::string name;
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"an id nested 70000 deep", "{\"id\":" + nested(70000) + ",\"op\":\"ping\"}",
       too_deep("null")},
      {"an id nested 257 deep", "{\"id\":" + nested(257) + ",\"op\":\"ping\"}",
       too_deep("null")},
      {"another member 257 deep", "{\"id\":1,\"op\":\"ping\",\"pad\":" + nested(256) + "}",
       too_deep("1")},
      {"an id after a member 257 deep",
       "{\"op\":\"ping\",\"pad\":" + nested(257) + ", \"id\" : { \"n\" : [ 1, \"a b\" ] } }",
       too_deep(R"({"n":[1,"a b"]})")},
      {"brackets after the object", "{\"id\":11,\"op\":\"ping\"}" + nested(300), too_deep("11")},
      {"256 deep", "{\"id\":2,\"op\":\"ping\",\"pad\":" + nested(255) + "}", "{\"id\":2," + pong},
      {"a query over 64 KiB",
       "{\"id\":3,\"op\":\"search\",\"q\":\"" + std::string(65537, 'q') + "\"}",
       R"({"error":"the query is longer than 65536 bytes","id":3,"ok":false})"},
      {"a query of 64 KiB",
       "{\"id\":4,\"op\":\"collection_add\",\"name\":\"n\",\"q\":\"" + std::string(65536, 'q') +
           "\"}",
       R"({"id":4,"ok":true,"result":{"id":1}})"},
      {"brackets inside strings",
       R"({"id":"[[\"{{","op":"ping","pad":")" + std::string(300, '[') + "\"}",
       R"({"id":"[[\"{{",)" + pong},
      {"a line of 4 MiB and a carriage return", sized_ping(9, 4 << 20) + "\r",
       "{\"id\":9," + pong},
      {"a line of 4 MiB and one byte", sized_ping(10, (4 << 20) + 1), too_long("10")},
      {"a 10 MB line of brackets", std::string(10 << 20, '['), too_long("null")},
      {"a 5 MB query", "{\"id\":5,\"op\":\"search\",\"q\":\"" + big + "\"}", too_long("5")},
      {"an id after a 5 MB query",
       "{\"op\":\"search\",\"q\":\"" + big + "\\\"}\", \"id\":-9223372036854775809}",
       too_long("-9223372036854775809")},
      {"an id inside a 5 MB member", "{\"op\":\"x\",\"pad\":{\"id\":6,\"q\":\"" + big + "\"}}",
       too_long("null")},
      {"a 5 MB id", "{\"op\":\"x\",\"id\":\"" + big + "\"}", too_long("null")},
      {"a 5 MB line that is no object", "[{\"id\":7,\"q\":\"" + big + "\"}]", too_long("null")},
      {"an id below 64 bits", R"({"id":-9223372036854775809,"op":"ping"})",
       "{\"id\":-9223372036854775809," + pong},
      {"an id above 64 bits", R"({"id":18446744073709551616,"op":"nope"})",
       R"({"error":"unknown op: nope","id":18446744073709551616,"ok":false})"},
      {"an id in its own spelling", R"({ "id" : [ 1.50, 1E2, "\u0061" ] , "op":"ping"})",
       R"({"id":[1.50,1E2,"\u0061"],)" + pong},
      {"the last of two ids", R"({"id":1,"op":"ping","id":-0})", "{\"id\":-0," + pong},
      {"an escaped member name", R"({"\u0069d":7,"op":"ping"})", "{\"id\":7," + pong},
      {"not an object", "[1,2]", R"({"error":"unknown op: ","id":null,"ok":false})"},
      {"a string", "\"ping\"", R"({"error":"unknown op: ","id":null,"ok":false})"},
      {"bad UTF-8", "{\"id\":8,\"op\":\"p\xc3\x28\"}",
       R"({"error":"not JSON: the line is not valid UTF-8","ok":false})"},
  };
  int good = 100;
  for (const Case& c : cases) {
    server.send(c.line + "\n");
    EXPECT_EQ(server.line(), c.reply) << c.name;
    server.send("{\"id\":" + std::to_string(good) + ",\"op\":\"ping\"}\n");
    EXPECT_EQ(server.line(), "{\"id\":" + std::to_string(good) + "," + pong) << "after " << c.name;
    ++good;
  }
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(ServeCommand, QueuedRequestsAreAnsweredAfterTheInputEnds) {
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  server.send(
      "{\"id\":1,\"op\":\"counts\"}\n{\"id\":2,\"op\":\"text\"}\n{\"id\":3,\"op\":\"ping\"}");
  server.child().close_input();
  EXPECT_EQ(server.reply()["id"], 1);
  EXPECT_EQ(server.reply(), json({{"error", "text needs a segment"}, {"id", 2}, {"ok", false}}));
  EXPECT_EQ(server.reply()["id"], 3);  // a last line without a line feed counts too
  EXPECT_EQ(server.line(), "");
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(ServeCommand, ParametersOfTheWrongKindCountAsAbsent) {
  const std::int64_t file = add_picture("/r/a.jpg", 1);
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  struct Case {
    json request;
    std::string error;  // "" when the op succeeds
  };
  const Case cases[] = {
      {{{"op", "text"}, {"segment", 12.0}}, "text needs a segment"},
      {{{"op", "text"}, {"segment", -5}}, ""},
      {{{"op", "thread"}, {"file", std::to_string(file)}}, "thread needs a file"},
      {{{"op", "thread"}, {"file", file}}, ""},
      {{{"op", "moments"}, {"file", 1.0}}, "moments needs a file"},
      {{{"op", "moments"}, {"file", file}, {"q", 5}}, ""},
      {{{"op", "map"}, {"limit", -1}}, ""},
      {{{"op", "duplicates"}, {"threshold", true}}, ""},
  };
  for (const Case& c : cases) {
    json reply = server.send_op(c.request);
    if (c.error.empty()) {
      EXPECT_EQ(reply["ok"], true) << c.request << " " << reply;
    } else {
      EXPECT_EQ(reply["error"], c.error) << c.request;
    }
  }
  EXPECT_EQ(server.send_op({{"op", "text"}, {"segment", -5}})["result"], json({{"text", nullptr}}));
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(ServeCommand, ReloadsOnlyWhenAVectorOpFollowsAnotherProcessCommit) {
  add_picture("/r/a.jpg", 1);
  add_picture("/r/b.jpg", 2);
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  // Committed after the server opened, before its first op.
  add_picture("/r/c.jpg", 3);
  EXPECT_EQ(server.send_op({{"op", "ping"}})["result"]["vectors"], 0);
  ASSERT_EQ(server.send_op({{"op", "map"}})["result"]["points"].size(), 3u);
  EXPECT_EQ(server.send_op({{"op", "ping"}})["result"]["vectors"], 3);

  add_picture("/r/d.jpg", 4);
  EXPECT_EQ(server.send_op({{"op", "counts"}})["ok"], true);
  EXPECT_EQ(server.send_op({{"op", "text"}, {"segment", 1}})["ok"], true);
  EXPECT_EQ(server.send_op({{"op", "ping"}})["result"]["vectors"], 3);
  EXPECT_EQ(server.send_op({{"op", "duplicates"}})["ok"], true);
  EXPECT_EQ(server.send_op({{"op", "ping"}})["result"]["vectors"], 4);
  EXPECT_EQ(server.finish(), 0);
}

// The vectors file beside the database is only a faster way in. Deleted, cut
// short (also under a running server, whose vectors view it in place) or
// left from an earlier state of the database, it changes no hit, and the
// server writes it again; a file of the current state is used as it is.
TEST_F(ServeCommand, AVectorsFileMissingCutOrStaleChangesNoHitAndIsWrittenAgain) {
  // Pictures apart from each other, and a few near the target.
  for (int i = 0; i < 80; ++i) add_picture("/r/apart" + std::to_string(i) + ".jpg", 100 + i);
  const std::int64_t target = add_target_and_near_pictures();
  const std::string file = db_path + ".vectors";
  const json similar = {{"op", "similar"}, {"file", target}};
  auto hits_of = [&](Server& server) {
    json reply = server.send_op(similar);
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["hits"];
  };
  // The hits of the database's own rows, and the file the server then writes.
  auto from_rows = [&] {
    std::filesystem::remove(file);
    Server server = start();
    EXPECT_EQ(server.reply()["event"], "ready");
    json hits = hits_of(server);
    EXPECT_EQ(server.finish(), 0);
    EXPECT_TRUE(std::filesystem::exists(file)) << "no vectors file written";
    return std::pair{hits, testing::read_all(file)};
  };
  const auto [expected, whole] = from_rows();
  ASSERT_GE(expected.size(), 5u);

  struct Case {
    std::string name;
    std::function<void()> before;        // done to the file before the start
    std::function<void()> while_loaded;  // ... or after the first search
    bool written = true;  // by this server (one that had its vectors from
                          // the file and lost it leaves that to the next start)
  };
  auto cut = [&] { std::filesystem::resize_file(file, whole.size() / 2); };
  // The same size, the same file: only its bytes differ.
  auto rewrite = [&] {
    ::usleep(20000);  // past the clock's tick of the file's last write
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string ones = [] {
      std::string s;
      for (int i = 0; i < 40 * 768; ++i) s += std::string("\x00\x3c", 2);
      return s;
    }();
    ASSERT_EQ(::pwrite(fd, ones.data(), ones.size(), 4096), static_cast<ssize_t>(ones.size()));
    ::close(fd);
  };
  auto fifo_at = [&](const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const std::vector<Case> cases = {
      {"whole", [] {}, [] {}},
      {"deleted", [&] { std::filesystem::remove(file); }, [] {}},
      {"cut short", cut, [] {}},
      {"cut short under the running server", [] {}, cut},
      {"deleted under the running server", [] {}, [&] { std::filesystem::remove(file); }, false},
      {"rewritten in place under the running server", [] {}, rewrite},
      {"a FIFO", [&] { fifo_at(file); }, [] {}},
      {"a link to a FIFO",
       [&] {
         fifo_at(dir.file("pipe"));
         std::filesystem::remove(file);
         std::filesystem::create_symlink(dir.file("pipe"), file);
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    dir.write("index.db.vectors", whole);
    const auto untouched = std::filesystem::last_write_time(file);
    c.before();
    Server server = start();
    ASSERT_EQ(server.reply()["event"], "ready");
    EXPECT_EQ(hits_of(server), expected);
    c.while_loaded();
    EXPECT_EQ(hits_of(server), expected);
    EXPECT_EQ(server.finish(), 0);
    if (c.written) {
      EXPECT_TRUE(testing::read_all(file) == whole) << "the file was not written again";
    }
    if (c.name == "whole") {
      EXPECT_EQ(std::filesystem::last_write_time(file), untouched);
    }
  }

  // A file of an earlier state: a picture added since leads the hits.
  add_picture("/r/newer.jpg", 0);
  const auto [newer, newer_file] = from_rows();
  ASSERT_FALSE(newer == expected);
  std::filesystem::remove(file);
  dir.write("index.db.vectors", whole);
  Server server = start();
  ASSERT_EQ(server.reply()["event"], "ready");
  EXPECT_EQ(hits_of(server), newer);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_TRUE(testing::read_all(file) == newer_file) << "the stale file was not replaced";
}

// The vectors file cut short in place, or written in place, while a server
// reads it (checking it on the first load, or scanning it for a search): no
// reply is lost or wrong for a cut, the server never dies of it, and once a
// rewrite is done the next reply is the rows' own.
TEST_F(ServeCommand, AVectorsFileCutOrRewrittenBesideASearchingServer) {
  // Many rows, so a check or a scan takes long enough to be hit.
  std::vector<Segment> many;
  for (int i = 0; i < 60; ++i)
    many.push_back(testing::vector_segment(SegmentKind::image, Modality::image,
                                           testing::tilted(1 + i % 40, 50 + i, 0.3)));
  for (int f = 0; f < 200; ++f) add_indexed("/r/many" + std::to_string(f) + ".jpg", FileKind::image, many);
  const std::int64_t target = add_target_and_near_pictures();
  const std::string file = db_path + ".vectors";
  const json similar = {{"op", "similar"}, {"file", target}};
  json expected;
  {
    Server server = start();
    ASSERT_EQ(server.reply()["event"], "ready");
    json reply = server.send_op(similar);
    ASSERT_EQ(reply["ok"], true) << reply;
    expected = reply["result"]["hits"];  // the rest holds timings
    ASSERT_EQ(server.finish(), 0);
  }
  const std::string whole = testing::read_all(file);
  ASSERT_GT(whole.size(), 12'000u * 1536);
  auto cut = [&] { ::truncate(file.c_str(), static_cast<off_t>(whole.size() / 3)); };
  auto rewrite = [&] {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string ones;
    for (int i = 0; i < 4000 * 768; ++i) ones += std::string("\x00\x3c", 2);
    (void)::pwrite(fd, ones.data(), ones.size(), 4096);
    ::close(fd);
  };
  struct Case {
    std::string name;
    bool first_load;             // during the first load's check, else during searches
    std::function<void()> harm;
    bool every_reply_right;      // also the replies made while it was harmed
  };
  const std::vector<Case> cases = {
      {"cut during the first load", true, cut, true},
      {"cut during searches", false, cut, true},
      {"rewritten during the first load", true, rewrite, false},
      {"rewritten during searches", false, rewrite, false},
  };
  constexpr int kTries = 8;
  constexpr int kRequests = 12;
  for (const Case& c : cases) {
    for (int t = 0; t < kTries; ++t) {
      SCOPED_TRACE(c.name + ", try " + std::to_string(t));
      std::filesystem::remove(file);
      dir.write("index.db.vectors", whole);
      Server server = start();
      ASSERT_EQ(server.reply()["event"], "ready");
      if (!c.first_load) {
        ASSERT_EQ(server.send_op(similar)["result"]["hits"], expected);
      }
      // The harm lands at a different moment of the work on every try.
      std::thread harm([&, t] {
        std::this_thread::sleep_for(std::chrono::microseconds(t * 700));
        c.harm();
      });
      std::string batch;
      for (int r = 0; r < kRequests; ++r) batch += similar.dump() + "\n";
      server.send(batch);
      std::vector<json> replies;
      for (int r = 0; r < kRequests; ++r) replies.push_back(server.reply());
      harm.join();
      for (const json& reply : replies) {
        ASSERT_EQ(reply["ok"], true) << reply;
        if (c.every_reply_right) {
          EXPECT_EQ(reply["result"]["hits"], expected);
        }
      }
      EXPECT_EQ(server.send_op(similar)["result"]["hits"], expected);
      EXPECT_EQ(server.finish(), 0) << "the server did not end by itself";
    }
  }
}

// A server that has been running through index runs answers exactly as a
// server started afresh on the same database: the same hits, scores and
// segments, before a run and after it.
TEST_F(ServeCommand, AfterAnIndexRunARunningServerAnswersAsAFreshOne) {
  const std::string root = dir.file("lib");
  std::filesystem::create_directories(root);
  const std::vector<std::string> topics = {
      "The harbour was quiet that morning and the boats rocked gently on the tide.",
      "Snow lay deep on the mountain pass and the climbers waited for the sun.",
      "The recipe needs two cups of flour, three eggs and a spoon of sugar.",
      "Invoice number 4411 is due at the end of the month, paid by transfer.",
      "The train to the coast leaves at nine and stops at every small station.",
      "Our garden has roses, tomatoes and a pear tree that the birds love.",
  };
  // Notes, pictures and long PDFs (read on by the run's deepening pass, so
  // they hold late rows): rows of every kind the statistics weigh.
  auto write_files = [&](int first, int count, const std::string& extra) {
    for (int i = first; i < first + count; ++i) {
      std::string text;
      for (int k = 0; k < 3; ++k) text += topics[(i + k) % topics.size()] + " " + extra + "\n\n";
      dir.write("lib/note" + std::to_string(i) + ".txt", text);
      std::uint32_t seed = 99 + static_cast<std::uint32_t>(i) * 7 + static_cast<std::uint32_t>(extra.size());
      testing::write_png(dir.file("lib/pic" + std::to_string(i) + ".png"),
                         testing::make_image(48, 48, 3, 8, [&](std::size_t, std::size_t, std::uint16_t* px) {
                           for (int c = 0; c < 3; ++c) {
                             seed = seed * 1664525u + 1013904223u;
                             px[c] = static_cast<std::uint16_t>(seed >> 24);
                           }
                         }));
      if (i % 3 == 0) {
        std::vector<testing::PdfPage> pages(30);
        for (int p = 0; p < 3; ++p)
          pages.push_back(testing::PdfPage({topics[(i + p) % topics.size()], extra,
                                            topics[(i + p + 1) % topics.size()]}));
        dir.write("lib/long" + std::to_string(i) + ".pdf", testing::make_pdf(pages));
      }
    }
  };
  const std::string config = dir.write(
      "config.json",
      json{{"roots", {{{"path", root}, {"exclude", json::array()}}}}, {"ocr", false}, {"device", "cpu"}}
          .dump());
  const std::string models = testing::tiny_models().model.parent_path().string();
  auto index_run = [&] {
    ChildOptions o;
    // The run takes the processors it may use, as the application's does.
    o.env = {{"QUENZO_HOME", home.path()}, {"QUENZO_MODELS", models}};
    auto child = ChildProcess::start(
        {QUENZO_HELPER_PATH, "index", "--config", config, "--db", db_path, "--detached"}, o);
    ASSERT_TRUE(child.ok());
    (void)child->read_all();
    auto status = child->wait(deadline_after(120s));
    ASSERT_TRUE(status.ok() && status->exited && status->code == 0);
  };
  std::vector<std::string> queries = {"harbour boats", "mountain snow", "flour and eggs",
                                            "invoice", "train station", "roses", "pear tree birds",
                                            "the", "coast"};
  auto answers = [&](Server& server, const std::vector<std::string>& asked) {
    std::vector<json> out;
    for (const std::string& q : asked) {
      json reply = server.send_op({{"op", "search"}, {"q", q}});
      EXPECT_EQ(reply["ok"], true) << reply;
      out.push_back(reply["result"]["hits"]);
    }
    return out;
  };
  auto fresh_answers = [&] {
    Server fresh = start();
    EXPECT_EQ(fresh.reply()["event"], "ready");
    std::vector<json> out = answers(fresh, queries);
    EXPECT_EQ(fresh.finish(), 0);
    return out;
  };
  auto expect_same = [&](const std::vector<json>& running, const std::vector<json>& fresh) {
    ASSERT_EQ(running.size(), fresh.size());
    for (std::size_t i = 0; i < queries.size(); ++i)
      EXPECT_EQ(running[i], fresh[i]) << "\"" << queries[i] << "\"";
  };

  write_files(0, 12, "");
  index_run();
  Server running = start();
  ASSERT_EQ(running.reply()["event"], "ready");
  std::vector<json> first = answers(running, queries);
  ASSERT_FALSE(first[0].empty());
  expect_same(first, fresh_answers());

  // A run that adds, changes and removes files.
  write_files(12, 8, "");
  write_files(3, 3, "changed since");
  std::filesystem::remove(root + "/note0.txt");
  std::filesystem::remove(root + "/note7.txt");
  index_run();
  std::vector<json> after = answers(running, queries);
  EXPECT_NE(after, first);
  expect_same(after, fresh_answers());
  // ... and once more, the running server searching while the run goes on,
  // for words it has not been asked before too.
  write_files(20, 10, "later");
  std::vector<std::string> all = queries;
  for (const std::string q : {"later boats", "sugar", "month transfer", "climbers"}) all.push_back(q);
  std::thread searching([&] { (void)answers(running, all); });
  index_run();
  searching.join();
  queries = all;
  expect_same(answers(running, queries), fresh_answers());
  EXPECT_EQ(running.finish(), 0);
}

TEST_F(ServeCommand, StateThatCannotOpenEndsBeforeTheReadyLine) {
  Server server(dir.path(), home.path(), home.path());
  json line = server.reply();
  EXPECT_EQ(line["event"], "error");
  EXPECT_EQ(line["error"].get<std::string>().rfind("can't open " + dir.path(), 0), 0u);
  EXPECT_EQ(server.line(), "");
  EXPECT_EQ(server.finish(), 1);
}

// Takes write permission from a file or folder for as long as it lives.
// Root writes whatever the modes say, so for root the immutable attribute
// is set instead.
class Unwritable {
 public:
  explicit Unwritable(std::string path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
      done_ = set_immutable(true);
    } else {
      struct stat st {};
      done_ = ::stat(path_.c_str(), &st) == 0 && ::chmod(path_.c_str(), st.st_mode & 0555) == 0;
      mode_ = st.st_mode & 07777;
    }
  }
  ~Unwritable() { undo(); }
  bool done() const { return done_; }
  void undo() {
    if (!done_) return;
    done_ = false;
    if (::geteuid() == 0) {
      set_immutable(false);
    } else {
      ::chmod(path_.c_str(), mode_);
    }
  }

 private:
  // In a child process: closing a descriptor of a database file here would
  // drop every lock this process's own connections hold on it, and another
  // process could then take the write-ahead files for unused and delete them.
  bool set_immutable(bool on) {
    const char* path = path_.c_str();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) ::_exit(1);
      int flags = 0;
      bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string path_;
  mode_t mode_ = 0;
  bool done_ = false;
};

// A server started while the database could not be written opens it read
// only (the fixture's own connection keeps the write-ahead files, so the
// open does not fail); once the file can be written again its writes work
// without a restart, and what it had refused before is not there. On a
// read-only mount the write-ahead files cannot be written either, so the
// connection's shared memory is read-only too; and the first write may come
// only once the home is writable again.
TEST_F(ServeCommand, WritesWorkAgainOnceTheDatabaseIsWritable) {
  struct Case {
    std::string name;
    bool write_ahead_files;  // unwritable as well, as on a read-only mount
    bool refused_first;      // a write is refused before the home is writable
  };
  const Case cases[] = {
      {"the write-ahead files too", true, true},
      {"the file and its folder", false, true},
      {"the write-ahead files too, written only once writable", true, false},
  };
  const json add = {{"id", 1}, {"op", "collection_add"}, {"name", "boats"}, {"q", "boat"}};
  const json refused = {{"error", "attempt to write a readonly database"}, {"id", 1}, {"ok", false}};
  std::size_t saved = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { WorkerState brought_up_to_date = open_state(); }
    std::vector<std::unique_ptr<Unwritable>> locked;
    std::vector<std::string> paths = {dir.path(), db_path};
    if (c.write_ahead_files) paths.insert(paths.end(), {db_path + "-wal", db_path + "-shm"});
    for (const std::string& path : paths) {
      locked.push_back(std::make_unique<Unwritable>(path));
      if (!locked.back()->done()) {
        GTEST_SKIP() << "this file system lets " << path << " be made unwritable by neither "
                     << "its modes nor the immutable attribute";
      }
    }
    Server server = start();
    ASSERT_EQ(server.reply()["event"], "ready");
    if (c.refused_first) {
      EXPECT_EQ(server.send_op(add), refused);
    }
    // Let go in the reverse order, the folder last.
    while (!locked.empty()) locked.pop_back();
    for (int attempt = 0; attempt < 3; ++attempt) {
      json added = server.send_op(add);
      EXPECT_EQ(added["ok"], true) << "attempt " << attempt << ": " << added;
      if (added["ok"] == true) ++saved;
    }
    json listed = server.send_op({{"id", 2}, {"op", "collections"}});
    EXPECT_EQ(listed["result"]["collections"].size(), saved) << listed;
    EXPECT_EQ(server.finish(), 0);
  }
}

TEST_F(ServeCommand, ClosedOutputDoesNotEndTheServer) {
  // The server's output is a pipe nobody reads any more: every write fails.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[1]}) ::close(fd);
    ::setenv("QUENZO_HOME", home.path().c_str(), 1);
    ::execl(QUENZO_HELPER_PATH, QUENZO_HELPER_PATH, "serve", "--db", db_path.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string requests = "{\"id\":1,\"op\":\"ping\"}\n{\"id\":2,\"op\":\"counts\"}\n";
  ASSERT_EQ(::write(in[1], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The loop itself, in-process over a pipe, with short clocks.
class ServeLoop : public testing::WorkerTest {
 protected:
  void TearDown() override { close_input(); }
  // Serves a fresh pipe holding the bytes; its write end stays open until
  // close_input, so only the clocks can end the loop.
  Status serve(WorkerState& state, const ServeTimings& timings, const std::string& bytes = "") {
    close_input();
    int fds[2];
    if (::pipe(fds) != 0) return Error("no pipe");
    write_end_ = fds[1];
    if (::write(write_end_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return Error("short write");
    }
    // The reader owns the read end and closes it when it stops.
    return serve_requests(state, fds[0], true, timings,
                          [this](const std::string& line) { lines.push_back(line); });
  }
  void close_input() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }

  std::vector<std::string> lines;

 private:
  int write_end_ = -1;
};

TEST_F(ServeLoop, EndsAfterTheQuietTimeWithTheInputStillOpen) {
  WorkerState state = open_state();
  ASSERT_TRUE(serve(state, {5ms, 120000ms, 60ms}, "{\"id\":1,\"op\":\"ping\"}\n").ok());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"ready"})",
                       R"({"id":1,"ok":true,"result":{"model":false,"vectors":0}})"}));
}

TEST_F(ServeLoop, IdleFullEngineIsFreedAtAWakeUp) {
  WorkerState state = open_state();
  ASSERT_TRUE(engine_for_requests(state).ok());
  ASSERT_TRUE(serve(state, {5ms, 120000ms, 50ms}).ok());
  EXPECT_TRUE(state.full_engine.has_value());
  ASSERT_TRUE(serve(state, {5ms, 20ms, 100ms}).ok());
  EXPECT_FALSE(state.full_engine.has_value());
}

TEST(ServeReply, BlankAndMalformedLines) {
  WorkerState none;  // no request reaches an op here
  EXPECT_FALSE(reply_to_line(none, "").has_value());
  EXPECT_FALSE(reply_to_line(none, " \t\u00a0\u3000").has_value());
  auto reply = reply_to_line(none, "\u2003hello");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_FALSE(reply->contains("id"));
}

}  // namespace
}  // namespace quenzo
