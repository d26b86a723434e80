// The query language: the text typed into the search box, parsed into free
// words, exact phrases, exclusions and filters (folder, person, colour,
// subject side, extension, dates, kind). Pure text work on the typed text
// and the given current time: nothing here fails, text that fits no filter
// stays a free word, and every function is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_kind.h"

namespace quenzo {

struct ParsedQuery {
  std::optional<double> after{};   // lower bound on files.mtime, Unix seconds
  std::optional<double> before{};  // upper bound on files.mtime, Unix seconds
  std::string text{};              // the free words as typed, joined by spaces
  std::vector<FileKind> kinds{};   // no repeats, in order of first mention
  std::vector<std::string> folders{};     // folded pieces of the folded path
  std::vector<std::string> extensions{};  // without leading dots, lower-cased
  std::vector<std::string> exclusions{};  // as typed, outer quotes trimmed
  std::vector<std::string> phrases{};     // as typed, quotes and spaces trimmed
  std::vector<std::string> colours{};     // canonical colour names
  std::vector<std::string> sides{};       // "left", "right" or "center"
  std::vector<std::string> people{};      // folded person texts

  bool operator==(const ParsedQuery&) const = default;
};

// Parses a search text; now is the reference for relative dates.
ParsedQuery parse_query(std::string_view text, double now);

// A date filter's value as Unix seconds: a relative value ("7d", "1.5w",
// "2m", "1y") counts back from now; a calendar value ("2021", "2024-02",
// "2024/02/29") gives its first second as a start, its last as an end.
// Nothing when the value is no date, or when the date lies so far out that
// its seconds cannot be counted exactly (no overflow, no infinite bound).
std::optional<double> parse_date_value(std::string_view value, double now, bool is_end);

// The value split at "-", "/" and "."; nothing when a part is not a 64-bit
// decimal integer.
std::optional<std::vector<std::int64_t>> date_parts(std::string_view value);

// Days from 1970-01-01 to a proleptic Gregorian date (negative before);
// nothing when the count does not fit in 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day);

// The canonical colour or side name of a (folded) value, or nothing.
std::optional<std::string> colour_word(std::string_view value);
std::optional<std::string> side_word(std::string_view value);

// The kinds a (folded) kind word names, empty when it names none.
std::vector<FileKind> kind_word(std::string_view value);

// The full Unicode lower-case mapping (root locale), as used for filter keys
// and extensions.
std::string lower_case_full(std::string_view text);

}  // namespace quenzo
