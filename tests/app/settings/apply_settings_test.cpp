// apply_settings: each step only when its part changed (every step without a
// previous record), grants that only grow, the watcher swapped whole, the
// door restarted on the same port, and a refused shortcut that leaves the
// old one registered.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/settings/apply_settings.h"
#include "app/watcher/folder_watcher.h"
#include "core/settings/paths.h"
#include "tests/app/settings/settings_fixture.h"

namespace quenzo::testing {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

TEST_F(SettingsTest, TheFirstCallRunsEveryStep) {
  Config c = default_config();
  // Two roots, of which only the first exists on disk.
  c.roots = {{root, {}}, {config_home.path() + "/missing", {}}};
  c.autostart = true;
  c.door = {true, free_loopback_port(), kToken};
  ASSERT_TRUE(apply_settings(app(), c, nullptr).ok());
  EXPECT_TRUE(entry_exists());
  EXPECT_NE(read_all(entry()).find("Exec=\"" + workers.file("quenzo") + "\" --hidden"), std::string::npos);
  ASSERT_NE(watcher(), nullptr);
  // watch_count belongs to FolderWatcher and not to the type watcher() returns, hence the cast.
  EXPECT_EQ(static_cast<FolderWatcher*>(watcher())->watch_count(), 1u);  // the missing root is skipped
  ASSERT_NE(door(), nullptr);
  // A real request over the loopback shows that the door listens and accepts the token, which the
  // pointer alone would not.
  EXPECT_EQ(door_get(c.door.port, kToken).status, "200 OK");
  EXPECT_EQ(desktop.hotkey_calls(), std::vector<std::string>{"register Ctrl+Shift+Space"});
  EXPECT_EQ(active_hotkey(), "Ctrl+Shift+Space");
  auto granted = app().asset_grants.granted();
  // The cache folder is granted ahead of the roots.
  EXPECT_EQ(granted.front(), cache_dir());
  EXPECT_TRUE(app().asset_grants.resolve(root).has_value());
}

TEST_F(SettingsTest, AnUnchangedSaveOnlyGrants) {
  Config c = default_config();
  c.roots = {{root, {}}};
  c.door = {true, free_loopback_port(), kToken};
  ASSERT_TRUE(apply_settings(app(), c, nullptr).ok());
  // The addresses are kept so that the same object can be told from one rebuilt with equal
  // settings.
  auto* w = watcher();
  auto* d = door();
  Config same = c;
  same.theme = "dark";
  same.roots = {{root + "/", {}}};  // the same folder, as paths compare
  ASSERT_TRUE(apply_settings(app(), same, &c).ok());
  EXPECT_EQ(watcher(), w);
  EXPECT_EQ(door(), d);
  // Still the single registration of the first call.
  EXPECT_EQ(desktop.hotkey_calls().size(), 1u);
  EXPECT_FALSE(entry_exists());

  // An added exclusion rebuilds the watcher with the same folders; a removed
  // root stays granted.
  Config excluded = c;
  excluded.roots[0].exclude = {"tmp"};
  ASSERT_TRUE(apply_settings(app(), excluded, &c).ok());
  EXPECT_NE(watcher(), w);
  // Built from the record applied last, so the cleared roots are the only difference the next call
  // sees.
  Config none = excluded;
  none.roots.clear();
  ASSERT_TRUE(apply_settings(app(), none, &excluded).ok());
  // Without roots there is still a watcher, one that watches nothing.
  ASSERT_NE(watcher(), nullptr);
  EXPECT_EQ(static_cast<FolderWatcher*>(watcher())->watch_count(), 0u);
  EXPECT_TRUE(app().asset_grants.resolve(root).has_value());
}

TEST_F(SettingsTest, AutostartFollowsTheSetting) {
  Config off = default_config();
  ASSERT_TRUE(apply_settings(app(), off, nullptr).ok());
  EXPECT_FALSE(entry_exists());
  Config on = off;
  on.autostart = true;
  ASSERT_TRUE(apply_settings(app(), on, &off).ok());
  EXPECT_TRUE(entry_exists());
  // The previous record has to be the one applied last, here the one with autostart on. Passing
  // the wrong one would hide the change, and the entry would stay.
  ASSERT_TRUE(apply_settings(app(), off, &on).ok());
  EXPECT_FALSE(entry_exists());
}

TEST_F(SettingsTest, TheDoorRestartsOnItsOwnPortAndStopsWhenSwitchedOff) {
  std::uint16_t port = free_loopback_port();
  Config c = default_config();
  c.door = {true, port, kToken};
  ASSERT_TRUE(apply_settings(app(), c, nullptr).ok());
  ASSERT_EQ(door_get(port, kToken).status, "200 OK");
  // Only the token changes: the old listener must be gone before the bind.
  for (int round = 0; round < 10; ++round) {
    Config next = c;
    // The round number goes after the base token: round 0 ends in "0", round 1 in "1". Each round
    // therefore differs from the one before in the token alone.
    next.door.token = std::string(kToken) + std::to_string(round);
    ASSERT_TRUE(apply_settings(app(), next, &c).ok());
    ASSERT_NE(door(), nullptr) << round;
    EXPECT_EQ(door_get(port, next.door.token).status, "200 OK") << round;
    // The old token being turned away on the same port shows that the new listener answers and not
    // the old one.
    EXPECT_EQ(door_get(port, c.door.token).status, "401 Unauthorized") << round;
    // The next round compares against this record, so it must follow what was just applied.
    c = next;
  }
  Config off = c;
  off.door.enabled = false;
  ASSERT_TRUE(apply_settings(app(), off, &c).ok());
  EXPECT_EQ(door(), nullptr);
  // A negative result means no connection: the port is closed, not just refusing tokens.
  EXPECT_LT(connect_loopback(port), 0);
}

TEST_F(SettingsTest, ADoorWhosePortIsHeldStaysOffUnreported) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one at bind. getsockname below reads back which it
  // was, and that port goes into the settings while the holder still listens on it.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof at;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
  Config c = default_config();
  c.door = {true, ntohs(at.sin_port), kToken};
  // The call still succeeds although the port can't be bound; only the missing door shows it.
  EXPECT_TRUE(apply_settings(app(), c, nullptr).ok());
  EXPECT_EQ(door(), nullptr);
  ::close(holder);
}

