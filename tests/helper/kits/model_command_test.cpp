// The embedding-model download with test files from a hub on 127.0.0.1:
// events, resuming, the checks and their messages, the FFmpeg step; and the
// real `model` command of this build.
#include "helper/kits/model_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "helper/kits/download.h"
#include "platform/http/http.h"
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpServer;
using testing::random_bytes;
using testing::ScriptedAnswer;

// Runs download_model in this process against two small made-up files of 700000 and 1300000 bytes,
// so totals in the events are 2000000. Tests put files into models/ beforehand to choose which
// steps are left to do.
class ModelDownload : public ::testing::Test {
 protected:
  // QUENZO_HUB must be set before model_file_url is used, since the tests derive the server's
  // paths from the addresses it returns. The digests are taken from scratch files outside models/,
  // where the download doesn't look.
  ModelDownload() : env_({"QUENZO_HUB", "QUENZO_FFMPEG", "QUENZO_MODELS", "PATH"}) {
    allow_loopback_http_for_tests(true);
    env_.set("QUENZO_HUB", server_.url(""));
    env_.set("QUENZO_MODELS", dir_.file("models"));
    // FFmpeg found through its variable, so the runs do not depend on PATH.
    const std::string ffmpeg = dir_.write("bin/ffmpeg", "#!/bin/sh\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    env_.set("QUENZO_FFMPEG", ffmpeg);
    env_.set("PATH", dir_.file("bin"));
    // Different sizes and seeds, so that a mix-up of the two files shows in size, digest and
    // content.
    first_ = random_bytes(700000, 1);
    second_ = random_bytes(1300000, 2);
    sha1_ = *sha256_file(dir_.write("a.tmp", first_));
    sha2_ = *sha256_file(dir_.write("b.tmp", second_));
    files_[0] = {"model.gguf", sha1_, first_.size()};
    files_[1] = {"encoders.gguf", sha2_, second_.size()};
    models_ = dir_.file("models");
  }
  ~ModelDownload() override { allow_loopback_http_for_tests(false); }

  // The server is keyed by path, so its own address is cut off the front of the full one. This
  // holds as long as QUENZO_HUB points at server_. Several answers are handed out one per request,
  // in order.
  void serve(std::string_view name, std::vector<ScriptedAnswer> answers) {
    server_.answer(model_file_url(name).substr(server_.url("").size()), std::move(answers));
  }
  void serve(std::string_view name, ScriptedAnswer answer) { serve(name, std::vector{std::move(answer)}); }
  // One entry per request in order of arrival, HEAD requests included; "(none)" marks a request
  // without the header, so it can't be confused with an empty value.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.header("Range").value_or("(none)"));
    return out;
  }

