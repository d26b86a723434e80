// A file's path in JSON. JSON text is Unicode but a Linux name is bytes, and
// a name that is not UTF-8 (a Latin-1 "caf\xe9" from an old archive) would
// come out of a JSON writer with U+FFFD in it, naming no file. So a path is
// written as two members: `key` holds its text, exactly the path when the
// path is UTF-8, else the path with U+FFFD for each ill-formed part (for
// display only); and only in that second case, `key`_bytes beside it holds
// the exact bytes in base64 (RFC 4648, standard alphabet, padded). A reader
// that finds `key`_bytes takes the bytes from it; otherwise the text is the
// path. UTF-8 paths are therefore written exactly as before, with nothing
// beside them. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quenzo {

// Standard base64 with padding.
std::string base64_text(std::string_view bytes);
// The bytes, or none for text that isn't canonical padded base64.
std::optional<std::string> bytes_from_base64(std::string_view text);

// The name of the member beside `key` that carries the bytes: key + "_bytes".
std::string bytes_key(std::string_view key);

// Sets object[key] (and object[key_bytes] for a path that is not UTF-8).
// object must be an object or null.
void put_path(nlohmann::json& object, std::string_view key, std::string_view path);

// The path an object names under key: the bytes of key_bytes when that is a
// text, else the text of key; none when key is not a text (or the object not
// an object). Errors: "`key_bytes` isn't base64", "a path can't hold a NUL
// byte" (no file can have one, and the C calls past this would cut it short).
Result<std::optional<std::string>> path_member(const nlohmann::json& object, std::string_view key);

}  // namespace quenzo
