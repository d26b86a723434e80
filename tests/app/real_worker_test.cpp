// The core against the real quenzo-helper on the tiny models, where the
// behaviour is the worker's: a serve round trip, an index run's lines in
// IndexState, status, estimate, and quitting while the index run has a
// media tool of its own running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app/commands/status_commands.h"
#include "app/core/current_settings.h"
#include "app/core/save_config.h"
#include "app/door/door.h"
#include "app/link/process_tree.h"
#include "app/runs/index_runs.h"
#include "app/runs/stop.h"
#include "app/settings/set_config.h"
#include "base/utf8.h"
#include "core/store/file_table.h"
#include "core/store/meta.h"
#include "core/store/store.h"
#include "core/text/path_json.h"
#include "tests/app/app_fixture.h"
#include "tests/app/real_worker_fixture.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/raw_client.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";

class RealWorker : public testing::RealWorkerTest {
 protected:
  void SetUp() override {
    RealWorkerTest::SetUp();
    for (int i = 0; i < 3; ++i) files.write("note" + std::to_string(i) + ".txt", kWords);
    Config c = default_config();
    c.roots = {{files.path(), {}}};
    ASSERT_TRUE(save_config(c).ok());
  }
  AppOptions options() override {
    AppOptions o = RealWorkerTest::options();
    o.stop_grace = 300ms;
    return o;
  }
  void index_and_wait() {
    start_index_run(app(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }, 120s));
  }
};

TEST_F(RealWorker, ServeRoundTrip) {
  auto counts = app().serve_link.request(json{{"op", "counts"}}, 60s);
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  EXPECT_EQ((*counts)["counts"]["files"], 0);
  auto unknown = app().serve_link.request(json{{"op", "nope"}}, 60s);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "unknown op: nope");
}

// Names that aren't UTF-8 (a Latin-1 one, one with the bytes FF FE) are
// indexed and found, and their hits carry the exact bytes beside a readable
// text; a UTF-8 name's hit is as it always was, with nothing beside.
TEST_F(RealWorker, NamesThatAreNotUtf8ComeBackWithTheirBytes) {
  const std::string latin = files.write("caf\xe9 harbour.txt", kWords);
  const std::string stray = files.write("bad\xff\xfe.txt", kWords);
  index_and_wait();
  auto paths_of = [&](const json& reply) {
    std::set<std::string> found;
    for (const auto& hit : reply["hits"]) {
      auto path = path_member(hit, "path");
      EXPECT_TRUE(path.ok() && path->has_value()) << hit.dump();
      if (!path.ok() || !path->has_value()) continue;
      found.insert(**path);
      if (is_valid_utf8(**path)) {
        EXPECT_FALSE(hit.contains("path_bytes")) << hit.dump();
        EXPECT_EQ(hit["path"], **path);
      } else {
        EXPECT_EQ(hit["path"], utf8_lossy(**path));
      }
    }
    return found;
  };
  const std::set<std::string> wanted{latin, stray, files.file("note0.txt")};
  auto reply = app().serve_link.request(json{{"op", "search"}, {"q", "harbour"}, {"limit", 30}}, 60s);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  std::set<std::string> found = paths_of(*reply);
  for (const auto& path : wanted) EXPECT_EQ(found.count(path), 1u) << utf8_lossy(path);

  // The door hands the same reply on.
  Door door;
  door.enabled = true;
  door.port = testing::free_loopback_port();
  door.token = "0123456789abcdef0123456789abcdef";
  auto running = start_door(app(), door);
  ASSERT_NE(running, nullptr);
  auto answered = testing::raw_request(door.port, "GET /search?q=harbour HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                      std::to_string(door.port) + "\r\nAuthorization: Bearer " +
                                                      door.token + "\r\n\r\n");
  ASSERT_EQ(answered.status, "200 OK") << answered.bytes;
  found = paths_of(json::parse(answered.body));
  for (const auto& path : wanted) EXPECT_EQ(found.count(path), 1u) << utf8_lossy(path);
}

