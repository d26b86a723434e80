// Frames and sound windows of a 10-minute 720p video, against ffmpeg alone
// decoding the same file with the same arguments into the null device, in
// the same run.
//
// The video (a moving test pattern with a tone, H.264 and AAC) is made once
// with ffmpeg's lavfi sources, or taken from the path given as the first
// argument. Ours: grab_frames with read_ppm_frame and frame_signature of
// every frame, then decode_audio with next_window to the end. The baseline
// runs the identical ffmpeg command with its output on /dev/null. Rounds
// alternate which goes first; the median and the best of each are reported,
// with the ratio ours / baseline (goal: at most 1.2).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "core/readers/media/media.h"

namespace {

using namespace quenzo;
using Clock = std::chrono::steady_clock;

constexpr int kFrameRounds = 5;
constexpr int kSoundRounds = 9;
constexpr int kSeconds = 600;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Runs a command to its end with its output on the null device.
void run_discarding(const std::vector<std::string>& argv) {
  ChildOptions options;
  options.output_pipe = false;
  auto child = ChildProcess::start(argv, options);
  if (!child) die("can't run " + argv[0] + ": " + child.error().text());
  auto status = child->wait();
  if (!status || !status->exited || status->code != 0) die(argv[0] + " failed");
}

std::string make_video(const std::string& ffmpeg, const std::string& dir) {
  std::string out = dir + "/bench.mp4";
  std::string d = std::to_string(kSeconds);
  std::printf("making a %d s 1280x720 video ...\n", kSeconds);
  std::fflush(stdout);
  run_discarding({ffmpeg, "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "testsrc=s=1280x720:r=25:d=" + d, "-f", "lavfi", "-i",
                  "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", "-c:a", "aac", out});
  return out;
}

// The same arguments grab_frames and decode_audio pass, from the start.
std::vector<std::string> frames_argv(const std::string& ffmpeg, const CheckedFile& file) {
  std::vector<std::string> argv = {ffmpeg, "-v", "error", "-nostdin"};
  for (auto& a : media_input_args(file)) argv.push_back(a);
  for (const char* a :
       {"-an", "-sn", "-dn", "-vf",
        "fps=1/3,scale=448:448:force_original_aspect_ratio=decrease:force_divisible_by=2",
        "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "-"})
    argv.push_back(a);
  return argv;
}

std::vector<std::string> sound_argv(const std::string& ffmpeg, const CheckedFile& file) {
  std::vector<std::string> argv = {ffmpeg, "-v", "error", "-nostdin"};
  for (auto& a : media_input_args(file)) argv.push_back(a);
  for (const char* a : {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-f", "f32le",
                        "-flush_packets", "0", "-"})
    argv.push_back(a);
  return argv;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double our_frames(const std::string& path, std::size_t& frames, unsigned& checksum) {
  auto t = Clock::now();
  auto stream = grab_frames(path, 0);
  if (!stream) die(stream.error().text());
  frames = 0;
  while (auto frame = read_ppm_frame(*stream)) {
    FrameSignature sig = frame_signature(*frame);
    checksum += sig[0] + sig[255];
    ++frames;
  }
  stream->close();
  return seconds_since(t);
}

double our_sound(const std::string& path, std::size_t& windows) {
  auto t = Clock::now();
  auto sound = decode_audio(path, 0);
  if (!sound) die(sound.error().text());
  windows = 0;
  while (next_window(*sound)) ++windows;
  sound->close();
  return seconds_since(t);
}

double baseline(const std::vector<std::string>& argv) {
  auto t = Clock::now();
  run_discarding(argv);
  return seconds_since(t);
}

using quenzo::bench::median;

struct Summary {
  double ours_median, base_median, ours_best, base_best;
};

// The median and the best run: on a shared machine the best run is the one
// least disturbed by other work.
Summary report(const char* what, const std::vector<double>& ours,
               const std::vector<double>& base) {
  Summary s{median(ours), median(base), *std::min_element(ours.begin(), ours.end()),
            *std::min_element(base.begin(), base.end())};
  std::printf("%-7s median: ours %.3f s, ffmpeg alone %.3f s, ratio %.3f | best: ours %.3f s, "
              "ffmpeg alone %.3f s, ratio %.3f\n",
              what, s.ours_median, s.base_median, s.ours_median / s.base_median, s.ours_best,
              s.base_best, s.ours_best / s.base_best);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) die("FFmpeg isn't installed");
  std::string dir;
  std::string video;
  if (argc > 1) {
    video = argv[1];
  } else {
    char pattern[] = "/tmp/quenzo-media-bench-XXXXXX";
    if (!::mkdtemp(pattern)) die("can't make a temporary folder");
    dir = pattern;
    video = make_video(*ffmpeg, dir);
  }

  auto input = CheckedFile::open(video);  // the baseline's input, as the readers name it
  if (!input) die("can't open the video: " + input.error().text());

  // Sound first, in a block of its own: right after a frame run (all cores
  // busy decoding) the first short run is slower. Within each round the
  // order of ours and the baseline alternates.
  std::vector<double> ours_f, base_f, ours_s, base_s;
  std::size_t frames = 0, windows = 0;
  unsigned checksum = 0;
  for (int round = 0; round < kSoundRounds; ++round) {
    if (round % 2) base_s.push_back(baseline(sound_argv(*ffmpeg, *input)));
    ours_s.push_back(our_sound(video, windows));
    if (round % 2 == 0) base_s.push_back(baseline(sound_argv(*ffmpeg, *input)));
  }
  for (int round = 0; round < kFrameRounds; ++round) {
    if (round % 2) base_f.push_back(baseline(frames_argv(*ffmpeg, *input)));
    ours_f.push_back(our_frames(video, frames, checksum));
    if (round % 2 == 0) base_f.push_back(baseline(frames_argv(*ffmpeg, *input)));
  }
  if (!dir.empty()) std::filesystem::remove_all(dir);

  std::printf("video: %d s 1280x720, %zu frames, %zu sound windows (checksum %u)\n", kSeconds,
              frames, windows, checksum);
  Summary f = report("frames", ours_f, base_f);
  Summary a = report("sound", ours_s, base_s);
  std::printf("both    median: ours %.3f s, ffmpeg alone %.3f s, ratio %.3f | best: ours %.3f s, "
              "ffmpeg alone %.3f s, ratio %.3f\n",
              f.ours_median + a.ours_median, f.base_median + a.base_median,
              (f.ours_median + a.ours_median) / (f.base_median + a.base_median),
              f.ours_best + a.ours_best, f.base_best + a.base_best,
              (f.ours_best + a.ours_best) / (f.base_best + a.base_best));
  std::printf("goal: ratio at most 1.2\n");
  return 0;
}
