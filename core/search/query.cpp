/*
 * Turns the typed search line into a ParsedQuery. The text is cut into tokens with quoted parts
 * kept whole, and each token is tried as a filter, then as an exclusion, then as a phrase, and
 * otherwise kept as a plain word. Filter values are resolved through fixed alias tables in English
 * and Vietnamese. A filter whose value is not understood is not an error: its token falls through
 * to the later steps.
 */
#include "core/search/query.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

// One word and the one or two kinds it stands for; an unused second slot is empty and is skipped
// on lookup.
struct KindWords {
  std::string_view word;
  std::array<std::optional<FileKind>, 2> kinds;
};

constexpr FileKind kImage = FileKind::image, kShot = FileKind::screenshot, kPdf = FileKind::pdf,
                   kDoc = FileKind::doc, kAudio = FileKind::audio, kVideo = FileKind::video;

// Words are compared with folded input, so a new entry must be written in its folded form or it
// will never match. The table is built once, on the first call.
const std::vector<KindWords>& kind_words_table() {
  static const std::vector<KindWords> table = [] {
    std::vector<KindWords> t;
    auto add = [&](std::initializer_list<std::string_view> words, std::optional<FileKind> a,
                   std::optional<FileKind> b = std::nullopt) {
      for (std::string_view w : words) t.push_back({w, {a, b}});
    };
    add({"image", "images", "picture", "pictures", "anh", "hinh"}, kImage, kShot);
    add({"photo", "photos"}, kImage);
    add({"screen", "screenshot", "screenshots"}, kShot);
    add({"pdf", "pdfs"}, kPdf);
    add({"doc", "docs", "document", "documents", "text", "vanban", "tailieu"}, kDoc);
    add({"audio", "sound", "music", "recording", "ghiam", "amthanh"}, kAudio);
    add({"video", "videos", "movie", "clip"}, kVideo);
    add({"media"}, kAudio, kVideo);
    return t;
  }();
  return table;
}

struct Alias {
  std::string_view name;
  std::vector<std::string_view> aliases;
};

// Each entry gives the name stored in the query, then the spellings accepted for it, the name
// itself included. An alias must match the whole value: "xanh" gives blue while "xanhla" gives
// green.
const std::vector<Alias>& colour_table() {
  static const std::vector<Alias> table = {
      {"red", {"red", "do"}},
      {"orange", {"orange", "cam"}},
      {"yellow", {"yellow", "gold", "golden", "vang"}},
      {"green", {"green", "la", "luc", "xanhla"}},
      {"teal", {"teal", "cyan", "turquoise", "ngoc"}},
      {"blue", {"blue", "xanh", "lam", "xanhduong"}},
      {"purple", {"purple", "violet", "tim"}},
      {"pink", {"pink", "hong"}},
      {"brown", {"brown", "nau"}},
      {"black", {"black", "dark", "den"}},
      {"white", {"white", "trang"}},
      {"gray", {"gray", "grey", "xam"}},
  };
  return table;
}

const std::vector<Alias>& side_table() {
  static const std::vector<Alias> table = {
      {"left", {"left", "trai"}},
      {"right", {"right", "phai"}},
      {"center", {"center", "centre", "middle", "giua"}},
  };
  return table;
}

// Folds the value and returns the entry's own name, so "golden" becomes "yellow". The first entry
// with the alias wins, hence an alias should stand in one entry only.
std::optional<std::string> lookup_alias(const std::vector<Alias>& table, std::string_view value) {
  const std::string folded = fold_text(value);
  for (const Alias& a : table)
    for (std::string_view alias : a.aliases)
      if (alias == folded) return std::string(a.name);
  return std::nullopt;
}

bool is_quote(char32_t c) { return c == U'"' || c == 0x201C || c == 0x201D; }

// Tokens split at white space outside double quotes; every quote (straight
// or curly) becomes a straight one and flips the in-quote state.
std::vector<std::string> split_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  bool in_quote = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves pos past the character, so its start is kept to copy the original bytes
    // below.
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_quote(c)) {
      in_quote = !in_quote;
      token.push_back('"');
    } else if (!in_quote && is_white_space(c)) {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has no guaranteed content, so it is emptied before the next token.
      token.clear();
    } else {
      token.append(text.substr(start, pos - start));
    }
  }
  // The last token has no white space after it. A quote left open also ends here, having taken the
  // rest of the text, spaces included.
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

// Strips whole runs of quotes at both ends; quotes inside the text stay.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

enum class Key { none, folder, person, colour, side, ext, after, before, kind };

Key key_of(const std::string& key) {
  static const std::vector<std::pair<std::string_view, Key>> keys = {
      {"in", Key::folder},      {"folder", Key::folder}, {"trong", Key::folder},
      {"who", Key::person},     {"with", Key::person},   {"person", Key::person},
      {"ai", Key::person},      {"nguoi", Key::person},  {"color", Key::colour},
      {"colour", Key::colour},  {"mau", Key::colour},    {"side", Key::side},
      {"subject", Key::side},   {"vitri", Key::side},    {"chuthe", Key::side},
      {"ext", Key::ext},        {"after", Key::after},   {"since", Key::after},
      {"sau", Key::after},      {"before", Key::before}, {"truoc", Key::before},
      {"kind", Key::kind},      {"type", Key::kind},     {"loai", Key::kind},
  };
  for (const auto& [word, k] : keys)
    if (word == key) return k;
  return Key::none;
}

