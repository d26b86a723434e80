/*
 * Files one person under several spellings of the folded name, so that a lookup needs just one
 * exact key.
 */
#include "core/search/people.h"

#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

void add_person_keys(PeopleMap& map, std::string_view name, std::int64_t file) {
  const std::string folded = fold_text(name);
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < folded.size()) {
    const std::size_t here = pos;
    const bool space = is_white_space(next_code_point(folded, pos));
    if (space && in_word) map[folded.substr(word_start, here - word_start)].insert(file);
    if (!space && !in_word) word_start = here;
    in_word = !space;
  }
  if (in_word) map[folded.substr(word_start)].insert(file);
  std::string joined;
  for (char c : folded)
    if (c != ' ') joined.push_back(c);
  // The folded name "le an" ends up under "le", "an", "lean" and "le an"; for a one-word name the
  // keys coincide and the set absorbs the repeats.
  map[joined].insert(file);
  map[folded].insert(file);
}

}  // namespace quenzo