TEST_F(RealWorker, AnIndexRunsLinesMoveTheIndexStatus) {
  index_and_wait();
  IndexState st = clone_index_state(app());
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.phase, IndexPhase::idle);
  EXPECT_EQ(st.error, std::nullopt);
  EXPECT_EQ(st.last_indexed, 3u);
  EXPECT_TRUE(st.finished_at.has_value());
  // The pages saw the run go through its phases, the reading pass counting up.
  std::vector<std::string> phases;
  std::uint64_t most_done = 0, total = 0;
  for (const auto& p : sink.payloads("index")) {
    json s = json::parse(p);
    if (phases.empty() || phases.back() != s["phase"]) phases.push_back(s["phase"]);
    if (s["phase"] == "reading") {
      most_done = std::max<std::uint64_t>(most_done, s["done"]);
      total = s["total"];
    }
  }
  EXPECT_EQ(phases.front(), "crawling");
  EXPECT_NE(std::find(phases.begin(), phases.end(), "loading"), phases.end());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "reading"), phases.end());
  EXPECT_EQ(phases.back(), "idle");
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(most_done, 3u);

  auto status = status_command(app());
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ((*status)["counts"]["files"], 3);
  EXPECT_EQ((*status)["model_ready"], true);
  EXPECT_EQ((*status)["version"], "0.3.0");
  EXPECT_EQ((*status)["index_state"]["last_indexed"], 3);
}

TEST_F(RealWorker, EstimateReadsTheGivenSettings) {
  Config c = default_config();
  c.roots = {{files.path(), {}}};
  auto estimate = estimate_command(app(), c);
  ASSERT_TRUE(estimate.ok()) << estimate.error().text();
  EXPECT_EQ((*estimate)["files"], 3);
  c.roots.clear();
  estimate = estimate_command(app(), c);
  ASSERT_TRUE(estimate.ok()) << estimate.error().text();
  EXPECT_EQ((*estimate)["files"], 0);
}

// The paths a search for the word finds.
std::set<std::string> found(App& app, const std::string& words) {
  std::set<std::string> paths;
  auto reply = app.serve_link.request(json{{"op", "search"}, {"q", words}, {"limit", 50}}, 60s);
  EXPECT_TRUE(reply.ok()) << reply.error().text();
  if (!reply.ok()) return paths;
  for (const auto& hit : (*reply)["hits"]) paths.insert(hit["path"].get<std::string>());
  return paths;
}

std::size_t under(const std::set<std::string>& paths, const std::string& folder) {
  std::size_t n = 0;
  for (const auto& p : paths) n += p.starts_with(folder + "/");
  return n;
}

// Folders left out or dropped while a long file is being read on: the run
// under way gives way to a new one at once, so their files leave the results
// within seconds, not when the long reading ends; what was read stays read,
// and a folder added meanwhile is read by the new run.
TEST_F(RealWorker, WhatIsIndexedChangesAtOnceDuringALongRun) {
  // Pages of a few words are drawn and embedded one by one: a long reading.
  std::vector<testing::PdfPage> pages;
  for (int i = 0; i < 3000; ++i)
    pages.push_back(testing::PdfPage({"Chart " + std::to_string(i + 1), "of the bay and its soundings"}));
  const std::string atlas = files.write("atlas.pdf", testing::make_pdf(pages));
  for (int i = 0; i < 3; ++i) files.write("gone/harbour" + std::to_string(i) + ".txt", kWords);
  testing::TempDir other, added;
  other.write("log.txt", kWords);
  const std::string quay = added.write("quay.txt", "The quay was loud with gulls and the smell of tar.\n");

  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string leaving;   // the folder whose files leave the results
    std::string arriving;  // a file the new run must find, if any
  } cases[] = {
      {"a folder left out", [&](Config& c) { c.roots[0].exclude = {"gone"}; }, files.file("gone"), ""},
      {"a root removed, another added", [&](Config& c) { c.roots = {c.roots[0], {added.path(), {}}}; },
       other.path(), quay},
  };
  const std::string db = home.file("home") + "/index.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db + end);
    Config start = default_config();
    start.roots = {{files.path(), {}}, {other.path(), {}}};
    ASSERT_TRUE(save_config(start).ok());
    start_index_run(app(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return clone_index_state(app()).phase == IndexPhase::deepening; }, 120s));
    ASSERT_GT(under(found(app(), "harbour"), c.leaving), 0u);
    const std::size_t ended = sink.count("index-finished");

    Config changed = current_settings(app());
    c.change(changed);
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_config_command(app(), changed).ok());
    EXPECT_TRUE(eventually([&] { return under(found(app(), "harbour"), c.leaving) == 0; }, 15s));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 15.0);
    if (!c.arriving.empty()) {
      EXPECT_TRUE(eventually([&] { return found(app(), "quay gulls tar").count(c.arriving) == 1; }, 15s));
    }
    // The long run gave way to a new one, which keeps what was read: the
    // atlas goes on from its first pages rather than from the start.
    EXPECT_GT(sink.count("index-finished"), ended);
    EXPECT_TRUE(clone_index_state(app()).running);
    auto store = open_store(db);
    ASSERT_TRUE(store.ok());
    auto row = file_by_path(*store, atlas);
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*row)->state, FileState::partial);
    EXPECT_GE((*row)->progress, 30);
    stop_helpers(app());
  }
}

