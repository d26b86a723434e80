/*
 * Turns UTF-8 text into the forms that search and display need: folded words, tidied lines, chunks
 * and marked excerpts. Folding is the core: fold_into drops case and accents and can record, for
 * each folded byte, where its character began in the input. each_folded_word walks that result,
 * and the typed-word and excerpt functions use the offsets to get back to the input's own bytes.
 * The shared state is the ICU normalizer and a table of common folds, both built on first use and
 * only read afterwards. Much of the code steps through text with next_code_point, which moves the
 * position it is given.
 */
#include "core/text/text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <memory>
#include <numeric>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quenzo {

// ---------------------------------------------------------------------------
// Character classes

bool is_white_space(char32_t c) {
  // ASCII is answered here without calling ICU; 0x09 to 0x0D runs from tab to carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_white_space(next_code_point(s, next))) break;
    start = next;
  }
  // The end is found by scanning forward, moving it past each character that is not white space,
  // so no backward decoding of UTF-8 is needed. For "  a b " start is 2 and end stops at 5, giving
  // "a b"; for white space alone both stay at the text's end and the result is empty.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < s.size()) {
    if (!is_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (!is_white_space(next_code_point(s, pos))) return false;
  // Empty text counts as blank.
  return true;
}

bool is_letter(char32_t c) {
  // Setting bit 0x20 maps capitals onto small letters ('A' 0x41 becomes 0x61), while the
  // neighbours '@' and '[' become 0x60 and 0x7B, just outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_digit_char(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Decimal digits, letter numbers and other numbers count, so a superscript two or a Roman
  // numeral character is a digit here.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) &
          (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alphanumeric(char32_t c) { return is_letter(c) || is_digit_char(c); }

// ---------------------------------------------------------------------------
// Folding

namespace {

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// The instance belongs to ICU and must not be closed. If loading fails, the null is remembered
// too, and each_decomposed then reports no decomposition for every character.
const UNormalizer2* nfd() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&status);
    return U_FAILURE(status) ? nullptr : n;
  }();
  return instance;
}

// Hands each code point of c's full canonical decomposition to each; false
// when c has none (or ICU's data is missing), and each is not called.
template <class Each>
bool each_decomposed(char32_t c, Each&& each) {
  const UNormalizer2* n = nfd();
  if (!n) return false;
  // A single character's decomposition is at most a few code points; the
  // buffer is far larger than any.
  UChar buf[32];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = unorm2_getDecomposition(n, static_cast<UChar32>(c), buf, 32, &status);
  if (U_FAILURE(status) || len < 0) return false;
  // The buffer holds UTF-16, so U16_NEXT joins surrogate pairs and moves i by one or two units.
  for (int32_t i = 0; i < len;) {
    UChar32 d;
    U16_NEXT(buf, i, len, d);
    each(d);
  }
  return true;
}

// The fold of one non-ASCII character, computed from the Unicode data.
void fold_char_slow(char32_t c, std::string& out) {
  if (c == 0x110 || c == 0x111) {  // Đ đ: a stroke, not a decomposition
    out.push_back('d');
    return;
  }
  if (c == 0xDF) {  // ß; the capital ẞ is only lower-cased below
    out.append("ss");
    return;
  }
  // Decomposing first lets the accent be dropped as a separate mark: é becomes e and U+0301, and
  // only e is written. The base letter is lowered after that, so É gives the same.
  const bool decomposed = each_decomposed(c, [&](UChar32 d) {
    if (!is_mark(d)) append_utf8(out, static_cast<char32_t>(u_tolower(d)));
  });
  if (!decomposed) {
    const auto u = static_cast<UChar32>(c);
    // A combining mark standing alone folds to nothing, so the output may gain no bytes for a
    // character.
    if (!is_mark(u)) append_utf8(out, static_cast<char32_t>(u_tolower(u)));
  }
}

// Indexing folds a great deal of text, mostly Latin, Greek, Cyrillic and
// Vietnamese: those folds are computed once and looked up.
struct FoldEntry {
  std::uint8_t size = 0;
  // Kept apart from size because an empty fold is a valid cached answer: a combining mark has size
  // 0 and cached true.
  bool cached = false;
  char bytes[6] = {};
};

constexpr char32_t kLowRangeEnd = 0x800;                        // 2-byte forms
constexpr char32_t kExtStart = 0x1E00, kExtEnd = 0x2000;        // Latin/Greek ext.
// The two ranges lie end to end: 0x800 + 0x200 = 2560 slots. U+1EC7 is in slot 0x800 + 0xC7 =
// 2247. fold_table and cached_fold must compute slots the same way.
constexpr std::size_t kTableSize = kLowRangeEnd + (kExtEnd - kExtStart);

