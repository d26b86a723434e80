#include "app/link/serve_link.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/app/app_fixture.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::read_all;

class SearchLink : public testing::AppTest {
 protected:
  ServeLink& link() { return app().serve_link; }
  // The answer's JSON, or "error: " and its text.
  std::string send_op(json request, std::chrono::milliseconds limit = 20s) {
    auto r = link().request(std::move(request), limit);
    return r.ok() ? r->dump() : "error: " + r.error().text();
  }
};

TEST_F(SearchLink, NumbersRequestsFromOneAndReadsEveryReplyForm) {
  script("serve", "serve\n");
  struct Case {
    json request;
    std::string answer;
  } cases[] = {
      {json{{"op", "a"}}, R"({"id":1,"op":"a"})"},  // echoed: the first request carries id 1
      {json{{"op", "b"}, {"id", 99}}, R"({"id":2,"op":"b"})"},  // the caller's id is replaced
      {json(), R"({"id":3})"},
      {json{{"reply", R"({"id":$ID,"ok":true})"}}, "null"},
      {json{{"reply", R"({"id":$ID,"ok":false})"}}, "error: the search failed"},
      {json{{"reply", R"({"id":$ID,"ok":false,"error":"no such file"})"}}, "error: no such file"},
      {json{{"reply", R"({"id":$ID,"ok":"true","result":1})"}}, "error: the search failed"},
      {json{{"reply", R"({"id":$ID,"ok":true,"result":[1]})"}, {"end", "\r\n"}}, "[1]"},
      {json{{"reply", R"({"id":$ID,"ok":true,"result":2})"},
            {"pre", {"not json", R"({"event":"ready"})", R"({"ok":true})"}}},
       "2"},
  };
  for (auto& c : cases) EXPECT_EQ(send_op(c.request), c.answer) << c.request.dump();
  EXPECT_EQ(send_op(json::array()), "error: a request must be an object");
}

TEST_F(SearchLink, IdsOtherThanWholeNumbersReachNobody) {
  script("serve", "serve\n");
  for (std::string id : {"2.0", "-1", "\"1\""}) {
    std::string reply = R"({"id":)" + id + R"(,"ok":true})";
    EXPECT_EQ(send_op(json{{"reply", reply}}, 600ms), "error: the search took too long") << id;
  }
  // The next request works as usual, on the same worker.
  EXPECT_EQ(send_op(json{{"reply", R"({"id":$ID,"ok":true,"result":"fine"})"}}), "\"fine\"");
  EXPECT_EQ(::access(workers.file("ran-serve.2").c_str(), F_OK), -1);
}

TEST_F(SearchLink, RepliesOutOfOrderGoToTheirOwnWaiters) {
  script("serve", "serve\n");
  link();
  auto first = std::async(std::launch::async, [&] {
    return send_op(json{{"n", 1}, {"hold", true}});
  });
  ASSERT_TRUE(testing::eventually([&] { return !read_all(workers.file("held")).empty(); }));
  // The held first reply comes after the second one's.
  EXPECT_EQ(send_op(json{{"n", 2}}), R"({"id":2,"n":2})");
  EXPECT_EQ(first.get(), R"({"hold":true,"id":1,"n":1})");
}

TEST_F(SearchLink, AHundredRequestsInFlightEachGetTheirOwnReply) {
  script("serve", "serve\n");
  link();  // made before the threads share it
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 100; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      auto r = link().request(json{{"n", i}, {"delay_ms", i % 3}}, 30s);
      return r.ok() ? std::to_string(r->at("n").get<int>()) : r.error().text();
    }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(answers[i].get(), std::to_string(i));
}

TEST_F(SearchLink, ALongReplyArrivesWhole) {
  script("serve", "serve\n");
  auto r = link().request(json{{"big", 6 * 1024 * 1024}}, 30s);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->at("pad").get<std::string>().size(), 6u * 1024 * 1024);
}

TEST_F(SearchLink, ALateReplyIsDroppedAndTheNextRequestWorks) {
  script("serve", "serve\n");
  EXPECT_EQ(send_op(json{{"delay_ms", 800}}, 200ms), "error: the search took too long");
  EXPECT_EQ(send_op(json{{"n", 5}}), R"({"id":2,"n":5})");
}

