// IndexJob: what one index run lends to the reading of every file (store,
// engine, the limits of both passes, the stop and pause flags), and
// FileResult: what the reading of one file hands back for the run to store.
// The Store and the Embedder are borrowed: they belong to the command that
// built the job and must outlive the run. The two flags are the only state
// shared between threads: the control reader writes them, the run and the
// readers only read them; each holder keeps them alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/error.h"
#include "core/store/segments.h"

namespace quenzo {

struct Embedder;
struct FileRow;
struct FileResult;

// How often the deepening of a long file keeps what it has read: after every
// this many pages or passages, counted from the file's start, so a reading
// that goes on from a kept place cuts the same steps as one that did not stop.
inline constexpr std::uint64_t kDeepeningStep = 200;
// The same for recordings and videos, in media seconds: a whole number of
// sound-window strides (25 s) and frame steps (3 s), so every step's windows
// and frames fall where one reading from the start would put them.
inline constexpr std::int64_t kDeepeningStepSeconds = 300;

// Stores one step of a deepening: the step's segments (late, in order), with
// the file left partial at the step's progress. A failure is the store's.
using StepKeeper = std::function<Status(const FileRow&, FileResult&)>;

// Which pass reads the file: the first with small limits, or the deepening
// pass that reads on from where the first one stopped.
enum class Pass { first, deep };

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// How far the reading of one file has got in its pass: `done` of `total`
// units (PDF pages, document passages or media seconds from the pass's start).
using StepReport = std::function<void(std::int64_t done, std::int64_t total)>;

inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct IndexJob {
  Store* store = nullptr;        // the command's open connection
  Embedder* embedder = nullptr;  // the loaded engine
  SharedFlag stop = make_flag();   // set by the control reader; checked between
  SharedFlag pause = make_flag();  // pages, frames and sound windows (stop), files (pause)

  std::uint64_t first_pages = 30;     // PDF pages
  std::uint64_t first_passages = 40;  // document chunks
  double first_seconds = 1800.0;      // media time
  std::uint64_t deep_pages = 5000;
  std::uint64_t deep_passages = 4000;
  double deep_seconds = 43200.0;
  double frame_change = 0.06;  // least mean change, as a fraction of 255, of a kept frame
  bool ocr = false;            // the ocr setting

  // How long a reader waits on ffprobe or on ffmpeg's next frame or sound
  // window before taking the tool as hung; none waits without end. Far above
  // what any real file needs, so it only keeps a hung tool from holding the
  // run for ever.
  std::optional<std::chrono::milliseconds> media_wait = std::chrono::minutes(5);

  // Set by the run for the file being read, so a long reading shows it moves.
  StepReport step;
  // Least time between two of a file's step lines: a file read faster prints none.
  std::chrono::milliseconds step_every{500};

  // Set by the run for the deepening pass, so that a long file's reading
  // stopped midway (by "stop", SIGTERM or a kill) keeps what it had read and
  // the next run goes on from there; empty, a reading keeps all to its end.
  // Readers reach it through keep_deepened (index_file.h).
  StepKeeper keep_step;

  bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
  void report(std::int64_t done, std::int64_t total) const {
    if (step) step(done, total);
  }
  bool paused() const { return pause && pause->load(std::memory_order_relaxed); }
};

struct FileResult {
  bool partial = false;       // the first pass stopped at its limit while the file goes on
  std::int64_t progress = 0;  // pages, passages or media seconds read up to (exclusive end)
  std::vector<Segment> segments;                   // in storing order
  nlohmann::json info = nlohmann::json::object();  // keys set on the stored info
};

}  // namespace quenzo