  struct Run {
    Status status;
    std::vector<json> events;
  };
  // Events are printed to standard output, one JSON object a line. The download runs while the Run
  // is being initialised, between the start of the capture and its end. A line that isn't JSON
  // makes parse throw, which fails the test.
  Run run() {
    ::testing::internal::CaptureStdout();
    Run r{download_model(models_, files_), {}};
    std::istringstream out(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(out, line);) r.events.push_back(json::parse(line));
    return r;
  }
  // Shortens events to strings such as "checking:FFmpeg" or "finished", so that order can be
  // compared without the byte counts.
  static std::vector<std::string> names(const Run& r) {
    std::vector<std::string> out;
    for (const json& e : r.events) out.push_back(e["event"].get<std::string>() + (e.contains("file") ? ":" + e["file"].get<std::string>() : ""));
    return out;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  HttpServer server_;
  std::string first_, second_, sha1_, sha2_, models_;
  // Tests change these entries before run(), for example blanking a digest so that the hub has to
  // supply it.
  ModelFile files_[2];
};

TEST_F(ModelDownload, AddressesFollowTheHubPattern) {
  EXPECT_EQ(model_file_url("x.gguf"), server_.url("") +
                                          "/ggml-org/embeddinggemma-2-GGUF/resolve/"
                                          "bfcd298762cc34d0357ece5ebdd31791a3a374d8/x.gguf");
  const auto model = embedding_model_files();
  ASSERT_EQ(model.size(), 2u);
  EXPECT_EQ(model[0].name, "embeddinggemma-2-Q8_0.gguf");
  // The first file is 309855456 bytes, which leaves 554821024 for the second.
  EXPECT_EQ(model[0].size + model[1].size, 864676480u);
  EXPECT_EQ(model[1].name, "mmproj-embeddinggemma-2-Q8_0.gguf");
}

TEST_F(ModelDownload, NothingToDoWhenEverythingIsPresent) {
  // Fifteen bytes with neither the size nor the digest of the table: a file under its final name
  // is taken as done. That works because a download gets this name after its check has passed. The
  // total in the last event still comes from the table.
  dir_.write("models/model.gguf", "trusted by name");
  dir_.write("models/encoders.gguf", "trusted by name");
  const Run r = run();
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.events, (std::vector<json>{{{"event", "checking"}, {"file", "FFmpeg"}},
                                         {{"event", "finished"}, {"total", 2000000}}}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, FetchesTheMissingFileAfterThePresentOne) {
  dir_.write("models/model.gguf", first_);
  // The 1300000 bytes span two pieces of 1048576 at most, and the pause between them leaves time
  // for progress events during the transfer.
  ScriptedAnswer slow = testing::ranged_answer(second_);
  slow.piece = 1 << 20;
  slow.pause = std::chrono::milliseconds(300);
  serve("encoders.gguf", slow);
  const Run r = run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().text();
  const auto seen = names(r);
  // How many progress events arrive depends on timing, so positions are counted from the end. The
  // last four are fixed: the checksum check, the final progress, the FFmpeg check and "finished".
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.back(), "finished");
  EXPECT_EQ(seen[seen.size() - 2], "checking:FFmpeg");
  EXPECT_EQ(r.events[r.events.size() - 3], json({{"event", "progress"}, {"file", "encoders.gguf"}, {"done", 2000000},
                                                 {"total", 2000000}}));
  EXPECT_EQ(seen[seen.size() - 4], "checking:encoders.gguf");
  for (const json& e : r.events)
    if (e["event"] == "progress") {
      // Progress counts across all files, so the file already present contributes its 700000 bytes
      // from the first event on.
      EXPECT_GE(e["done"].get<std::uint64_t>(), first_.size());
    }
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);
  EXPECT_FALSE(fs::exists(models_ + "/encoders.gguf.part"));
  // The present file causes no request, and a fresh download also sends a Range, starting at 0.
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-"});
}

TEST_F(ModelDownload, AWholePartialFileIsCheckedWithoutARequest) {
  dir_.write("models/model.gguf", first_);
  // A part of full size has nothing left to ask for, so it goes straight to the checksum and is
  // then renamed.
  dir_.write("models/encoders.gguf.part", second_);
  ASSERT_TRUE(run().status.ok());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);

  fs::remove(models_ + "/encoders.gguf");
  std::string wrong = second_;
  // Flipping one bit keeps the size and changes the digest, so the part still counts as complete
  // and the checksum is what rejects it.
  wrong[0] ^= 1;
  dir_.write("models/encoders.gguf.part", wrong);
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(),
            "encoders.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again");
  EXPECT_EQ(names(r), std::vector<std::string>{"checking:encoders.gguf"});
  // The part has to go: left in place, its full size would lead each later run to the same failed
  // check with no new request.
  EXPECT_FALSE(fs::exists(models_ + "/encoders.gguf.part"));
}

TEST_F(ModelDownload, AShortBodyKeepsItsPartForTheNextRun) {
  // Without a Content-Length the body that ends at 250000 bytes looks finished to the HTTP layer;
  // the size in the table is what shows that it is short.
  ScriptedAnswer early = testing::body_answer(first_);
  early.send_bytes = 250000;
  early.no_content_length = true;
  serve("model.gguf", std::vector<ScriptedAnswer>{early, testing::ranged_answer(first_)});
  serve("encoders.gguf", testing::ranged_answer(second_));
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "model.gguf stopped at 250000 of 700000 bytes: run it again to go on");
  // Unlike a wrong checksum, a short body keeps what arrived.
  EXPECT_EQ(fs::file_size(models_ + "/model.gguf.part"), 250000u);

  ASSERT_TRUE(run().status.ok());
  // The first run stops at model.gguf and doesn't reach the encoders. The second continues at
  // 250000 and then fetches the other file from 0.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-", "bytes=250000-", "bytes=0-"}));
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);
}

