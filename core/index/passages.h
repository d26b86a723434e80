// Passage helpers of per-file indexing: the title a file's name gives its
// passages, and embed_passages, which gives a text vector to every segment
// whose text looks like text, 16 prompts to an engine call. The Embedder is
// borrowed and used on the caller's thread. Failures: the engine's own, or
// "the model returned {} vectors for {} texts".
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/store/segments.h"

namespace quenzo {

struct Embedder;

inline constexpr std::size_t kPassagesPerCall = 16;

// The name's stem with "-" and "_" as spaces ("trip_notes-2023.final.pdf"
// gives "trip notes 2023.final"); empty when the path has no last component.
std::string title_from_file_name(const std::string& path);

// "title: {title or none} | text: {text}" for each selected segment.
Status embed_passages(Embedder& embedder, const std::string& title, std::vector<Segment>& segments);

}  // namespace quenzo
