// The JSON forms of the index counts and of the kind names that every
// record of the worker uses. Pure functions of their inputs; none fails.
#pragma once

#include <nlohmann/json.hpp>

#include "base/file_kind.h"
#include "core/store/meta.h"
#include "core/store/segments.h"

namespace quenzo {

nlohmann::json counts_json(const IndexCounts& counts);
nlohmann::json file_kind_json(FileKind kind);
nlohmann::json segment_kind_json(SegmentKind kind);

}  // namespace quenzo
