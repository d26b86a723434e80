#include "core/search/vector_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "core/store/meta.h"
#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {
namespace {

namespace fs = std::filesystem;

// The lists as the segments rows hold them, read here directly.
VectorIndex rows_in_database(Store& store) {
  VectorIndex v;
  Result<Statement> st = store.prepare(
      "SELECT id, file, modality, late, vec FROM segments WHERE vec IS NOT NULL ORDER BY id");
  EXPECT_TRUE(st.ok());
  if (!st) return v;
  while (true) {
    Result<bool> row = st->step();
    EXPECT_TRUE(row.ok());
    if (!row || !*row) break;
    Result<std::span<const std::uint8_t>> vec = st->column_blob_view(4);
    if (!vec || vec->size() != kVectorDims * 2) continue;
    v.matrix.append(vec->data(), kVectorDims);
    v.segment_ids.push_back(*st->column_int64(0));
    v.file_ids.push_back(*st->column_int64(1));
    const std::string m = *st->column_text(2);
    v.modalities.push_back(m == "text" ? 0 : m == "image" ? 1 : m == "audio" ? 2 : 3);
    v.counted.push_back(*st->column_int64(3) == 0 ? 1 : 0);
  }
  return v;
}

bool same_lists(const VectorIndex& a, const VectorIndex& b) {
  return a.matrix == b.matrix && a.segment_ids == b.segment_ids && a.file_ids == b.file_ids &&
         a.modalities == b.modalities && a.counted == b.counted;
}

std::int64_t generation_of(Store& store) {
  Result<std::optional<std::int64_t>> g = vector_generation(store);
  EXPECT_TRUE(g.ok() && g->has_value());
  return g.ok() && g->has_value() ? **g : 0;
}

using Ranked = std::tuple<std::int64_t, std::int64_t, double, std::optional<double>,
                          std::optional<double>, double>;

std::vector<Ranked> ranked(SearchContext& ctx, const std::string& text, std::size_t axis_i) {
  const std::vector<float> q = tilted(axis_i, axis_i + 1, 0.3);
  Result<std::vector<Hit>> hits = hybrid_search(ctx, parse_query(text, 2e9),
                                                std::span<const float>(q), std::nullopt,
                                                std::nullopt, SearchOptions{});
  EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error().text());
  std::vector<Ranked> out;
  if (hits)
    for (const Hit& h : *hits) out.emplace_back(h.file, h.segment, h.score, h.z, h.cosine, h.words);
  return out;
}

class VectorFileTest : public SearchTest {
 protected:
  std::string file_path() const { return db_path + ".vectors"; }

  // Files whose vectors lean toward a few axes, with words on some.
  void add_collection(int files, int first = 0) {
    for (int f = first; f < first + files; ++f) {
      std::vector<Segment> segs;
      segs.push_back(vector_segment(SegmentKind::image, Modality::image,
                                    tilted(f % 7, 10 + f % 13, 0.1 * (f % 5))));
      segs.push_back(vector_segment(SegmentKind::page, Modality::text,
                                    tilted(f % 7, 30 + f % 11, 0.2 + 0.05 * (f % 3)), 1.0));
      if (f % 3 == 0) segs.push_back(text_segment(SegmentKind::page, "sunset over the lake", 2.0));
      add_indexed("/r/f" + std::to_string(f) + ".pdf", FileKind::pdf, segs);
    }
  }

  // A context loaded and its file write finished (a reset waits for it).
  std::vector<Ranked> search_then_settle(const std::string& text, std::size_t axis_i) {
    auto ctx = context();
    EXPECT_TRUE(ctx);
    if (!ctx) return {};
    std::vector<Ranked> r = ranked(*ctx, text, axis_i);
    ctx.reset();  // waits for the file
    return r;
  }

