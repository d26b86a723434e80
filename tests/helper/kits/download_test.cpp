// download_file against the scripted server on 127.0.0.1: fresh and resumed
// transfers, servers that ignore ranges, short, long, cut and stalled
// bodies, refusals, and the lock on the partial file.
#include "helper/kits/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/http/http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::random_bytes;
using testing::ScriptedAnswer;

// Runs download_file for one catalogue entry, model.bin, whose size and digest come from the same
// random bytes the scripted server sends. The fixture tests put a partial file or a server answer
// in place, call fetch, then check the error text, the finished file, the partial file and the
// recorded Range headers. The partial file ties attempts together: its length decides where the
// next request starts, and the digest of the whole file decides whether it becomes the finished
// one. Loopback http and the stall time are process-wide settings, so SetUp makes them before a
// transfer starts.
std::string digest_of(const std::string& bytes, const testing::TempDir& dir) {
  auto d = sha256_file(dir.write("digest.tmp", bytes));
  fs::remove(dir.file("digest.tmp"));
  // A failed hash becomes an empty string, which download_file refuses as a missing checksum, so
  // fetches expected to succeed would fail instead of passing unchecked.
  return d ? *d : std::string();
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_loopback_http_for_tests(true);
    // Brings the wait in AStalledConnectionStops down to about a second, yet stays far above the
    // 30 ms pauses scripted in the progress test.
    set_download_stall_time_for_tests(std::chrono::seconds(1));
    body_ = random_bytes(3 * 1024 * 1024 + 17, 7);  // more than one transfer buffer
    sha_ = digest_of(body_, dir_);
    url_ = server_.url("/files/model.bin");
    file_ = KitFile{"model.bin", url_, sha_, body_.size(), false};
    dest_ = dir_.file("model.bin");
    partial_ = dir_.file("model.part");
  }
  void TearDown() override { allow_loopback_http_for_tests(false); }

  // base is added to the count in the speech slot: fetch(1000) must end at 1000 + 3145745 =
  // 3146745.
  Status fetch(std::uint64_t base = 0) { return download_file(file_, dest_, base, "speech"); }
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.header("Range").value_or("(none)"));
    return out;
  }

  testing::TempDir dir_;
  HttpServer server_;
  std::string body_, sha_, url_, dest_, partial_;
  KitFile file_;
};

TEST(DownloadNames, PartialNameReplacesTheLastExtension) {
  // Only a dot in the last path component counts: archive.tar.gz loses just .gz, while in
  // /m.d/plain the dot belongs to the directory and .part is appended.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/Tools/speech/whisper-bin-x64.zip", "/m/Tools/speech/whisper-bin-x64.part"},
      {"/m/ggml-small.bin", "/m/ggml-small.part"},
      {"/m/archive.tar.gz", "/m/archive.tar.part"},
      {"/m/no-extension", "/m/no-extension.part"},
      {"/m.d/plain", "/m.d/plain.part"},
  };
  for (const auto& [dest, partial] : cases) EXPECT_EQ(kit_partial_path(dest), partial) << dest;
}

TEST(DownloadNames, HubPathsAreResolvedAgainstTheHub) {
  testing::ScopedEnv env({"QUENZO_HUB"});
  env.set("QUENZO_HUB", "https://hub.test");
  EXPECT_EQ(kit_file_url({"a", "/org/repo/resolve/main/a", "", 1, false}), "https://hub.test/org/repo/resolve/main/a");
  EXPECT_EQ(kit_file_url({"a", "https://elsewhere.test/a", "", 1, false}), "https://elsewhere.test/a");
}

