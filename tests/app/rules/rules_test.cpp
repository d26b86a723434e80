/*
 * Tables of plain values go through the application's small decision rules, and the results are
 * compared exactly: where the panel sits, what the page policy allows, what a second start asks
 * for, what the tray says and which hotkeys are accepted. No window, worker or App is started.
 * Each test builds its own input and shares no state with the others, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "app/rules/content_policy.h"
#include "app/rules/placement.h"
#include "app/rules/second_start.h"
#include "app/rules/tray_text.h"

namespace quenzo {
namespace {

// The panel is centred across and set 0.34 of the spare height down, both counted from the
// monitor's own corner: (1920 - 820) / 2 = 550, and on the monitor at -1920 that gives -1370. A
// panel larger than the monitor is not clamped, so it overhangs the edges.
TEST(PanelPlacement, Examples) {
  struct Case {
    Rect monitor;
    std::int32_t w, h;
    IntPoint at;
  } cases[] = {
      {{0, 0, 1920, 1080}, 820, 560, {550, 176}},       // 520 x 0.34 = 176.8
      {{-1920, 0, 1920, 1080}, 820, 560, {-1370, 176}},
      {{0, 0, 1921, 1080}, 820, 560, {550, 176}},       // odd difference 1101
      {{0, 0, 1920, 500}, 820, 560, {550, -20}},        // trunc(-20.4)
      {{100, 50, 800, 600}, 820, 560, {90, 63}},        // -20 / 2 = -10, 40 x 0.34 = 13.6
  };
  for (const auto& c : cases) EXPECT_EQ(panel_position(c.monitor, c.w, c.h), c.at) << c.monitor.left;
}

TEST(PanelPlacement, MonitorUnderTheCursor) {
  std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  Rect fallback{0, 0, 1, 1};
  // No monitor here starts at -999, so that value can only mean that no monitor was chosen.
  auto left = [](std::optional<Rect> r) { return r ? r->left : -999; };
  EXPECT_EQ(left(panel_monitor(Point{1919.5, 10}, monitors, fallback)), 0);
  // The right edge is exclusive: 1919.5 is still on the first monitor and 1920 is on the second,
  // so neighbours never both claim a point.
  EXPECT_EQ(left(panel_monitor(Point{1920, 10}, monitors, fallback)), 1920);
  EXPECT_EQ(left(panel_monitor(Point{2000, 1050}, monitors, fallback)), 0);  // in the gap: fallback
  EXPECT_EQ(left(panel_monitor(std::nullopt, monitors, fallback)), 0);
  EXPECT_EQ(left(panel_monitor(Point{5000, 5000}, monitors, std::nullopt)), -999);
  EXPECT_EQ(left(panel_monitor(Point{10, 10}, {}, Rect{7, 0, 10, 10})), 7);
}

// The given origin is added to img-src and media-src alone; connect-src stays at 'self' even when
// there is one.
TEST(ContentPolicy, SixDirectivesNoNetwork) {
  EXPECT_EQ(content_policy("http://127.0.0.1:4000"),
            "default-src 'self'; connect-src 'self'; img-src 'self' http://127.0.0.1:4000 data: blob:; "
            "media-src 'self' http://127.0.0.1:4000; style-src 'self' 'unsafe-inline'; font-src 'self'");
  // With no origin its slot closes up, leaving no double space or stray separator.
  EXPECT_EQ(content_policy(""),
            "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; media-src 'self'; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'");
}

// --toggle wins wherever it stands, then --settings, even right after --search where a query would
// be; only then does the first --search take the next argument, whatever it looks like. An empty
// query is still a query, while a --search with nothing after it counts for nothing.
TEST(SecondStart, Precedence) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    SecondStart want;
  } cases[] = {
      {{"quenzo"}, {}},
      {{"quenzo", "--search", ""}, {false, std::nullopt, ""}},
      {{"quenzo", "--search"}, {}},
      {{"quenzo", "--settings", "--toggle"}, {true, std::nullopt, std::nullopt}},
      {{"quenzo", "--search", "--settings"}, {false, "settings", std::nullopt}},
      {{"quenzo", "--toggle", "--search", "cats"}, {true, std::nullopt, std::nullopt}},
      {{"quenzo", "--search", "big cats", "--search", "dogs"}, {false, std::nullopt, "big cats"}},
      {{"quenzo", "--search", "--hidden"}, {false, std::nullopt, "--hidden"}},
      {{"quenzo", "--TOGGLE", "--search=x"}, {}},
      {{"quenzo", "--hidden"}, {}},
  };
  for (const auto& c : cases) {
    auto got = read_second_start(c.args);
    // The size check keeps the message from reading past the row that holds only the program name.
    EXPECT_EQ(got, c.want) << c.args.size() << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// Progress shows only while running with a total above zero, and then it outranks "paused". Done
// is capped at the total, so 12 of 10 reads as 10 of 10. When not running, leftover counts are
// ignored.
TEST(TrayText, TooltipAndPauseTitle) {
  struct Case {
    bool running, paused;
    std::uint64_t done, total;
    const char* tooltip;
  } cases[] = {
      {true, false, 0, 0, "Quenzo"},
      {true, true, 0, 0, "Quenzo \u2014 paused"},
      {true, true, 3, 10, "Quenzo \u2014 reading 3 of 10"},
      {true, false, 12, 10, "Quenzo \u2014 reading 10 of 10"},
      {false, true, 5, 10, "Quenzo \u2014 paused"},
      {false, false, 5, 10, "Quenzo"},
  };
  for (const auto& c : cases) {
    IndexState s;
    s.running = c.running;
    s.paused = c.paused;
    s.done = c.done;
    s.total = c.total;
    EXPECT_EQ(tray_tooltip(s), c.tooltip);
    // The menu title follows the paused flag alone, whether or not a run is going.
    EXPECT_EQ(pause_item_title(s), c.paused ? "Resume indexing" : "Pause indexing");
  }
}

}  // namespace
}  // namespace quenzo

#include "app/rules/hotkey_text.h"

namespace quenzo {
namespace {

// Modifiers match in any case and single letters come out lower case, while F12 keeps its capital.
// A missing key, an unknown modifier or an unknown key refuses the whole text rather than dropping
// the bad part.
TEST(HotkeyText, Accelerators) {
  struct Case {
    const char* text;
    const char* accel;  // null: refused
  } cases[] = {
      {"Ctrl+Shift+Space", "<Control><Shift>space"},
      {"Alt+Q", "<Alt>q"},
      {"ctrl+alt+F12", "<Control><Alt>F12"},
      {"Super+1", "<Super>1"},
      {"Ctrl+", nullptr},
      {"", nullptr},
      {"Hyper+Q", nullptr},
      {"Ctrl+F25", nullptr},
      {"Ctrl+Banana", nullptr},
  };
  for (const auto& c : cases) {
    auto got = hotkey_accelerator(c.text);
    // A null accel must not reach the string comparison, so refusals take their own branch.
    if (c.accel)
      EXPECT_EQ(got.value_or("refused"), c.accel) << c.text;
    else
      EXPECT_FALSE(got) << c.text;
  }
}

}  // namespace
}  // namespace quenzo
