/*
 * Turns index counts and kind names into JSON values that own their data, ready to be placed in a
 * larger record.
 */
#include "helper/common/record_json.h"

#include <string>

namespace quenzo {

nlohmann::json counts_json(const IndexCounts& counts) {
  nlohmann::json by_kind = nlohmann::json::array();
  // Each entry is a two-element array, kind then rows, in the order of counts.by_kind; without
  // kinds the list stays [] and not null.
  for (const auto& [kind, rows] : counts.by_kind) by_kind.push_back(nlohmann::json::array({kind, rows}));
  return {{"by_kind", by_kind},           {"failed", counts.failed},   {"files", counts.files},
          {"partial", counts.partial},    {"pending", counts.pending}, {"segments", counts.segments},
          {"vectors", counts.vectors}};
}

nlohmann::json file_kind_json(FileKind kind) { return std::string(file_kind_name(kind)); }
nlohmann::json segment_kind_json(SegmentKind kind) { return std::string(segment_kind_name(kind)); }

}  // namespace quenzo
