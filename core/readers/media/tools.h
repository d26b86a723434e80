// Finding ffmpeg and ffprobe, and the argument forms every media call shares.
// Each search is made afresh from the environment and the disk; nothing is
// remembered, so a tool installed meanwhile is found by the next call. Safe
// from any thread while no thread changes the environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/checked_file.h"
#include "platform/process/process.h"

namespace quenzo {

// The path of the program `name`: the first executable file among the path in
// the environment variable `variable` (when set), the worker's own folder,
// the folders of PATH in order, and the media kit folder (models folder +
// "Tools/media", searched depth first down to three sub-folders, the name
// compared ignoring ASCII case). None when no place holds one.
std::optional<std::string> find_tool(std::string_view name, std::string_view variable);

// find_tool("ffmpeg", "QUENZO_FFMPEG").
std::optional<std::string> find_ffmpeg();

// find_tool("ffprobe", "QUENZO_FFPROBE"), else "ffprobe" beside the ffmpeg
// that find_ffmpeg finds.
std::optional<std::string> find_ffprobe();

// How long a caller waits on a media tool: for a whole probe or single frame,
// and for each frame or sound window of a stream. None waits as long as the
// tool neither writes nor exits.
using ToolTimeLimit = std::optional<std::chrono::milliseconds>;
Deadline tool_deadline(const ToolTimeLimit& limit);

// The media readers' checked open of a name: "can't open the file: {}" with
// the system's reason or the refusal's ("it is a folder", "it is a link",
// "not a regular file").
Result<CheckedFile> open_media_file(const std::string& path);

// The arguments that name the input file: the file-only protocol list, the
// demuxer list, then "-i" and "file:" with this process's /proc name of the
// checked descriptor. A media file must not lead the tool to the network or
// to other files (an HLS or concat playlist saved as .mp4), a path must
// never read as an option or URL, and the tool reads exactly the inode that
// was checked: it never opens a pipe or device that took the name's place.
// The tool must end before `file` goes.
std::vector<std::string> media_input_args(const CheckedFile& file);

// A second written with exactly three decimals, as the tools take it
// (12.5 as "12.500").
std::string seconds_arg(double seconds);

}  // namespace quenzo
