#include "core/index/recordings.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/index/index_file.h"
#include "embed/embedding.h"

namespace quenzo {
namespace {

constexpr double kFrameStepSeconds = 3.0;
constexpr int kFrameBudget = 70;
constexpr std::uint32_t kFrameSide = 448;      // frames are fitted inside 448 x 448
constexpr int kFlatRange = 12;                 // a frame whose grey levels span less is flat
constexpr double kSignatureScale = 256 * 255;  // largest sum of differences of two signatures

const std::atomic<bool>& stop_flag(const IndexJob& job) {
  static const std::atomic<bool> never(false);
  return job.stop ? *job.stop : never;
}

// Where one pass reads: from `start` up to (not including) `end` seconds.
struct Span {
  double start = 0;
  double end = 0;
};

// The end is the pass limit, cut to the media's length (at least one second,
// so a very short clip still gets its frame and window at 0). A length the
// file does not tell leaves the limit alone: such a file is read until its
// sound and frames end or the limit is reached.
Span pass_span(const IndexJob& job, const MediaInfo& info, std::int64_t progress, Pass pass) {
  double limit = pass == Pass::first ? job.first_seconds : job.deep_seconds;
  Span span;
  span.end = info.duration ? std::min(limit, std::max(*info.duration, 1.0)) : limit;
  span.start = pass == Pass::first ? 0.0 : static_cast<double>(std::max<std::int64_t>(progress, 0));
  return span;
}

std::int64_t whole_seconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds);
}

// The pieces a pass reads its span in: the whole span in the first pass; in
// the deepening, pieces that end at every multiple of kDeepeningStepSeconds
// from the file's start, each kept as it ends, so a run that goes on from a
// kept piece reads the same pieces as one that never stopped.
std::vector<Span> steps_of(const Span& span, Pass pass) {
  if (pass == Pass::first || !(span.end > span.start)) return {span};
  const double every = static_cast<double>(kDeepeningStepSeconds);
  std::vector<Span> steps;
  for (double at = span.start; at < span.end;) {
    const double next = std::min(span.end, (std::floor(at / every) + 1.0) * every);
    steps.push_back({at, next});
    at = next;
  }
  return steps;
}

// Tells the job how far a pass over the span has got, at media time t of
// one of its steps: `halves` 2 when the frames and then the sound each go
// through the step, `half` which of them (0 or 1) is at t.
void report_at(const IndexJob& job, const Span& span, const Span& step, double t, int halves,
               int half) {
  const double length = span.end - span.start;
  const double piece = step.end - step.start;
  if (!(length > 0) || !(piece > 0)) return;
  const double through = std::clamp(t - step.start, 0.0, piece);
  const double done = (step.start - span.start) + (piece * half + through) / halves;
  job.report(whole_seconds(done), whole_seconds(length));
}

// The end of a deepening step that is not the pass's last: what it read is
// kept with the place reached, and a stop ends the reading there.
Status keep_step(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                 FileResult& result, double reached) {
  result.progress = whole_seconds(reached);
  if (Status kept = keep_deepened(job, row, file, result); !kept) return kept;
  if (job.stopped()) return Error("stopped");
  return {};
}

bool any_vector(const std::vector<Segment>& segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return s.vec.has_value(); });
}

// Mean difference of two signatures as a fraction of 255.
double signature_change(const FrameSignature& a, const FrameSignature& b) {
  int sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / kSignatureScale;
}

bool flat(const FrameSignature& signature) {
  auto [lo, hi] = std::minmax_element(signature.begin(), signature.end());
  return int(*hi) - int(*lo) < kFlatRange;
}

// Keeps the frames that carry contrast and differ enough from the last kept
// one, each as a frame segment with its picture vector.
class FrameKeeper {
 public:
  FrameKeeper(const IndexJob& job, std::vector<Segment>& segments)
      : job_(job), segments_(segments) {}

  Status take(const Picture& picture, double t) {
    if (stop_flag(job_).load(std::memory_order_relaxed)) return Error("stopped");
    FrameSignature signature = frame_signature(picture);
    if (flat(signature)) return {};
    if (last_kept_ && signature_change(signature, *last_kept_) < job_.frame_change) return {};
    last_kept_ = signature;
    auto vec = embed_image(*job_.embedder, picture, kFrameBudget);
    if (!vec) return vec.error();
    Segment frame;
    frame.kind = SegmentKind::frame;
    frame.modality = Modality::image;
    frame.loc = t;
    frame.vec = std::move(*vec);
    segments_.push_back(std::move(frame));
    return {};
  }

