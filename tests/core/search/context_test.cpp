/*
 * Fills a small database through the fixture, opens a SearchContext on it and checks what the
 * context then holds in memory: vector rows, facts about files, and the map from people's names to
 * files. Rows have to be written before the context is made, because it works from what it loaded;
 * refresh_people reads the people again, and reset_vector_index drops the vectors while the maps
 * stay. Some rows go in by plain SQL, past the indexing code, so that the loader meets data which
 * indexing would not store. Path extensions and the files snapshot are also tested alone, without
 * a database.
 */
#include "core/search/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "faces/face_tables.h"
#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {
namespace {

class SearchContextTest : public SearchTest {};

// Copies a row list into a plain vector, so that a whole column can be compared with a literal
// list.
template <class T>
std::vector<T> values(const RowList<T>& list) {
  return {list.begin(), list.end()};
}

// Writes a raw vec blob of the given length onto a new segment of the file.
void add_raw_segment(Store& store, std::int64_t file, std::size_t bytes,
                     const char* modality = "image", int late = 0) {
  Result<Statement> st = store.prepare(
      "INSERT INTO segments(file, kind, modality, late, vec) VALUES(?, 'image', ?, ?, ?)");
  ASSERT_TRUE(st.ok());
  // The bytes are all zero, which is a valid finite vector, so the length alone decides whether
  // the row loads.
  std::vector<std::uint8_t> blob(bytes, 0);
  ASSERT_TRUE(st->execute(file, std::string_view(modality), late, blob).ok());
}

TEST_F(SearchContextTest, VectorRowsInSegmentOrderWithModalityAndCountedFlag) {
  const std::int64_t a = add_indexed("/r/a.jpg", FileKind::image,
                                     {vector_segment(SegmentKind::image, Modality::image, axis(1))});
  // A row takes two bytes for each of its values, 1536 in all. 1534 and 1538 miss that by one
  // value on either side.
  add_raw_segment(store, a, 1534);
  add_raw_segment(store, a, 1538);
  add_raw_segment(store, a, 1536, "none");
  add_raw_segment(store, a, 1536, "weird");
  add_raw_segment(store, a, 1536, "audio", 1);
  add_raw_segment(store, a, 0);
  sql_exec(store, "INSERT INTO segments(file, kind, modality) VALUES(1, 'name', 'text')");

  auto ctx = context();
  ASSERT_TRUE(ctx);
  const VectorIndex& v = ctx->vectors();
  EXPECT_TRUE(v.loaded);
  ASSERT_EQ(v.rows(), 4u);  // the 1534-, 1538- and 0-byte blobs and the NULL are absent
  EXPECT_EQ(v.matrix.size(), 4 * kVectorDims);
  // The columns run in parallel: position i in each list, and row i of the matrix, describe the
  // same segment.
  for (std::size_t i = 1; i < v.rows(); ++i) EXPECT_LT(v.segment_ids[i - 1], v.segment_ids[i]);
  // The word "weird" gets the same code as "none", 3, so a modality the loader does not know keeps
  // its row and its vector.
  EXPECT_EQ(values(v.modalities), (std::vector<std::uint8_t>{1, 3, 3, 2}));
  // The audio row was written with late set to 1. It stays in the index and is marked as not
  // counted.
  EXPECT_EQ(values(v.counted), (std::vector<std::uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(values(v.file_ids), (std::vector<std::int64_t>(4, a)));
  EXPECT_EQ(ctx->row_vector(0), axis(1));

  ctx->reset_vector_index();
  EXPECT_FALSE(ctx->loaded());
  // Asking for the vectors after a reset gives an empty index and does not load them again.
  EXPECT_EQ(ctx->vectors().rows(), 0u);
  EXPECT_EQ(ctx->files().size(), 1u);  // the maps stay
}

TEST_F(SearchContextTest, ANonBlobVectorFailsTheLoad) {
  const std::int64_t a = add_file("/r/a.jpg");
  // SQLite accepts text in this column, so the bad type comes to light when the vectors are read.
  Result<Statement> st = store.prepare(
      "INSERT INTO segments(file, kind, modality, vec) VALUES(?, 'image', 'image', 'text')");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->execute(a).ok());
  // The second argument asks for the vectors to be loaded at once, which makes the bad row fail
  // the whole construction.
  Result<std::unique_ptr<SearchContext>> ctx = new_search_context(must_open(db_path), true);
  ASSERT_FALSE(ctx.ok());
  EXPECT_NE(ctx.error().text().find("invalid column type"), std::string::npos);
  // Without vectors the context still builds, and the first load fails.
  Result<std::unique_ptr<SearchContext>> lazy = new_search_context(must_open(db_path), false);
  ASSERT_TRUE(lazy.ok());
  EXPECT_FALSE((*lazy)->loaded());
  EXPECT_FALSE((*lazy)->load_vector_index().ok());
  // A failed load leaves the context unloaded, so a half-read index is not taken for a complete
  // one.
  EXPECT_FALSE((*lazy)->loaded());
}

TEST_F(SearchContextTest, FileFactsOfEveryRow) {
  add_file("/r/Photo.JPG", FileKind::image, 10, 12.5);
  add_file("/r/archive.tar.gz", FileKind::doc);
  add_file("/r/.profile", FileKind::doc);
  add_file("/r/notes", FileKind::doc);
  add_file("/r/Đà Lạt/x.ÉXT", FileKind::pdf);
  // Raw SQL is needed here, since add_file takes a FileKind and could not write a word outside
  // that list.
  sql_exec(store, "UPDATE files SET kind = 'spreadsheet' WHERE path = '/r/notes'");
  sql_exec(store,
           "UPDATE files SET info = '{\"tones\":[\"red\",3,\"blue\"],\"focus\":\"left\"}' "
           "WHERE path = '/r/Photo.JPG'");
  // The text is not JSON but does contain the quoted word tones, so a plain search for the key
  // would find it. The facts must still come out empty, without failing the load.
  sql_exec(store, "UPDATE files SET info = 'not json \"tones\"' WHERE path = '/r/.profile'");
  // Valid JSON with the wrong types: a number for focus and a string for tones. Both are read as
  // absent.
  sql_exec(store,
           "UPDATE files SET info = '{\"focus\":3,\"tones\":\"red\"}' WHERE path = '/r/notes'");

  auto ctx = context(nullptr, false);
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->loaded());
  const FilesSnapshot& files = ctx->files();
  ASSERT_EQ(files.size(), 5u);
  auto facts = [&](const std::string& path) {
    return *files.find(sql_int(store, "SELECT id FROM files WHERE path = '" + path + "'"));
  };
  const FileFacts photo = facts("/r/Photo.JPG");
  EXPECT_EQ(photo.folded_path, "/r/photo.jpg");
  EXPECT_EQ(photo.extension, "jpg");
  // The 3 among the tones is skipped, and the words on either side of it are kept in order.
  EXPECT_EQ(photo.tones.to_vector(), (std::vector<std::string>{"red", "blue"}));
  EXPECT_EQ(photo.focus, "left");
  EXPECT_EQ(photo.mtime, 12.5);
  EXPECT_EQ(photo.kind, FileKind::image);
  EXPECT_EQ(facts("/r/archive.tar.gz").extension, "gz");
  EXPECT_EQ(facts("/r/.profile").extension, "");
  EXPECT_TRUE(facts("/r/.profile").tones.empty());
  const FileFacts notes = facts("/r/notes");
  EXPECT_EQ(notes.extension, "");
  EXPECT_EQ(notes.kind, FileKind::doc);  // an unknown word reads as doc
  EXPECT_TRUE(notes.tones.empty());
  EXPECT_EQ(notes.focus, "");
  const FileFacts accented = facts("/r/Đà Lạt/x.ÉXT");
  EXPECT_EQ(accented.folded_path, "/r/da lat/x.ext");
  // The folded path has lost its accents and ends in .ext, so an extension cut from it would be
  // "ext". It has to come from the original path.
  EXPECT_EQ(accented.extension, "éxt");  // lower-cased, not folded
  EXPECT_FALSE(files.find(999));
}

TEST(PathExtension, Cases) {
  // Only the last part of the path counts, so the dot in /a.b/c is ignored. A dot that opens the
  // name starts no extension, but in ..foo the last dot is the second character, which gives foo.
  struct {
    const char* path;
    const char* ext;
  } rows[] = {{"/a/Photo.JPG", "jpg"}, {"/a/archive.tar.gz", "gz"}, {"/a/.profile", ""},
              {"/a/notes", ""},        {"/a/..", ""},               {"/a.b/c", ""},
              {"x.", ""},              {"/a/..foo", "foo"}};
  for (const auto& r : rows) EXPECT_EQ(path_extension(r.path), r.ext) << r.path;
}

TEST(FilesSnapshot, ManyFilesLookUpByIdAfterGrowth) {
  FilesSnapshot s;
  // Multiplying by 7919 spreads the ids far apart, up to 39,595,000, so an id cannot double as a
  // position in the list.
  for (std::int64_t id = 1; id <= 5000; ++id)
    s.add(id * 7919, "/p" + std::to_string(id), "e", {}, "", double(id), FileKind::audio);
  // The id of the first file is added again. Its facts are replaced and the size stays at 5000,
  // which is why the loop below starts at 2.
  s.add(7919, "/again", "", {"red"}, "left", 1.0, FileKind::video);  // replaces
  s.shrink();
  ASSERT_EQ(s.size(), 5000u);
  for (std::int64_t id = 2; id <= 5000; ++id) {
    std::optional<FileFacts> f = s.find(id * 7919);
    ASSERT_TRUE(f) << id;
    EXPECT_EQ(f->folded_path, "/p" + std::to_string(id));
    EXPECT_EQ(f->mtime, double(id));
  }
  EXPECT_EQ(s.find(7919)->folded_path, "/again");
  EXPECT_TRUE(s.find(7919)->tones.contains("red"));
  EXPECT_FALSE(s.find(7918));
  EXPECT_FALSE(s.find(-1));
}

TEST_F(SearchContextTest, PeopleMapFromFacesTables) {
  // This has to be set before context() is called, so that the context loads its people from the
  // faces tables.
  people_loader = people_with_files;
  const std::int64_t f4 = add_file("/r/4.jpg");
  const std::int64_t f9 = add_file("/r/9.jpg");
  const std::int64_t f5 = add_file("/r/5.jpg");
  // Without the faces tables the map is empty and loading still succeeds.
  {
    auto ctx = context();
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->people().empty());
    // The loader itself does report the missing tables. It is the context that turns this failure
    // into an empty map.
    EXPECT_FALSE(people_with_files(ctx->store()).ok());
  }
  add_people_tables();
  const std::int64_t an = add_person("Trần Văn An");
  const std::int64_t an2 = add_person("An");
  add_face(f4, an);
  add_face(f9, an);
  // A second face of the same person in the same picture: the files are a set, so f9 counts once.
  add_face(f9, an);
  add_face(f5, an2);
  add_face(f5, std::nullopt);  // a face without a person adds nothing