// Applies a filter token; false when it is no filter and stays a word.
bool apply_filter(std::string_view token, double now, ParsedQuery& q) {
  // Only the first colon divides key from value, so "in:a:b" looks for the folder "a:b".
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return false;
  const Key key = key_of(lower_case_full(token.substr(0, colon)));
  const std::string_view value = trim_quotes(token.substr(colon + 1));
  // A known key without a value, such as "in:", is left to be searched as a word.
  if (value.empty() || key == Key::none) return false;
  switch (key) {
    case Key::folder: q.folders.push_back(fold_text(value)); return true;
    case Key::person: q.people.push_back(fold_text(value)); return true;
    case Key::colour:
      if (std::optional<std::string> c = colour_word(value)) {
        q.colours.push_back(std::move(*c));
        return true;
      }
      // An unknown colour does not discard the token; it goes on as search text.
      return false;
    case Key::side:
      if (std::optional<std::string> s = side_word(value)) {
        q.sides.push_back(std::move(*s));
        return true;
      }
      return false;
    case Key::ext: {
      std::string_view v = value;
      while (!v.empty() && v.front() == '.') v.remove_prefix(1);
      // Leading dots are dropped and case is lowered, so "ext:.PDF" and "ext:pdf" store the same
      // value. Inner dots stay, as in "tar.gz".
      q.extensions.push_back(lower_case_full(v));
      return true;
    }
    case Key::after:
    case Key::before: {
      // The last argument tells the date parser which bound is wanted. A later date filter of the
      // same sort replaces the earlier one, whereas folders, people and extensions add up.
      std::optional<double> date = parse_date_value(value, now, key == Key::before);
      if (!date) return false;
      (key == Key::after ? q.after : q.before) = *date;
      return true;
    }
    case Key::kind: {
      std::vector<FileKind> kinds = kind_word(value);
      if (kinds.empty()) return false;
      // Kinds from several filters are joined without repeats: "kind:image kind:screenshot" yields
      // image and screenshot once each, as the first already brings both.
      for (FileKind k : kinds)
        if (std::find(q.kinds.begin(), q.kinds.end(), k) == q.kinds.end()) q.kinds.push_back(k);
      return true;
    }
    case Key::none: break;
  }
  return false;
}

// A letter must follow the dash, so a lone "-" and a number such as "-5" remain words.
bool starts_exclusion(std::string_view token) {
  if (token.size() <= 1 || token[0] != '-') return false;
  std::size_t pos = 1;
  return is_letter(next_code_point(token, pos));
}

}  // namespace

std::string lower_case_full(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Plain ASCII takes the short way without ICU, which is needed only for other letters.
  if (ascii) return ascii_lower(text);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would not become "i".
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> colour_word(std::string_view value) {
  return lookup_alias(colour_table(), value);
}

std::optional<std::string> side_word(std::string_view value) {
  return lookup_alias(side_table(), value);
}

// Gives the kinds of the first entry equal to the folded value, so "media" yields audio and video.
// An empty list means the word names no kind.
std::vector<FileKind> kind_word(std::string_view value) {
  const std::string folded = fold_text(value);
  for (const KindWords& k : kind_words_table()) {
    if (k.word != folded) continue;
    std::vector<FileKind> kinds;
    for (const std::optional<FileKind>& kind : k.kinds)
      if (kind) kinds.push_back(*kind);
    return kinds;
  }
  return {};
}

// For example, cat "red car" -dog gives the text "cat red car", the phrase "red car" and the
// exclusion "dog".
ParsedQuery parse_query(std::string_view text, double now) {
  ParsedQuery q;
  std::vector<std::string> words;
  for (const std::string& token : split_tokens(text)) {
    // Filters are tried first, yet a token quoted as a whole, like "in:work", is not taken for
    // one: its key begins with the quote and matches nothing, so it becomes a phrase.
    if (apply_filter(token, now, q)) continue;
    if (starts_exclusion(token)) {
      q.exclusions.emplace_back(trim_quotes(std::string_view(token).substr(1)));
      continue;
    }
    // Three bytes are the least that can hold something between two quotes.
    if (token.size() >= 3 && token.front() == '"' && token.back() == '"') {
      const std::string_view phrase = trim_white_space(trim_quotes(token));
      if (!phrase.empty()) {
        q.phrases.emplace_back(phrase);
        // The phrase also joins the words, so its text takes part in the ordinary search as well.
        words.emplace_back(phrase);
      }
      continue;
    }
    std::string word;
    // Quotes inside a word are dropped but the spaces they protected remain: ab"c d" becomes the
    // single entry "abc d".
    for (char c : token)
      if (c != '"') word.push_back(c);
    words.push_back(std::move(word));
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) q.text.push_back(' ');
    q.text.append(words[i]);
  }
  return q;
}

}  // namespace quenzo