// Anchors sha256_file to a well-known SHA-256 example. The other tests take their expected digest
// from the same function, so they couldn't notice it being wrong.
TEST_F(Download, Sha256OfAKnownText) {
  EXPECT_EQ(digest_of("abc", dir_), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Download, FreshStartAsksFromZeroAndAcceptsBoth206And200) {
  for (bool ranged : {true, false}) {
    fs::remove(dest_);
    server_.answer("/files/model.bin", ranged ? testing::ranged_answer(body_) : testing::body_answer(body_));
    ASSERT_TRUE(fetch(1000).ok()) << ranged;
    EXPECT_EQ(testing::read_all(dest_), body_);
    EXPECT_FALSE(fs::exists(partial_));
    EXPECT_EQ(kit_slot("speech").done, 1000 + body_.size());
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Range"), "bytes=0-");
    EXPECT_EQ(r.header("User-Agent"), "quenzo");
  }
}

TEST_F(Download, ResumesAfterThePartialFileWith206) {
  dir_.write("model.part", body_.substr(0, 100));
  server_.answer("/files/model.bin", testing::ranged_answer(body_));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=100-"});
  EXPECT_EQ(testing::read_all(dest_), body_);
}

// A 200 answer carries the whole body, so appending it to the 100 bytes on disk would give a file
// 100 bytes too long; writing has to go back to offset 0.
TEST_F(Download, AServerIgnoringTheRangeRewritesFromTheStart) {
  dir_.write("model.part", std::string(100, 'x'));  // not even the right bytes
  server_.answer("/files/model.bin", testing::body_answer(body_));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=100-"});
  EXPECT_EQ(testing::read_all(dest_), body_);
}

TEST_F(Download, AWhollyPresentPartialFileIsOnlyChecked) {
  dir_.write("model.part", body_);
  ASSERT_TRUE(fetch(5).ok());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(testing::read_all(dest_), body_);

  fs::remove(dest_);
  std::string wrong = body_;
  // Flips one bit and keeps the length, so only the digest can tell that the file is bad.
  wrong[10] ^= 1;
  dir_.write("model.part", wrong);
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "model.bin didn't arrive whole: try again");
  // If it stayed, its full length would make the next attempt skip the transfer and fail on the
  // same bytes again.
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, APartialFileLongerThanTheFileStartsOver) {
  dir_.write("model.part", body_ + "extra");
  server_.answer("/files/model.bin", testing::ranged_answer(body_));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-"});
  EXPECT_EQ(testing::read_all(dest_), body_);
}

TEST_F(Download, BodiesOfTheWrongLengthAreThrownAway) {
  ScriptedAnswer early_close = testing::body_answer(body_);
  early_close.send_bytes = 5000;
  early_close.no_content_length = true;  // the close looks like a proper end
  // Sends 3145745 + 2097152 = 5242897 bytes, 2 MiB more than the entry's size.
  ScriptedAnswer too_long = testing::body_answer(body_ + random_bytes(2 * 1024 * 1024, 3));
  for (const ScriptedAnswer& answer : {early_close, too_long}) {
    server_.answer("/files/model.bin", answer);
    Status s = fetch();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "model.bin didn't arrive whole: try again");
    EXPECT_FALSE(fs::exists(partial_));
    EXPECT_FALSE(fs::exists(dest_));
  }
  server_.answer("/files/model.bin", testing::ranged_answer(body_));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(ranges().back(), "bytes=0-");
}

TEST_F(Download, ABrokenConnectionKeepsWhatArrivedForTheNextAttempt) {
  // Announced whole, cut after 1.5 MiB: a read error, not an end.
  ScriptedAnswer cut = testing::body_answer(body_);
  cut.send_bytes = 1536 * 1024;
  // Answers are used in order: the cut one for the first fetch, the ranged one for the second.
  server_.answer("/files/model.bin", std::vector<ScriptedAnswer>{cut, testing::ranged_answer(body_)});
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(dest_));
  // Read from disk rather than assumed: bytes sent before the cut need not all have been written,
  // so only a non-empty exact prefix is required.
  const auto kept = fs::file_size(partial_);
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(testing::read_all(partial_), body_.substr(0, kept));

  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(ranges().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(testing::read_all(dest_), body_);
}

TEST_F(Download, AStalledConnectionStops) {
  ScriptedAnswer stall = testing::body_answer(body_);
  stall.stall_after = 0;  // the head, then silence
  server_.answer("/files/model.bin", stall);
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("too slow"), std::string::npos) << s.error().text();
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(Download, ErrorStatusesLeaveNoFileBehind) {
  const std::pair<int, std::string> cases[] = {{404, "Not Found"}, {500, "Internal Server Error"}};
  for (const auto& [status, reason] : cases) {
    server_.answer("/files/model.bin", testing::status_answer(status, reason));
    Status s = fetch();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "can't download model.bin: the server answered " + std::to_string(status) + " " + reason);
    EXPECT_FALSE(fs::exists(partial_));
  }
  // An existing partial file is left exactly as it was.
  dir_.write("model.part", body_.substr(0, 10));
  ASSERT_FALSE(fetch().ok());
  EXPECT_EQ(testing::read_all(partial_), body_.substr(0, 10));
}

