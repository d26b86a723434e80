// How every op of the request server reads its parameters from the request
// object. A member that is missing counts the same as one of the wrong type:
// integer (a JSON integer in the signed 64-bit range), count (a non-negative
// integer), number (any JSON number), text (a string, else empty) and flag
// (the literal true). Pure functions; a request that is not an object has no
// members.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quenzo {

std::optional<std::int64_t> param_integer(const nlohmann::json& request, std::string_view name);
std::optional<std::uint64_t> param_count(const nlohmann::json& request, std::string_view name);
std::optional<double> param_number(const nlohmann::json& request, std::string_view name);
std::string param_text(const nlohmann::json& request, std::string_view name);
bool param_flag(const nlohmann::json& request, std::string_view name);

}  // namespace quenzo