  auto ctx = context();
  ASSERT_TRUE(ctx);
  const PeopleMap& people = ctx->people();
  using Files = std::unordered_set<std::int64_t>;
  EXPECT_EQ(people.at("tran"), (Files{f4, f9}));
  EXPECT_EQ(people.at("van"), (Files{f4, f9}));
  EXPECT_EQ(people.at("tranvanan"), (Files{f4, f9}));
  EXPECT_EQ(people.at("tran van an"), (Files{f4, f9}));
  EXPECT_EQ(people.at("an"), (Files{f4, f9, f5}));  // two people share the key
  // "Trần Văn An" gives five keys: its three words, the words run together, and the full name.
  // "An" gives the same key in each form and adds its file to the one already there.
  EXPECT_EQ(people.size(), 5u);

  // refresh_people follows the tables between loads, and empties the map
  // when they are gone.
  add_face(f5, an);
  // The map is a copy, so the new face is not seen until it is read again.
  ctx->refresh_people();
  EXPECT_EQ(ctx->people().at("tran"), (Files{f4, f9, f5}));
  sql_exec(store, "DROP TABLE faces");
  ctx->refresh_people();
  EXPECT_TRUE(ctx->people().empty());
}

TEST_F(SearchContextTest, MemoryIsCountedPerRow) {
  for (int i = 0; i < 10; ++i)
    add_indexed("/r/" + std::to_string(i) + ".jpg", FileKind::image,
                {vector_segment(SegmentKind::image, Modality::image, axis(i))});
  auto ctx = context();
  ASSERT_TRUE(ctx);
  // Besides two bytes for each value, a row has 18 bytes of columns: 8 for the file id, one each
  // for modality and the counted flag, and 8 for the segment id. It is a lower bound, as lists may
  // reserve more room than they use.
  EXPECT_GE(ctx->memory_bytes(), 10 * (kVectorDims * 2 + 18));
  EXPECT_GE(ctx->vectors().memory_bytes(), 10 * kVectorDims * 2);
}

