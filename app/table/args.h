// Reading one named argument of a page command from its arguments object.
// Kinds: text, optional text, optional whole number (0..4294967295),
// optional number (any JSON number as a double), flag, list of texts, bytes
// (integers 0..255), settings (a Config) and any value. For optional kinds
// a null and an absent key are the same: absent. A refusal names the
// command and the key and says what was expected and what came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/settings/config.h"

namespace quenzo {

// One command's arguments object, as the page sent it.
class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<std::optional<std::uint32_t>> optional_whole(const char* key) const;
  Result<std::optional<double>> optional_number(const char* key) const;
  Result<bool> flag(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  Result<std::vector<std::uint8_t>> bytes(const char* key) const;
  Result<Config> settings(const char* key) const;
  Result<nlohmann::json> any(const char* key) const;  // required; null is a value

 private:
  // The value under key, or null when absent (or args is not an object).
  const nlohmann::json* find(const char* key) const;
  Error refuse(const char* key, const std::string& why) const;
  Error refuse_kind(const char* key, const char* expected, const nlohmann::json& found) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace quenzo