  // Loads a fresh context and checks it against the rows; the file is then
  // whole and of the current generation.
  void expect_loads_as_database() {
    {
      auto ctx = context();
      ASSERT_TRUE(ctx);
      EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
    }
    std::optional<VectorIndex> copy = read_vector_file(file_path(), generation_of(store), default_pool());
    ASSERT_TRUE(copy.has_value()) << "the load wrote no usable file";
    EXPECT_TRUE(same_lists(*copy, rows_in_database(store)));
  }
};

TEST_F(VectorFileTest, ALoadFromRowsWritesTheFileTheNextStartReads) {
  add_collection(40);
  EXPECT_FALSE(fs::exists(file_path()));
  const std::vector<Ranked> before = search_then_settle("sunset", 3);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(fs::exists(file_path()));
  EXPECT_EQ(fs::file_size(file_path()), 4096u + 80u * (1536u + 18u));
  EXPECT_EQ(fs::status(file_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The next start reads the file, and finds the same hits with the same scores.
  EXPECT_EQ(search_then_settle("sunset", 3), before);
  const std::vector<Ranked> from_file = search_then_settle("", 5);
  fs::remove(file_path());
  EXPECT_EQ(search_then_settle("", 5), from_file);
  // Nothing but the file beside the database.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(VectorFileTest, ListsLoadedFromTheFileViewItUntilItIsCutShort) {
  add_collection(20);
  const std::vector<Ranked> before = search_then_settle("sunset", 2);
  auto ctx = context();
  ASSERT_TRUE(ctx);
  const VectorIndex& v = ctx->vectors();
  EXPECT_TRUE(v.matrix.mapped() && v.segment_ids.mapped() && v.file_ids.mapped() &&
              v.modalities.mapped() && v.counted.mapped());
  EXPECT_TRUE(same_lists(v, rows_in_database(store)));
  // Renamed over or deleted, the file's pages stay with the view.
  ASSERT_TRUE(write_vector_file(file_path(), generation_of(store), rows_in_database(store)).ok());
  fs::remove(file_path());
  EXPECT_TRUE(ctx->loaded());
  EXPECT_EQ(ranked(*ctx, "sunset", 2), before);
  // Cut short in place, it is dropped before anything reads past its end.
  ASSERT_TRUE(write_vector_file(file_path(), generation_of(store), rows_in_database(store)).ok());
  auto again = context();
  ASSERT_TRUE(again && again->vectors().matrix.mapped());
  fs::resize_file(file_path(), 4096 + 1536);
  EXPECT_FALSE(again->loaded());
  EXPECT_EQ(ranked(*again, "sunset", 2), before);
  EXPECT_FALSE(again->vectors().matrix.mapped());
  EXPECT_TRUE(same_lists(again->vectors(), rows_in_database(store)));
}

// A file cut short while its mapping is read (between the check before a
// search and the scan, or a disk error there) would fault the read and end
// the process. The read goes on over zeros instead, the copy is dropped, and
// the next search reads the rows again.
TEST_F(VectorFileTest, AFileCutWhileItsMappingIsReadCostsAReloadNotTheProcess) {
  add_collection(300);  // 600 rows: the lists span many pages
  const std::vector<Ranked> before = search_then_settle("sunset", 2);
  const std::string whole = read_all(file_path());
  const std::vector<float> q = tilted(2, 3, 0.3);
  const std::vector<std::pair<std::string, std::size_t>> cuts = {
      {"to nothing", 0},
      {"to the header", 4096},
      {"inside the matrix", 4096 + 7 * 1536 + 100},
      {"inside the ids", 4096 + 600 * 1536 + 100},
      {"by one byte", whole.size() - 1},  // its last page is still there
  };
  for (const auto& [name, size] : cuts) {
    SCOPED_TRACE(name);
    fs::remove(file_path());
    dir.write("index.db.vectors", whole);
    auto ctx = context();
    ASSERT_TRUE(ctx);
    const VectorIndex& v = ctx->vectors();
    ASSERT_TRUE(v.matrix.mapped());
    fs::resize_file(file_path(), size);
    // Read past the check, as a scan under way when the file is cut does.
    Pool pool(1);
    const std::vector<float> sims = similarity_scan(v.matrix, q, pool);
    EXPECT_EQ(sims.size(), v.rows());
    std::int64_t sum = 0;
    for (std::size_t r = 0; r < v.rows(); ++r) sum += v.segment_ids[r] + v.file_ids[r] + v.counted[r];
    EXPECT_GE(sum, 0);
    // Only a page wholly past the new end faults.
    EXPECT_EQ(ctx->vectors_faulted(), (size + 4095) / 4096 * 4096 < whole.size());
    EXPECT_FALSE(ctx->loaded());
    EXPECT_EQ(ranked(*ctx, "sunset", 2), before);
    EXPECT_FALSE(ctx->vectors().matrix.mapped());
    EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
  }
}

// Bytes of the file written in place under a mapping (the same size, the
// same file) are not what was checked: the copy is no longer trusted, and
// the next search reads the rows.
TEST_F(VectorFileTest, AFileWrittenInPlaceUnderItsMappingIsNoLongerTrusted) {
  add_collection(30);
  const std::vector<Ranked> before = search_then_settle("sunset", 2);
  const std::string whole = read_all(file_path());
  auto write_at = [&](std::size_t at, const std::string& bytes) {
    const int fd = ::open(file_path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"one matrix byte", [&] { write_at(4096 + 5 * 1536 + 3, "\x7f"); }},
      {"the matrix all ones", [&] {
         std::string ones;
         for (std::size_t i = 0; i < 60 * 768; ++i) ones += std::string("\x00\x3c", 2);
         write_at(4096, ones);
       }},
      {"the same bytes again", [&] { write_at(4096, whole.substr(4096, 1536)); }},
      {"a modality", [&] { write_at(whole.size() - 70, "\x02"); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    fs::remove(file_path());
    dir.write("index.db.vectors", whole);
    auto ctx = context();
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->vectors().matrix.mapped());
    EXPECT_EQ(ranked(*ctx, "sunset", 2), before);
    // Time stamps move in steps of the clock's tick.
    ::usleep(20000);
    write();
    EXPECT_FALSE(ctx->loaded());
    EXPECT_EQ(ranked(*ctx, "sunset", 2), before);
    // Read again: from the rows, or from the file when it checks whole again.
    EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
  }
}

// Only a regular file (or a link to one) is read: a FIFO there would hold
// the open until something wrote into it.
TEST_F(VectorFileTest, OnlyARegularFileIsOpened) {
  add_collection(10);
  const std::vector<Ranked> before = search_then_settle("sunset", 2);
  const std::string whole = read_all(file_path());
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = dir.write("good.vectors", whole);
  fs::create_directory(dir.file("folder"));
  struct Case {
    std::string name;
    std::function<void()> make;
    bool read;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_path().c_str(), 0600), 0); }, false},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file_path()); }, false},
      {"a folder", [&] { fs::create_directory(file_path()); }, false},
      {"a link to a folder", [&] { fs::create_symlink(dir.file("folder"), file_path()); }, false},
      {"a link to nothing", [&] { fs::create_symlink(dir.file("none"), file_path()); }, false},
      {"a link to a regular file", [&] { fs::create_symlink(good, file_path()); }, true},
  };
  const std::int64_t gen = generation_of(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_path());
    c.make();
    auto read = std::async(std::launch::async, [&] {
      return read_vector_file(file_path(), gen, default_pool()).has_value();
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits on " << c.name;
      // Let the held open go on.
      const int writer = ::open(file_path().c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      const int writer2 = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer2 >= 0) ::close(writer2);
    }
    EXPECT_EQ(read.get(), c.read);
    auto ctx = context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ranked(*ctx, "sunset", 2), before);
  }
}

