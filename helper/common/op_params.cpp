/*
 * Reads typed members of a request through one shared lookup, whose null pointer stands for both a
 * non-object request and an absent name. Each reader tests the JSON type before it converts, so a
 * mismatch gives the empty result instead of an exception.
 */
#include "helper/common/op_params.h"

namespace quenzo {

namespace {

// The pointer leads into the request itself and holds only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& request, std::string_view name) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(name);
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> param_integer(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* v = member(request, name);
  if (v == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned values, so they are kept out here and
  // range-checked below; 9223372036854775808 would otherwise turn negative.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> param_count(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* v = member(request, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    // The JSON parser stores non-negative integers as unsigned, so a signed value here is negative
    // or was set from a signed C++ integer: 5 passes, -1 does not.
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> param_number(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* v = member(request, name);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::string param_text(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* v = member(request, name);
  if (v == nullptr || !v->is_string()) return {};
  return v->get<std::string>();
}

bool param_flag(const nlohmann::json& request, std::string_view name) {
  const nlohmann::json* v = member(request, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

}  // namespace quenzo
