// What the filters of a parsed query mean for a file, read from the search
// context's snapshots, and two helpers around the parser: the kind hints
// named anywhere in the free text, and known person names typed as plain
// words. Read-only on the context; the owner's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_kind.h"
#include "core/search/query.h"
#include "core/search/context.h"

namespace quenzo {

// True when the file is in the snapshot and satisfies every filter: one of
// the kinds, every folder piece, one of the extensions, the dates (both
// inclusive), every colour among its tones, every side equal to its focus,
// and every person.
bool passes_filters(const SearchContext& ctx, std::int64_t file, const ParsedQuery& q);
// The same test on facts already looked up.
bool facts_pass_filters(const FileFacts& facts, std::int64_t file, const ParsedQuery& q,
                        const PeopleMap& people);
// True when the query sets any filter at all.
bool has_filters(const ParsedQuery& q);

// Every entry is a key of the map whose files include this one (true when
// there are no entries).
bool has_people(const std::vector<std::string>& people, const PeopleMap& map, std::int64_t file);

// Every file of the snapshot that passes the filters, in snapshot order.
std::vector<std::int64_t> filter_all_files(const SearchContext& ctx, const ParsedQuery& q);

// The kinds the words of a text hint at ("photos", "pdf", "chụp màn hình").
std::set<FileKind> kind_hints(std::string_view text);

// A query whose words are all stop words, some of them naming kinds of file
// ("pdf", "my photos", "ảnh"), asks for the files of those kinds as the kind
// filter does: the query with its text cleared and the kinds the parser's
// kind words give added to its kinds. Nothing for any other query (one with
// a word to match, a phrase, or no kind word).
std::optional<ParsedQuery> kinds_named_alone(const ParsedQuery& q);

// Known person names typed as words: (the text without them, their folded
// forms). The text comes back unchanged when nothing matches.
std::pair<std::string, std::vector<std::string>> match_person_names(const SearchContext& ctx,
                                                                    std::string_view text);

}  // namespace quenzo