TEST_F(ModelDownload, AServerIgnoringTheRangeStartsTheFileAgain) {
  // A thousand bytes that are not the start of the real file. The server answers the request for
  // bytes=1000- with the whole body, so the part has to be emptied first; appending would give
  // 701000 bytes.
  dir_.write("models/model.gguf.part", std::string(1000, 'z'));
  dir_.write("models/encoders.gguf", second_);
  serve("model.gguf", testing::body_answer(first_));
  ASSERT_TRUE(run().status.ok());
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
}

TEST_F(ModelDownload, RequestFailuresNameTheFile) {
  const Run r = run();  // nothing served: 404
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "can't download model.gguf: the server answered 404 Not Found");
  // The body of an error answer must not end up in the part file, where the next run would resume
  // after it.
  EXPECT_FALSE(fs::exists(models_ + "/model.gguf.part"));
}

TEST_F(ModelDownload, MissingFFmpegIsANoteNotAFailure) {
  dir_.write("models/model.gguf", first_);
  dir_.write("models/encoders.gguf", second_);
  env_.unset("QUENZO_FFMPEG");
  // This folder is never created, so with the variable unset too there is nowhere left to find
  // ffmpeg.
  env_.set("PATH", dir_.file("empty"));
  const Run r = run();
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.events.size(), 3u);
  // The note takes the place of an error: the status stays ok and "finished" still follows.
  EXPECT_EQ(r.events[1], json({{"event", "note"}, {"note", "FFmpeg: ffmpeg isn't installed: install the system's ffmpeg package"}}));
  EXPECT_EQ(r.events[2]["event"], "finished");
}

TEST_F(ModelDownload, AHubThatPublishesNoChecksumIsRefused) {
  // An empty digest makes the download ask the hub with a HEAD first.
  files_[0].sha256 = "";
  serve("model.gguf", testing::ranged_answer(first_));  // the bytes, but no X-Linked headers
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(), "the model hub didn't give the checksum of model.gguf, so it isn't downloaded");
  ASSERT_EQ(server_.requests().size(), 1u);
  // The GET would have succeeded, so the single HEAD shows that the refusal came before any
  // transfer.
  EXPECT_EQ(server_.requests()[0].method, "HEAD");
  EXPECT_FALSE(fs::exists(models_ + "/model.gguf.part"));
}

// The hub as it answers for large files: the resolve address redirects to a
// storage address that serves the bytes (with Range), and its answer carries
// the file's size, SHA-256 and commit. The build's digests are left out, so
// the published ones are used.
class HubDownload : public ModelDownload {
 protected:
  // Must be the commit inside the address from model_file_url: an answer naming another one is
  // refused.
  static constexpr std::string_view kCommit = "bfcd298762cc34d0357ece5ebdd31791a3a374d8";
  // The base constructor has already filled the entries, so only the digests are blanked; the
  // sizes stay and are compared with the published ones. sha1_ and sha2_ still hold the true
  // digests for use in the answers.
  HubDownload() {
    files_[0].sha256 = "";
    files_[1].sha256 = "";
  }
  std::string resolve_path(std::string_view name) const {
    return model_file_url(name).substr(server_.url("").size());
  }
  // The hub's answer for `name`, its headers then changed by `edit`.
  void publish(std::string_view name, const std::string& body, const std::string& sha,
               const std::function<void(ScriptedAnswer&)>& edit = {}) {
    ScriptedAnswer hub = testing::hub_redirect(server_.url("/storage/" + std::string(name)), sha, body.size(),
                                               std::string(kCommit));
    // Runs before the answer is handed to the server, so the change is part of what gets served.
    if (edit) edit(hub);
    server_.answer(resolve_path(name), hub);
    server_.answer("/storage/" + std::string(name), testing::ranged_answer(body));
  }
  void publish_both() {
    publish("model.gguf", first_, sha1_);
    publish("encoders.gguf", second_, sha2_);
  }
  // Method and path of every request, in order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Looks at the first file alone, under its final name and as a part. That is enough where the
  // run fails on model.gguf, since the second file comes after it.
  bool nothing_written() const {
    return !fs::exists(models_ + "/model.gguf") && !fs::exists(models_ + "/model.gguf.part");
  }
};