const std::array<FoldEntry, kTableSize>& fold_table() {
  // A function-local static is initialised once even when several threads arrive together. The
  // array is made on the heap, which keeps it off the first caller's stack, and lives until the
  // program ends.
  static const auto table = [] {
    auto t = std::make_unique<std::array<FoldEntry, kTableSize>>();
    auto fill = [&](char32_t c, std::size_t slot) {
      std::string s;
      fold_char_slow(c, s);
      FoldEntry& e = (*t)[slot];
      if (s.size() > sizeof e.bytes) return;  // looked up the slow way
      e.size = static_cast<std::uint8_t>(s.size());
      e.cached = true;
      for (std::size_t k = 0; k < s.size(); ++k) e.bytes[k] = s[k];
    };
    // Slots below 0x80 stay uncached, since fold_into writes ASCII runs before it looks anything
    // up.
    for (char32_t c = 0x80; c < kLowRangeEnd; ++c) fill(c, c);
    for (char32_t c = kExtStart; c < kExtEnd; ++c) fill(c, kLowRangeEnd + (c - kExtStart));
    return t;
  }();
  return *table;
}

// Ideographs have no decomposition and no case, and Hangul syllables
// decompose by formula: both are common and need no lookup at all.
bool is_plain_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;

void append_hangul_jamo(char32_t c, std::string& out) {
  // A syllable's index is (leading * 21 + vowel) * 28 + trailing. For U+D55C it is 10588: 10588 /
  // 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives U+1161, and 10588 % 28 = 4 gives U+11AB.
  // A trailing value of 0 means the syllable has no final consonant, so nothing is written for it.
  const char32_t index = c - kHangulFirst;
  append_utf8(out, 0x1100 + index / (21 * 28));  // leading consonant
  append_utf8(out, 0x1161 + (index % (21 * 28)) / 28);  // vowel
  if (index % 28 != 0) append_utf8(out, 0x11A7 + index % 28);  // trailing consonant
}

const FoldEntry* cached_fold(char32_t c) {
  std::size_t slot;
  if (c < kLowRangeEnd) {
    slot = c;
  } else if (c >= kExtStart && c < kExtEnd) {
    slot = kLowRangeEnd + (c - kExtStart);
  } else {
    return nullptr;
  }
  const FoldEntry& e = fold_table()[slot];
  // Null covers both a character outside the table and one whose fold was too long for an entry;
  // fold_into then tries its other branches.
  return e.cached ? &e : nullptr;
}

// One pass over the input, one character at a time; offsets, when given,
// receive the input offset of the character behind each folded byte.
void fold_into(std::string_view text, std::string& out, std::vector<std::size_t>* offsets) {
  // Only a first guess: folding can grow the text, as a three-byte Hangul syllable becomes up to
  // nine bytes.
  out.reserve(text.size());
  if (offsets) offsets->reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      // A run of ASCII is written in one go.
      std::size_t run = pos;
      while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
      const std::size_t at = out.size();
      out.resize(at + (run - pos));
      for (std::size_t k = pos; k < run; ++k) {
        out[at + (k - pos)] = ascii_lower(text[k]);
      }
      if (offsets) {
        const std::size_t from = offsets->size();
        offsets->resize(from + (run - pos));
        // ASCII folds byte for byte, so the offsets of a run are simply consecutive, starting at
        // pos.
        std::iota(offsets->begin() + static_cast<std::ptrdiff_t>(from), offsets->end(), pos);
      }
      pos = run;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    const std::size_t before = out.size();
    if (const FoldEntry* e = cached_fold(c)) {
      out.append(e->bytes, e->size);
    } else if (is_plain_ideograph(c)) {
      // The input bytes are copied unchanged, which saves encoding the character again.
      out.append(text.substr(start, pos - start));
    } else if (c >= kHangulFirst && c <= kHangulLast) {
      append_hangul_jamo(c, out);
    } else {
      fold_char_slow(c, out);
    }
    // Each byte a character produced gets that character's start, and a dropped mark adds no
    // entry. For "e", U+0301, "a" the folded text is "ea" and the offsets are 0, 3 and, from the
    // closing entry below, 4.
    if (offsets) offsets->insert(offsets->end(), out.size() - before, start);
  }
  // One entry beyond the last folded byte, so offsets holds text.size() + 1 values and a word that
  // ends the text still has an end offset to read.
  if (offsets) offsets->push_back(text.size());
}

}  // namespace

