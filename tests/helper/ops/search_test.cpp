// The search, similar and example ops over a real index database, with the
// real text engine on the tiny random-weight model where a query text has
// to be embedded; known query vectors are put in the server's cache first.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>

#include "base/emit.h"
#include "core/index/index_file.h"
#include "core/index/run.h"
#include "core/index/walk.h"
#include "helper/ops/ops.h"
#include "helper/search/search_reply.h"
#include "helper/state/request_engines.h"
#include "tests/support/scoped_env.h"
#include "tests/core/search/search_fixture.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

using nlohmann::json;
using testing::axis;
using testing::text_segment;
using testing::tilted;
using testing::vector_segment;

// The tiny model files, written once per test program.
const std::string& tiny_models_folder() {
  static testing::TempDir* folder = [] {
    auto* dir = new testing::TempDir();
    auto made = testing::make_tiny_models(dir->path());
    if (!made) std::abort();
    return dir;
  }();
  return folder->path();
}

class SearchOps : public testing::SearchTest {
 protected:
  SearchOps() {
    env_.set("QUENZO_MODELS", tiny_models_folder());
    env_.set("QUENZO_HOME", dir.file("home"));
  }

  WorkerState open_state(Config config = {}) {
    auto state = open_worker_store(db_path, config);
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error().text());
    return std::move(*state);
  }

  // Pictures pointing away from every axis the tests use, so a target
  // stands out against the collection.
  void add_noise(int count) {
    for (int i = 0; i < count; ++i)
      add_indexed("/r/noise/" + std::to_string(i) + ".jpg", FileKind::image,
                  {vector_segment(SegmentKind::image, Modality::image, axis(100 + i))}, 500.0);
  }

  static std::vector<std::string> paths_of(const json& reply) {
    std::vector<std::string> paths;
    for (const json& hit : reply["hits"]) paths.push_back(hit["path"]);
    return paths;
  }
  static bool has_path(const json& reply, const std::string& path) {
    for (const json& hit : reply["hits"])
      if (hit["path"] == path) return true;
    return false;
  }
  static std::string error_of(const OpResult& result) {
    return result.ok() ? "<ok>" : result.error().text();
  }

  testing::ScopedEnv env_{"QUENZO_MODELS", "QUENZO_HOME", "QUENZO_FFMPEG"};
};

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(SearchOps, ReplyCarriesEveryKeyWithNullsForAbsentValues) {
  add_noise(40);
  const std::int64_t cat = add_indexed("/r/cat.jpg", FileKind::image,
                                       {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  add_indexed("/r/notes.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "cats on the sofa")});
  WorkerState state = open_state();
  state.query_cache["cats"] = axis(0);

  OpResult reply = op_search(state, {{"q", "cats"}});
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(keys_of(*reply), (std::vector<std::string>{"embed_ms", "filters", "hits", "ms", "vectors"}));
  EXPECT_EQ((*reply)["vectors"], 41);
  EXPECT_GE((*reply)["ms"].get<double>(), (*reply)["embed_ms"].get<double>());
  EXPECT_EQ((*reply)["filters"], json::parse(R"({"after":null,"before":null,"extensions":[],
      "folders":[],"kind":[],"negative":[],"phrases":[]})"));

  const json& hits = (*reply)["hits"];
  ASSERT_EQ(paths_of(*reply), (std::vector<std::string>{"/r/cat.jpg", "/r/notes.txt"}));
  const json& picture = hits[0];
  EXPECT_EQ(keys_of(picture),
            (std::vector<std::string>{"cosine", "excerpt", "file", "info", "kind", "loc", "loc_end",
                                      "modified", "path", "score", "segment", "segment_kind", "size",
                                      "strong", "words", "z"}));
  EXPECT_EQ(picture["file"], cat);
  EXPECT_EQ(picture["kind"], "image");
  EXPECT_EQ(picture["segment_kind"], "image");
  EXPECT_TRUE(picture["z"].is_number());
  EXPECT_TRUE(picture["loc"].is_null());
  EXPECT_TRUE(picture["loc_end"].is_null());
  EXPECT_EQ(picture["modified"], 1000.0);
  EXPECT_EQ(picture["size"], 10);
  // A file found by its words only has no vector figures, yet the keys stay.
  const json& words = hits[1];
  EXPECT_TRUE(words["z"].is_null());
  EXPECT_TRUE(words["cosine"].is_null());
  EXPECT_TRUE(words["excerpt"].is_string());
  EXPECT_EQ(json_line(words).rfind("{\"cosine\":null,\"excerpt\":", 0), 0u);
}

TEST_F(SearchOps, LimitAndTypingAreReadLeniently) {
  for (int i = 0; i < 35; ++i)
    add_indexed("/r/p" + std::to_string(i) + ".jpg", FileKind::image,
                {text_segment(SegmentKind::name, "p.jpg")}, 1000.0 + i);
  WorkerState state = open_state();
  struct {
    json limit;
    std::size_t hits;
  } rows[] = {{nullptr, 30}, {0, 1},    {20, 20},  {-3, 30},
              {20.0, 30},    {"20", 30}, {501, 35}, {true, 30}};
  for (const auto& row : rows) {
    json request = {{"q", "kind:image"}};
    if (!row.limit.is_null()) request["limit"] = row.limit;
    OpResult reply = op_search(state, request);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ((*reply)["hits"].size(), row.hits) << row.limit.dump();
  }
  EXPECT_EQ(search_limit({{"limit", 501}}), 500u);
  EXPECT_EQ(search_limit({{"limit", 500}}), 500u);
  EXPECT_FALSE(worker_search_options({{"typing", "true"}}).typing);
  SearchOptions options = worker_search_options({{"typing", true}});
  EXPECT_TRUE(options.typing);
  EXPECT_EQ(options.z_min, 2.0);
  EXPECT_EQ(options.text_weight, 2.0);
  EXPECT_EQ(options.min_similarity, 0.62);
  EXPECT_EQ(options.margin, 0.025);
  EXPECT_EQ(options.negative_weight, 0.6f);
}

TEST_F(SearchOps, FiltersAloneLeaveTheVectorsUnloaded) {
  add_indexed("/r/a.jpg", FileKind::image, {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  add_indexed("/r/b.pdf", FileKind::pdf, {text_segment(SegmentKind::page, "one", 1.0)});
  WorkerState state = open_state();
  OpResult reply = op_search(state, {{"q", "kind:pdf"}});
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ((*reply)["vectors"], 0);
  EXPECT_EQ(paths_of(*reply), std::vector<std::string>{"/r/b.pdf"});
  EXPECT_EQ((*reply)["filters"]["kind"], json::array({"pdf"}));
  EXPECT_FALSE(state.text_engine.has_value());  // nothing was embedded
}

TEST_F(SearchOps, ExcludedWordsAreEmbeddedOnceAsOneText) {
  add_indexed("/r/a.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "harbour boats")});
  WorkerState state = open_state();
  // Only excluded words: their joined text is the negative vector, and
  // there is no query vector at all.
  OpResult reply = op_search(state, {{"q", "-dogs -birds"}});
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(state.query_cache.size(), 1u);
  EXPECT_EQ(state.query_cache.count("dogs birds"), 1u);
  EXPECT_EQ((*reply)["filters"]["negative"], json::array({"dogs", "birds"}));
  EXPECT_TRUE(state.text_engine.has_value());
  EXPECT_FALSE(state.full_engine.has_value());

  // Words and an exclusion: two texts embedded, the words and the excluded one.
  ASSERT_TRUE(op_search(state, {{"q", "harbour -dogs"}}).ok());
  EXPECT_EQ(state.query_cache.count("harbour"), 1u);
  EXPECT_EQ(state.query_cache.count("dogs"), 1u);
  EXPECT_EQ(state.query_cache.size(), 3u);
}

TEST_F(SearchOps, PersonNamesBecomeAFilterOfTheQuery) {
  const std::int64_t with_anna = add_indexed("/r/party.jpg", FileKind::image,
                                             {text_segment(SegmentKind::name, "party.jpg")}, 2000.0);
  add_indexed("/r/beach.jpg", FileKind::image, {text_segment(SegmentKind::name, "beach.jpg")}, 3000.0);
  WorkerState state = open_state();  // makes the faces tables
  testing::sql_exec(store, "INSERT INTO people(id, name, created) VALUES(1, 'Anna', 0)");
  testing::sql_exec(store, "INSERT INTO faces(file, x, y, w, h, score, vec, person) VALUES(" +
                               std::to_string(with_anna) + ", 0, 0, 1, 1, 0.9, x'00', 1)");
  OpResult reply = op_search(state, {{"q", "anna"}});
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(paths_of(*reply), std::vector<std::string>{"/r/party.jpg"});
  // The name was the whole text: a search by filters, nothing embedded.
  EXPECT_FALSE(state.text_engine.has_value());
  EXPECT_TRUE(state.query_cache.empty());
}

TEST_F(SearchOps, SimilarNeedsSomethingToCompareWith) {
  const std::int64_t words_only =
      add_indexed("/r/w.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "plain words")});
  const std::int64_t text_segment_id =
      testing::sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(words_only));
  WorkerState state = open_state();
  struct {
    json request;
    const char* error;
  } rows[] = {
      {json::object(), "similar needs a segment or a file"},
      {{{"segment", 3.0}, {"file", "4"}}, "similar needs a segment or a file"},
      {{{"file", words_only}}, "nothing to compare with"},
      {{{"file", 999999}}, "nothing to compare with"},
      {{{"segment", text_segment_id}}, "nothing to compare with"},
      {{{"segment", -5}}, "nothing to compare with"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of(op_similar(state, row.request)), row.error) << row.request.dump();
}

TEST_F(SearchOps, SimilarRanksByTheSegmentAndLeavesTheFileOut) {
  add_noise(40);
  const std::int64_t a = add_indexed("/r/a.jpg", FileKind::image,
                                     {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  const std::int64_t b = add_indexed(
      "/r/b.jpg", FileKind::image, {vector_segment(SegmentKind::image, Modality::image, tilted(0, 1, 0.1))});
  add_indexed("/r/c.txt", FileKind::doc,
              {vector_segment(SegmentKind::chunk, Modality::text, tilted(0, 2, 0.1))});
  const std::int64_t segment_a =
      testing::sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(a));
  WorkerState state = open_state();

  OpResult by_file = op_similar(state, {{"file", a}});
  ASSERT_TRUE(by_file.ok()) << by_file.error().text();
  EXPECT_FALSE(has_path(*by_file, "/r/a.jpg"));
  EXPECT_TRUE(has_path(*by_file, "/r/b.jpg"));
  EXPECT_TRUE(has_path(*by_file, "/r/c.txt"));
  EXPECT_FALSE(by_file->contains("embed_ms"));

  // A segment alone excludes nothing; with a file, that file is left out.
  OpResult by_segment = op_similar(state, {{"segment", segment_a}});
  ASSERT_TRUE(by_segment.ok());
  EXPECT_TRUE(has_path(*by_segment, "/r/a.jpg"));
  OpResult both = op_similar(state, {{"segment", segment_a}, {"file", b}});
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(has_path(*both, "/r/a.jpg"));
  EXPECT_FALSE(has_path(*both, "/r/b.jpg"));

  // Of q only the filters act: words, exclusions and phrases are dropped.
  OpResult filtered =
      op_similar(state, {{"file", a}, {"q", "sunset -dogs \"red car\" kind:image"}, {"limit", 5}});
  ASSERT_TRUE(filtered.ok()) << filtered.error().text();
  EXPECT_EQ(paths_of(*filtered)[0], "/r/b.jpg");
  EXPECT_FALSE(has_path(*filtered, "/r/c.txt"));
  EXPECT_EQ((*filtered)["filters"]["negative"], json::array());
  EXPECT_EQ((*filtered)["filters"]["phrases"], json::array());
  EXPECT_EQ((*filtered)["filters"]["kind"], json::array({"image", "screenshot"}));
  EXPECT_LE((*filtered)["hits"].size(), 5u);
  EXPECT_TRUE(state.query_cache.empty());  // no negative vector, nothing embedded
}

TEST_F(SearchOps, ExampleReadsOnlyIndexedFilesOrFilesUnderARoot) {
  const std::string outside = dir.write("elsewhere/photo.jpg", "");
  testing::write_jpeg(outside, testing::photo_like(64, 48));
  const std::string root = dir.file("pics");
  std::filesystem::create_directories(root);
  std::filesystem::create_symlink(outside, root + "/link.jpg");
  Config config;
  config.roots = {Root{root, {}}};
  WorkerState state = open_state(config);
  struct {
    json request;
    const char* error;
  } rows[] = {
      {json::object(), "example needs a path"},
      {{{"path", 12}}, "example needs a path"},
      {{{"path", outside}}, "that file isn't in the index"},
      {{{"path", root + "/../elsewhere/photo.jpg"}}, "that file isn't in the index"},
      {{{"path", root + "/link.jpg"}}, "that file isn't in the index"},  // leads out of the root
      {{{"path", ""}}, "that file isn't in the index"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of(op_example(state, row.request)), row.error) << row.request.dump();
  // Refused before anything read the file: the full engine never loaded.
  EXPECT_FALSE(state.full_engine.has_value());
}

TEST_F(SearchOps, ExampleOfAnIndexedPictureLeavesItselfOut) {
  const std::string root = dir.file("pics");
  const std::string self = root + "/self.jpg";
  std::filesystem::create_directories(root);
  testing::write_jpeg(self, testing::photo_like(96, 64));
  Config config;
  config.roots = {Root{root, {}}};
  WorkerState state = open_state(config);
  // The example's own vector, stored for it and for a twin; the op notices
  // the other connection's writes and reloads before it ranks.
  auto made = example_vector(state, self);
  ASSERT_TRUE(made.ok()) << made.error().text();
  const std::vector<float> vector = *made;
  add_noise(40);
  add_indexed(self, FileKind::image, {vector_segment(SegmentKind::image, Modality::image, vector)});
  add_indexed(root + "/twin.jpg", FileKind::image,
              {vector_segment(SegmentKind::image, Modality::image, vector)});
  add_indexed(root + "/doc.txt", FileKind::doc,
              {vector_segment(SegmentKind::chunk, Modality::text, vector)});

  OpResult reply = op_example(state, {{"path", self}, {"q", "kind:image"}});
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(paths_of(*reply), std::vector<std::string>{root + "/twin.jpg"});
  EXPECT_FALSE(reply->contains("embed_ms"));
  EXPECT_TRUE(state.full_engine.has_value());
  EXPECT_FALSE(state.text_engine.has_value());

  // A document under the root is readable but is no example.
  EXPECT_EQ(error_of(op_example(state, {{"path", root + "/doc.txt"}})),
            "search by example takes a picture, a recording or a video");
}

// A folder of real files the test writes, read by the real index run (the
// real readers, ffmpeg, and the real engine on the tiny random-weight model),
// searched through the search op, whose engine embeds the query on the tiny
// model too. The vectors are noise: any order among files matching by words
// must come from the words.
class WordSearch : public SearchOps {
 protected:
  std::string root = dir.file("root");

  // A file under the root with its text and modification time.
  std::string write(const std::string& name, const std::string& text, double mtime = 1e9) {
    const std::string path = dir.write("root/" + name, text);
    set_mtime(path, mtime);
    return path;
  }
  static void set_mtime(const std::string& path, double mtime) {
    const struct timeval times[2] = {{static_cast<time_t>(mtime), 0},
                                     {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
  }
  std::string write_pdf(const std::string& name, const std::vector<std::string>& lines,
                        double mtime) {
    return write(name, testing::make_pdf({testing::PdfPage(lines)}), mtime);
  }
  std::string write_picture(const std::string& name, std::uint32_t seed, double mtime) {
    const std::string path = root + "/" + name;
    std::filesystem::create_directories(root);
    testing::write_jpeg(path, testing::make_picture(96, 96, [&](std::size_t, std::size_t) {
                          seed = seed * 1664525u + 1013904223u;
                          return std::array<std::uint8_t, 3>{std::uint8_t(seed >> 24),
                                                             std::uint8_t(seed >> 16),
                                                             std::uint8_t(seed >> 8)};
                        }),
                        95);
    set_mtime(path, mtime);
    return path;
  }
  std::string write_recording(const std::string& name, double mtime) {
    std::filesystem::create_directories(root);
    const std::string path = testing::make_tone(root + "/" + name, 1.0);
    set_mtime(path, mtime);
    return path;
  }

  // Walks the root and reads every file, as an index run does.
  void index_all() {
    std::atomic<bool> no_stop(false);
    Scan scan = walk_roots({Root{root, {}}}, Custom{}, no_stop);
    ASSERT_TRUE(sync_scan(store, unreachable_roots({root}), scan.files).ok());
    IndexJob job;
    job.store = &store;
    job.embedder = &testing::tiny_embedder();
    ::testing::internal::CaptureStdout();
    Result<RunCounters> run = run_index_pass(job, index_file);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run.ok()) << run.error().text();
    ASSERT_EQ(run->failed, 0u);
  }

  json search(WorkerState& state, const std::string& q, bool typing = false, int limit = 24) {
    OpResult reply = op_search(state, {{"q", q}, {"typing", typing}, {"limit", limit}});
    EXPECT_TRUE(reply.ok()) << q << ": " << error_of(reply);
    return reply.ok() ? *reply : json::object();
  }

  // The paths of the hits that are among the given files, in hit order.
  static std::vector<std::string> among(const json& reply, const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const std::string& path : paths_of(reply))
      if (std::find(files.begin(), files.end(), path) != files.end()) out.push_back(path);
    return out;
  }
  static std::string excerpt_of(const json& reply, const std::string& path) {
    for (const json& hit : reply["hits"])
      if (hit["path"] == path) return hit["excerpt"].is_string() ? hit["excerpt"].get<std::string>() : "";
    return "<no hit>";
  }
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// True when the found paths come tier by tier (any order within one) and
// hold every path of the tiers, or at least `least` of them.
bool in_tiers(const std::vector<std::string>& found,
              const std::vector<std::vector<std::string>>& tiers, std::size_t least) {
  std::size_t total = 0, tier = 0;
  for (const auto& t : tiers) total += t.size();
  if (found.size() < std::min(total, least)) return false;
  for (const std::string& path : found) {
    while (tier < tiers.size() &&
           std::find(tiers[tier].begin(), tiers[tier].end(), path) == tiers[tier].end())
      ++tier;
    if (tier == tiers.size()) return false;
  }
  // Every file of the first tiers must be found before one of a later tier.
  std::size_t listed = 0;
  for (const auto& t : tiers) {
    const std::size_t held = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(),
        [&](const std::string& p) { return std::find(t.begin(), t.end(), p) != t.end(); }));
    if (held < t.size() && listed + held < found.size()) return false;
    listed += held;
  }
  return true;
}

// Files holding the word as typed lead the files matching it only by its
// stem or as the start of a longer word: a file's own name, Vietnamese typed
// without marks, a rare word among many sharing its stem.
TEST_F(WordSearch, FilesHoldingTheTypedWordsLead) {
  std::vector<std::string> memos, memory, vietnamese, english, quite, standard;
  for (int i = 1; i <= 3; ++i) memos.push_back(write_recording("memo " + std::to_string(i) + ".wav", 1e9));
  for (int i = 0; i < 30; ++i)
    memory.push_back(write("docs/m" + std::to_string(i) + ".txt",
                           "The memory of the old machine was small. Page " + std::to_string(i)));
  for (int i = 0; i < 3; ++i)
    vietnamese.push_back(write("vi/t" + std::to_string(i) + ".txt",
                               "Mở thư mục tài liệu số " + std::to_string(i) + " trên máy."));
  for (int i = 0; i < 30; ++i)
    english.push_back(write("en/e" + std::to_string(i) + ".txt",
                            "It was thus much harder to read page " + std::to_string(i)));
  const std::string quitting = write("q/club.txt", "He spoke of quitting the club for good.");
  for (int i = 0; i < 30; ++i)
    quite.push_back(write("q/quite" + std::to_string(i) + ".txt",
                          "That is quite a long road, number " + std::to_string(i)));
  const std::string standardize =
      write("s/rules.txt", "We standardize the forms before the audit.");
  for (int i = 0; i < 30; ++i)
    standard.push_back(write("s/std" + std::to_string(i) + ".txt",
                             "The standard form, version " + std::to_string(i)));
  index_all();
  WorkerState state = open_state();

  struct {
    const char* q;
    bool typing;
    std::vector<std::string> first, then;  // every one of first, then those of then
  } rows[] = {
      {"memo", true, memos, memory},               // the name, then the longer word
      {"memo", false, memos, {}},                  // a whole word: no longer words
      {"memory", false, memory, {}},               // not the files named "memo"
      {"thu muc", false, vietnamese, english},     // "thư mục" without its marks
      {"thu muc", true, vietnamese, english},      // the half-typed "muc" as typed
      {"thư mục", false, vietnamese, english},     // marks typed go first as ever
      {"quitting", false, {quitting}, quite},      // "quite" shares its stem "quit"
      {"standardize", false, {standardize}, standard},
  };
  for (const auto& r : rows) {
    const json reply = search(state, r.q, r.typing);
    EXPECT_TRUE(in_tiers(among(reply, joined(r.first, r.then)), {r.first, r.then}, 20))
        << r.q << " " << r.typing << ": " << reply["hits"].dump();
  }
  // What matched by stem only still shows where it matched.
  const json reply = search(state, "quitting", false, 40);
  EXPECT_NE(excerpt_of(reply, quitting).find("«quitting»"), std::string::npos)
      << excerpt_of(reply, quitting) << reply["hits"].dump();
  EXPECT_NE(excerpt_of(reply, quite[0]).find("«quite»"), std::string::npos);
}

// Kind words alone list the files of those kinds, newest first, as the kind
// filter does.
TEST_F(WordSearch, KindWordsAloneListThatKindNewestFirst) {
  const std::string old_pdf = write_pdf("old.pdf", {"an old report"}, 1.6e9);
  const std::string new_pdf = write_pdf("new.pdf", {"a new report"}, 1.7e9);
  const std::string beach = write_picture("beach.jpg", 5, 1.65e9);
  const std::string hill = write_picture("hill.jpg", 9, 1.75e9);
  write("notes.txt", "pdf files and photos of the images", 1.8e9);
  index_all();
  WorkerState state = open_state();
  struct {
    const char* q;
    std::vector<std::string> paths;
  } rows[] = {
      {"pdf", {new_pdf, old_pdf}},
      {"my pdf files", {new_pdf, old_pdf}},
      {"photos", {hill, beach}},
      {"image", {hill, beach}},
      {"ảnh", {hill, beach}},
      {"pdf photos", {hill, new_pdf, beach, old_pdf}},
      {"pdf in:new", {new_pdf}},
      {"pdf -new", {old_pdf}},
  };
  for (const auto& r : rows) {
    const json reply = search(state, r.q);
    EXPECT_EQ(paths_of(reply), r.paths) << r.q;
  }
  EXPECT_EQ(paths_of(search(state, "pdf")), paths_of(search(state, "kind:pdf")));
  EXPECT_EQ(search(state, "photos")["filters"]["kind"], json::array({"image"}));
  EXPECT_EQ(search(state, "image")["filters"]["kind"], json::array({"image", "screenshot"}));
  // A word beside the kind word is matched as before: the note holds it.
  EXPECT_TRUE(has_path(search(state, "pdf report"), new_pdf));
  EXPECT_EQ(search(state, "\"pdf\"")["filters"]["kind"], json::array());
}

// The excerpt of a hit found by its words shows them; a phrase search shows
// the phrase, not the first lone word of it.
TEST_F(WordSearch, ExcerptsShowTheMatch) {
  std::string text = "Software comes in many forms and from many places. ";
  for (int i = 0; i < 40; ++i) text += "Filler line " + std::to_string(i) + " about other things. ";
  text += "This is free software under a licence.";
  const std::string doc = write("gpl.txt", text);
  write("other.txt", "free lunch and bought software");
  index_all();
  WorkerState state = open_state();
  const json phrase = search(state, "\"free software\"");
  ASSERT_EQ(paths_of(phrase), std::vector<std::string>{doc});
  EXPECT_NE(excerpt_of(phrase, doc).find("«free» «software»"), std::string::npos)
      << excerpt_of(phrase, doc);
  const json words = search(state, "software");
  EXPECT_NE(excerpt_of(words, doc).find("oftware»"), std::string::npos) << excerpt_of(words, doc);
}

// Query forms keep what they find with the real engine: the order among the
// files matching by words comes from the words.
TEST_F(WordSearch, QueryFormsKeepTheirResults) {
  const std::string walking = write("a.txt", "walking the dog in the park");
  const std::string walked = write("b.txt", "walked home after work");
  const std::string ny = write("c.txt", "new york skyline at night");
  const std::string yn = write("d.txt", "york is new to me");
  const std::string invoice = write("e.txt", "invoice for march");
  const std::string hanoi = write("f.txt", "Chuyến đi Hà Nội mùa thu");
  const std::string ha = write("g.txt", "ha ha, said the clown");
  const std::string code = write("h.txt", "order INV2024-17 was paid");
  const std::string pdf = write_pdf("walk.pdf", {"figures of the year"}, 1e9);
  index_all();
  WorkerState state = open_state();
  using Tiers = std::vector<std::vector<std::string>>;
  struct {
    const char* q;
    bool typing;
    Tiers tiers;  // the files matching by words, tier by tier
  } rows[] = {
      {"walking", false, {{walking}, {walked, pdf}}},  // typed form first, then the stem
      {"walk", false, {{pdf}, {walking, walked}}},     // the name holds it as typed
      {"walking dog", false, {{walking}, {walked, pdf}}},
      {"walked dog", false, {{walking}, {walked}, {pdf}}},  // a typed word, a stem each
      {"\"new york\"", false, {{ny}}},                  // the phrase in its order
      {"york -skyline", false, {{yn}}},                   // an exclusion
      {"york kind:pdf", false, {}},                       // a filter
      {"invoicez", false, {{invoice}}},                   // relaxed to a shorter prefix
      {"annual invoi", true, {{invoice}}},                // the half-typed word
      {"Hà Nội", false, {{hanoi}, {ha}}},                 // marks typed first
      {"ha noi", false, {{hanoi}, {ha}}},                 // without them, both typed
      {"inv2024", false, {{code}}},                       // code-like
      {"walki", true, {{walking}}},
  };
  for (const auto& r : rows) {
    const json reply = search(state, r.q, r.typing);
    // Files found by the noise vectors alone are passed over.
    std::vector<std::string> by_words, all;
    for (const json& hit : reply["hits"])
      if (hit["words"].get<double>() > 0) by_words.push_back(hit["path"]);
    for (const auto& t : r.tiers) all.insert(all.end(), t.begin(), t.end());
    EXPECT_EQ(by_words.size(), all.size()) << r.q << ": " << reply["hits"].dump();
    EXPECT_TRUE(in_tiers(by_words, r.tiers, all.size())) << r.q << ": " << reply["hits"].dump();
  }
}

// The words looked up ahead, while the query's vector is still being made,
// give the reply the search gives on its own, to the bit; one looked up for
// another search is passed over.
TEST_F(WordSearch, TheFullTextSideRunAheadGivesTheSameReply) {
  write("a.txt", "walking the dog in the park");
  write("b.txt", "walked home after work");
  write("c.txt", "new york skyline at night");
  write("d.txt", "york is new to me");
  write("f.txt", "Chuyến đi Hà Nội mùa thu");
  write_pdf("walk.pdf", {"figures of the year"}, 1e9);
  write_picture("beach.jpg", 5, 1.65e9);
  index_all();
  WorkerState state = open_state();
  struct {
    const char* ahead;  // the query looked up ahead
    const char* q;      // the query then searched
    bool typing;
  } rows[] = {
      {"walking dog", "walking dog", false}, {"\"new york\"", "\"new york\"", false},
      {"york -skyline", "york -skyline", false}, {"york kind:pdf", "york kind:pdf", false},
      {"walki", "walki", true},               {"photos", "photos", false},
      {"ha noi", "ha noi", false},            {"walking", "york", false},
  };
  for (const auto& r : rows) {
    const json alone = search(state, r.q, r.typing);
    const json request = {{"q", r.ahead}, {"typing", r.typing}, {"limit", 24}};
    search_text_ahead(state, request);
    const json after = search(state, r.q, r.typing);
    EXPECT_EQ(after["hits"].dump(), alone["hits"].dump()) << r.ahead << " / " << r.q;
    EXPECT_EQ(after["filters"], alone["filters"]) << r.q;
    EXPECT_FALSE(state.text_ahead.has_value()) << r.q;
  }
}

TEST(HitJson, OptionalFieldsAreNullAndNonFiniteRealsToo) {
  Hit hit;
  hit.file = 7;
  hit.path = "/r/x.mp3";
  hit.kind = FileKind::audio;
  hit.score = std::numeric_limits<double>::quiet_NaN();
  hit.segment = 9;
  hit.segment_kind = SegmentKind::sound;
  hit.loc = 125.5;
  hit.info = {{"duration", 300.0}};
  json out = hit_json(hit);
  EXPECT_EQ(json_line(out),
            "{\"cosine\":null,\"excerpt\":null,\"file\":7,\"info\":{\"duration\":300.0},\"kind\":\"audio\","
            "\"loc\":125.5,\"loc_end\":null,\"modified\":0.0,\"path\":\"/r/x.mp3\",\"score\":null,"
            "\"segment\":9,\"segment_kind\":\"sound\",\"size\":0,\"strong\":false,\"words\":0.0,\"z\":null}");
  Moment moment{4, SegmentKind::frame, 12.0, std::nullopt, 2.5};
  EXPECT_EQ(json_line(moment_json(moment)),
            "{\"kind\":\"frame\",\"loc\":12.0,\"loc_end\":null,\"segment\":4,\"z\":2.5}");
}

}  // namespace
}  // namespace quenzo