// A worker that lets the request it works on run past its limit (a hung
// read, a bug) is ended and the next request starts another: the hang costs
// that request, not every search until the app restarts. A request that only
// waited behind a slower one, or a worker that answers (if oddly), is left be.
TEST_F(SearchLink, AWorkerStuckPastARequestsLimitIsEndedAndReplaced) {
  script("serve", "serve\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send_op(json{{"delay_ms", 60000}}, 300ms), "error: the search took too long");
  // Answered at once by a new worker, not after the stuck one's sleep.
  EXPECT_EQ(send_op(json{{"n", 2}}, 5s), R"({"id":2,"n":2})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(::access(workers.file("ran-serve.2").c_str(), F_OK), 0);
  EXPECT_EQ(::access(workers.file("ran-serve.3").c_str(), F_OK), -1);
}

TEST_F(SearchLink, RequestsQueuedBehindAStuckOneFailWhenItsWorkerIsEnded) {
  script("serve", "serve\n");
  link();
  auto stuck = std::async(std::launch::async, [&] { return send_op(json{{"delay_ms", 60000}}, 1s); });
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard<std::mutex> hold(link().serve_child_lock);
    return link().serve_child.has_value();
  }));
  ::usleep(100000);
  const auto start = std::chrono::steady_clock::now();
  // Queued behind it with a long limit: failed when the worker is ended.
  EXPECT_EQ(send_op(json{{"n", 1}}, 30s), "error: the search helper stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(stuck.get(), "error: the search took too long");
  EXPECT_EQ(send_op(json{{"n", 3}}, 5s), R"({"id":3,"n":3})");
}

TEST_F(SearchLink, ARequestThatOnlyWaitedBehindASlowerOneLeavesTheWorker) {
  script("serve", "serve\n");
  link();
  auto slow = std::async(std::launch::async, [&] { return send_op(json{{"delay_ms", 1500}, {"n", 1}}, 20s); });
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard<std::mutex> hold(link().serve_child_lock);
    return link().serve_child.has_value();
  }));
  ::usleep(100000);
  EXPECT_EQ(send_op(json{{"n", 2}}, 300ms), "error: the search took too long");
  EXPECT_EQ(slow.get(), R"({"delay_ms":1500,"id":1,"n":1})");
  EXPECT_EQ(send_op(json{{"n", 3}}), R"({"id":3,"n":3})");
  EXPECT_EQ(::access(workers.file("ran-serve.2").c_str(), F_OK), -1);
}

TEST_F(SearchLink, AWorkerThatDiesFailsItsRequestAtOnceAndTheNextStartsAnother) {
  script("serve", "serve\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send_op(json{{"crash", true}}, 60s), "error: the search helper stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // not at its limit
  EXPECT_EQ(send_op(json{{"n", 1}}), R"({"id":2,"n":1})");
  EXPECT_EQ(::access(workers.file("ran-serve.2").c_str(), F_OK), 0);
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Each worker's reply reader ends with it; a restarted worker must not
// leave the old reader's thread behind until the application ends.
TEST_F(SearchLink, AWorkerKilledTwentyTimesLeavesNoThreadBehind) {
  script("serve", "serve\n");
  ASSERT_EQ(send_op(json{{"n", 0}}), R"({"id":1,"n":0})");
  std::size_t before = thread_count();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(send_op(json{{"crash", true}}), "error: the search helper stopped");
    ASSERT_EQ(send_op(json{{"n", i}}).find("error"), std::string::npos);
  }
  EXPECT_LE(thread_count(), before + 1);
}

TEST_F(SearchLink, AWorkerThatLeftBetweenRequestsIsStartedAgain) {
  script("serve", "answer_one\nexit 0\n", 1);
  script("serve", "serve\n");
  EXPECT_EQ(send_op(json{{"n", 1}}), R"({"id":1,"n":1})");
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard<std::mutex> hold(link().serve_child_lock);
    return link().serve_child->child->ended();
  }));
  EXPECT_EQ(send_op(json{{"n", 2}}), R"({"id":2,"n":2})");
}

// A failed write starts a new worker and writes once more. The old worker's
// end then fails only what was written to it: the rewritten request waits
// for the new worker's reply instead of failing with "stopped".
TEST_F(SearchLink, ARequestRewrittenToTheNextWorkerIsNotFailedByTheOldOnesEnd) {
  // Worker 1 answers one request with its input already closed, lingers,
  // and ends while worker 2 is still on the rewritten request.
  script("serve", "answer_one\nsleep 400\nexit 0\n", 1);
  script("serve", "serve_delay 1500\nserve\n", 2);
  EXPECT_EQ(send_op(json{{"n", 0}}), R"({"id":1,"n":0})");
  EXPECT_EQ(send_op(json{{"n", 1}}), R"({"id":2,"n":1})");
  EXPECT_EQ(::access(workers.file("ran-serve.2").c_str(), F_OK), 0);
  EXPECT_EQ(::access(workers.file("ran-serve.3").c_str(), F_OK), -1);
}

TEST_F(SearchLink, StartFailuresAreAnswered) {
  ::unlink(workers.file("quenzo-helper").c_str());
  EXPECT_EQ(send_op(json{{"op", "search"}}), "error: quenzo-helper is missing from " + workers.path());
}

}  // namespace
}  // namespace quenzo
