// Video frames through ffmpeg: a stream of small frames, one every 3 seconds
// (grab_frames + read_ppm_frame), one frame at a given second (grab_frame),
// and the 16 x 16 grey signature that compares frames. A FrameStream owns its
// ffmpeg child; closing or dropping it kills and reaps the child. One thread
// at a time. ffmpeg reads the checked file (CheckedFile) and nothing else.
// Failures: "can't open the file: {}" (by name only), "FFmpeg isn't
// installed", "can't run ffmpeg" (the
// system's error as cause), "not a PPM frame", "not an 8-bit PPM frame",
// "an impossible frame size", a number's or a read's own error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/picture.h"
#include "core/readers/media/tools.h"
#include "platform/process/process.h"

namespace quenzo {

struct FrameStream {
  std::optional<CheckedFile> input;  // the file when the stream opened it by name
  ChildProcess child;        // ffmpeg writing binary PPM frames (ended before input goes)
  double start = 0;          // the second frame 0 shows
  std::uint64_t count = 0;   // frames read so far
  ToolTimeLimit time_limit;  // for each frame; none waits without end

  // Frame k shows second start + 3 k; this is the one read next.
  double next_second() const { return start + 3.0 * static_cast<double>(count); }
  void close() { child.stop(); }
};

// Frames from `start` seconds (a fast seek before the input), each fitted
// inside 448 x 448 with even sides, one per 3 seconds of video.
Result<FrameStream> grab_frames(const std::string& path, double start,
                                const ToolTimeLimit& time_limit = std::nullopt);
// The same on a checked file, which must outlive the stream.
Result<FrameStream> grab_frames(const CheckedFile& file, double start,
                                const ToolTimeLimit& time_limit = std::nullopt);

// Where read_ppm_frame takes its bytes from: up to n bytes into the buffer,
// their count returned, 0 at the end.
using ByteSource = std::function<Result<std::size_t>(std::uint8_t* out, std::size_t n)>;

// One binary PPM ("P6", 8-bit) frame. The end of the output is a read error
// ("unexpected end of output"); readers of a stream take any failure as the
// end of the frames.
Result<Picture> read_ppm_frame(const ByteSource& source);
// The next frame of the stream; counts it when it was read.
Result<Picture> read_ppm_frame(FrameStream& frames);

// The frame at `second` (0 when not above 0), fitted inside side x side. A
// second past the end gives the read failure.
Result<Picture> grab_frame(const std::string& path, double second, std::uint32_t side,
                           const ToolTimeLimit& time_limit = std::nullopt);
Result<Picture> grab_frame(const CheckedFile& file, double second, std::uint32_t side,
                           const ToolTimeLimit& time_limit = std::nullopt);

// Mean grey levels of a 16 x 16 grid, row by row from the top; all 0 for an
// empty picture.
using FrameSignature = std::array<std::uint8_t, 256>;
FrameSignature frame_signature(const Picture& picture);

}  // namespace quenzo