 private:
  const IndexJob& job_;
  std::vector<Segment>& segments_;
  std::optional<FrameSignature> last_kept_;  // signature of the last kept frame
};

// The frames from span.start, one every 3 seconds, up to span.end; `seen`
// is told the media time each frame's step reaches. Returns whether a frame
// at or past span.end was delivered. Each ffmpeg child is killed and reaped
// when its stream goes, on every return.
Result<bool> frame_segments(const IndexJob& job, const CheckedFile& file, const Span& span,
                            std::vector<Segment>& segments,
                            const std::function<void(double)>& seen) {
  FrameKeeper keeper(job, segments);
  std::uint64_t delivered = 0;
  {
    auto frames = grab_frames(file, span.start, job.media_wait);
    if (!frames) return frames.error();
    for (;; ++delivered) {
      auto picture = read_ppm_frame(*frames);
      if (!picture) break;  // the end of the frames, whatever the cause
      double t = span.start + kFrameStepSeconds * static_cast<double>(delivered);
      if (t >= span.end) return true;
      if (Status kept = keeper.take(*picture, t); !kept) return kept.error();
      seen(t + kFrameStepSeconds);
    }
  }
  // ffmpeg's one-frame-in-3-seconds filter takes the frame nearest each mark,
  // so it gives none at all when less than 1.5 seconds follow the start (a
  // short clip, the last second of a long video): the frame at the start is
  // then taken by itself. A failure here is the end of the frames as well.
  if (delivered == 0 && span.start < span.end) {
    if (auto picture = grab_frame(file, span.start, kFrameSide, job.media_wait)) {
      if (Status kept = keeper.take(*picture, span.start); !kept) return kept.error();
    }
  }
  return false;
}

// Progress, partial and info once the segments are read. `more`: the media
// goes on past the pass end. A first pass that found nothing with a vector
// fails with `nothing`; a deepening pass that found nothing adds nothing.
Status finish(FileResult& result, const Span& span, const MediaInfo& info, bool more, Pass pass,
              const char* nothing) {
  if (any_vector(result.segments)) {
    result.progress = whole_seconds(span.end);
    result.partial = pass == Pass::first && more;
  } else if (pass == Pass::first) {
    return Error(nothing);
  }
  result.info = media_info_fields(info);
  return {};
}

// A pass read in steps (steps_of): on a first pass the tags first, then each
// step by read_step, which adds its segments to result and says whether the
// sound or the pictures go on past the step's end; each step's reading is
// kept (keep_step) before the next begins. Whether the last step's go on.
template <class ReadStep>
Result<bool> read_in_steps(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                           const MediaInfo& info, const Span& span, Pass pass,
                           FileResult& result, ReadStep&& read_step) {
  if (pass == Pass::first) {
    if (auto tags = tags_segment(info)) result.segments.push_back(std::move(*tags));
  }
  bool goes_on = false;
  const std::vector<Span> steps = steps_of(span, pass);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Span& step = steps[k];
    if (k > 0)
      if (Status kept = keep_step(job, row, file, result, step.start); !kept) return kept.error();
    Result<bool> step_goes_on = read_step(step);
    if (!step_goes_on) return step_goes_on.error();
    goes_on = *step_goes_on;
  }
  return goes_on;
}

// The recording half of both readers, on an already probed file.
Result<FileResult> read_recording(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                                  const MediaInfo& info, Pass pass) {
  if (!info.has_audio) return Error("no sound in the file");
  Span span = pass_span(job, info, row.progress, pass);
  FileResult result;
  bool too_short = false;
  auto goes_on = read_in_steps(job, row, file, info, span, pass, result, [&](const Span& step) {
    auto heard = [&](double t) { report_at(job, span, step, t, 1, 0); };
    return sound_segments(*job.embedder, stop_flag(job), file, step.start, step.end,
                          info.duration, result.segments, job.media_wait, &too_short, heard);
  });
  if (!goes_on) return goes_on.error();

  bool more = info.duration ? span.end < std::min(job.deep_seconds, *info.duration) : *goes_on;
  // A sound clip of a fraction of a second is not silent: it says so.
  const char* nothing = too_short ? "the recording is too short to index (under half a second)"
                                  : "the recording is silent";
  if (Status done = finish(result, span, info, more, pass, nothing); !done)
    return done.error();
  return result;
}

}  // namespace