TEST_F(HubDownload, ThePublishedDigestChecksTheFile) {
  publish_both();
  const Run r = run();
  ASSERT_TRUE(r.status.ok()) << r.status.error().text();
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
  EXPECT_EQ(testing::read_all(models_ + "/encoders.gguf"), second_);
  EXPECT_FALSE(fs::exists(models_ + "/model.gguf.part"));
  // One HEAD per file before its transfer, the redirect not followed then.
  const std::string m = resolve_path("model.gguf"), e = resolve_path("encoders.gguf");
  // Each file takes three requests: the HEAD, the GET to the same address, and the GET to storage
  // that its redirect leads to. The second file starts after the first is complete.
  EXPECT_EQ(seen(), (std::vector<std::string>{"HEAD " + m, "GET " + m, "GET /storage/model.gguf", "HEAD " + e,
                                              "GET " + e, "GET /storage/encoders.gguf"}));
  const auto checks = names(r);
  EXPECT_NE(std::find(checks.begin(), checks.end(), "checking:model.gguf"), checks.end());
}

TEST_F(HubDownload, AWrongPublishedDigestRefusesTheBytes) {
  // The published size is right and the digest belongs to the other file, so the mismatch can't be
  // seen until all bytes are there and hashed.
  publish("model.gguf", first_, sha2_);
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(),
            "model.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again");
  EXPECT_EQ(names(r).back(), "checking:model.gguf");
  EXPECT_TRUE(nothing_written());
}

TEST_F(HubDownload, ABuiltInDigestWinsOverThePublishedOne) {
  std::string other = sha1_;
  // Changes one hex digit, so the digest stays well formed and fails on comparison, not on its
  // format.
  other[0] = other[0] == '0' ? '1' : '0';
  files_[0].sha256 = other;  // the build's digest, not the bytes'
  publish("model.gguf", first_, sha1_);
  const Run r = run();
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text(),
            "model.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again");
  // With a digest in the table the hub isn't asked, so its matching one can't rescue the file.
  for (const auto& request : server_.requests()) EXPECT_NE(request.method, "HEAD");
  EXPECT_TRUE(nothing_written());
}

TEST_F(HubDownload, ABrokenTransferResumesUnderThePublishedDigest) {
  publish_both();
  ScriptedAnswer cut = testing::ranged_answer(first_);
  cut.send_bytes = 300000;
  // Set after publish_both, whose storage answer it replaces. The first run gets the cut body and
  // the second a server that honours the Range.
  server_.answer("/storage/model.gguf", std::vector<ScriptedAnswer>{cut, testing::ranged_answer(first_)});
  const Run broken = run();
  ASSERT_FALSE(broken.status.ok());
  EXPECT_EQ(fs::file_size(models_ + "/model.gguf.part"), 300000u);
  const Run resumed = run();
  ASSERT_TRUE(resumed.status.ok()) << resumed.status.error().text();
  EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
  std::vector<std::string> storage_ranges;
  // The hub's own address is left out here, as it sees a HEAD and a redirected GET in each run;
  // the storage requests show where the bytes were picked up again.
  for (const auto& request : server_.requests())
    if (request.target == "/storage/model.gguf") storage_ranges.push_back(request.header("Range").value_or(""));
  EXPECT_EQ(storage_ranges, (std::vector<std::string>{"bytes=0-", "bytes=300000-"}));
}

