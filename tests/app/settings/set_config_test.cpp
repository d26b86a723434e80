// set_config: the door token rule, the saved file and its modes, the worker
// and the pages told, pause and resume reaching a running run, the full-run
// rule, a refused shortcut, and calls that never interleave.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "app/core/current_settings.h"
#include "app/core/settings_json.h"
#include "app/runs/jobs.h"
#include "app/settings/apply_settings.h"
#include "app/settings/set_config.h"
#include "core/settings/paths.h"
#include "tests/app/settings/settings_fixture.h"

namespace quenzo::testing {
namespace {

using nlohmann::json;

class SetConfig : public SettingsTest {
 protected:
  std::size_t full_runs() {
    std::size_t n = 0;
    while (::access(workers.file("ran-index." + std::to_string(n + 1)).c_str(), F_OK) == 0) ++n;
    return n;
  }
  Config stored() { return load_config(); }
  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  void stop_run() {
    std::lock_guard<std::mutex> hold(app().index_run.lock);
    if (app().index_run.job) write_helper_line(*app().index_run.job, "stop");
  }
};

// An empty token asks for one; a token chosen too short is refused with the
// least length and nothing saved (it was saved as a fresh one while the
// answer said saved); a stored one, sent back, is kept or, too short,
// replaced.
TEST_F(SetConfig, ADoorSwitchedOnWithAShortTokenGetsAFreshOne) {
  enum Outcome { replaced, kept, refused };
  struct Case {
    bool enabled;
    std::string token;
    Outcome outcome;
  } cases[] = {
      {true, "", replaced},
      {true, "abc", refused},
      {true, std::string(23, 'a'), refused},
      {true, std::string(24, 'a'), kept},
      {false, "", kept},
      {false, "short", kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Config s = default_config();
    s.door = {c.enabled, free_loopback_port(), c.token};
    const Config before = stored();
    auto answer = set_config_command(app(), s);
    if (c.outcome == refused) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().text(),
                "Quenzo couldn't save its settings: the door's token must be at least 24 characters long "
                "(leave it empty and Quenzo makes one).");
      EXPECT_EQ(stored(), before);  // nothing saved
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    std::string token = (*answer)["door"]["token"];
    EXPECT_EQ(stored().door.token, token);
    if (c.outcome == replaced) {
      EXPECT_EQ(token.size(), 64u);
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
      // Sent back, it stays.
      Config again = stored();
      ASSERT_TRUE(set_config_command(app(), again).ok());
      EXPECT_EQ(stored().door.token, token);
    } else {
      EXPECT_EQ(token, c.token);
    }
  }
  // A short token already in the file (written by hand) does not block the
  // tray's changes: it is replaced, and the answer holds the new one.
  Config by_hand = stored();
  by_hand.door = {true, free_loopback_port(), "abc"};
  ASSERT_TRUE(save_config(by_hand).ok());
  auto paused = change_config_command(app(), [](Config& s) { s.paused = !s.paused; });
  ASSERT_TRUE(paused.ok()) << paused.error().text();
  EXPECT_EQ(stored().door.token.size(), 64u);
  EXPECT_EQ((*paused)["door"]["token"], stored().door.token);
}

TEST_F(SetConfig, TheFileStaysPrivateAndTheWorkerAndPagesAreTold) {
  ASSERT_EQ(::mkdir(data_home().c_str(), 0755), 0);
  Config s = default_config();
  s.theme = "dark";
  auto answer = set_config_command(app(), s);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, config_json(s));
  struct stat st;
  ASSERT_EQ(::stat(config_json_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_home().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(stored().theme, "dark");
  EXPECT_EQ(sink.payloads("config"), std::vector<std::string>{*config_compact_text(s)});
  {
    std::lock_guard<std::mutex> hold(app().serve_link.serve_child_lock);
    EXPECT_TRUE(app().serve_link.serve_child.has_value());  // started for the "config" request
  }
  EXPECT_EQ(full_runs(), 0u);  // only the theme changed
  EXPECT_GE(sink.count("index"), 1u);
}

TEST_F(SetConfig, ASilentWorkerDelaysTheAnswerOnlyByItsLimit) {
  script("serve", "sleep 20000\n");
  Config s = default_config();
  s.accent = "navy";
  auto started = std::chrono::steady_clock::now();
  auto answer = set_config_command(app(), s);
  ASSERT_TRUE(answer.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
  EXPECT_EQ(stored().accent, "navy");
}

TEST_F(SetConfig, PausingAndResumingReachTheRunningRun) {
  add_models();
  Config s = default_config();
  s.roots = {{root, {}}};
  ASSERT_TRUE(set_config_command(app(), s).ok());  // new roots: a full run
  ASSERT_TRUE(eventually([&] { return full_runs() == 1; }));
  ASSERT_TRUE(eventually([&] { return ::access(workers.file("control").c_str(), F_OK) == 0; }));

  Config paused = s;
  paused.paused = true;
  ASSERT_TRUE(set_config_command(app(), paused).ok());
  EXPECT_TRUE(eventually([&] { return read_all(workers.file("control")) == "pause\n"; }));
  EXPECT_TRUE(clone_index_state(app()).paused);
  EXPECT_FALSE(app().run_again.load());  // pausing starts nothing

  ASSERT_TRUE(set_config_command(app(), s).ok());
  EXPECT_TRUE(eventually([&] { return read_all(workers.file("control")) == "pause\nresume\n"; }));
  EXPECT_FALSE(clone_index_state(app()).paused);
  EXPECT_TRUE(app().run_again.load());  // resumed while the run goes: one follows it
  stop_run();
  ASSERT_TRUE(eventually([&] { return full_runs() == 2; }));
  // The second run's worker can be up before its job is in the slot, when a
  // single stop would find nothing to write to.
  ASSERT_TRUE(eventually([&] {
    stop_run();
    return !clone_index_state(app()).running;
  }));
}

TEST_F(SetConfig, FinishingSetupWithNewRootsAsksForOneRun) {
  add_models();
  script("index", "out {\"event\":\"finished\"}\n");
  Config s = default_config();
  s.roots = {{root, {}}};
  s.setup_done = true;
  ASSERT_TRUE(set_config_command(app(), s).ok());
  ASSERT_TRUE(eventually([&] { return sink.count("index-finished") == 1; }));
  ASSERT_TRUE(eventually([&] { return !clone_index_state(app()).running; }));
  Config undone = s;
  undone.setup_done = false;
  ASSERT_TRUE(set_config_command(app(), undone).ok());
  EXPECT_EQ(full_runs(), 1u);
}

TEST_F(SetConfig, ARefusedShortcutSavesEverythingElseAndAnswersTheRefusal) {
  desktop.refused = {"Ctrl+Alt+Del"};
  ASSERT_TRUE(apply_settings(app(), stored(), nullptr).ok());
  Config s = default_config();
  s.hotkey = "Ctrl+Alt+Del";
  s.theme = "light";
  auto answer = set_config_command(app(), s);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), hotkey_refusal("held by another program"));
  EXPECT_EQ(stored().hotkey, "Ctrl+Shift+Space");
  EXPECT_EQ(stored().theme, "light");
  ASSERT_EQ(sink.count("config"), 1u);
  EXPECT_EQ(json::parse(sink.payloads("config")[0])["hotkey"], "Ctrl+Shift+Space");
}

TEST_F(SetConfig, ASaveThatFailsAnswersItsErrorAndTellsNobody) {
  ASSERT_EQ(::mkdir(data_home().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(config_json_path().c_str(), 0700), 0);  // a folder where the file goes
  auto answer = set_config_command(app(), default_config());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(sink.count("config"), 0u);
  EXPECT_EQ(sink.count("index"), 0u);
  // The rename failed: the temporary file went with it.
  EXPECT_FALSE(std::filesystem::exists(data_home() + "/config.json.tmp"));
}

// The data home on a tmpfs of 64 KiB in a mount namespace of this process's
// own (so the host sees no mount), filled to the last byte.
TEST_F(SetConfig, ASaveRefusedOnAFullDiskLeavesNoTemporaryFileAndTheOldSettings) {
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "a private mount namespace needs root: " << std::strerror(errno);
  ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdir(data_home().c_str(), 0700), 0);
  ASSERT_EQ(::mount("tmpfs", data_home().c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data_home()};

  Config first = default_config();
  first.theme = "dark";
  ASSERT_TRUE(set_config_command(app(), first).ok());
  // Every byte taken.
  {
    int fd = ::open((data_home() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  // A few saves, of different lengths, each refused.
  for (const char* theme : {"light", "system", "dark"}) {
    Config next = default_config();
    next.theme = theme;
    next.roots.push_back({root, {}});
    auto answer = set_config_command(app(), next);
    ASSERT_FALSE(answer.ok()) << theme;
    EXPECT_NE(answer.error().text().find("No space left on device"), std::string::npos) << answer.error().text();
    EXPECT_FALSE(std::filesystem::exists(data_home() + "/config.json.tmp")) << theme;
    EXPECT_EQ(stored().theme, "dark");
    EXPECT_TRUE(stored().roots.empty());
  }
  // With room again the next save goes through.
  ASSERT_EQ(::unlink((data_home() + "/filler").c_str()), 0);
  Config last = default_config();
  last.theme = "light";
  ASSERT_TRUE(set_config_command(app(), last).ok());
  EXPECT_EQ(stored().theme, "light");
  EXPECT_FALSE(std::filesystem::exists(data_home() + "/config.json.tmp"));
}

TEST_F(SetConfig, CallsRunOneAtATime) {
  // Each call reads the stored settings, applies and writes; run together,
  // the file must end as the last call's and every call must have seen the
  // one before it whole: the pages' "config" events come in save order.
  constexpr int kCalls = 12;
  App& shared = app();  // made once, before the callers
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i)
    callers.emplace_back([&shared, i] {
      Config s = default_config();
      s.theme = "theme-" + std::to_string(i);
      s.autostart = i % 2;
      (void)set_config_command(shared, s);
    });
  for (auto& t : callers) t.join();
  auto events = sink.payloads("config");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(json::parse(events.back())["theme"], stored().theme);
  EXPECT_EQ(json::parse(events.back())["autostart"].get<bool>(), entry_exists());
}

// The tray's pause beside the page's saves: each pause flips the value
// stored when its turn comes, so it never undoes a root or a shortcut a
// page save had just stored, and the file always equals the last event.
TEST_F(SetConfig, TrayChangesAndPageSavesInterleavedLoseNothing) {
  desktop.unregister_ms = 15;
  ASSERT_TRUE(apply_settings(app(), stored(), nullptr).ok());
  App& shared = app();
  std::vector<Config> page_saved;
  std::atomic<int> pauses{0};
  std::thread page([&] {
    for (int i = 0; i < 12; ++i) {
      // What the page does: read the settings, change two fields, save.
      Config s = current_settings(shared);
      s.roots.push_back({root + "/added-" + std::to_string(i), {}});
      s.hotkey = i % 2 ? "Ctrl+Alt+K" : "Ctrl+Alt+J";
      auto answer = set_config_command(shared, s);
      ASSERT_TRUE(answer.ok()) << answer.error().text();
      page_saved.push_back(s);
    }
  });
  std::thread tray([&] {
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(change_config_command(shared, [](Config& c) { c.paused = !c.paused; }).ok());
      ++pauses;
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  page.join();
  tray.join();
  Config file = stored();
  EXPECT_EQ(file.hotkey, page_saved.back().hotkey);
  EXPECT_EQ(file.roots, page_saved.back().roots);
  EXPECT_EQ(sink.payloads("config").back(), *config_compact_text(file));
  EXPECT_EQ(sink.count("config"), 24u);
}

// A change applied while a page save holds its turn starts from what that
// save stored, not from what was stored before it.
TEST_F(SetConfig, AChangeStartsFromTheSettingsStoredWhenItsTurnComes) {
  desktop.unregister_ms = 300;
  ASSERT_TRUE(apply_settings(app(), stored(), nullptr).ok());  // a shortcut held
  Config s = default_config();
  s.roots = {{root, {}}};
  s.hotkey = "Ctrl+Alt+K";
  std::thread page([&] { ASSERT_TRUE(set_config_command(app(), s).ok()); });
  auto unregistering = [&] {
    auto calls = desktop.hotkey_calls();
    return std::find(calls.begin(), calls.end(), "unregister Ctrl+Shift+Space") != calls.end();
  };
  ASSERT_TRUE(eventually(unregistering));  // the save holds its turn
  ASSERT_TRUE(change_config_command(app(), [](Config& c) { c.paused = true; }).ok());
  page.join();
  Config file = stored();
  EXPECT_EQ(file.roots, s.roots);
  EXPECT_EQ(file.hotkey, "Ctrl+Alt+K");
  EXPECT_TRUE(file.paused);
  EXPECT_EQ(sink.payloads("config").back(), *config_compact_text(file));
}

TEST_F(SetConfig, ADamagedFileLosesNoRootAndTheNextSaveRewritesItWhole) {
  add_models();
  Config s = default_config();
  s.roots = {{root, {}}};
  s.setup_done = true;
  ASSERT_TRUE(set_config_command(app(), s).ok());
  ASSERT_TRUE(eventually([&] { return full_runs() == 1; }));
  ASSERT_TRUE(eventually([&] {
    stop_run();
    return !clone_index_state(app()).running;
  }));
  std::size_t runs = full_runs();

  // Damaged by something else while we run: what the page reads and what a
  // save compares with stay the last good settings, not the defaults.
  {
    std::ofstream damaged(config_json_path(), std::ios::trunc);
    damaged << "{\"roots\": [";
  }
  Config seen = current_settings(app());
  EXPECT_EQ(seen.roots, s.roots);
  EXPECT_TRUE(seen.setup_done);

  Config changed = seen;
  changed.accent = "navy";
  ASSERT_TRUE(set_config_command(app(), changed).ok());
  LoadedConfig file = load_config_file(config_json_path());
  EXPECT_EQ(file.state, ConfigFileState::valid);
  EXPECT_EQ(file.config.roots, s.roots);
  EXPECT_EQ(file.config.accent, "navy");
  EXPECT_EQ(full_runs(), runs);  // the roots did not change, so no full run
}

// A settings file found damaged at start: the application goes by the
// defaults (the setup screen), so the file is kept beside it before any save
// can write over it, and the page is told once.
TEST_F(SetConfig, ADamagedFileAtStartIsKeptBeforeTheFirstSaveAndTheUserToldOnce) {
  add_models();
  std::string kept = config_json_path() + ".damaged";
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> expect_kept;
  } cases[] = {
      {"text that is not the settings",
       [&] { write_file(config_json_path(), "{\"roots\": [{\"path\": \"/home/ana/Pictures\""); },
       [&] {
         EXPECT_EQ(read_all(kept), "{\"roots\": [{\"path\": \"/home/ana/Pictures\"");
         struct stat st {};
         ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0600u);
       }},
      // Unreadable, not merely invalid: the name itself is kept.
      {"a link to a drive that is not there",
       [&] { ASSERT_EQ(::symlink("/nowhere/quenzo/config.json", config_json_path().c_str()), 0); },
       [&] {
         char target[256] = {};
         ASSERT_GT(::readlink(kept.c_str(), target, sizeof target - 1), 0);
         EXPECT_STREQ(target, "/nowhere/quenzo/config.json");
       }},
      // Opened, it held the start until something wrote into it.
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(config_json_path().c_str(), 0600), 0); },
       [&] {
         struct stat st {};
         ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::system(("rm -rf '" + data_home() + "'").c_str()), 0);
    ASSERT_EQ(::mkdir(data_home().c_str(), 0700), 0);
    end_app();
    c.damage();

    Config seen = current_settings(app());
    EXPECT_EQ(seen, default_config());
    c.expect_kept();
    EXPECT_EQ(take_settings_damage(), std::optional<std::string>("config.json.damaged"));
    // Told once, however often the settings are read again.
    (void)current_settings(app());
    EXPECT_EQ(take_settings_damage(), std::nullopt);

    // The next save writes good settings; the kept file stays as it was.
    Config s = default_config();
    s.roots = {{root, {}}};
    s.setup_done = true;
    ASSERT_TRUE(set_config_command(app(), s).ok());
    LoadedConfig file = load_config_file(config_json_path());
    EXPECT_EQ(file.state, ConfigFileState::valid);
    EXPECT_EQ(file.config.roots, s.roots);
    c.expect_kept();
    EXPECT_EQ(take_settings_damage(), std::nullopt);
    ASSERT_TRUE(eventually([&] {
      stop_run();
      return !clone_index_state(app()).running;
    }));
  }
}

TEST_F(SetConfig, OnlyTheNewestDamageIsKeptAndEachIsToldOnce) {
  ASSERT_EQ(::mkdir(data_home().c_str(), 0700), 0);
  std::string kept = config_json_path() + ".damaged";
  write_file(config_json_path(), "first damage");
  (void)current_settings(app());
  EXPECT_EQ(read_all(kept), "first damage");
  EXPECT_EQ(take_settings_damage(), std::optional<std::string>("config.json.damaged"));

  write_file(config_json_path(), "second");
  (void)current_settings(app());
  EXPECT_EQ(read_all(kept), "second");
  EXPECT_EQ(take_settings_damage(), std::optional<std::string>("config.json.damaged"));
  // Nothing else is left beside the settings.
  std::vector<std::string> names;
  for (const auto& name : {"config.json", "config.json.damaged", "config.json.damaged.tmp"})
    if (::access((data_home() + "/" + name).c_str(), F_OK) == 0) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.damaged"}));
}

TEST_F(SetConfig, ADamageWhileRunningIsKeptButNotToldSinceNothingWasLost) {
  add_models();
  Config s = default_config();
  s.roots = {{root, {}}};
  ASSERT_TRUE(set_config_command(app(), s).ok());
  write_file(config_json_path(), "{\"roots\": [");
  EXPECT_EQ(current_settings(app()).roots, s.roots);  // the last good settings
  EXPECT_EQ(read_all(config_json_path() + ".damaged"), "{\"roots\": [");
  EXPECT_EQ(take_settings_damage(), std::nullopt);
  ASSERT_TRUE(eventually([&] {
    stop_run();
    return !clone_index_state(app()).running;
  }));
}

}  // namespace
}  // namespace quenzo::testing