TEST_F(SettingsTest, ARefusedShortcutKeepsTheOldOneRegistered) {
  desktop.refused = {"Ctrl+Alt+Del"};
  Config c = default_config();
  ASSERT_TRUE(apply_settings(app(), c, nullptr).ok());
  // Two kinds of refusal: a shortcut the fake desktop is told to refuse, and an empty one, which
  // has its own reason in the message.
  for (std::string refused : {"Ctrl+Alt+Del", ""}) {
    // Both rounds start from c, since a refused shortcut never took effect and the old one is
    // still active.
    Config next = c;
    next.hotkey = refused;
    Status s = apply_settings(app(), next, &c);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), hotkey_refusal(refused.empty() ? "empty shortcut" : "held by another program"));
    EXPECT_EQ(active_hotkey(), "Ctrl+Shift+Space");
  }
  EXPECT_EQ(hotkey_refusal("x"), "The desktop wouldn't give Quenzo that shortcut (x). Another app may hold it.");
  // One call at the start, then three for each refusal: the old shortcut is released, the new one
  // tried, the old one taken back. That makes seven, and the empty shortcut is tried like the
  // other.
  EXPECT_EQ(desktop.hotkey_calls(),
            (std::vector<std::string>{"register Ctrl+Shift+Space", "unregister Ctrl+Shift+Space",
                                      "register Ctrl+Alt+Del", "register Ctrl+Shift+Space",
                                      "unregister Ctrl+Shift+Space", "register ",
                                      "register Ctrl+Shift+Space"}));
  // After two refusals a shortcut that is free still goes through.
  Config changed = c;
  changed.hotkey = "Ctrl+K";
  ASSERT_TRUE(apply_settings(app(), changed, &c).ok());
  EXPECT_EQ(active_hotkey(), "Ctrl+K");
}

// With no previous record there is no older shortcut to take back, so a single call is made and
// the active one stays empty.
TEST_F(SettingsTest, AStartUpShortcutRefusalLeavesNoneActive) {
  desktop.refused = {"Ctrl+Shift+Space"};
  Status s = apply_settings(app(), default_config(), nullptr);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(active_hotkey(), "");
  EXPECT_EQ(desktop.hotkey_calls(), std::vector<std::string>{"register Ctrl+Shift+Space"});
}

}  // namespace
}  // namespace quenzo::testing
