// The kit ops of the request server (kits, kit_get, kit_remove,
// update_check). kit_ops answers nothing (std::nullopt) for any other op, so
// the dispatcher goes on; otherwise the op's result or error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzo {

std::optional<Result<nlohmann::json>> kit_ops(const nlohmann::json& request);

// Whether a kit download started by kit_get is still running in this
// process: the serve loop counts it as activity and does not exit under it.
bool kit_download_running();

// A version text as numbers: pieces between dots, each a decimal number
// (a single leading "+" allowed), 0 when empty, not a number, or too big.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// Test seam: the web site whose "/version.json" update_check reads. Only
// test programs call it; nothing in the program or its settings reaches it.
void set_update_site_for_tests(std::string site);

}  // namespace quenzo
