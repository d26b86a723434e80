// The viewer tables: document viewers that can open a file at a page and
// players that can start it at a second, matched by the program's file name
// (the last component of the default program's executable, exactly). Each
// row gives the whole argv after the program, ending with the path as one
// argument (after "--" where the program reads it as the end of options),
// so no path is ever parsed as an option or passed through a shell. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

// The page argv for program `name`, page n (the caller checks n >= 2), or
// none when the program is not a page viewer.
std::optional<std::vector<std::string>> page_viewer_args(std::string_view name, const std::string& path,
                                                          std::uint32_t page);

// The time argv for program `name` at whole second s, or none when the
// program is not a player.
std::optional<std::vector<std::string>> time_viewer_args(std::string_view name, const std::string& path,
                                                          std::uint64_t second);

// The whole seconds of `second` (>= 1.0 expected): rounded down, and the
// largest 64-bit value for anything beyond the range (or not a number).
std::uint64_t whole_seconds(double second);

// "file://" + the path with every byte but ASCII letters, digits and
// "-._~/:" written as %XX (upper-case hexadecimal): the address a browser
// opens for a local file, whatever bytes its name holds.
std::string browser_file_url(const std::string& path);

// The program's file name: the text after the last "/" ("" for none).
std::string program_file_name(std::string_view executable);

// The file names of both tables (for tests and the report).
std::vector<std::string> page_viewer_names();
std::vector<std::string> time_viewer_names();

}  // namespace quenzo
