#include "core/index/passages.h"

#include "core/text/text.h"
#include "core/text/utf8.h"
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
  if (name != ".." && dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  std::string title = utf8_lossy(stem);
  for (char& c : title)
    if (c == '-' || c == '_') c = ' ';
  return title;
}

Status embed_passages(Embedder& embedder, const std::string& title, std::vector<Segment>& segments) {
  std::vector<Segment*> chosen;
  for (Segment& s : segments)
    if (s.text && !s.vec && looks_like_text(*s.text)) chosen.push_back(&s);
  const std::string shown = title.empty() ? "none" : title;
  for (std::size_t at = 0; at < chosen.size(); at += kPassagesPerCall) {
    std::size_t end = std::min(chosen.size(), at + kPassagesPerCall);
    std::vector<std::string> prompts;
    for (std::size_t i = at; i < end; ++i) prompts.push_back("title: " + shown + " | text: " + *chosen[i]->text);
    auto vectors = embed_texts(embedder, prompts);
    if (!vectors) return vectors.error();
    if (vectors->size() != prompts.size())
      return Error("the model returned " + std::to_string(vectors->size()) + " vectors for " +
                   std::to_string(prompts.size()) + " texts");
    for (std::size_t i = at; i < end; ++i) {
      chosen[i]->vec = std::move((*vectors)[i - at]);
      chosen[i]->modality = Modality::text;
    }
  }
  return {};
}

}  // namespace quenzo
