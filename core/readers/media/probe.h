// What a media file holds, as ffprobe tells it. probe_media runs ffprobe on
// one file, waits for it and parses its JSON; nothing is kept between calls.
// ffprobe reads the checked file (CheckedFile) and nothing else.
// Failures: "can't open the file: {}" (by name only), "FFmpeg isn't
// installed (no ffprobe)", "can't run ffprobe" (the
// system's error as cause), "ffprobe timed out" (only with a time limit),
// "not a media file" (output not JSON), "no sound or picture in the file".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/readers/media/tools.h"

namespace quenzo {

struct MediaInfo {
  // Length in seconds; none when the file does not say (a WebM written to a
  // pipe has no duration), so readers can read up to their own limit.
  std::optional<double> duration;
  bool has_audio = false;  // at least one sound stream
  bool has_video = false;  // at least one picture stream that is not cover art
  std::uint32_t width = 0;   // of the last picture stream; 0 when unknown
  std::uint32_t height = 0;
  std::optional<std::string> title;   // the container's tag; for Ogg, the
  std::optional<std::string> artist;  // sound stream's when the container has none
};

Result<MediaInfo> probe_media(const std::string& path,
                              const ToolTimeLimit& time_limit = std::nullopt);
Result<MediaInfo> probe_media(const CheckedFile& file,
                              const ToolTimeLimit& time_limit = std::nullopt);

// The parsing half of probe_media: ffprobe's "-show_format -show_streams"
// JSON in, the facts out (or "not a media file", "no sound or picture in the
// file").
Result<MediaInfo> media_info_from_probe(std::string_view output);

}  // namespace quenzo