// A vector that is not all numbers would make every similarity, or the
// statistics every z-score is measured against, not a number: such a row is
// in no list, and the searches rank as if it were not there.
TEST_F(SearchContextTest, ARowThatIsNotFiniteIsNeitherCountedNorScored) {
  for (int i = 0; i < 40; ++i)
    add_indexed("/r/" + std::to_string(i) + ".jpg", FileKind::image,
                {vector_segment(SegmentKind::image, Modality::image,
                                tilted(i % 5, 10 + i % 17, 0.1 + 0.02 * i))});
  for (int i = 0; i < 30; ++i)
    add_indexed("/r/" + std::to_string(i) + ".txt", FileKind::doc,
                {vector_segment(SegmentKind::page, Modality::text,
                                tilted(i % 3, 40 + i % 11, 0.2 + 0.01 * i))});
  struct Ranked {
    std::int64_t file, segment;
    double score;
    std::optional<double> z;
    // Scores are compared exactly, not within a tolerance. A score that is not a number is unequal
    // even to itself, so it would fail the comparison too.
    bool operator==(const Ranked&) const = default;
  };
  auto top = [&](SearchContext& ctx, std::size_t axis_i) {
    const std::vector<float> q = tilted(axis_i, axis_i + 60, 0.3);
    // The query has no words, so the ranking rests on the vector alone.
    Result<std::vector<Hit>> hits = hybrid_search(ctx, parse_query("", 2e9), std::span<const float>(q),
                                                  std::nullopt, std::nullopt, SearchOptions{});
    EXPECT_TRUE(hits.ok());
    std::vector<Ranked> out;
    if (hits)
      for (const Hit& h : *hits) out.push_back({h.file, h.segment, h.score, h.z});
    return out;
  };
  std::vector<std::vector<Ranked>> expected;
  {
    auto ctx = context();
    ASSERT_TRUE(ctx);
    for (std::size_t a = 0; a < 5; ++a) expected.push_back(top(*ctx, a));
    // Guards the comparisons below, which would prove little if the search found next to nothing.
    ASSERT_GE(expected[0].size(), 3u);
  }
  const std::int64_t odd = add_file("/r/odd.jpg", FileKind::image);
  struct Case {
    std::string name;
    std::size_t at;        // which value
    std::uint16_t half;    // its bits
    const char* modality;
  };
  // A half float whose five exponent bits are all set (0x7C00) is infinite if the remaining low
  // bits are zero and not a number otherwise. 0x8000 is the sign. The first and last positions
  // catch a check that misses either end of a row.
  const std::vector<Case> cases = {
      {"not a number first", 0, 0x7E00, "image"},
      {"not a number last", kVectorDims - 1, 0x7E00, "image"},
      {"a signalling one", 7, 0x7C01, "text"},
      {"a negative one", 3, 0xFE00, "text"},
      {"infinity", 1, 0x7C00, "image"},
      {"minus infinity", 2, 0xFC00, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the row of the case before, so each bad value is tested alone.
    sql_exec(store, "DELETE FROM segments WHERE file = " + std::to_string(odd));
    // The rest of the row is a good vector.
    std::vector<std::uint8_t> blob = half_vector(tilted(0, 60, 0.3));
    // Halves are stored low byte first: 0xFE00 at value 3 puts 0x00 in byte 6 and 0xFE in byte 7.
    // The rest of the row equals the query for axis 0, so it would rank high there if it were let
    // in.
    blob[2 * c.at] = static_cast<std::uint8_t>(c.half & 0xFF);
    blob[2 * c.at + 1] = static_cast<std::uint8_t>(c.half >> 8);
    Result<Statement> st = store.prepare(
        "INSERT INTO segments(file, kind, modality, late, vec) VALUES(?, 'image', ?, 0, ?)");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->execute(odd, std::string_view(c.modality), blob).ok());
    auto ctx = context();
    ASSERT_TRUE(ctx);
    // 40 pictures and 30 texts; the odd row is left out.
    EXPECT_EQ(ctx->vectors().rows(), 70u);
    EXPECT_EQ(std::ranges::count(ctx->vectors().file_ids, odd), 0);
    for (std::size_t a = 0; a < 5; ++a) EXPECT_EQ(top(*ctx, a), expected[a]) << "axis " << a;
  }
}

