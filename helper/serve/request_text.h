// Reading a request line's JSON text before and beside the parser: how deep
// its brackets nest (counted without building anything, so a line of
// brackets is refused before the parser spends memory on it), and the text
// of one top-level member exactly as the request spelled it (so an id such
// as -9223372036854775809 goes back as it came, not rounded to a real).
// Pure functions, except RequestIdScanner, which one thread feeds at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenzo {

// The deepest nesting of arrays and objects in the text, brackets inside
// strings not counted: 0 for a scalar, 1 for {"a":1}. Meant for text about
// to be parsed; on text that is not JSON the count is only a guess.
std::size_t json_nesting_depth(std::string_view text);

// The text of the top-level object member `name` (the last one when the
// name repeats, as the parsed value keeps it) with the white space between
// its tokens taken out; none when the text is not an object or has no such
// member. The text must already have parsed as JSON.
std::optional<std::string> json_member_text(std::string_view text, std::string_view name);

// The top-level "id" member of a request that is refused unparsed (too long
// to hold, or nested too deep to parse), read from its text fed a chunk at a time
// while only the id's own text is kept. A refusal carries the id so that a
// client matching replies to requests is answered at once, not at its own
// time-out.
class RequestIdScanner {
 public:
  // An id spelled longer than this counts as unreadable.
  static constexpr std::size_t kMaxIdText = 65536;

  void feed(std::string_view bytes);
  // The last id member's text with the white space between its tokens
  // taken out (as json_member_text gives it); none when the text is not an
  // object, has no id member before the point where it stops being one, or
  // the last id is unreadable (too long, or cut off by the end).
  std::optional<std::string> id_text() const;

 private:
  enum class Where { start, before_key, key, before_colon, before_value, value, after_value, end, lost };
  void step(char c);
  void value_char(char c);
  void finish_value();

  Where where_ = Where::start;
  std::string key_;             // raw text of the member name under way
  bool in_string_ = false;      // inside a string of the member value under way
  bool escaped_ = false;        // the byte before was a backslash inside a string
  std::size_t value_depth_ = 0; // brackets open inside the member value
  bool capturing_ = false;      // the member under way is an id
  std::string value_;           // its text so far, compacted
  bool value_too_long_ = false;
  std::optional<std::string> id_;  // the last complete, readable id
};

}  // namespace quenzo
