/*
 * Decides which files a parsed query lets through, and moves plain words of a query into filters.
 * One test on a file's facts does the deciding, both for a single file looked up by id and for a
 * walk over the whole snapshot. The word helpers compare folded text, so case and accents do not
 * keep a word from its kind or person. They return new values and leave the query and the context
 * as they were.
 */
#include "core/search/filters.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/search/text_match.h"
#include "core/search/words.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

// The words are listed in folded form because they are compared with folded text. The table is
// built on the first call and kept, and its views point at literals, so they stay valid.
const std::vector<std::pair<std::string_view, FileKind>>& hint_words() {
  static const std::vector<std::pair<std::string_view, FileKind>> table = [] {
    std::vector<std::pair<std::string_view, FileKind>> t;
    auto add = [&](std::initializer_list<std::string_view> words, FileKind k) {
      for (std::string_view w : words) t.emplace_back(w, k);
    };
    add({"screenshot", "screenshots"}, FileKind::screenshot);
    add({"photo", "photos", "picture", "pictures", "image", "images", "anh", "hinh"},
        FileKind::image);
    add({"pdf", "pdfs", "paper", "papers"}, FileKind::pdf);
    add({"document", "documents", "note", "notes", "spreadsheet", "slides"}, FileKind::doc);
    add({"video", "videos", "clip", "movie", "phim"}, FileKind::video);
    add({"audio", "song", "podcast", "voice", "sound", "recording", "nhac"}, FileKind::audio);
    return t;
  }();
  return table;
}

// Pieces of a text split on Unicode white space, empty pieces dropped.
std::vector<std::string_view> white_space_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0, start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    // Reading a code point moves pos past it, so its start is kept here. A piece must end before
    // the white space that closes it.
    const std::size_t here = pos;
    const bool space = is_white_space(next_code_point(text, pos));
    if (space && in_piece) pieces.push_back(text.substr(start, here - start));
    if (!space && !in_piece) start = here;
    in_piece = !space;
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

bool has_filters(const ParsedQuery& q) {
  return !q.kinds.empty() || !q.colours.empty() || !q.sides.empty() || !q.people.empty() ||
         !q.folders.empty() || !q.extensions.empty() || q.after || q.before;
}

// A name the map does not know fails every file, so an empty people map lets nothing through once
// a person is asked for.
bool has_people(const std::vector<std::string>& people, const PeopleMap& map, std::int64_t file) {
  for (const std::string& key : people) {
    auto it = map.find(key);
    if (it == map.end() || !it->second.contains(file)) return false;
  }
  return true;
}

// Kinds and extensions need one match among their entries, while folders, colours, sides and
// people need all of theirs. The person lookups come last, so a file rejected earlier never
// reaches them.
bool facts_pass_filters(const FileFacts& f, std::int64_t file, const ParsedQuery& q,
                        const PeopleMap& people) {
  if (!q.kinds.empty() && std::find(q.kinds.begin(), q.kinds.end(), f.kind) == q.kinds.end())
    return false;
  // Each piece may occur anywhere in the folded path, the file name included.
  for (const std::string& piece : q.folders)
    if (f.folded_path.find(piece) == std::string_view::npos) return false;
  if (!q.extensions.empty() &&
      std::find(q.extensions.begin(), q.extensions.end(), f.extension) == q.extensions.end())
    return false;
  // Written as a negated comparison so that a modification time that is not a number fails a date
  // filter instead of slipping past it.
  if (q.after && !(f.mtime >= *q.after)) return false;
  if (q.before && !(f.mtime <= *q.before)) return false;
  if (!q.colours.empty()) {
    if (f.tones.empty()) return false;
    for (const std::string& c : q.colours)
      if (!f.tones.contains(c)) return false;
  }
  // A file has one focus, so a query with two different sides matches nothing.
  for (const std::string& side : q.sides)
    if (side != f.focus) return false;
  return has_people(q.people, people, file);
}

// A file not in the snapshot fails even when the query sets no filter.
bool passes_filters(const SearchContext& ctx, std::int64_t file, const ParsedQuery& q) {
  std::optional<FileFacts> facts = ctx.files().find(file);
  return facts && facts_pass_filters(*facts, file, q, ctx.people());
}

std::vector<std::int64_t> filter_all_files(const SearchContext& ctx, const ParsedQuery& q) {
  std::vector<std::int64_t> out;
  const FilesSnapshot& files = ctx.files();
  // Walks the slots directly, which spares an id lookup per file and gives the results in snapshot
  // order.
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const std::int64_t id = files.id_at(slot);
    if (facts_pass_filters(files.facts_at(slot), id, q, ctx.people())) out.push_back(id);
  }
  return out;
}

std::set<FileKind> kind_hints(std::string_view text) {
  std::set<FileKind> kinds;
  const std::string folded = fold_text(text);
  // Hints of several words are searched in the whole text, since the word loop below sees one word
  // at a time and would miss them.
  if (folded.find("chup man hinh") != std::string::npos ||
      folded.find("screen shot") != std::string::npos)
    kinds.insert(FileKind::screenshot);
  if (folded.find("ghi am") != std::string::npos) kinds.insert(FileKind::audio);
  for (const std::string& word : alphanumeric_words(folded))
    for (const auto& [hint, kind] : hint_words())
      if (hint == word) kinds.insert(kind);
  return kinds;
}

std::optional<ParsedQuery> kinds_named_alone(const ParsedQuery& q) {
  // A phrase or one word left to match means the text is a real search, so the kind words in it
  // must not be turned into a filter.
  if (!q.phrases.empty() || !query_words(q.text).empty()) return std::nullopt;
  std::vector<FileKind> named;
  for (const std::string& word : alphanumeric_words(fold_text(q.text)))
    for (FileKind kind : kind_word(word))
      if (std::find(named.begin(), named.end(), kind) == named.end()) named.push_back(kind);
  if (named.empty()) return std::nullopt;
  // The copy keeps the other filters. Kinds are added to those already set, so a query filtered to
  // pdf whose text is "photos" accepts files of either kind.
  ParsedQuery out = q;
  out.text.clear();
  for (FileKind kind : named)
    if (std::find(out.kinds.begin(), out.kinds.end(), kind) == out.kinds.end())
      out.kinds.push_back(kind);
  return out;
}

std::pair<std::string, std::vector<std::string>> match_person_names(const SearchContext& ctx,
                                                                    std::string_view text) {
  const PeopleMap& map = ctx.people();
  if (map.empty()) return {std::string(text), {}};
  // The whole text is tried first, because a name of several words would be split below and only
  // its separate words looked up.
  const std::string whole = fold_text(trim_white_space(text));
  if (map.contains(whole)) return {std::string(), {whole}};
  std::string kept;
  std::vector<std::string> people;
  // Each piece is folded only for the lookup and kept as typed otherwise. With "anna" in the map,
  // "Anna Beach trip" gives the text "Beach trip" and the person "anna". A name typed twice is
  // listed twice, which only repeats the same test.
  for (std::string_view piece : white_space_pieces(text)) {
    std::string folded = fold_text(piece);
    if (map.contains(folded)) {
      people.push_back(std::move(folded));
      continue;
    }
    if (!kept.empty()) kept.push_back(' ');
    kept.append(piece);
  }
  return {kept, people};
}

}  // namespace quenzo
