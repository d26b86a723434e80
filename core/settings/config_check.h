// Reading a settings file for the worker's own commands, value by value.
//
// The all-or-nothing reading of config.h gives the whole default record for
// a file with one wrong value, and an index run on those defaults (no roots)
// indexes nothing without a word. Here a value of the wrong type or range,
// or one given twice, of a switch, a text or a member of the door takes its
// field's default and is named in a note, and the rest of the file is kept.
// The roots and the skip rules decide what is read and which rows go:
// guessing any of them could read what the user left out or drop rows, so a
// fault there, and a file that is no settings record at all (empty, not
// JSON, a byte order mark, another kind of value), is an error the command
// must stop on. A file that reads exactly gives what load_config_file gives
// and no note. Reads the file once; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"

namespace quenzo {

struct CheckedConfig {
  Config config;  // the defaults for whatever could not be read
  // absent: no file; valid: read, exactly or with notes; invalid: error set.
  ConfigFileState state = ConfigFileState::absent;
  std::vector<std::string> notes;    // one per value that took its default
  std::optional<std::string> error;  // why the file cannot be used at all
};

// The text of a settings file; `where` names it in the error.
CheckedConfig check_config_text(std::string_view text, const std::string& where);
CheckedConfig check_config_file(const std::string& path);

}  // namespace quenzo
