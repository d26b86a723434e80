// Pure text functions shared by indexing, the store and search: folding to
// the accent-free lower-case form all matching uses, paragraph tidying,
// clipping, chunking into passages, search-hit excerpts, a crude stemmer and
// a letters-versus-digits test. All take UTF-8, never fail (ill-formed bytes
// read as U+FFFD), return valid UTF-8, hold no state and are safe from any
// thread. Units: clip and chunk sizes are code points, excerpt widths bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

// Unicode White_Space.
bool is_white_space(char32_t c);
// s without white space (as is_white_space) at either end; ill-formed bytes
// count as text.
std::string_view trim_white_space(std::string_view s);
// True when s holds nothing but white space (as is_white_space), the empty
// text included; ill-formed bytes count as text.
bool is_blank(std::string_view s);
// Unicode Alphabetic.
bool is_letter(char32_t c);
// General categories Nd, Nl and No (superscript two and one half count).
bool is_digit_char(char32_t c);
bool is_alphanumeric(char32_t c);

// Per character: Đ and đ become "d", ß becomes "ss"; anything else is
// canonically decomposed, its marks (Mn, Mc, Me) dropped and the rest
// lower-cased by the simple mapping. No composition afterwards.
std::string fold_text(std::string_view text);

struct FoldedText {
  std::string text;                  // as fold_text gives it
  std::vector<std::size_t> offsets;  // per folded byte: input offset of its
                                     // character; then the input length
};
FoldedText fold_with_offsets(std::string_view text);

// Lower-cased by the simple mapping and canonically decomposed, marks kept
// (Đ and ß stay letters of their own): two spellings of a word give the same
// form when they carry the same marks, whether written composed or not.
std::string fold_case(std::string_view text);

// The words of a text as matching splits them (runs of letters and digits of
// its fold), each as folded and as fold_case of the characters it came from,
// marks that follow its last letter included.
struct TypedWord {
  std::string folded;
  std::string marked;
};
std::vector<TypedWord> typed_words(std::string_view text);

// True when a word of text folds to folded and its fold_case form is marked;
// with prefix, when the two begin with them.
bool holds_typed_word(std::string_view text, std::string_view folded, std::string_view marked,
                      bool prefix);

// Lines (at LF, CR LF) with white space collapsed; empty lines at the ends
// vanish and every run of empty lines becomes one blank line.
std::string tidy_paragraphs(std::string_view text);

// White space collapsed, then cut to at most limit code points (at the last
// space when the cut prefix holds one) followed by "…".
std::string clip_text(std::string_view text, std::size_t limit);

// Passages of at most size code points (0 is taken as 1), cut preferably at
// a blank line, a line end, a sentence end, then a space in the second half
// of the window; trimmed, empty ones dropped, in text order.
std::vector<std::string> chunk_text(std::string_view text, std::size_t size);

// The text around the first word matching one of the folded query words,
// width bytes before it and twice that after, matches inside marked « »,
// "…" where the text was cut. Nothing when no word matches.
std::optional<std::string> make_excerpt(std::string_view text,
                                        const std::vector<std::string>& words,
                                        std::size_t width);
// The same with lead bytes before the first match instead of width: a short
// lead keeps the match in the first line of a clamped excerpt.
std::optional<std::string> make_excerpt(std::string_view text,
                                        const std::vector<std::string>& words, std::size_t width,
                                        std::size_t lead);

// A byte range [begin, end) of a text.
struct TextSpan {
  std::size_t begin, end;
};
// The excerpt make_excerpt makes, around the first of the given spans (in
// text order, not overlapping), which are marked. Nothing when there is no
// span, one lies past the text's end, or the text is not valid UTF-8.
std::optional<std::string> excerpt_around(std::string_view text, const std::vector<TextSpan>& spans,
                                          std::size_t width, std::size_t lead);

// At most one suffix removed, decided on the byte length: "s" from four
// bytes; "ing" from six or more; then "ed", "es", "s" or "ly" from five or more.
std::string stem_word(std::string_view word);

// At least 20 letters, and at least half as many letters as digits.
bool looks_like_text(std::string_view text);

}  // namespace quenzo