std::string fold_text(std::string_view text) {
  std::string out;
  fold_into(text, out, nullptr);
  return out;
}

FoldedText fold_with_offsets(std::string_view text) {
  FoldedText f;
  fold_into(text, f.text, &f.offsets);
  return f;
}

// Lowers case but keeps accents, written as separate marks, so a composed é and an e followed by
// U+0301 give the same bytes. Unlike fold_text it leaves đ and ß as they are. typed_words and
// holds_typed_word use it to tell apart words whose folds are equal.
std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(c)));
      continue;
    }
    const bool decomposed = each_decomposed(c, [&](UChar32 d) {
      append_utf8(out, static_cast<char32_t>(is_mark(d) ? d : u_tolower(d)));
    });
    if (!decomposed) append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

namespace {

// Hands each word of the folded text (a maximal run of letters and digits)
// to add with the input bytes it came from; marks that folding dropped after
// a word's last letter belong to the word.
template <class Add>
void each_folded_word(const FoldedText& f, Add&& add) {
  std::size_t pos = 0;
  std::size_t word_start = std::string::npos;
  // The loop makes one extra round at the end of the text, so that a word running up to the end is
  // still handed over.
  while (true) {
    const std::size_t here = pos;
    const bool at_end = pos >= f.text.size();
    const bool alnum = !at_end && is_alphanumeric(next_code_point(f.text, pos));
    if (alnum) {
      if (word_start == std::string::npos) word_start = here;
      continue;
    }
    if (word_start != std::string::npos) {
      // The end is the offset of the next folded byte, not of the word's last one. In "cafe",
      // U+0301, " x" the word covers folded bytes 0 to 4 and offsets[4] is 6, which takes in the
      // two bytes of the mark. The word is a view into f.text, so a callback that keeps it must
      // copy it.
      add(std::string_view(f.text.data() + word_start, here - word_start), f.offsets[word_start],
          f.offsets[here]);
      word_start = std::string::npos;
    }
    if (at_end) break;
  }
}

}  // namespace

std::vector<TypedWord> typed_words(std::string_view text) {
  // Declared outside the branch because text may become a view into it. The offsets then refer to
  // the repaired text, so later cuts must be taken from that and not from the original argument.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  std::vector<TypedWord> out;
  each_folded_word(fold_with_offsets(text),
                   [&](std::string_view word, std::size_t begin, std::size_t end) {
                     // Each word is kept in both forms, in text order and with repeats: "Café"
                     // gives "cafe" and "cafe" followed by U+0301.
                     out.push_back({std::string(word), fold_case(text.substr(begin, end - begin))});
                   });
  return out;
}

bool holds_typed_word(std::string_view text, std::string_view folded, std::string_view marked,
                      bool prefix) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  bool found = false;
  each_folded_word(fold_with_offsets(text),
                   [&](std::string_view word, std::size_t begin, std::size_t end) {
                     // The walk cannot be stopped from here, so after a hit the remaining words
                     // are skipped cheaply.
                     if (found) return;
                     // The folded forms are compared first, so fold_case runs only for words that
                     // could match. The caller must pass folded and marked in the forms
                     // typed_words makes.
                     if (prefix ? !word.starts_with(folded) : word != folded) return;
                     const std::string form = fold_case(text.substr(begin, end - begin));
                     // With "cafe" as both forms, "Café" is no whole-word match, as its form ends
                     // in U+0301, but it does match as a prefix.
                     found = prefix ? form.starts_with(marked) : form == marked;
                   });
  return found;
}

// ---------------------------------------------------------------------------
// Layout

namespace {

// Appends the pieces of text between white space, joined by single spaces.
void append_collapsed(std::string_view text, std::string& out) {
  bool pending_space = false;
  bool any = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      // White space is only remembered here and written before the next visible character. Leading
      // white space leaves the flag false, and trailing white space is never written.
      pending_space = any;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    any = true;
    append_utf8(out, c);
  }
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_collapsed(text, out);
  return out;
}

}  // namespace

std::string tidy_paragraphs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t empty_lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    // A CR before the LF is white space, so collapsing removes it.
    std::string line = collapse_white_space(text.substr(start, lf - start));
    // When no LF was left, lf is the text's size, so this goes past the end and stops the loop.
    start = lf + 1;
    if (line.empty()) {
      ++empty_lines;
      continue;
    }
    // However many blank lines stood between two lines, one is kept: "a\n\n\nb\nc" becomes
    // "a\n\nb\nc". Blank lines at the start or end leave nothing behind.
    if (!out.empty()) out.append(empty_lines > 0 ? "\n\n" : "\n");
    out.append(line);
    empty_lines = 0;
  }
  return out;
}