TEST_F(Download, RedirectsAreFollowedOnlyToAllowedAddresses) {
  server_.answer("/files/model.bin", testing::redirect_to(server_.url("/mirror/model.bin")));
  server_.answer("/mirror/model.bin", testing::ranged_answer(body_));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(testing::read_all(dest_), body_);

  fs::remove(dest_);
  // The address check applies to redirect targets too, and the loopback allowance doesn't extend
  // to other hosts. The .invalid domain is reserved, so the name can't lead to a real server.
  server_.answer("/files/model.bin", testing::redirect_to("http://example.invalid/model.bin"));
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "can't download model.bin: only https addresses are allowed: http://example.invalid/model.bin");
}

TEST_F(Download, AnAnswerForTheWrongRangeIsRefused) {
  dir_.write("model.part", body_.substr(0, 100));
  ScriptedAnswer wrong = testing::body_answer(body_.substr(50));
  wrong.status = 206;
  wrong.reason = "Partial Content";
  // The last position in Content-Range is inclusive, which gives bytes 50-3145744/3145745. The
  // request asked for 100 onwards, so appending this body would repeat 50 bytes.
  wrong.headers = {{"Content-Range", "bytes 50-" + std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size())}};
  server_.answer("/files/model.bin", wrong);
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "the server sent the wrong part of model.bin");
  EXPECT_EQ(testing::read_all(partial_), body_.substr(0, 100));
}

TEST_F(Download, AFileWithoutAKnownChecksumIsNotFetched) {
  file_.sha256 = "";
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "this build lacks the checksum of model.bin, so it won't download it");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, ASecondWriterOfThePartialFileIsRefused) {
  dir_.write("model.part", body_.substr(0, 100));
  // Both holders live in this one process, so the lock has to conflict between two opens of the
  // file. A lock owned by the process, such as a classic fcntl record lock, would let the second
  // one through.
  auto held = PartialFile::open_existing(partial_, "model.bin");
  ASSERT_TRUE(held.ok() && held->has_value());
  server_.answer("/files/model.bin", testing::ranged_answer(body_));
  Status s = fetch();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "model.bin is already being downloaded by another process");
  EXPECT_EQ(testing::read_all(partial_), body_.substr(0, 100));

  // A writer that created a fresh partial file holds it the same way.
  held->reset();
  fs::remove(partial_);
  auto made = PartialFile::create(partial_, "model.bin");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(PartialFile::create(partial_, "model.bin").error().text(),
            "model.bin is already being downloaded by another process");
  EXPECT_FALSE(fetch().ok());
}

TEST_F(Download, ProgressRunsFromBasePlusTheResumeOffset) {
  dir_.write("model.part", body_.substr(0, 100));
  ScriptedAnswer slow = testing::ranged_answer(body_);
  // The remaining 3145645 bytes go out in 12 pieces with pauses between them, which gives a
  // watcher polling about every 2 ms time to see counts in between.
  slow.piece = 256 * 1024;
  slow.pause = std::chrono::milliseconds(30);
  server_.answer("/files/model.bin", slow);
  std::vector<std::uint64_t> seen;
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running) {
      const std::uint64_t d = kit_slot("answers").done;
      if (seen.empty() || seen.back() != d) seen.push_back(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  set_kit_done("answers", 0);
  Status s = download_file(file_, dest_, 8928640, "answers");
  running = false;
  // Joined ahead of the first ASSERT, which may leave the function: destroying a thread that is
  // still joinable ends the process. After the join, seen can be read without a lock.
  watcher.join();
  ASSERT_TRUE(s.ok());
  ASSERT_GE(seen.size(), 2u);
  // Entry 0 may be the count from before the transfer, so the checks start at 1. From there the
  // count must be past the base plus the 100 resumed bytes, 8928740, and never fall.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GT(seen[i], 8928640u + 100);
    EXPECT_GE(seen[i], seen[i - 1]);
  }
  // Resumed bytes count towards the end value: 8928640 + 3145745 = 12074385.
  EXPECT_EQ(seen.back(), 8928640u + body_.size());
}

}  // namespace
}  // namespace quenzo
