// Recordings and videos as segments: sound windows of 30 seconds (every 25),
// video frames every 3 seconds that carry contrast and differ from the last
// kept one, and one full-text segment of the title and artist tags; how far
// one pass reads and when the file is partial. The tools read the checked
// file (CheckedFile) they are given, which must outlive the call. Runs on the
// caller's thread; every ffmpeg child is ended and reaped before a call
// returns. Failures:
// "no sound in the file", "the recording is silent", "the recording is too
// short to index (under half a second)", "nothing to see or hear in the
// video", "stopped", and the media tools' and engine's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/checked_file.h"
#include "base/error.h"
#include "core/index/job.h"
#include "core/store/file_table.h"
#include "core/readers/media/media.h"
#include "core/store/segments.h"
#include "embed/embedder.h"

namespace quenzo {

// An audio file (or a video without a picture stream) read from the row's
// progress (deepening pass) or from 0 (first pass). The deepening reads in
// steps that end at every kDeepeningStepSeconds of media time, handing each
// to keep_deepened. job.embedder must be set.
Result<FileResult> index_recording(const IndexJob& job, const FileRow& row,
                                   const CheckedFile& file, Pass pass);

// A video: its frames, then its sound (in the deepening, step by step as a
// recording is). One whose only picture is cover art is read as a
// recording. job.embedder must be set.
Result<FileResult> index_video(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                               Pass pass);

// Appends one sound segment per window that starts before `end`, decoding
// from `start`; a window's end is clamped to a known duration. Returns
// whether the sound goes on past `end` (a window starting at or after it, or
// one ending after it), which decides partial when the duration is unknown.
// `too_short`, when given, says whether the sound was too short for any
// window (under half a second). `heard`, when given, is told each window's
// end as it is done.
Result<bool> sound_segments(Embedder& embedder, const std::atomic<bool>& stop,
                            const CheckedFile& file, double start, double end,
                            std::optional<double> duration, std::vector<Segment>& segments,
                            const ToolTimeLimit& wait = std::nullopt,
                            bool* too_short = nullptr,
                            const std::function<void(double)>& heard = {});

// The tags segment: the title and the artist, each when present (even
// empty), joined by " · "; none when the media has neither.
std::optional<Segment> tags_segment(const MediaInfo& info);

// The info keys of a recording or video: "duration" (seconds to one
// decimal, null when unknown), "width" and "height" (only with a picture
// stream), "title" and "artist" (only when tagged).
nlohmann::json media_info_fields(const MediaInfo& info);

}  // namespace quenzo
