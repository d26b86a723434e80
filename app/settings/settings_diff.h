// Which parts of the settings differ between two records, as saving and
// applying compare them: paths component by component (a trailing "/" or a
// doubled "/" makes no difference, letter case does), lists entry by entry
// in order, texts byte for byte.
#pragma once

#include <string_view>

#include "core/settings/config.h"

namespace quenzo {

bool same_path(std::string_view a, std::string_view b);
bool same_roots(const Config& a, const Config& b);
bool same_rules(const Config& a, const Config& b);
bool same_door(const Config& a, const Config& b);

}  // namespace quenzo