// Each refusal comes from the HEAD alone: no byte is fetched, nothing written.
TEST_F(HubDownload, AnswersThatCannotBeTrustedAreRefusedBeforeTheTransfer) {
  // Changes the value of a header that is already in the answer; one that is absent isn't added.
  // The returned lambda holds copies of both strings because it is called long after set has
  // returned.
  const auto set = [](std::string header, std::string value) {
    return [header, value](ScriptedAnswer& a) {
      for (auto& [k, v] : a.headers)
        if (k == header) v = value;
    };
  };
  const auto drop = [](std::string header) {
    return [header](ScriptedAnswer& a) {
      std::erase_if(a.headers, [&](const auto& h) { return h.first == header; });
    };
  };
  const std::string tail = ", so it isn't downloaded";
  struct Case {
    std::string what;
    std::function<void(ScriptedAnswer&)> edit;
    std::string error;
  };
  // Each case starts from a correct answer and spoils it in one way, so the message tells which
  // check spoke. Examples: "7e5" equals 700000 as a floating-point number but is refused because
  // it isn't plain digits, and the first 40 of the 64 hex digits are refused for their length.
  const std::vector<Case> cases{
      {"size differs", set("X-Linked-Size", "700001"),
       "the model hub gives model.gguf as 700001 bytes, not the 700000 this version expects" + tail},
      {"no headers",
       [&](ScriptedAnswer& a) {
         drop("X-Linked-Size")(a);
         drop("X-Linked-Etag")(a);
         drop("X-Repo-Commit")(a);
       },
       "the model hub didn't give the checksum of model.gguf" + tail},
      {"no size", drop("X-Linked-Size"), "the model hub didn't give the checksum of model.gguf" + tail},
      {"commit differs", set("X-Repo-Commit", std::string(40, 'a')),
       "the model hub serves model.gguf from commit " + std::string(40, 'a') +
           ", not the pinned bfcd298762cc34d0357ece5ebdd31791a3a374d8" + tail},
      {"not hex", set("X-Linked-Etag", "\"" + std::string(64, 'g') + "\""),
       "the model hub's checksum of model.gguf isn't a SHA-256 digest" + tail},
      {"wrong length", set("X-Linked-Etag", "\"" + sha1_.substr(0, 40) + "\""),
       "the model hub's checksum of model.gguf isn't a SHA-256 digest" + tail},
      {"size not a number", set("X-Linked-Size", "7e5"), "the model hub's size of model.gguf isn't a number" + tail},
      {"repeated",
       [&](ScriptedAnswer& a) { a.headers.emplace_back("X-Linked-Etag", "\"" + sha2_ + "\""); },
       "the model hub gave more than one X-Linked-Etag for model.gguf" + tail},
      {"over 1 KB", set("X-Linked-Etag", "\"" + std::string(1100, 'a') + "\""),
       "the model hub's X-Linked-Etag for model.gguf is too long" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so the request count starts at zero. QUENZO_HUB has to follow it
    // before model_file_url is called below.
    HttpServer hub;
    env_.set("QUENZO_HUB", hub.url(""));
    ScriptedAnswer answer = testing::hub_redirect(hub.url("/storage/model.gguf"), sha1_, first_.size(),
                                                  std::string(kCommit));
    c.edit(answer);
    hub.answer(model_file_url("model.gguf").substr(hub.url("").size()), answer);
    // The right bytes are ready at the storage address, so their not being requested is due to the
    // refusal alone.
    hub.answer("/storage/model.gguf", testing::ranged_answer(first_));
    const Run r = run();
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().text(), c.error);
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].method, "HEAD");
    EXPECT_TRUE(nothing_written());
  }
}

