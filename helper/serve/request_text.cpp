/*
 * Finds members and nesting in raw JSON text without building a value tree. Two readers work on a
 * whole text in memory: they jump over strings and values with string_end and value_end, so
 * brackets or commas inside strings never count as structure. RequestIdScanner does the same job
 * one byte at a time, keeping its place in member fields so that a chunk may end anywhere. Both
 * ways compare names through member_name and drop white space outside strings, so they give an id
 * the same spelling.
 */
#include "helper/serve/request_text.h"

#include <nlohmann/json.hpp>

namespace quenzo {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// Just past the string whose opening quote is at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
  // A backslash also skips the byte after it, so in "a\"b" the middle quote does not end the
  // string. An unclosed string yields text.size(), not at, which a trailing backslash can push one
  // past the end.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Just past the value that starts at `at`.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // Both bracket kinds share one depth count and are not checked for pairing. For {"a":[1]} the
    // depth goes 1, 2, 1, 0 and the result is 9, just past the last brace.
    std::size_t depth = 0;
    while (at < text.size()) {
      char c = text[at];
      if (c == '"') {
        at = string_end(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return at;
  }
  // A number, true, false or null ends before the first space, comma or closing bracket, which is
  // left for the caller to read.
  while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != '}' &&
         text[at] != ']')
    ++at;
  return at;
}

// The value's text without the white space between its tokens.
std::string compact(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] == '"') {
      // Strings are copied whole, so their inner spaces survive: [1, "a b"] becomes [1,"a b"].
      std::size_t end = string_end(value, at);
      out.append(value.substr(at, end - at));
      at = end;
    } else {
      if (!is_json_space(value[at])) out.push_back(value[at]);
      ++at;
    }
  }
  return out;
}

// A member name as the parser reads it: escapes are decoded by the parser
// itself, so "\u0069d" is the id too.
std::string member_name(std::string_view quoted) {
  // The argument includes both quotes. Without a backslash the name is simply what lies between
  // them, which spares a parse; a name the parser rejects becomes the empty text.
  if (quoted.find('\\') == std::string_view::npos) {
    return std::string(quoted.substr(1, quoted.size() - 2));
  }
  try {
    return nlohmann::json::parse(quoted).get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned count
      // round to a huge number.
      --depth;
    }
    ++at;
  }
  return deepest;
}

std::optional<std::string> json_member_text(std::string_view text, std::string_view name) {
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::optional<std::string> found;
  at = skip_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    std::size_t name_end = string_end(text, at);
    const bool wanted = member_name(text.substr(at, name_end - at)) == name;
    at = skip_space(text, name_end);
    if (at >= text.size() || text[at] != ':') return found;
    at = skip_space(text, at + 1);
    std::size_t end = value_end(text, at);
    // A later match overwrites an earlier one, so {"id":1,"id":2} gives 2. Members of nested
    // objects are never compared, because value_end passes over the whole value.
    if (wanted) found = compact(text.substr(at, end - at));
    at = skip_space(text, end);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_space(text, at + 1);
  }
  return found;
}

// ---- RequestIdScanner ----

namespace {

// Longer member names cannot be "id", however escaped.
constexpr std::size_t kMaxKeyText = 256;

// raw comes without its quotes, so they are put back for member_name. Even with both letters
// escaped, "id" takes only 12 characters.
bool names_id(const std::string& raw) {
  if (raw.size() > kMaxKeyText) return false;
  return member_name("\"" + raw + "\"") == "id";
}

}  // namespace

// Once the object has closed or the text has stopped being one, later bytes are ignored and the id
// found so far stands.
void RequestIdScanner::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (where_ == Where::end || where_ == Where::lost) return;
    step(c);
  }
}

void RequestIdScanner::step(char c) {
  switch (where_) {
    case Where::start:
      if (is_json_space(c)) return;
      where_ = c == '{' ? Where::before_key : Where::lost;
      return;
    case Where::before_key:
      if (is_json_space(c)) return;
      if (c == '"') {
        key_.clear();
        escaped_ = false;
        where_ = Where::key;
      } else {
        where_ = c == '}' ? Where::end : Where::lost;
      }
      return;
    case Where::key:
      if (!escaped_ && c == '"') {
        where_ = Where::before_colon;
        return;
      }
      escaped_ = !escaped_ && c == '\\';
      // Storing stops at 257 characters, one over the limit: enough for names_id to see the name
      // is too long, while memory stays bounded.
      if (key_.size() <= kMaxKeyText) key_.push_back(c);
      return;
    case Where::before_colon:
      if (is_json_space(c)) return;
      if (c != ':') {
        where_ = Where::lost;
        return;
      }
      // Whether to keep the value is settled at the colon, and all state of the previous value is
      // reset here.
      capturing_ = names_id(key_);
      value_.clear();
      value_too_long_ = false;
      value_depth_ = 0;
      in_string_ = false;
      escaped_ = false;
      where_ = Where::before_value;
      return;
    case Where::before_value:
      if (is_json_space(c)) return;
      where_ = Where::value;
      // The first byte belongs to the value, as a digit, quote or bracket, so it is passed on at
      // once.
      value_char(c);
      return;
    case Where::value:
      value_char(c);
      return;
    case Where::after_value:
      if (is_json_space(c)) return;
      where_ = c == ',' ? Where::before_key : c == '}' ? Where::end : Where::lost;
      return;
    case Where::end:
    case Where::lost:
      return;
  }
}

void RequestIdScanner::value_char(char c) {
  auto keep = [&] {
    if (!capturing_ || value_too_long_) return;
    if (value_.size() >= kMaxIdText) {
      value_too_long_ = true;
      // Swapping with an empty string gives the buffer back, where clear() would usually keep its
      // capacity.
      std::string().swap(value_);
      return;
    }
    value_.push_back(c);
  };
  if (in_string_) {
    keep();
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      // Only a string outside brackets is the whole value; one inside an array or object leaves it
      // open.
      if (value_depth_ == 0) {
        finish_value();
        where_ = Where::after_value;
      }
    }
    return;
  }
  if (c == '"') {
    in_string_ = true;
    keep();
  } else if (c == '{' || c == '[') {
    ++value_depth_;
    keep();
  } else if (c == '}' || c == ']') {
    if (value_depth_ == 0) {  // the object's own end closes a bare value
      finish_value();
      where_ = c == '}' ? Where::end : Where::lost;
      return;
    }
    keep();
    if (--value_depth_ == 0) {
      finish_value();
      where_ = Where::after_value;
    }
  } else if (value_depth_ == 0 && (c == ',' || is_json_space(c))) {
    finish_value();
    // A comma is consumed here, so a name comes next; after white space the comma or closing brace
    // is still to come.
    where_ = c == ',' ? Where::before_key : Where::after_value;
  } else if (!is_json_space(c)) {
    keep();
  }
}

void RequestIdScanner::finish_value() {
  if (!capturing_) return;
  capturing_ = false;
  // An unreadable id also wipes an earlier good one, since the last id member is the one that
  // counts.
  if (value_too_long_ || value_.empty()) {
    id_.reset();
  } else {
    id_ = std::move(value_);
  }
  value_.clear();
}

// For text cut off after {"id":1,"id":2 this gives none, not 1: the second id is still being
// captured and might have gone on.
std::optional<std::string> RequestIdScanner::id_text() const {
  // An id the text ends in the middle of is no id.
  if (capturing_ && (where_ == Where::value || where_ == Where::before_value)) return std::nullopt;
  return id_;
}

}  // namespace quenzo
