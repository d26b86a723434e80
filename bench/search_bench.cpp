// Search at collection scale: a synthetic index of 300,000 files with
// 1,000,000 vector rows by default (and a full-text row, in both full-text
// indexes, per file and per first vector segment), built once into a
// database file and reused while its layout is unchanged (an index built
// before the exact-form index gains it at its first open, which is timed).
//
// Prints, all measured in this run:
// - the first search after a start, in a new process of this program: with
//   the vectors file beside the database (mapped and used in place; the
//   median of five starts after one left out), against the same process
//   reading the rows from the database (the file deleted first, then written
//   by that start; goal at most 300 ms at 1,000,000 rows, 1 s at 3,000,000),
//   with the resident memory each grew by per row;
// - the similarity scan per query at pool size 1 and at every core, and its
//   ratio to reading the same rows with a plain sequential sum at the same
//   pool size (the memory-bandwidth floor; goal at most 1.5 on all cores);
// - a whole hybrid_search (words and a vector, 30 hits) on all cores (goal
//   under 50 ms) and at pool size 1, median and 95th percentile;
// - the full-text pass of those searches alone, median and 95th percentile;
// - the memory of the loaded snapshots per vector row (goal at most 1.6 KB);
// - the size of the database file and the time of its first open.
// - first, the text stored once: a corpus of real text (the system's own
//   documentation, with Vietnamese passages and pictures beside it, 832
//   files) indexed through the store twice, with the exact-form index
//   reading its text from fts (this build) and with its own copy of it in
//   SQLite's default 4 KiB pages (the earlier layout), both database sizes
//   and their ratio (goal at most 0.76);
//   then the earlier one opened by this build (its rebuild timed; the freed
//   pages stay in the file until a VACUUM, also shown);
// - last, the full-text pass and a words-only hybrid_search on a copy of the
//   large index whose exact-form index keeps its own copy of the text (the
//   earlier layout), against the same on the index itself, runs interleaved
//   (goal: no slower).
//
// Usage: search_bench [files] [rows] [database path] (defaults 300000,
// 1000000 and a file in the system's temporary folder named by the two, kept
// for the next run). The vectors file is written beside the database.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "bench/support/exit_on_error.h"
#include "bench/support/rng.h"
#include "core/search/search.h"
#include "core/search/text_match.h"
#include "core/store/file_table.h"
#include "core/search/vector_file.h"
#include "core/store/meta.h"
#include "core/store/segments.h"
#include "core/store/store.h"
#include "core/store/text_rows.h"
#include "core/text/text.h"
#include "platform/process/program_path.h"

