// Reading one named argument of a page command from its arguments object.
// Kinds: text, optional text, optional whole number (0..4294967295),
// optional number (any JSON number as a double), flag, list of texts, bytes
// (integers 0..255), settings (a Config), any value, and a file's path or a
// list of them: a text, or for a name that is not UTF-8 its display text
// with the exact bytes in base64 under key_bytes beside it (a base64 text,
// or for a list a list of the same length of base64 texts or nulls). For optional kinds
// a null and an absent key are the same: absent. A refusal names the
// command and the key and says what was expected and what came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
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
  Result<std::string> path(const char* key) const;
  Result<std::vector<std::string>> paths(const char* key) const;

 private:
  // The value under key, or null when absent (or args is not an object).
  const nlohmann::json* find(const char* key) const;
  Error refuse(const char* key, const std::string& why) const;
  Error refuse_kind(const char* key, const char* expected, const nlohmann::json& found) const;
  // The bytes a key_bytes entry names, refused unless it is canonical base64
  // of bytes without a NUL.
  Result<std::string> path_bytes(const std::string& key, const nlohmann::json& value) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace quenzo