// Only vectors of finite values are stored; a segment whose vector is not
// keeps its place and words, without a vector.
TEST_F(SearchContextTest, AVectorThatIsNotFiniteIsNeverStored) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> nan_one = axis(3), inf_one = axis(4), huge = axis(5);
  nan_one[9] = std::numeric_limits<float>::quiet_NaN();
  inf_one[0] = -inf;
  // The largest half float is 65504. 1e6 is finite as a float and becomes infinite once stored as
  // a half, so testing the float alone would let it through.
  huge[1] = 1e6f;  // past the largest half float
  Segment worded = vector_segment(SegmentKind::page, Modality::text, nan_one);
  worded.text = "harbour boats";
  const std::int64_t a =
      add_indexed("/r/a.txt", FileKind::doc,
                  {worded, vector_segment(SegmentKind::page, Modality::text, inf_one),
                   vector_segment(SegmentKind::page, Modality::text, huge),
                   vector_segment(SegmentKind::page, Modality::text, axis(6))});
  // All four segments are stored, one of them with a vector, and the words of the first can still
  // be found by text search.
  EXPECT_EQ(sql_int(store, "SELECT count(*) FROM segments WHERE file = " + std::to_string(a)), 4);
  EXPECT_EQ(sql_int(store, "SELECT count(*) FROM segments WHERE vec IS NOT NULL"), 1);
  EXPECT_EQ(sql_int(store, "SELECT count(*) FROM fts WHERE fts MATCH 'harbour'"), 1);
  auto ctx = context();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->vectors().rows(), 1u);
  // The one row left is the fourth segment, so dropping the three before it did not shift a vector
  // onto the wrong segment.
  EXPECT_EQ(ctx->row_vector(0), axis(6));
}

}  // namespace
}  // namespace quenzo::testing