namespace {

using namespace quenzo;
using quenzo::bench::check;
using quenzo::bench::must;
using Clock = std::chrono::steady_clock;

std::int64_t g_files = 300000;
std::int64_t g_rows = 1000000;
constexpr int kTopics = 2000;
constexpr int kVocabulary = 20000;

std::string layout() {
  return "files=" + std::to_string(g_files) + " rows=" + std::to_string(g_rows) +
         " topics=2000 words=20000 v1";
}

void normalise(std::vector<float>& v) {
  double n = 0;
  for (float x : v) n += double(x) * x;
  const float inv = static_cast<float>(1.0 / std::max(std::sqrt(n), 1e-12));
  for (float& x : v) x *= inv;
}

std::vector<std::vector<float>> make_topics() {
  Rng rng{12345};
  std::vector<std::vector<float>> topics(kTopics, std::vector<float>(kVectorDims));
  for (auto& t : topics) {
    for (float& x : t) x = rng.gauss();
    normalise(t);
  }
  return topics;
}

std::string word(std::uint64_t i) { return "w" + std::to_string(i % kVocabulary); }

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool layout_matches(Store& store) {
  Result<Statement> st = store.prepare("SELECT value FROM meta WHERE key = 'bench_layout'");
  if (!st) return false;
  Result<bool> row = st->step();
  if (!row || !*row) return false;
  Result<std::string> v = st->column_text(0);
  return v && *v == layout();
}

// Files of rows / files vector segments (the first rows % files one more;
// 3 or 4 by default), each file around one topic; a name row and a passage
// row in the full-text table.
void build_index(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  Store store = must(open_store(path), "open");
  check(store.exec("PRAGMA synchronous = OFF"), "pragma");
  const auto topics = make_topics();
  Statement file = must(store.prepare("INSERT INTO files(id, path, root, kind, size, mtime, info, "
                                      "state) VALUES(?, ?, '/bench', ?, ?, ?, ?, 'done')"),
                        "prepare");
  Statement seg = must(store.prepare("INSERT INTO segments(id, file, kind, modality, loc, late, "
                                     "vec) VALUES(?, ?, ?, ?, ?, 0, ?)"),
                       "prepare");
  FullTextWriter fts = must(FullTextWriter::prepare(store), "prepare");
  Rng rng{42};
  const char* kinds[] = {"image", "pdf", "doc", "video"};
  std::int64_t seg_id = 0, rows = 0;
  const auto start = Clock::now();
  check(store.exec("BEGIN"), "begin");
  std::vector<float> v(kVectorDims);
  for (std::int64_t f = 1; f <= g_files; ++f) {
    const int k = static_cast<int>(f % 4);
    const std::string name = word(rng.next()) + "_" + word(rng.next()) + "_" + std::to_string(f) +
                             (k == 0 ? ".jpg" : k == 1 ? ".pdf" : k == 2 ? ".docx" : ".mp4");
    const std::string fpath = "/bench/folder" + std::to_string(f % 500) + "/" + name;
    const char* info = k == 0 ? "{\"focus\":\"left\",\"tones\":[\"blue\",\"green\"]}" : "{}";
    check(file.execute(f, fpath, kinds[k], 1000 + f, 1.6e9 + double(f), info), "file");
    check(seg.execute(++seg_id, f, "name", "none", nullptr, nullptr), "name segment");
    check(fts.add(seg_id, fold_text(name), "", name), "name text");
    const auto& topic = topics[rng.next() % kTopics];
    const int vectors = static_cast<int>(g_rows / g_files + (f <= g_rows % g_files ? 1 : 0));
    for (int s = 0; s < vectors; ++s) {
      for (std::size_t i = 0; i < kVectorDims; ++i) v[i] = topic[i] + 0.35f * rng.gauss();
      normalise(v);
      const char* modality = k == 0 || k == 3 ? "image" : "text";
      const char* skind = k == 0 ? "image" : k == 3 ? "frame" : k == 1 ? "page" : "chunk";
      check(seg.execute(++seg_id, f, skind, modality, double(s + 1), half_vector(v)), "segment");
      ++rows;
      if (s == 0) {
        std::string text;
        for (int w = 0; w < 12; ++w) text += (w ? " " : "") + word(rng.next());
        check(fts.add(seg_id, "", text, text), "passage text");
      }
    }
    if (f % 20000 == 0) {
      check(store.exec("COMMIT"), "commit");
      check(store.exec("BEGIN"), "begin");
      std::fprintf(stderr, "\r  built %lld files", static_cast<long long>(f));
    }
  }
  check(store.exec("INSERT INTO meta(key, value) VALUES('bench_layout', '" + layout() + "')"),
        "layout");
  check(store.exec("COMMIT"), "commit");
  check(store.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  std::fprintf(stderr, "\r  built %lld files, %lld vector rows in %.1f s\n",
               static_cast<long long>(g_files), static_cast<long long>(rows), seconds_since(start));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The floor: every byte of the matrix read once, summed as 64-bit words,
// blocks of 512 rows on the pool as the scan cuts them.
std::uint64_t plain_sum(std::span<const std::uint16_t> matrix, Pool& pool) {
  const std::size_t rows = matrix.size() / kVectorDims;
  const std::size_t blocks = (rows + kScanBlockRows - 1) / kScanBlockRows;
  std::vector<std::uint64_t> parts = pool.map<std::uint64_t>(blocks, [&](std::size_t b) {
    const std::size_t first = b * kScanBlockRows;
    const std::size_t count = std::min(kScanBlockRows, rows - first);
    const auto* p = reinterpret_cast<const std::uint64_t*>(matrix.data() + first * kVectorDims);
    const std::size_t words = count * kVectorDims / 4;
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i < words; i += 4) {
      s0 += p[i];
      s1 += p[i + 1];
      s2 += p[i + 2];
      s3 += p[i + 3];
    }
    return s0 + s1 + s2 + s3;
  });
  std::uint64_t total = 0;
  for (std::uint64_t p : parts) total += p;
  return total;
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f(i);
    best = std::min(best, seconds_since(t));
  }
  return best;
}

struct Spread {
  double median = 0;
  double p95 = 0;
};

template <class F>
Spread spread_of(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f(i);
    times.push_back(seconds_since(t));
  }
  std::sort(times.begin(), times.end());
  const std::size_t p95 = (times.size() * 95 + 99) / 100 - 1;  // nearest rank
  return {times[times.size() / 2], times[std::min(p95, times.size() - 1)]};
}