TEST_F(VectorFileTest, AFileOfTheCurrentGenerationIsWhatALoadReads) {
  add_collection(10);
  VectorIndex altered = rows_in_database(store);
  std::ranges::fill(altered.matrix.owned_values(), std::uint16_t{0x3C00});  // all 1.0
  ASSERT_TRUE(write_vector_file(file_path(), generation_of(store), altered).ok());
  auto ctx = context();
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(same_lists(ctx->vectors(), altered));
  // One of another generation is never trusted.
  ASSERT_TRUE(write_vector_file(file_path(), generation_of(store) + 1, altered).ok());
  ASSERT_TRUE(ctx->load_vector_index().ok());
  EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
}

TEST_F(VectorFileTest, AMissingShortOrDamagedFileIsReadFromTheRowsAndWrittenAgain) {
  add_collection(25);
  expect_loads_as_database();
  const std::string good = read_all(file_path());
  ASSERT_EQ(good.size(), 4096u + 50u * 1554u);
  const std::int64_t gen = generation_of(store);
  const VectorIndex rows = rows_in_database(store);
  auto flipped = [&](std::size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  auto other_generation = [&] {
    EXPECT_TRUE(write_vector_file(file_path(), gen ^ 1, rows).ok());
    return read_all(file_path());
  };
  const std::vector<std::pair<std::string, std::function<std::optional<std::string>()>>> cases = {
      {"missing", [] { return std::nullopt; }},
      {"empty", [] { return std::string(); }},
      {"header only", [&] { return good.substr(0, 4096); }},
      {"one byte short", [&] { return good.substr(0, good.size() - 1); }},
      {"cut inside the matrix", [&] { return good.substr(0, 4096 + 30 * 1536); }},
      {"one byte more", [&] { return good + "x"; }},
      {"a matrix byte changed", [&] { return flipped(4096 + 17 * 1536 + 5); }},
      {"an id byte changed", [&] { return flipped(4096 + 50 * 1536 + 8 * 3); }},
      {"a modality changed", [&] { return flipped(good.size() - 60); }},
      {"the generation changed", [&] { return flipped(24); }},
      {"the magic changed", [&] { return flipped(0); }},
      {"another generation", other_generation},
      {"the rows of the matrix zeroed", [&] {
         std::string s = good;
         std::fill(s.begin() + 4096, s.begin() + 4096 + 1536 * 50, '\0');
         return s;
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove(file_path());
    if (std::optional<std::string> bytes = make()) {
      std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << *bytes;
    }
    EXPECT_FALSE(read_vector_file(file_path(), gen, default_pool()).has_value());
    expect_loads_as_database();
    EXPECT_TRUE(read_all(file_path()) == good) << "the file was not written again";
  }
}

// A small body is read and checked on the calling thread, a larger one in
// pieces on the pool: both give the rows, and both refuse a changed byte.
TEST_F(VectorFileTest, SmallAndLargeFilesLoadAsTheRowsAndRefuseAChangedByte) {
  int files = 0;
  // 100 rows (155 kB), then 3000 (4.7 MB: five pieces of the matrix alone).
  for (const int total : {50, 1500}) {
    SCOPED_TRACE(total);
    add_collection(total - files, files);
    files = total;
    fs::remove(file_path());
    expect_loads_as_database();
    const std::string good = read_all(file_path());
    ASSERT_EQ(good.size(), 4096u + 2u * static_cast<std::size_t>(total) * 1554u);
    const std::int64_t gen = generation_of(store);
    for (const std::size_t at : {std::size_t{4096} + 3, good.size() / 2, good.size() - 1}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ 0x01);
      std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << bad;
      EXPECT_FALSE(read_vector_file(file_path(), gen, default_pool()).has_value()) << at;
    }
    std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << good;
    std::optional<VectorIndex> copy = read_vector_file(file_path(), gen, default_pool());
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(same_lists(*copy, rows_in_database(store)));
  }
}

TEST_F(VectorFileTest, EveryVectorWriteMovesTheGeneration) {
  add_collection(6);
  const std::int64_t with_text = add_indexed("/r/t.pdf", FileKind::pdf,
                                             {text_segment(SegmentKind::page, "no vector here")});
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"a file added", [&] { add_collection(1, 100); }},
      {"a file's segments replaced",
       [&] {
         ASSERT_TRUE(replace_segments(store, 2, "f1.pdf",
                                      {vector_segment(SegmentKind::image, Modality::image, axis(9))},
                                      nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                         .ok());
       }},
      {"a file removed", [&] { ASSERT_TRUE(remove_file(store, "/r/f2.pdf").ok()); }},
      {"a file's contents dropped", [&] { ASSERT_TRUE(delete_file_contents(store, 4).ok()); }},
      {"a files row deleted (cascade)", [&] { sql_exec(store, "DELETE FROM files WHERE id = 5"); }},
      {"a vector changed in place",
       [&] { sql_exec(store, "UPDATE segments SET vec = zeroblob(1536) WHERE id = (SELECT MIN(id) FROM segments WHERE vec IS NOT NULL)"); }},
      {"a row marked late", [&] { sql_exec(store, "UPDATE segments SET late = 1 WHERE vec IS NOT NULL"); }},
      {"a vector cleared", [&] { sql_exec(store, "UPDATE segments SET vec = NULL WHERE id = (SELECT MAX(id) FROM segments WHERE vec IS NOT NULL)"); }},
      {"a vector set on a text row",
       [&] { sql_exec(store, "UPDATE segments SET vec = zeroblob(1536) WHERE file = " + std::to_string(with_text)); }},
      {"the model changed",
       [&] {
         ASSERT_TRUE(ensure_vector_source(store, vector_source_text()).ok());
         ASSERT_EQ(ensure_vector_source(store, "another model").value(), true);
       }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    expect_loads_as_database();
    const std::int64_t before = generation_of(store);
    write();
    EXPECT_NE(generation_of(store), before);
    // The file left by the last load is of the old generation: never used.
    expect_loads_as_database();
  }
  // Rows without vectors leave it as it is.
  const std::int64_t before = generation_of(store);
  add_indexed("/r/u.pdf", FileKind::pdf, {text_segment(SegmentKind::page, "words only")});
  sql_exec(store, "DELETE FROM segments WHERE vec IS NULL");
  EXPECT_EQ(generation_of(store), before);
}

TEST_F(VectorFileTest, SearchesAfterAStartEqualThoseBeforeItThroughRunsAndAModelChange) {
  add_collection(30);
  auto live = context();
  ASSERT_TRUE(live);
  auto same_after_start = [&](const std::string& text, std::size_t axis_i, bool hits = true) {
    ASSERT_TRUE(live->load_vector_index().ok());
    const std::vector<Ranked> steady = ranked(*live, text, axis_i);
    EXPECT_EQ(steady.empty(), !hits);
    live->finish_file_write();
    auto started = context();
    ASSERT_TRUE(started);
    EXPECT_EQ(ranked(*started, text, axis_i), steady);
    EXPECT_TRUE(same_lists(started->vectors(), rows_in_database(store)));
  };
  same_after_start("sunset", 2);
  add_collection(10, 30);  // a run adds files
  same_after_start("sunset", 4);
  ASSERT_TRUE(replace_segments(store, 3, "f2.pdf",
                               {vector_segment(SegmentKind::image, Modality::image, axis(4))},
                               nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                  .ok());  // ... changes one
  same_after_start("", 4);
  ASSERT_TRUE(remove_file(store, "/r/f9.pdf").ok());  // ... removes one
  same_after_start("lake", 2);
  ASSERT_TRUE(ensure_vector_source(store, vector_source_text()).ok());
  ASSERT_EQ(ensure_vector_source(store, "another model").value(), true);  // the model changed
  same_after_start("", 1, false);  // nothing has vectors now
  add_collection(12, 200);  // and the next run embeds again
  same_after_start("sunset", 6);
}

TEST_F(VectorFileTest, WithoutTheTriggersNoFileIsTrusted) {
  add_collection(5);
  expect_loads_as_database();
  sql_exec(store, "DROP TRIGGER segments_vector_changed");
  Result<std::optional<std::int64_t>> g = vector_generation(store);
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE(g->has_value());
  sql_exec(store, "UPDATE segments SET vec = zeroblob(1536)");  // unseen by any generation
  auto ctx = context();  // its open puts the trigger back
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
}

TEST_F(VectorFileTest, AReloadKeepsTheFilesSnapshotOnlyWhileNothingWasCommitted) {
  add_collection(3);
  auto ctx = context();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->files().size(), 3u);
  ASSERT_TRUE(ctx->load_vector_index().ok());  // nothing committed: the same snapshot
  EXPECT_EQ(ctx->files().size(), 3u);
  add_collection(1, 50);  // another connection's commit
  ASSERT_TRUE(ctx->load_vector_index().ok());
  EXPECT_EQ(ctx->files().size(), 4u);
  sql_exec(ctx->store(), "UPDATE files SET mtime = 5 WHERE id = 1");  // its own write
  ASSERT_TRUE(ctx->load_vector_index().ok());
  EXPECT_EQ(ctx->files().facts_at(*ctx->files().slot_of(1)).mtime, 5.0);
  EXPECT_TRUE(same_lists(ctx->vectors(), rows_in_database(store)));
}

// Every file has three rows of one identical vector in each committed state,
// so a load that mixed states (or bytes) shows as a file whose rows differ.
bool consistent(const VectorIndex& v) {
  for (std::size_t r = 0; r < v.rows(); ++r) {
    const std::size_t first = r - r % 3;
    if (v.file_ids[r] != v.file_ids[first]) return false;
    if (!std::equal(v.row(r).begin(), v.row(r).end(), v.row(first).begin())) return false;
  }
  return v.rows() % 3 == 0;
}

TEST_F(VectorFileTest, TwoProcessesReadWhileARunWrites) {
  constexpr int kFiles = 12;
  auto three = [](std::size_t a, std::size_t b) {
    const std::vector<float> v = tilted(a, b, 0.4);
    return std::vector<Segment>(3, vector_segment(SegmentKind::page, Modality::text, v, 1.0));
  };
  std::vector<std::int64_t> ids;
  for (int f = 0; f < kFiles; ++f)
    ids.push_back(add_indexed("/r/p" + std::to_string(f) + ".pdf", FileKind::pdf, three(f, 100)));
  sql_exec(store, "INSERT INTO meta(key, value) VALUES('test_done', '0')");

  std::vector<pid_t> readers;
  for (int k = 0; k < 2; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child: its own connection and a pool without threads.
      int status = 0;
      {
        Pool pool(1);
        Store own = must_open(db_path);
        auto ctx = new_search_context(must_open(db_path), true, &pool);
        if (!ctx) ::_exit(10);
        // Files written at once, and often stopped half-way by the next load.
        (*ctx)->set_file_write_delay(std::chrono::milliseconds(0));
        for (int loads = 0;; ++loads) {
          const bool done = sql_text(own, "SELECT value FROM meta WHERE key = 'test_done'") == "1";
          if (!(*ctx)->load_vector_index().ok()) ::_exit(11);
          if (!consistent((*ctx)->vectors())) ::_exit(12);
          if (done) {
            if (!same_lists((*ctx)->vectors(), rows_in_database(own))) status = 13;
            break;
          }
        }
      }
      ::_exit(status);
    }
    readers.push_back(pid);
  }
  // The run: files changed one by one, now and then one removed and added anew.
  for (int i = 0; i < 300; ++i) {
    const int slot = i % kFiles;
    const std::string path = "/r/p" + std::to_string(slot) + ".pdf";
    if (i % 50 == 7) {
      ASSERT_TRUE(remove_file(store, path).ok());
      ids[slot] = add_indexed(path, FileKind::pdf, three(i, 100));
    } else {
      ASSERT_TRUE(replace_segments(store, ids[slot], "p.pdf", three(slot, 200 + i),
                                   nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                      .ok());
    }
    ::usleep(1000);
  }
  sql_exec(store, "UPDATE meta SET value = '1' WHERE key = 'test_done'");
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "reader " << pid;
  }
  expect_loads_as_database();
}

}  // namespace
}  // namespace quenzo::testing
