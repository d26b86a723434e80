// The pieces of saving settings: path and record comparisons, the door
// token, the full-run rule and the autostart entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/settings/autostart.h"
#include "app/settings/door_token.h"
#include "app/settings/set_config.h"
#include "app/settings/settings_diff.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

// Checks the helpers behind saving settings one at a time, without an App. Most tests are tables
// or small edits to a default Config: comparisons decide whether roots changed, and that feeds the
// decision to start a full run. The autostart tests go from quoting a program path to the entry
// written on disk, using temporary environment variables so the real home stays untouched.
TEST(SettingsParts, PathsCompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/Photos", "/home/u/Photos/", true}, {"/home/u/Photos", "/home//u/Photos", true},
      {"/home/u/Photos", "/home/u/./Photos", true}, {"/home/u/Photos", "/home/u/photos", false},
      {"/a", "a", false}, {"/a/b", "/a/b/c", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;

  // Root comparison covers the excluded names too: a trailing slash in either is ignored, but an
  // extra exclude or a different case counts as a change.
  Config a = default_config(), b = default_config();
  a.roots = {{"/r", {"x"}}};
  b.roots = {{"/r/", {"x/"}}};
  EXPECT_TRUE(same_roots(a, b));
  b.roots = {{"/r", {"x", "y"}}};
  EXPECT_FALSE(same_roots(a, b));
  b.roots = {{"/r", {"X"}}};
  EXPECT_FALSE(same_roots(a, b));
}

TEST(SettingsParts, DoorTokensAre64LowerCaseHexDigitsAndFresh) {
  auto one = new_door_token();
  auto two = new_door_token();
  ASSERT_TRUE(one.ok() && two.ok());
  // 64 hex digits carry 32 bytes, well over the 24 characters that set_config requires of a token.
  EXPECT_EQ(one->size(), 64u);
  EXPECT_EQ(one->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*one, *two);
}

TEST(SettingsParts, AFullRunFollowsRootsRulesOcrResumeAndFinishedSetup) {
  Config old = default_config();
  old.roots = {{"/r", {}}};
  // Starts paused so that clearing the flag below is a resume, which needs a full run.
  old.paused = true;
  // Applies one edit to a copy of the old settings, so each answer depends on that edit alone.
  auto with = [&](auto change) {
    Config c = old;
    change(c);
    return settings_need_full_run(old, c);
  };
  EXPECT_FALSE(with([](Config&) {}));
  EXPECT_FALSE(with([](Config& c) {
    c.theme = "dark";
    c.device = "cpu";
    c.hotkey = "Ctrl+K";
    c.autostart = true;
    c.only_on_power = true;
    c.faces = true;
    c.speech = true;
    c.updates = false;
    c.door.enabled = true;
  }));
  EXPECT_FALSE(with([](Config& c) { c.roots = {{"/r/", {}}}; }));
  EXPECT_TRUE(with([](Config& c) { c.roots = {{"/R", {}}}; }));
  EXPECT_TRUE(with([](Config& c) { c.roots[0].exclude = {"tmp"}; }));
  EXPECT_TRUE(with([](Config& c) { c.rules.skip_extensions = {"log"}; }));
  EXPECT_TRUE(with([](Config& c) { c.rules.skip_kinds = {FileKind::video}; }));
  EXPECT_TRUE(with([](Config& c) { c.ocr = false; }));
  EXPECT_TRUE(with([](Config& c) { c.paused = false; }));
  EXPECT_TRUE(with([](Config& c) { c.setup_done = true; }));
  Config done = old;
  // Only the step from unfinished to finished setup asks for a run; going back does not.
  done.setup_done = true;
  Config undone = done;
  undone.setup_done = false;
  EXPECT_FALSE(settings_need_full_run(done, undone));
}

// Two layers of escaping apply: quoting turns " into \", then the entry's string rules double that
// backslash, giving \\". A literal backslash therefore becomes four, and % becomes %% because a
// single one starts a field code.
TEST(SettingsParts, ExecQuotesTheProgramAsDesktopEntriesWant) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/quenzo", "\"/usr/bin/quenzo\""},
      {"/opt/My Apps/quenzo", "\"/opt/My Apps/quenzo\""},
      {"/opt/a\"b/quenzo", "\"/opt/a\\\\\"b/quenzo\""},
      {"/opt/$HOME/`x`/q", "\"/opt/\\\\$HOME/\\\\`x\\\\`/q\""},
      {"/opt/back\\slash/q", "\"/opt/back\\\\\\\\slash/q\""},
      {"/opt/100%/q", "\"/opt/100%%/q\""},
      {"/opt/\xE1\xBA\xA3nh/q", "\"/opt/\xE1\xBA\xA3nh/q\""},
  };
  for (const auto& c : cases) {
    auto got = desktop_exec_program(c.program);
    ASSERT_TRUE(got.ok()) << c.program;
    EXPECT_EQ(*got, c.exec) << c.program;
  }
  // A newline would end the Exec line early, and a lone 0xFF byte is not UTF-8, so both paths are
  // refused.
  EXPECT_FALSE(desktop_exec_program("/opt/a\nb").ok());
  EXPECT_FALSE(desktop_exec_program("/opt/\xff").ok());
}

TEST(SettingsParts, TheAutostartEntryIsWrittenWhereXdgSaysAndRemoved) {
  TempDir t;
  ScopedEnv env{"XDG_CONFIG_HOME", "HOME"};
  env.set("HOME", t.path() + "/home");
  // The XDG rules ignore a relative path, so the entry falls back to .config under HOME.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(autostart_entry_path(), t.path() + "/home/.config/autostart/app.quenzo.search.desktop");
  env.set("XDG_CONFIG_HOME", t.path() + "/xdg");
  std::string entry = t.path() + "/xdg/autostart/app.quenzo.search.desktop";
  ASSERT_EQ(autostart_entry_path(), entry);

  ASSERT_TRUE(set_autostart(true, "/opt/Quenzo App/quenzo").ok());
  EXPECT_EQ(read_all(entry),
            "[Desktop Entry]\nType=Application\nName=Quenzo\nExec=\"/opt/Quenzo App/quenzo\" "
            "--hidden\nTerminal=false\n");
  ASSERT_TRUE(set_autostart(false, "/opt/Quenzo App/quenzo").ok());
  struct stat st;
  EXPECT_NE(::stat(entry.c_str(), &st), 0);
  EXPECT_TRUE(set_autostart(false).ok());  // already off
  ASSERT_TRUE(set_autostart(true).ok());   // this program's own path
  // The closing quote before --hidden shows that the flag stays outside the quoted program path.
  EXPECT_NE(read_all(entry).find("settings_test\" --hidden"), std::string::npos) << read_all(entry);
}

}  // namespace
}  // namespace quenzo::testing
