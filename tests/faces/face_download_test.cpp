/*
 * Checks that the two face model files are downloaded from a hub, verified and put in the model
 * folder. A local HTTP server plays the hub: a test scripts an answer for each file's path, runs
 * the fetch, then looks at the Status, the requests received and the names left in the folder. The
 * detector is fetched before the recogniser, so a failure of the second leaves the first in place.
 * A file gets its final name only if its size and digest are right.
 */
#include "faces/face_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>

#include "base/hex.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedAnswer;

std::string sha256_hex(const std::string& bytes) {
  // The buffer has room for the longest digest OpenSSL knows; size receives the real length, 32
  // bytes here, which gives 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, size));
}

ScriptedAnswer with_body(std::string body) {
  ScriptedAnswer a;
  a.body = std::move(body);
  return a;
}

// Two small model files standing in for the real ones, served by a local hub.
class FaceDownloads : public ::testing::Test {
 protected:
  // The local server speaks plain HTTP, which has to be allowed first. The switch lives outside
  // the fixture, so TearDown turns it off again even when a test fails.
  void SetUp() override { allow_loopback_http_for_tests(true); }
  void TearDown() override { allow_loopback_http_for_tests(false); }

  // The path carries the pinned revision, so a request for another revision would not meet the
  // scripted answer.
  std::string path_of(const FaceModelFile& f) {
    return "/" + std::string(f.repository) + "/resolve/" + std::string(f.revision) + "/" + std::string(f.file);
  }
  void serve(std::size_t which, ScriptedAnswer answer) { server_.answer(path_of(files_[which]), std::move(answer)); }
  void serve_both() {
    serve(0, with_body(detector_));
    serve(1, with_body(recogniser_));
  }
  // files_ is read at the time of the call, so a test can change an entry before it fetches.
  Status fetch(std::chrono::milliseconds deadline = kFaceDownloadDeadline) {
    return fetch_face_models({server_.url(""), folder_, files_, deadline});
  }
  std::string model(std::size_t which) { return folder_ + "/" + std::string(files_[which].file); }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    if (fs::exists(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  std::string folder_ = dir_.file("Models/deep");
  testing::HttpServer server_;
  // The order of these members matters: the digests are computed from the bodies, and files_ is
  // filled from the digests.
  std::string detector_ = std::string(300, 'd');
  std::string recogniser_ = std::string(5000, 'r');
  std::string detector_sha_ = sha256_hex(detector_);
  std::string recogniser_sha_ = sha256_hex(recogniser_);
  // The last value of each entry must equal the length of its body above, 300 and 5000, or every
  // fetch would be refused.
  std::array<FaceModelFile, 2> files_{
      FaceModelFile{"det.onnx", "opencv/det", "3cc26e7f1014a5ee5d74a42acee58bafc9d0a310", detector_sha_, 300},
      FaceModelFile{"rec.onnx", "opencv/rec", "3d7082438a6e4551e840c9b2bb60b71e8da4b524", recogniser_sha_, 5000}};
};

TEST_F(FaceDownloads, FetchesBothIntoAFolderItMakes) {
  serve_both();
  ASSERT_TRUE(fetch());
  EXPECT_EQ(testing::read_all(model(0)), detector_);
  EXPECT_EQ(testing::read_all(model(1)), recogniser_);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"det.onnx", "rec.onnx"}));  // no .part left
  const auto requests = server_.requests();
  // With both digests known beforehand, one request for each file is enough.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, path_of(files_[0]));  // detector first
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "quenzo");
  EXPECT_FALSE(requests[0].header("Range"));
}

TEST_F(FaceDownloads, WithoutABuiltInDigestThePublishedOneIsUsed) {
  files_[1].sha256 = "";
  serve(0, with_body(detector_));
  const std::string stored = "/store/rec";
  // Scripts the hub's answer for rec.onnx again: a redirect to the stored body that announces a
  // digest, a size and a commit. The body itself stays right in all three rounds, so only the
  // announcement decides the result.
  const auto publish = [&](const std::string& sha, const std::string& commit) {
    serve(1, testing::hub_redirect(server_.url(stored), sha, recogniser_.size(), commit));
  };
  server_.answer(stored, with_body(recogniser_));
  // The commit of the pinned revision must be the one the hub serves.
  publish(recogniser_sha_, std::string(40, 'b'));
  Status moved = fetch();
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "the model hub serves rec.onnx from commit " + std::string(40, 'b') +
                                      ", not the pinned 3d7082438a6e4551e840c9b2bb60b71e8da4b524, so it isn't "
                                      "downloaded");
  // The detector was complete before the recogniser was refused, so it stays.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"det.onnx"});

  // The commit is right now, but the digest is the detector's, so the 5000 bytes that arrive can't
  // match it.
  publish(detector_sha_, std::string(files_[1].revision));
  Status wrong = fetch();
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "rec.onnx didn't arrive whole: try again");

  publish(recogniser_sha_, std::string(files_[1].revision));
  ASSERT_TRUE(fetch());
  EXPECT_EQ(testing::read_all(model(1)), recogniser_);
}

