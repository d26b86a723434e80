// PeopleMap: the person filter's map from folded person names and name
// words to the files showing that person's face, and PeopleLoader, what
// fills one from a store. Search reads no table of people itself: the
// library that keeps them lends the loader, through the worker's state.
// Plain values, no threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/error.h"
#include "core/store/store.h"

namespace quenzo {

// Key text (a folded name, one word of it, or the name without spaces) to
// the files where a face of that person was found.
using PeopleMap = std::unordered_map<std::string, std::unordered_set<std::int64_t>>;

// Adds file under every key of the person's name (given as stored, folded
// here): each word of it split on white space, the name without its
// spaces, and the whole name.
void add_person_keys(PeopleMap& map, std::string_view name, std::int64_t file);

// Builds the people map from the store; the store's error when its query
// fails (the tables it reads are not there, say).
using PeopleLoader = std::function<Result<PeopleMap>(Store& store)>;

}  // namespace quenzo