// The limit counts code points of the collapsed text, and the ellipsis comes on top of it. Text
// that fits is returned whole, without an ellipsis.
std::string clip_text(std::string_view text, std::size_t limit) {
  std::string collapsed = collapse_white_space(text);
  // Find the byte end of the first limit code points.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < collapsed.size() && count < limit) {
    next_code_point(collapsed, pos);
    ++count;
  }
  if (pos >= collapsed.size()) return collapsed;
  std::string_view prefix(collapsed.data(), pos);
  // Cuts back to the last space so no partial word is shown: "hello big world" with limit 11 has
  // the prefix "hello big w" and gives "hello big…". With limit 9 the prefix ends exactly after
  // "big", yet that word goes too. A prefix without a space is cut where the limit falls.
  const std::size_t space = prefix.rfind(' ');
  if (space != std::string_view::npos) prefix = prefix.substr(0, space);
  std::string out(prefix);
  out.append("\u2026");
  return out;
}

// ---------------------------------------------------------------------------
// Chunking

namespace {

bool is_sentence_end(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x3002; }

// The cut in (half, end], end < chars.size(), by the first rule that finds
// one, scanning down from end; a hard cut at end when none does.
std::size_t choose_cut(const std::u32string& t, std::size_t half, std::size_t end) {
  // Reading t[c] relies on end being below the text's size, which chunk_text ensures by calling
  // only when text remains after end. The order of the loops is the preference: paragraph break,
  // line end, sentence end, any white space. Each result is above half, so the caller moves
  // forward.
  for (std::size_t c = end; c > half; --c)
    if (t[c - 1] == '\n' && t[c] == '\n') return c;
  for (std::size_t c = end; c > half; --c)
    if (t[c - 1] == '\n') return c;
  // White space must follow the mark, so "3.14" is not split at its point.
  for (std::size_t c = end; c > half; --c)
    if (is_sentence_end(t[c - 1]) && is_white_space(t[c])) return c;
  for (std::size_t c = end; c > half; --c)
    if (is_white_space(t[c - 1])) return c;
  return end;
}

}  // namespace

std::vector<std::string> chunk_text(std::string_view text, std::size_t size) {
  // A size of 0 would put the cut at i itself and the loop would never advance.
  if (size == 0) size = 1;
  // Held as code points, so size counts characters and a cut cannot fall inside one.
  std::u32string t;
  t.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) t.push_back(next_code_point(text, pos));

  std::vector<std::string> chunks;
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && is_white_space(t[i])) ++i;
    if (i == n) break;
    // Comparing size with n - i avoids the overflow that i + size could have for a very large
    // size.
    const std::size_t end = size >= n - i ? n : i + size;
    // With size 10 and i = 0, cuts from 10 down to 6 are tried, so a break early in the window
    // does not make a tiny chunk. The last piece is taken whole.
    const std::size_t c = end == n ? n : choose_cut(t, i + size / 2, end);
    std::size_t a = i, b = c;
    while (a < b && is_white_space(t[a])) ++a;
    while (b > a && is_white_space(t[b - 1])) --b;
    if (a < b) {
      std::string chunk;
      chunk.reserve(b - a);
      for (std::size_t k = a; k < b; ++k) append_utf8(chunk, t[k]);
      chunks.push_back(std::move(chunk));
    }
    // The next chunk starts from the cut, so chunks do not overlap; white space trimmed around the
    // cut is skipped at the top of the loop.
    i = c;
  }
  return chunks;
}

// ---------------------------------------------------------------------------
// Excerpts and stemming

