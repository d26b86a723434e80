// Rare words among their stems: a generated collection of a few thousand
// files (3,000 by default) in which each rare word stands in exactly one
// file, while tens to hundreds of other files hold a common word of the same
// stem ("bandoking" in one file, "bandok" and "bandoks" in many), every file
// with random vectors, as a test model gives them, and the query's vector
// random too. Indexed through the store into a temporary database.
//
// Prints, all measured in this run:
// - recall in the top 20: of the rare words searched alone, the share whose
//   file is among the first 20 hits, with how many were missed;
// - the same for the rare word with another word of its file beside it (a
//   filler word some 40 files hold);
// - the same while typing: the rare word's first letters up to a common
//   word's length, whose own files (the common word as typed) must lead the
//   longer words beginning with it;
// - the median time of those hybrid searches.
//
// Usage: rare_words_bench [files] [rare words] (defaults 3000 and 400).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench/support/exit_on_error.h"
#include "bench/support/rng.h"
#include "core/search/search.h"
#include "core/store/file_table.h"
#include "core/store/segments.h"
#include "core/store/store.h"

namespace {

using namespace quenzo;
using quenzo::bench::check;
using quenzo::bench::must;
using Clock = std::chrono::steady_clock;

void normalise(std::vector<float>& v) {
  double n = 0;
  for (float x : v) n += double(x) * x;
  const float inv = static_cast<float>(1.0 / std::max(std::sqrt(n), 1e-12));
  for (float& x : v) x *= inv;
}

std::vector<float> random_vector(Rng& rng) {
  std::vector<float> v(kVectorDims);
  for (float& x : v) x = rng.gauss();
  normalise(v);
  return v;
}

// A made-up stem of two or three syllables ending in a plain consonant, so
// the stemmer takes "-s", "-ed" and "-ing" off and leaves it whole.
std::string made_stem(Rng& rng) {
  static const char* onsets[] = {"b", "d", "f", "g", "k", "m", "n", "p", "r", "t", "v", "z"};
  static const char* vowels[] = {"a", "o", "u", "e"};
  static const char* codas[] = {"k", "p", "m", "d", "g"};
  std::string s;
  const int syllables = 2 + static_cast<int>(rng.next() % 2);
  for (int i = 0; i < syllables; ++i) {
    s += onsets[rng.next() % 12];
    s += vowels[rng.next() % 4];
  }
  s += codas[rng.next() % 5];
  return s;
}

struct Family {
  std::string stem;  // held by many files, as itself or with "s"
  std::string rare;  // stem + "ing" or "ed", in one file
  std::int64_t file = 0;
  std::vector<int> holder_rows;      // the files holding the stem
  std::set<std::int64_t> holders;    // their ids
};

struct Figures {
  int found = 0, searched = 0;
  std::vector<double> ms;
};

void print(const char* what, Figures& f) {
  std::sort(f.ms.begin(), f.ms.end());
  std::printf("%-44s recall@20 %.3f (%d of %d, %d missed), median %.2f ms\n", what,
              f.searched ? double(f.found) / f.searched : 0.0, f.found, f.searched,
              f.searched - f.found, f.ms.empty() ? 0.0 : f.ms[f.ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int rare_words = argc > 2 ? std::atoi(argv[2]) : 400;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("rare_words_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  const std::string db = dir + "/index.db";

  Rng rng{2024};
  std::vector<std::string> filler;
  for (int i = 0; i < 3000; ++i) filler.push_back(made_stem(rng) + "x");
  std::vector<Family> families;
  // No form of one family may be a form of another ("badoked" is the "-ed"
  // of "badok" and a stem of three syllables too).
  std::set<std::string> forms;
  while (static_cast<int>(families.size()) < rare_words) {
    const std::string stem = made_stem(rng);
    const std::string rare = stem + (rng.next() % 2 ? "ing" : "ed");
    if (forms.contains(stem) || forms.contains(stem + "s") || forms.contains(rare)) continue;
    forms.insert({stem, stem + "s", stem + "ing", stem + "ed"});
    families.push_back({stem, rare, 0});
  }
  // Each file's words: filler, and the common forms of a few families
  // (a family's stem reaching 10 to 300 files); the rare forms go one each
  // to files of their own.
  std::vector<std::vector<std::string>> texts(files);
  for (auto& t : texts)
    for (int w = 0; w < 40; ++w) t.push_back(filler[rng.next() % filler.size()]);
  for (Family& f : families) {
    const int holders = 10 + static_cast<int>(rng.next() % 291);
    for (int h = 0; h < holders; ++h) {
      const int row = static_cast<int>(rng.next() % files);
      const bool plural = rng.next() % 2;
      texts[row].push_back(f.stem + (plural ? "s" : ""));
      if (!plural) f.holder_rows.push_back(row);
    }
  }
  std::vector<int> rare_file(families.size());
  std::vector<std::string> rare_neighbour(families.size());  // a filler word of its file
  for (std::size_t i = 0; i < families.size(); ++i) {
    rare_file[i] = static_cast<int>(rng.next() % files);
    rare_neighbour[i] = texts[rare_file[i]][rng.next() % 40];
    texts[rare_file[i]].push_back(families[i].rare);
  }

  {
    Store store = must(open_store(db), "open");
    check(store.exec("PRAGMA synchronous = OFF"), "pragma");
    for (int i = 0; i < files; ++i) {
      std::string text;
      std::vector<std::string>& words = texts[i];
      // The planted words go among the filler, not at its end.
      for (std::size_t k = words.size(); k > 1; --k) std::swap(words[k - 1], words[rng.next() % k]);
      for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
      const std::string path = "/bench/docs/" + filler[rng.next() % filler.size()] + "_" +
                               std::to_string(i) + ".txt";
      must(upsert_file(store, ScannedFile{path, "/bench", 1000, 1.6e9 + i, FileKind::doc}), "file");
      const std::int64_t id = must(file_by_path(store, path), "file row")->id;
      std::vector<Segment> segments;
      Segment name;
      name.kind = SegmentKind::name;
      name.modality = Modality::none;
      segments.push_back(name);
      Segment passage;
      passage.kind = SegmentKind::chunk;
      passage.modality = Modality::text;
      passage.text = text;
      passage.loc = 1.0;
      passage.vec = random_vector(rng);
      segments.push_back(passage);
      Segment second;
      second.kind = SegmentKind::chunk;
      second.modality = Modality::text;
      second.loc = 2.0;
      second.vec = random_vector(rng);
      segments.push_back(second);
      check(replace_segments(store, id, path.substr(path.rfind('/') + 1), segments,
                             nlohmann::json::object(), FileState::done, 0, std::nullopt, true),
            "segments");
      for (std::size_t f = 0; f < families.size(); ++f) {
        if (rare_file[f] == i) families[f].file = id;
        if (std::find(families[f].holder_rows.begin(), families[f].holder_rows.end(), i) !=
            families[f].holder_rows.end())
          families[f].holders.insert(id);
      }
    }
  }

  Pool pool;
  auto ctx = must(new_search_context(must(open_store(db), "open"), true, &pool), "context");
  SearchOptions options;
  options.limit = 20;
  Figures alone, paired;
  auto run = [&](const std::string& typed, bool is_typing, std::int64_t want, Figures& fig) {
    SearchOptions o = options;
    o.typing = is_typing;
    const std::vector<float> qv = random_vector(rng);
    const auto t0 = Clock::now();
    const std::vector<Hit> hits = must(
        hybrid_search(*ctx, parse_query(typed, 1.7e9), std::span<const float>(qv), std::nullopt,
                      std::nullopt, o),
        "search");
    fig.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++fig.searched;
    if (std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.file == want; }))
      ++fig.found;
  };
  for (std::size_t i = 0; i < families.size(); ++i) {
    const Family& f = families[i];
    run(f.rare, false, f.file, alone);
    run(f.rare + " " + rare_neighbour[i], false, f.file, paired);
  }
  // Typing a stem while its rare longer form stands in one file: the files
  // holding the stem as typed (not only as "-s") must all come before any
  // file that holds only longer words beginning with it.
  Figures prefix;
  for (const Family& f : families) {
    if (f.holders.empty()) continue;
    SearchOptions o = options;
    o.typing = true;
    const std::vector<float> qv = random_vector(rng);
    const auto t0 = Clock::now();
    const std::vector<Hit> hits = must(
        hybrid_search(*ctx, parse_query(f.stem, 1.7e9), std::span<const float>(qv), std::nullopt,
                      std::nullopt, o),
        "search");
    prefix.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++prefix.searched;
    bool longer_seen = false, ok = true;
    for (const Hit& h : hits) {
      if (h.words <= 0) continue;
      const bool typed = f.holders.contains(h.file);
      if (!typed && h.file == f.file) longer_seen = true;
      if (typed && longer_seen) ok = false;
    }
    if (ok) ++prefix.found;
  }
  std::printf("rare_words_bench: %d files, %zu rare words, each in one file beside 10..300 files "
              "holding its stem\n",
              files, families.size());
  print("rare word alone:", alone);
  print("rare word and another word of its file:", paired);
  print("typing a stem: its own files lead (share ok):", prefix);
  std::filesystem::remove_all(dir);
  return 0;
}
