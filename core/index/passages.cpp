/*
 * Gives text segments their vectors. embed_passages picks segments with passage_waits, heads each
 * prompt with the title and writes the vectors back into the caller's list. A segment that has its
 * vector no longer waits, so a repeated call on the same list goes on where the last one ended.
 */
#include "core/index/passages.h"

#include "base/utf8.h"
#include "core/text/text.h"
#include "embed/embedding.h"

namespace quenzo {

std::string title_from_file_name(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty()) return "";
  std::string_view stem = name;
  auto dot = name.rfind('.');
  // Only the last extension goes. A leading dot belongs to the name, so ".profile" stays whole,
  // and ".." is kept from being cut to ".".
  if (name != ".." && dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  std::string title = utf8_lossy(stem);
  for (char& c : title)
    if (c == '-' || c == '_') c = ' ';
  return title;
}

bool passage_waits(const Segment& s) { return s.text && !s.vec && looks_like_text(*s.text); }

Status embed_passages(Embedder& embedder, const std::string& title, std::vector<Segment>& segments,
                      const std::function<void(std::size_t)>& embedded, std::size_t most) {
  // These pointers hold only while the list is not resized, so the `embedded` callback must not
  // add or remove segments.
  std::vector<Segment*> chosen;
  for (Segment& s : segments) {
    if (chosen.size() == most) break;
    if (passage_waits(s)) chosen.push_back(&s);
  }
  const std::string shown = title.empty() ? "none" : title;
  for (std::size_t at = 0; at < chosen.size(); at += kPassagesPerCall) {
    std::size_t end = std::min(chosen.size(), at + kPassagesPerCall);
    std::vector<std::string> prompts;
    for (std::size_t i = at; i < end; ++i) prompts.push_back("title: " + shown + " | text: " + *chosen[i]->text);
    auto vectors = embed_texts(embedder, prompts);
    if (!vectors) return vectors.error();
    // Checked before any vector of this call is moved, as the loop below indexes by prompt;
    // vectors from earlier calls stay set.
    if (vectors->size() != prompts.size())
      return Error("the model returned " + std::to_string(vectors->size()) + " vectors for " +
                   std::to_string(prompts.size()) + " texts");
    for (std::size_t i = at; i < end; ++i) {
      chosen[i]->vec = std::move((*vectors)[i - at]);
      chosen[i]->modality = Modality::text;
    }
    if (embedded) {
      // Segments before the next chosen one need no engine call.
      auto at_of = [&](const Segment* seg) { return static_cast<std::size_t>(seg - segments.data()); };
      // With 40 waiting segments in a row and `most` 16, this reports 16; without the limit, the
      // last call reports the whole list.
      std::size_t through = end < chosen.size()  ? at_of(chosen[end])
                            : chosen.size() == most ? at_of(chosen.back()) + 1
                                                    : segments.size();
      embedded(through);
    }
  }
  return {};
}

}  // namespace quenzo