constexpr int kSearchRuns = 21;

// The two query words of search i: about 420 passages hold each.
std::string search_text(int i) { return word(1000 + 37 * i) + " " + word(5000 + 11 * i); }

std::uintmax_t database_bytes(const std::string& path) {
  std::error_code ec;
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    const std::uintmax_t n = std::filesystem::file_size(path + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

// ---- The text stored once ----

struct CorpusFile {
  std::string name;
  std::string text;  // empty for a picture
};

// Markup dropped, as the HTML reader drops it, roughly.
std::string without_tags(const std::string& html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out.push_back(c);
    if (c == '>') {
      in_tag = false;
      out.push_back(' ');
    }
  }
  return out;
}

// Passages of Vietnamese made of common words, with their marks.
std::string vietnamese_text(Rng& rng, int words) {
  static const char* kWords[] = {
      "thư", "mục", "tập", "tin", "tài", "liệu", "hướng", "dẫn", "cài", "đặt", "phần", "mềm",
      "máy", "tính", "người", "dùng", "mở", "lưu", "xoá", "chọn", "trang", "văn", "bản",
      "hình", "ảnh", "của", "và", "là", "cho", "trong", "một", "các", "những", "được", "không",
      "có", "này", "đó", "khi", "để", "với", "từ", "đến", "nhiều", "mới", "cũ", "ngày", "tháng",
      "năm", "Hà", "Nội", "Sài", "Gòn", "Đà", "Lạt", "học", "sinh", "giáo", "viên", "công",
      "việc", "báo", "cáo", "kế", "hoạch", "dự", "án", "thông", "tin", "hệ", "thống"};
  std::string text;
  for (int w = 0; w < words; ++w) {
    text += kWords[rng.next() % std::size(kWords)];
    text += (w % 14 == 13) ? ". " : " ";
  }
  return text;
}

// 600 text files of the system's documentation (plain text and HTML, at most
// 60 KB of each), 60 Vietnamese documents and 172 pictures: 832 files.
std::vector<CorpusFile> real_text_corpus() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() == ".gz") continue;
    const auto size = it->file_size(ec);
    if (!ec && size >= 2000 && size <= 400000) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<CorpusFile> files;
  const std::size_t step = std::max<std::size_t>(1, found.size() / 600);
  for (std::size_t i = 0; i < found.size() && files.size() < 600; i += step) {
    std::ifstream in(found[i], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str().substr(0, 60000);
    if (found[i].extension() == ".html" || found[i].extension() == ".htm") text = without_tags(text);
    text = tidy_paragraphs(utf8_lossy(text));
    if (!looks_like_text(text)) continue;
    files.push_back({std::to_string(files.size()) + "_" + found[i].filename().string(), text});
  }
  Rng rng{7};
  for (int i = 0; i < 60; ++i)
    files.push_back({"tai_lieu_" + std::to_string(i) + ".txt",
                     vietnamese_text(rng, 400 + static_cast<int>(rng.next() % 2400))});
  for (int i = 0; i < 172; ++i) files.push_back({"wallpaper_" + std::to_string(i) + ".jpg", ""});
  return files;
}