namespace {

bool is_ascii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

bool word_matches(std::string_view word, const std::vector<std::string>& queries) {
  const bool word_ascii = is_ascii(word);
  std::string word_stem;  // computed on first need
  for (const std::string& q : queries) {
    if (word == q) return true;
    // The size is in bytes, so a single three-byte ideograph is already long enough to match as a
    // prefix, while two ASCII letters are not.
    if (q.size() >= 3 && word.starts_with(q)) return true;
    // Stems are compared only between ASCII words, as the suffixes are English: the query
    // "walking" finds "walked" because both become "walk".
    if (word_ascii && is_ascii(q)) {
      if (word_stem.empty()) word_stem = stem_word(word);
      if (word_stem == stem_word(q)) return true;
    }
  }
  return false;
}

using Span = TextSpan;

std::vector<Span> matching_spans(std::string_view text, const std::vector<std::string>& queries) {
  std::vector<Span> spans;
  each_folded_word(fold_with_offsets(text),
                   [&](std::string_view word, std::size_t begin, std::size_t end) {
                     // The spans are byte ranges of text in text order, so they are valid only for
                     // the same, already repaired, string.
                     if (word_matches(word, queries)) spans.push_back({begin, end});
                   });
  return spans;
}

bool is_continuation(std::string_view s, std::size_t i) {
  return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> make_excerpt(std::string_view text,
                                        const std::vector<std::string>& words,
                                        std::size_t width) {
  // With a single width given, the excerpt may begin up to that many bytes before the first match.
  return make_excerpt(text, words, width, width);
}

std::optional<std::string> make_excerpt(std::string_view text,
                                        const std::vector<std::string>& words, std::size_t width,
                                        std::size_t lead) {
  // Work on valid text so the window copies never carry broken bytes.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  return excerpt_around(text, matching_spans(text, words), width, lead);
}

std::optional<std::string> excerpt_around(std::string_view text, const std::vector<TextSpan>& spans,
                                          std::size_t width, std::size_t lead) {
  // Only the last span's end is checked against the text, so spans must be in order. No spans,
  // hence no matching word, means no excerpt.
  if (spans.empty() || spans.back().end > text.size() || !is_valid_utf8(text)) return std::nullopt;
  const std::size_t n = text.size();
  const std::size_t s0 = spans.front().begin;

  std::size_t start = 0;
  if (s0 > lead) {
    // Steps back lead bytes, then to the start of a character, then forward past the first space
    // to begin on a whole word. For "fox" at 16 in "the quick brown fox" with lead 8, start goes
    // from 8, inside "quick", to 10, the start of "brown".
    start = s0 - lead;
    while (start > 0 && is_continuation(text, start)) --start;
    const std::size_t space = text.substr(start, s0 - start).find(' ');
    if (space != std::string_view::npos) start += space + 1;
  }
  // The window runs 2 * width bytes from the start of the first match, then on to a character
  // boundary. If text remains after it, it is cut back to its last space so that it does not end
  // inside a word.
  std::size_t end = s0 + 2 * width < n ? s0 + 2 * width : n;
  while (end < n && is_continuation(text, end)) ++end;
  if (end < n && end > start) {
    const std::size_t space = text.substr(start, end - start).rfind(' ');
    if (space != std::string_view::npos) end = start + space;
  }

  std::string raw;
  if (start > 0) raw.append("\u2026");
  std::size_t at = start;
  for (const Span& s : spans) {
    // Because at is not moved for a skipped span, whatever part of it lies in the window is still
    // copied later as plain text, without marks.
    if (s.begin < start || s.end > end) continue;  // cut by the window edge
    raw.append(text.substr(at, s.begin - at));
    raw.append("\u00AB");
    raw.append(text.substr(s.begin, s.end - s.begin));
    raw.append("\u00BB");
    at = s.end;
  }
  if (end > at) raw.append(text.substr(at, end - at));
  if (end < n) raw.append("\u2026");
  // Line breaks and runs of spaces in the window become single spaces; the window itself was
  // measured before this.
  return collapse_white_space(raw);
}

std::string stem_word(std::string_view word) {
  const std::size_t len = word.size();
  // At most one suffix is removed, the first that fits, and only in lower case, so words should be
  // folded first. Short words are mostly left alone: "sing" and "bring" keep their ending, as
  // "ing" needs six bytes, and at four bytes only a final s goes, so "tags" becomes "tag".
  if (len <= 3) return std::string(word);
  if (len == 4) return std::string(word.ends_with('s') ? word.substr(0, 3) : word);
  if (len >= 6 && word.ends_with("ing")) return std::string(word.substr(0, len - 3));
  // Tested before the plain s, so "boxes" becomes "box" and not "boxe".
  if (word.ends_with("ed") || word.ends_with("es")) return std::string(word.substr(0, len - 2));
  if (word.ends_with('s')) return std::string(word.substr(0, len - 1));
  if (word.ends_with("ly")) return std::string(word.substr(0, len - 2));
  return std::string(word);
}

bool looks_like_text(std::string_view text) {
  std::size_t letters = 0, digits = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    // The two tests are independent: a Roman numeral character counts as both a letter and a
    // digit.
    if (is_letter(c)) ++letters;
    if (is_digit_char(c)) ++digits;
  }
  // At least 20 letters, and at most two digits for each: 20 letters with 40 digits pass, with 41
  // they do not.
  return letters >= 20 && 2 * letters >= digits;
}

}  // namespace quenzo