TEST_F(FaceDownloads, PresentFilesAreNotFetchedWrongSizedOnesAre) {
  serve_both();
  fs::create_directories(folder_);
  // Exactly the 300 bytes recorded for it, so only the recogniser is requested.
  dir_.write("Models/deep/det.onnx", detector_);
  ASSERT_TRUE(fetch());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, path_of(files_[1]));

  ASSERT_TRUE(fetch());
  EXPECT_EQ(server_.requests().size(), 1u);  // both present: nothing sent

  // A file of the right name but the wrong size (an empty one, a cut one)
  // is not the model: it is fetched and replaced.
  dir_.write("Models/deep/rec.onnx", "");
  ASSERT_TRUE(fetch());
  EXPECT_EQ(testing::read_all(model(1)), recogniser_);
}

TEST_F(FaceDownloads, HubErrorNamesTheFileAndLeavesTheFolder) {
  serve(0, with_body(detector_));
  ScriptedAnswer missing;
  missing.status = 404;
  missing.reason = "Not Found";
  serve(1, missing);
  Status done = fetch();
  ASSERT_FALSE(done);
  // message() is the outer sentence alone; text() also holds the cause, where the HTTP status is
  // found.
  EXPECT_EQ(done.error().message(), "can't download rec.onnx");
  EXPECT_NE(done.error().text().find("404"), std::string::npos);
  // What arrived before the failure stays; the failed file left nothing.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"det.onnx"}));
}

TEST_F(FaceDownloads, ShortLongOrAlteredBodiesWriteNothing) {
  // The bodies have 299, 301 and 300 bytes. The last has the right size, so only the digest can
  // reject it.
  for (const std::string& body : {detector_.substr(1), detector_ + "d", std::string(300, 'x')}) {
    serve(0, with_body(body));
    Status done = fetch();
    ASSERT_FALSE(done) << body.size();
    EXPECT_EQ(done.error().text(), "det.onnx didn't arrive whole: try again");
    // This also keeps the rounds apart: a bad file of 300 bytes left here would count as present
    // in a later fetch.
    EXPECT_TRUE(folder_names().empty());
  }
}

// The application gives up on the op after 180 s: a hub that trickles
// must fail the op first, with a message of its own.
TEST_F(FaceDownloads, SlowHubFailsAtTheDeadline) {
  ScriptedAnswer slow = with_body(detector_);
  // 300 bytes in pieces of 10 with 100 ms between them take about 3 s, ten times the deadline
  // given below. Data keeps arriving, so a limit on silence alone would not end this download.
  slow.piece = 10;
  slow.pause = std::chrono::milliseconds(100);
  serve(0, slow);
  Status done = fetch(std::chrono::milliseconds(300));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "can't download det.onnx: the hub didn't send it in time");
  EXPECT_TRUE(folder_names().empty());
}

TEST(FaceModelUrl, HubRepositoryRevisionAndName) {
  // The revision in the address is a full commit hash, so the file can't change under the same
  // address as it could with a branch name.
  EXPECT_EQ(face_model_url("https://hub.example", kFaceDetectorFile),
            "https://hub.example/opencv/face_detection_yunet/resolve/3cc26e7f1014a5ee5d74a42acee58bafc9d0a310/"
            "face_detection_yunet_2023mar.onnx");
}

TEST(DownloadFailed, PassesSuccessAndNamesTheFileOnFailure) {
  HttpOutcome ok;
  EXPECT_TRUE(download_failed(ok, "a.onnx"));
  HttpOutcome bad;
  // An error of the request itself, with no HTTP answer to report, is passed on as the cause after
  // the file name.
  bad.request = Error("Couldn't connect to server");
  Status s = download_failed(bad, "a.onnx");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "can't download a.onnx: Couldn't connect to server");
}

}  // namespace
}  // namespace quenzo