// The blocks share one server and one models folder. Each failing block ends with nothing written,
// so the next starts without a part file, and each sets its answers anew over the earlier ones.
TEST_F(HubDownload, TheTransferItselfMustStayWithinTheRules) {
  // A weak tag for the right bytes counts like a strong one.
  const auto weak = [&](ScriptedAnswer& a) {
    for (auto& [k, v] : a.headers)
      if (k == "X-Linked-Etag") v = "W/" + v;
  };
  {
    SCOPED_TRACE("a redirect loop");
    // The address redirects to itself, so the run ends by the limit on redirects. The published
    // size, digest and commit are correct, which gets it past the HEAD.
    server_.answer(resolve_path("model.gguf"),
                   testing::hub_redirect(server_.url(resolve_path("model.gguf")), sha1_, first_.size(), std::string(kCommit)));
    const Run r = run();
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().text(), "can't download model.gguf: too many redirects");
    EXPECT_TRUE(nothing_written());
  }
  {
    SCOPED_TRACE("a redirect to an address that isn't https");
    // Same server and port, but written as localhost: the exception for tests doesn't extend to
    // this spelling, so the redirect target is refused as plain http.
    const std::string plain = "http://localhost:" + std::to_string(server_.port()) + "/storage/model.gguf";
    server_.answer(resolve_path("model.gguf"), testing::hub_redirect(plain, sha1_, first_.size(), std::string(kCommit)));
    const Run r = run();
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().text(), "can't download model.gguf: only https addresses are allowed: " + plain);
    EXPECT_TRUE(nothing_written());
  }
  {
    SCOPED_TRACE("a body longer than the published size");
    publish("model.gguf", first_, sha1_, weak);
    // Replaces the storage answer that publish has just set. Eight extra bytes make 700008, and
    // the surplus is refused with the part removed, although the first 700000 bytes are right.
    server_.answer("/storage/model.gguf", testing::ranged_answer(first_ + "and more"));
    const Run r = run();
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().text(),
              "model.gguf didn't arrive whole (the hub sent more than its 700000 bytes): it will be downloaded again");
    EXPECT_TRUE(nothing_written());
  }
  {
    SCOPED_TRACE("then the right answer");
    publish_both();
    // Overrides the model's answer from publish_both with the weak-tag form, so this successful
    // run also shows that the W/ prefix is accepted.
    publish("model.gguf", first_, sha1_, weak);
    const Run r = run();
    ASSERT_TRUE(r.status.ok()) << r.status.error().text();
    EXPECT_EQ(testing::read_all(models_ + "/model.gguf"), first_);
  }
}

TEST_F(ModelDownload, TheModelCommandOfThisBuild) {
  ChildOptions o;
  // The command runs as a separate process, so folders and hub are passed through its environment.
  o.env = {{"QUENZO_HOME", dir_.file("home")}, {"QUENZO_MODELS", models_}, {"QUENZO_HUB", server_.url("")}};
  auto child = ChildProcess::start({QUENZO_HELPER_PATH, "model"}, o);
  ASSERT_TRUE(child.ok());
  // The output is read to its end before waiting: a child blocked on a full pipe would not exit,
  // and wait would not return.
  std::istringstream out(child->read_all().value());
  std::vector<json> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(json::parse(l));
  const ExitStatus status = child->wait().value();
  ASSERT_FALSE(lines.empty());
  // The hub says nothing of the file (404): refused, with the hub's answer
  // as the cause; only the digest request was made when the build carries
  // no digest, and with one the transfer's own request fails alike.
  EXPECT_EQ(lines.back(), json({{"event", "error"},
                                {"error", "can't download embeddinggemma-2-Q8_0.gguf: the server answered 404 Not Found"}}));
  EXPECT_NE(status.code, 0);
  // One request in either kind of build: the first failure ends the command, so the second file
  // isn't tried.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, embedding_model_files()[0].sha256.empty() ? "HEAD" : "GET");
  EXPECT_FALSE(fs::exists(models_ + "/embeddinggemma-2-Q8_0.gguf.part"));
}

TEST_F(HubDownload, TheRealTableIsHeldToItsSizes) {
  // The build's own table against a hub that publishes a small file under
  // the model's name: the size tells it apart before any byte comes.
  ModelFile real = embedding_model_files()[0];
  real.sha256 = "";  // as a build without digests has it
  const std::string name(real.name);
  publish(name, first_, sha1_);
  ::testing::internal::CaptureStdout();
  // The span covers the first model file alone, so the expected list of requests has no entry for
  // the encoders.
  Status s = download_model(models_, std::span<const ModelFile>(&real, 1));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "the model hub gives " + name + " as 700000 bytes, not the 309855456 this version "
                              "expects, so it isn't downloaded");
  // The published 700000 bytes differ from the table's 309855456, and the run ends after the HEAD
  // with no GET.
  EXPECT_EQ(seen(), std::vector<std::string>{"HEAD " + resolve_path(name)});
}

}  // namespace
}  // namespace quenzo
