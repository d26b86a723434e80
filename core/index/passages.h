// Passage helpers of per-file indexing: the title a file's name gives its
// passages, and embed_passages, which gives a text vector to every segment
// whose text looks like text, 16 prompts to an engine call. The Embedder is
// borrowed and used on the caller's thread. Failures: the engine's own, or
// "the model returned {} vectors for {} texts".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/store/segments.h"

namespace quenzo {

struct Embedder;

inline constexpr std::size_t kPassagesPerCall = 16;

// The name's stem with "-" and "_" as spaces ("trip_notes-2023.final.pdf"
// gives "trip notes 2023.final"); empty when the path has no last component.
std::string title_from_file_name(const std::string& path);

// "title: {title or none} | text: {text}" for each selected segment, at most
// `most` of them (the first ones still without a vector). After each engine
// call `embedded`, when given, is told how many of the segments, from the
// first, are now done with.
Status embed_passages(Embedder& embedder, const std::string& title, std::vector<Segment>& segments,
                      const std::function<void(std::size_t)>& embedded = {},
                      std::size_t most = static_cast<std::size_t>(-1));

// Whether embed_passages would embed this segment.
bool passage_waits(const Segment& segment);

}  // namespace quenzo