Result<bool> sound_segments(Embedder& embedder, const std::atomic<bool>& stop,
                            const CheckedFile& file, double start, double end,
                            std::optional<double> duration, std::vector<Segment>& segments,
                            const ToolTimeLimit& wait, bool* too_short,
                            const std::function<void(double)>& heard) {
  // The decoder's child is killed and reaped when `windows` goes, on every
  // return below.
  auto windows = decode_audio(file, start, wait);
  if (!windows) return windows.error();
  bool goes_on = false;
  while (auto window = next_window(*windows)) {
    double x = window->start;
    if (end <= x) return true;
    if (stop.load(std::memory_order_relaxed)) return Error("stopped");
    double y = x + static_cast<double>(window->samples.size()) / kSampleRate;
    if (y > end) goes_on = true;
    if (duration && *duration > 0 && y >= *duration) y = *duration;
    auto vec = embed_audio(embedder, window->samples);
    if (!vec) return vec.error();
    Segment sound;
    sound.kind = SegmentKind::sound;
    sound.modality = Modality::audio;
    sound.loc = x;
    sound.loc_end = y;
    sound.vec = std::move(*vec);
    segments.push_back(std::move(sound));
    if (heard) heard(y);
  }
  // A tail too short for a window of its own (it stays in the buffer, after
  // the overlap) still shows how far the sound goes.
  const AudioWindows& w = *windows;
  if (too_short) *too_short = too_short_for_a_window(w);
  double heard_to = static_cast<double>(w.next_start) +
                    static_cast<double>(w.buffer.size()) / kSampleRate;
  return goes_on || (!w.buffer.empty() && heard_to > end);
}

Result<FileResult> index_recording(const IndexJob& job, const FileRow& row,
                                   const CheckedFile& file, Pass pass) {
  assert(job.embedder);
  auto info = probe_media(file, job.media_wait);
  if (!info) return info.error();
  return read_recording(job, row, file, *info, pass);
}

Result<FileResult> index_video(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                               Pass pass) {
  assert(job.embedder);
  auto info = probe_media(file, job.media_wait);
  if (!info) return info.error();
  if (!info->has_video) return read_recording(job, row, file, *info, pass);

  Span span = pass_span(job, *info, row.progress, pass);
  FileResult result;
  const int halves = info->has_audio ? 2 : 1;
  auto goes_on = read_in_steps(job, row, file, *info, span, pass, result,
                               [&](const Span& step) -> Result<bool> {
    auto seen = [&](double t) { report_at(job, span, step, t, halves, 0); };
    auto frames_go_on = frame_segments(job, file, step, result.segments, seen);
    if (!frames_go_on) return frames_go_on.error();
    if (!info->has_audio) return *frames_go_on;
    auto heard = [&](double t) { report_at(job, span, step, t, 2, 1); };
    auto sound_goes_on = sound_segments(*job.embedder, stop_flag(job), file, step.start, step.end,
                                        info->duration, result.segments, job.media_wait, nullptr,
                                        heard);
    if (!sound_goes_on) return sound_goes_on.error();
    return *frames_go_on || *sound_goes_on;
  });
  if (!goes_on) return goes_on.error();

  bool more = info->duration
                  ? span.end < std::min(job.deep_seconds, std::max(*info->duration, 1.0))
                  : *goes_on;
  if (Status done = finish(result, span, *info, more, pass, "nothing to see or hear in the video");
      !done)
    return done.error();
  return result;
}

std::optional<Segment> tags_segment(const MediaInfo& info) {
  if (!info.title && !info.artist) return std::nullopt;
  std::string text;
  if (info.title) text = *info.title;
  if (info.title && info.artist) text += " \u00b7 ";
  if (info.artist) text += *info.artist;
  Segment tags;
  tags.kind = SegmentKind::ocr;
  tags.modality = Modality::none;
  tags.text = std::move(text);
  return tags;
}

nlohmann::json media_info_fields(const MediaInfo& info) {
  nlohmann::json fields = nlohmann::json::object();
  if (info.duration && std::isfinite(*info.duration)) {
    // std::round takes halves away from zero.
    fields["duration"] = std::round(*info.duration * 10.0) / 10.0;
  } else {
    fields["duration"] = nullptr;
  }
  if (info.has_video) {
    fields["width"] = info.width;
    fields["height"] = info.height;
  }
  if (info.title) fields["title"] = *info.title;
  if (info.artist) fields["artist"] = *info.artist;
  return fields;
}

}  // namespace quenzo
