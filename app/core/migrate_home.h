// migrate_legacy_home: moves the data folder of the product's former name,
// "app.rivol.search" beside the data home, into the data home's place, once:
// only when QUENZO_HOME is not set (to anything), the former name is a
// folder (links followed) and the data home does not exist. One rename;
// nothing copied, merged or logged; every failure ignored.
#pragma once

namespace quenzo {

inline constexpr const char* kLegacyHomeName = "app.rivol.search";

void migrate_legacy_home();

}  // namespace quenzo
