#include "core/index/in_flight.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/store/meta.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {
namespace {

using InFlight = StoreTest;
using Text = std::optional<std::string>;

// The mark and the note as stored.
struct Marks {
  Text mark, note;
  bool operator==(const Marks&) const = default;
};

Marks marks(Store& store) { return {get_meta(store, kInFlightKey).value(), get_meta(store, kInFlightOnceKey).value()}; }

void put(Store& store, const Marks& m) {
  for (auto [key, value] : {std::pair{kInFlightKey, m.mark}, std::pair{kInFlightOnceKey, m.note}}) {
    Status s = value ? set_meta(store, key, *value) : delete_meta(store, key);
    ASSERT_TRUE(s.ok()) << s.error().text();
  }
}

std::string show(const Marks& m) { return m.mark.value_or("-") + " / " + m.note.value_or("-"); }

// Before a run: a first sighting moves the mark to the note; a second in a
// row leaves the mark for the run to fail.
TEST_F(InFlight, SpareOnceMovesAFirstMarkToTheNote) {
  struct Case {
    Marks before, after;
  };
  const Case cases[] = {
      {{}, {}},                   // nothing marked
      {{"5", {}}, {{}, "5"}},     // marked once: read again
      {{"5", "4"}, {{}, "5"}},    // another file's note is replaced
      {{"5", "5"}, {"5", {}}},    // marked twice in a row: kept for the run
      {{{}, "5"}, {{}, "5"}},     // a note alone waits for the run's end
  };
  for (const Case& c : cases) {
    put(store, c.before);
    ASSERT_TRUE(spare_in_flight_once(store).ok());
    EXPECT_EQ(marks(store), c.after) << show(c.before);
  }
}

TEST_F(InFlight, SettleFailsAMarkedFileAndClearsTheMark) {
  const std::int64_t id = add_file("/r/a.pdf");
  ASSERT_TRUE(mark_in_flight(store, id).ok());
  EXPECT_EQ(marks(store), (Marks{std::to_string(id), {}}));
  ASSERT_TRUE(settle_in_flight(store).ok());
  EXPECT_EQ(sql_text(store, "SELECT state || ': ' || error FROM files"), std::string("failed: ") + kCrashedText);
  EXPECT_EQ(marks(store), Marks{});

  // A mark that is no id is cleared and fails nothing.
  const std::int64_t other = add_file("/r/b.pdf");
  put(store, {"not an id", {}});
  ASSERT_TRUE(settle_in_flight(store).ok());
  EXPECT_EQ(marks(store), Marks{});
  EXPECT_EQ(file_by_id(store, other).value()->state, FileState::pending);
}

// The commands' order over processes that each die inside the same file:
// the first death spares it, the second fails it.
TEST_F(InFlight, TwoRunsInARowFailTheFile) {
  const std::int64_t id = add_file("/r/a.pdf");
  for (int run = 1; run <= 2; ++run) {
    ASSERT_TRUE(spare_in_flight_once(store).ok());
    ASSERT_TRUE(settle_in_flight(store).ok());
    EXPECT_EQ(file_by_id(store, id).value()->state, FileState::pending) << "run " << run;
    ASSERT_TRUE(mark_in_flight(store, id).ok());  // and the process dies here
  }
  ASSERT_TRUE(spare_in_flight_once(store).ok());
  ASSERT_TRUE(settle_in_flight(store).ok());
  EXPECT_EQ(file_by_id(store, id).value()->state, FileState::failed);
  settle_after_run(store, true);
  EXPECT_EQ(marks(store), Marks{});
}

TEST_F(InFlight, EndsOfARunClearWhatTheyOwn) {
  struct Case {
    const char* what;
    void (*end)(Store&);
    Marks after;
  };
  const Case cases[] = {
      {"returned", [](Store& s) { settle_after_run(s, true); }, {"7", {}}},
      {"failed in the store", [](Store& s) { settle_after_run(s, false); }, {{}, "6"}},
      {"stopped from outside", [](Store& s) { ASSERT_TRUE(clear_in_flight_marks(s).ok()); }, {}},
  };
  for (const Case& c : cases) {
    put(store, {"7", "6"});
    c.end(store);
    EXPECT_EQ(marks(store), c.after) << c.what;
  }
}

}  // namespace
}  // namespace quenzo::testing