// The index run probes a video with a media tool that never ends; quitting
// leaves neither the worker nor the tool, nor a zombie of either.
TEST_F(RealWorker, StopLeavesNothingWhileTheRunHasAMediaToolRunning) {
  files.write("tools/ffprobe", "#!/bin/sh\nexec sleep 120\n");
  files.write("tools/ffmpeg", "#!/bin/sh\nexec sleep 120\n");
  ::chmod(files.file("tools/ffprobe").c_str(), 0755);
  ::chmod(files.file("tools/ffmpeg").c_str(), 0755);
  env_.set("QUENZO_FFPROBE", files.file("tools/ffprobe"));
  env_.set("QUENZO_FFMPEG", files.file("tools/ffmpeg"));
  files.write("clip.mp4", std::string(4096, 'v'));
  start_index_run(app(), std::nullopt);
  pid_t worker = 0;
  {
    std::lock_guard<std::mutex> hold(app().index_run.lock);
    ASSERT_TRUE(app().index_run.job);
    worker = app().index_run.job->child->pid();
  }
  std::vector<pid_t> tools;
  ASSERT_TRUE(eventually([&] { return !(tools = descendants_of(worker)).empty(); }, 120s));
  stop_helpers(app());
  EXPECT_TRUE(testing::child_pids().empty());
  EXPECT_EQ(testing::process_state(worker), 0);
  for (pid_t t : tools) EXPECT_EQ(testing::process_state(t), 0) << t;
}

// Quitting while the index run is held inside one reading (the probe of a
// video never answers, so "stop" goes unheard through the grace) ends the
// worker with SIGTERM before SIGKILL: it was stopped, so it leaves no mark
// against the video, and quitting twice during it does not fail the file.
TEST_F(RealWorker, QuittingTwiceDuringOneLongReadingDoesNotFailTheFile) {
  files.write("tools/ffprobe", "#!/bin/sh\nexec sleep 120\n");
  ::chmod(files.file("tools/ffprobe").c_str(), 0755);
  env_.set("QUENZO_FFPROBE", files.file("tools/ffprobe"));
  const std::string clip = files.write("clip.mp4", std::string(4096, 'v'));
  const std::string db = home.file("home") + "/index.db";
  // The file the run marks as the one it reads, if the database says.
  auto marked = [&]() -> std::optional<std::string> {
    auto store = open_store(db);
    if (!store) return std::nullopt;
    auto value = get_meta(*store, "indexing_file");
    return value.ok() ? *value : std::nullopt;
  };
  for (int quit = 0; quit < 2; ++quit) {
    SCOPED_TRACE("quit " + std::to_string(quit));
    start_index_run(app(), std::nullopt);
    std::string clip_id;
    ASSERT_TRUE(eventually(
        [&] {
          auto store = open_store(db);
          if (!store) return false;
          auto row = file_by_path(*store, clip);
          if (!row.ok() || !*row) return false;
          clip_id = std::to_string((*row)->id);
          return marked() == clip_id;
        },
        120s));
    stop_helpers(app());
    app_.reset();
    EXPECT_TRUE(testing::no_children());
    EXPECT_EQ(marked(), std::nullopt);
    auto store = open_store(db);
    ASSERT_TRUE(store.ok());
    auto row = file_by_path(*store, clip);
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*row)->state, FileState::pending);
  }
}

}  // namespace
}  // namespace quenzo