// Indexes the corpus through the store, one file per transaction as an index
// run does: a name segment, and per 1800-character passage a chunk with its
// vector, excerpt and text; a picture gets one image vector.
void index_corpus(Store& store, const std::vector<CorpusFile>& corpus) {
  must(ensure_vector_source(store, vector_source_text()), "vector source");
  Rng rng{99};
  std::vector<float> v(kVectorDims);
  auto random_vector = [&] {
    for (float& x : v) x = rng.gauss();
    normalise(v);
    return v;
  };
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const CorpusFile& f = corpus[i];
    const bool picture = f.text.empty();
    const ScannedFile scanned{"/corpus/" + f.name, "/corpus",
                              static_cast<std::int64_t>(f.text.size()) + 1000, 1.6e9 + double(i),
                              picture ? FileKind::image : FileKind::doc};
    must(upsert_file(store, scanned), "upsert");
    const std::optional<FileRow> row = must(file_by_path(store, scanned.path), "file row");
    if (!row) check(Error("no row for " + scanned.path), "file row");
    std::vector<Segment> segments;
    Segment name;
    name.kind = SegmentKind::name;
    name.modality = Modality::none;
    segments.push_back(name);
    if (picture) {
      Segment image;
      image.kind = SegmentKind::image;
      image.modality = Modality::image;
      image.vec = random_vector();
      segments.push_back(std::move(image));
    }
    int n = 0;
    for (std::string& passage : chunk_text(f.text, 1800)) {
      Segment chunk;
      chunk.kind = SegmentKind::chunk;
      chunk.modality = Modality::text;
      chunk.loc = ++n;
      chunk.excerpt = clip_text(passage, 200);
      chunk.vec = random_vector();
      chunk.text = std::move(passage);
      segments.push_back(std::move(chunk));
    }
    check(replace_segments(store, row->id, f.name, segments, nlohmann::json::object(), FileState::done,
                           0, std::nullopt, true),
          "replace_segments");
  }
  check(store.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

std::int64_t pragma_int(Store& store, const char* pragma) {
  Result<Statement> st = store.prepare(pragma);
  if (!st) return -1;
  Result<bool> row = st->step();
  if (!row || !*row) return -1;
  Result<std::int64_t> v = st->column_int64(0);
  return v ? *v : -1;
}

void text_stored_once(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<CorpusFile> corpus = real_text_corpus();
  std::size_t text_bytes = 0;
  for (const CorpusFile& f : corpus) text_bytes += f.text.size();
  const std::string after = (folder / "stored-once.db").string();
  const std::string before = (folder / "own-copy.db").string();
  for (const std::string& p : {after, before})
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p + suffix);
  {
    Store store = must(open_store(after), "open");
    index_corpus(store, corpus);
  }
  {
    // The layout of the build before: SQLite's default pages and the exact
    // index with its own copy of the folded text, written through the same
    // store calls. A page size holds once the file has its first table.
    sqlite3* db = nullptr;
    if (sqlite3_open(before.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA page_size = 4096; CREATE TABLE earlier(x); DROP TABLE earlier",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "can't make %s with 4 KiB pages\n", before.c_str());
      std::exit(1);
    }
    sqlite3_close(db);
    Store store = must(open_store(before), "open");
    check(store.exec("DROP TABLE fts_exact;\n"
                     "CREATE VIRTUAL TABLE fts_exact USING fts5(\n"
                     "  name, body, tokenize = 'unicode61 remove_diacritics 2'\n);\n"
                     "UPDATE meta SET value = '2' WHERE key = 'schema_version'"),
          "earlier layout");
    index_corpus(store, corpus);
  }
  const double a = database_bytes(after) / 1e6, b = database_bytes(before) / 1e6;
  std::printf("text stored once: %zu files, %.1f MB of text; index.db %.1f MB with the exact "
              "index's own copy, %.1f MB over fts: %.2f of before (goal: at most 0.76)\n",
              corpus.size(), text_bytes / 1e6, b, a, a / b);
  const auto opening = Clock::now();
  Store migrated = must(open_store(before), "open earlier");
  const double open_s = seconds_since(opening);
  check(migrated.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  const std::int64_t free_pages = pragma_int(migrated, "PRAGMA freelist_count");
  const std::int64_t page = pragma_int(migrated, "PRAGMA page_size");
  std::printf("  the earlier index opened by this build: rebuilt in %.2f s, %.1f MB with %.1f MB "
              "of free pages",
              open_s, database_bytes(before) / 1e6, double(free_pages * page) / 1e6);
  check(migrated.exec("VACUUM"), "vacuum");
  check(migrated.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  std::printf(", %.1f MB after a VACUUM\n", database_bytes(before) / 1e6);
}

// The word side on the index as this build stores it and on a copy whose
// exact-form index has its own copy of the folded text (the schema version
// left as it is, so this build searches the copy as it stands).
void compare_layouts(const std::string& path) {
  const std::string copy = path + ".own-copy";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
  std::filesystem::copy_file(path, copy);
  {
    Store store = must(open_store(copy), "open copy");
    const auto t = Clock::now();
    check(store.exec("DROP TABLE fts_exact;\n"
                     "CREATE VIRTUAL TABLE fts_exact USING fts5(\n"
                     "  name, body, tokenize = 'unicode61 remove_diacritics 2'\n);\n"
                     "INSERT INTO fts_exact(rowid, name, body) SELECT rowid, name, body FROM fts"),
          "own copy");
    check(store.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    std::fprintf(stderr, "  copy with the earlier layout made in %.1f s\n", seconds_since(t));
  }
  std::unique_ptr<SearchContext> layouts[2] = {
      must(new_search_context(must(open_store(copy), "open"), false, nullptr), "context"),
      must(new_search_context(must(open_store(path), "open"), false, nullptr), "context")};
  std::vector<double> text_ms[2], hybrid_ms[2];
  SearchOptions options;
  options.limit = 30;
  for (int round = 0; round < 6; ++round)
    for (int l = 0; l < 2; ++l) {
      SearchContext& ctx = *layouts[(round + l) % 2];
      const int which = (round + l) % 2;
      for (int i = 0; i < kSearchRuns; ++i) {
        const ParsedQuery q = parse_query(search_text(i + 100 * round), 1.7e9);
        auto t = Clock::now();
        const std::vector<std::string> words = query_words(q.text);
        std::vector<std::string> terms = fts_terms(words, false);
        relax_fts_terms(ctx.store(), words, terms);
        must(full_text_pass(ctx, q, words, terms, std::nullopt), "full text");
        text_ms[which].push_back(seconds_since(t) * 1e3);
        t = Clock::now();
        must(hybrid_search(ctx, q, std::nullopt, std::nullopt, std::nullopt, options), "search");
        hybrid_ms[which].push_back(seconds_since(t) * 1e3);
      }
    }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("exact index with its own copy / over fts: full-text pass %.2f / %.2f ms median "
              "(%.2f), words-only hybrid_search %.2f / %.2f ms (%.2f) (goal: no slower)\n",
              median(text_ms[0]), median(text_ms[1]), median(text_ms[1]) / median(text_ms[0]),
              median(hybrid_ms[0]), median(hybrid_ms[1]),
              median(hybrid_ms[1]) / median(hybrid_ms[0]));
  std::printf("database with the exact index's own copy: %.1f MB\n", database_bytes(copy) / 1e6);
  for (auto& c : layouts) c.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
}

// The child's part: a start as the request server makes it (the files
// snapshot only), then the first search, which loads the vectors, and a
// second one. Prints one line the parent reads.
int first_search(const std::string& path) {
  const std::size_t before = resident_bytes();
  const auto start = Clock::now();
  std::unique_ptr<SearchContext> ctx =
      must(new_search_context(must(open_store(path), "open"), false), "start");
  const double start_s = seconds_since(start);
  const auto topics = make_topics();
  SearchOptions options;
  options.limit = 30;
  double search_s[2] = {0, 0};
  std::size_t hits = 0;
  for (int i = 0; i < 2; ++i) {
    const auto t = Clock::now();
    const ParsedQuery q = parse_query(search_text(i), 1.7e9);
    std::span<const float> qv(topics[100 + i]);
    hits += must(hybrid_search(*ctx, q, qv, std::nullopt, std::nullopt, options), "search").size();
    search_s[i] = seconds_since(t);
  }
  const std::size_t rows = std::max<std::size_t>(ctx->vectors().rows(), 1);
  const double resident_per_row = double(resident_bytes() - before) / rows;
  // What the first search no longer pays when nothing was committed since
  // the start: building the files snapshot again.
  const auto files = Clock::now();
  check(ctx->load_files_snapshot(), "files");
  std::printf("%.4f %.4f %.4f %.1f %zu %.4f\n", start_s, search_s[0], search_s[1],
              resident_per_row, hits, seconds_since(files));
  std::fflush(stdout);
  return 0;  // the context's end waits for a vectors file it writes
}

struct FirstSearch {
  double start_s = 0, first_s = 0, second_s = 0, resident_per_row = 0, files_s = 0;
  std::size_t hits = 0;
};

// This program again, in a new process, for one first search.
FirstSearch run_first_search(const std::string& self, const std::string& path) {
  const std::string command = "'" + self + "' --first-search '" + path + "'";
  FILE* out = ::popen(command.c_str(), "r");
  FirstSearch r;
  if (out == nullptr ||
      std::fscanf(out, "%lf %lf %lf %lf %zu %lf", &r.start_s, &r.first_s, &r.second_s,
                  &r.resident_per_row, &r.hits, &r.files_s) != 6) {
    std::fprintf(stderr, "first search: no figures from %s\n", command.c_str());
    std::exit(1);
  }
  if (::pclose(out) != 0) {
    std::fprintf(stderr, "first search: %s failed\n", command.c_str());
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first-search") return first_search(argv[2]);
  if (argc > 1) g_files = std::atoll(argv[1]);
  if (argc > 2) g_rows = std::atoll(argv[2]);
  if (g_files <= 0 || g_rows < g_files) {
    std::fprintf(stderr, "usage: search_bench [files] [rows >= files] [database path]\n");
    return 2;
  }
  const std::string path =
      argc > 3 ? argv[3]
               : (std::filesystem::temp_directory_path() /
                  ("quenzo-search-bench-" + std::to_string(g_files) + "-" + std::to_string(g_rows)) /
                  "index.db")
                     .string();
  text_stored_once(std::filesystem::path(path).parent_path() / "text-stored-once");
  {
    const auto opening = Clock::now();
    Store probe = must(open_store(path), "open");
    const double open_s = seconds_since(opening);
    if (!layout_matches(probe)) {
      std::fprintf(stderr, "building the synthetic index at %s\n", path.c_str());
      build_index(path);
    } else {
      // An index made by an earlier build is brought up to date here.
      std::printf("first open of the existing index: %.2f s\n", open_s);
    }
    check(probe.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  }
  std::printf("database: %.1f MB\n", database_bytes(path) / 1e6);

  // The first search after a start: the rows read from the database (the
  // way every start loaded them before the vectors file), which writes the
  // file, then a start that finds it. Both with the database in the page
  // cache, as after a pause of the request server.
  const std::string self = must(own_program_path(), "own path");
  std::filesystem::remove(path + ".vectors");
  const FirstSearch from_rows = run_first_search(self, path);
  // A start whose figures are dropped brings back into the page cache what
  // the first one pushed out (through a mapping, so in huge pages), as a
  // pause of the request server would leave it.
  (void)run_first_search(self, path);
  std::vector<FirstSearch> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(run_first_search(self, path));
  std::sort(starts.begin(), starts.end(),
            [](const FirstSearch& a, const FirstSearch& b) { return a.first_s < b.first_s; });
  const FirstSearch from_file = starts[starts.size() / 2];
  const double goal_s = g_rows >= 3000000 ? 1.0 : 0.3;
  std::printf("vectors file: %.2f GB\n", std::filesystem::file_size(path + ".vectors") / 1e9);
  for (const auto& [name, r] : {std::pair{"rows from the database", from_rows},
                                std::pair{"vectors file          ", from_file}}) {
    std::printf("first search after a start, %s: start %.0f ms, first search %.0f ms, next %.0f "
                "ms, resident growth %.0f bytes per row (a files snapshot: %.0f ms)\n",
                name, r.start_s * 1e3, r.first_s * 1e3, r.second_s * 1e3, r.resident_per_row,
                r.files_s * 1e3);
  }
  std::printf("first search: vectors file / rows = %.3f (%.0f ms against %.0f ms; goal: at most "
              "%.0f ms; the five starts %.0f to %.0f ms)%s\n",
              from_file.first_s / from_rows.first_s, from_file.first_s * 1e3,
              from_rows.first_s * 1e3, goal_s * 1e3, starts.front().first_s * 1e3,
              starts.back().first_s * 1e3,
              std::all_of(starts.begin(), starts.end(),
                          [&](const FirstSearch& r) { return r.hits == from_rows.hits; })
                  ? ""
                  : " HITS DIFFER");

  Pool all(0), one(1);
  const std::size_t before = resident_bytes();
  auto t0 = Clock::now();
  std::unique_ptr<SearchContext> ctx =
      must(new_search_context(must(open_store(path), "open"), true, &all), "load");
  const double load_s = seconds_since(t0);
  const std::size_t after = resident_bytes();
  const VectorIndex& v = ctx->vectors();
  const std::size_t rows = v.rows();
  std::printf("index: %zu files, %zu vector rows (%.2f GB of halves), loaded in %.1f s\n",
              ctx->files().size(), rows, v.matrix.size() * 2 / 1e9, load_s);
  std::printf("snapshot memory: %.0f bytes per row counted (%.3f KiB), %.0f bytes per row "
              "resident growth (goal: at most 1.6 KB)\n",
              double(ctx->memory_bytes()) / rows, ctx->memory_bytes() / 1024.0 / rows,
              double(after - before) / rows);

  const auto topics = make_topics();
  volatile std::uint64_t sink = 0;
  volatile float fsink = 0;
  for (Pool* pool : {&one, &all}) {
    plain_sum(v.matrix, *pool);  // warm the pages and the pool
    const double floor_s = best_of(5, [&](int) { sink = sink + plain_sum(v.matrix, *pool); });
    const double scan_s = best_of(5, [&](int i) {
      const std::vector<float> sims = similarity_scan(v.matrix, topics[i], *pool);
      fsink = fsink + sims[i];
    });
    std::printf("pool %2d: scan %.1f ms per query, plain sum %.1f ms (%.1f GB/s); "
                "scan / floor = %.2f%s\n",
                pool->size(), scan_s * 1e3, floor_s * 1e3, v.matrix.size() * 2 / floor_s / 1e9,
                scan_s / floor_s, pool == &all ? " (goal: at most 1.5)" : "");
  }

  // Whole searches: two words (about 420 passages each) and a topic vector.
  for (Pool* pool : {&all, &one}) {
    ctx->set_pool(*pool);
    std::size_t hits_total = 0;
    SearchOptions options;
    options.limit = 30;
    const Spread search_s = spread_of(kSearchRuns, [&](int i) {
      const ParsedQuery q = parse_query(search_text(i), 1.7e9);
      std::span<const float> qv(topics[100 + i]);
      Result<std::vector<Hit>> hits = hybrid_search(*ctx, q, qv, std::nullopt, std::nullopt, options);
      if (!hits) {
        std::fprintf(stderr, "search: %s\n", hits.error().text().c_str());
        std::exit(1);
      }
      hits_total += hits->size();
    });
    std::printf("pool %2d: hybrid_search (words + vector, limit 30) %.1f ms median, %.1f ms "
                "p95, %.1f hits on average%s\n",
                pool->size(), search_s.median * 1e3, search_s.p95 * 1e3,
                double(hits_total) / kSearchRuns, pool == &all ? " (goal: under 50 ms)" : "");
  }

  // The word side alone, as hybrid_search runs it.
  std::size_t text_files = 0;
  const Spread text_s = spread_of(kSearchRuns, [&](int i) {
    const ParsedQuery q = parse_query(search_text(i), 1.7e9);
    const std::vector<std::string> words = query_words(q.text);
    std::vector<std::string> terms = fts_terms(words, false);
    relax_fts_terms(ctx->store(), words, terms);
    Result<FullTextResult> r = full_text_pass(*ctx, q, words, terms, std::nullopt);
    if (!r) {
      std::fprintf(stderr, "full text: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    text_files += r->hits.size();
  });
  std::printf("full-text pass (two words) %.1f ms median, %.1f ms p95, %.1f files on average\n",
              text_s.median * 1e3, text_s.p95 * 1e3, double(text_files) / kSearchRuns);
  ctx.reset();
  compare_layouts(path);
  return sink == 42 && fsink == 42 ? 1 : 0;
}
