/*
 * Splits text in one pass over its code points, copying out each run when the character after it
 * is reached.
 */
#include "core/search/words.h"

#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

std::vector<std::string> alphanumeric_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const bool alnum = is_alphanumeric(next_code_point(text, pos));
    // here is where the separator began, so none of its bytes enter the word.
    if (!alnum && in_word) words.emplace_back(text.substr(start, here - start));
    if (alnum && !in_word) start = here;
    in_word = alnum;
  }
  if (in_word) words.emplace_back(text.substr(start));
  return words;
}

}  // namespace quenzo
