/*
 * Makes small media files by running ffmpeg on pictures and sounds it generates itself, so no
 * sample file is needed as input. Each maker puts together the input and codec options; run_ffmpeg
 * adds the program, the common options and the output path, runs it and waits. Only the piped WebM
 * starts its own child, as it needs the output's bytes in hand. A failure at any step goes to
 * fail, which prints the whole command and ends the program, so callers get a path back only after
 * ffmpeg has exited with 0.
 */
#include "tests/support/media_maker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "platform/process/process.h"

namespace quenzo::testing {
namespace {

// Joins argv with spaces for reading only; arguments are not quoted, so one holding spaces can't
// be told from two.
[[noreturn]] void fail(const std::vector<std::string>& argv, const std::string& why) {
  std::string line;
  for (const auto& a : argv) line += a + " ";
  std::fprintf(stderr, "making a media file failed (%s): %s\n", why.c_str(), line.c_str());
  std::abort();
}

// Debian's ffmpeg from PATH; its own place when a test has emptied PATH.
std::string real_ffmpeg() {
  // Walks PATH by hand and takes the first folder with an executable ffmpeg.
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    std::size_t from = 0;
    // The bound is <= so that the last entry, which has no colon after it, ends the loop by
    // setting from to size + 1.
    while (from <= dirs.size()) {
      std::size_t colon = dirs.find(':', from);
      if (colon == std::string::npos) colon = dirs.size();
      std::string candidate = dirs.substr(from, colon - from) + "/ffmpeg";
      // An empty entry, as between the colons of "/a::/b", is skipped; it would otherwise test
      // "/ffmpeg" in the root folder.
      if (colon > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      from = colon + 1;
    }
  }
  return "/usr/bin/ffmpeg";
}

std::vector<std::string> ffmpeg_argv(const std::vector<std::string>& args) {
  // -y lets a maker write over an existing file without a question, and -nostdin keeps ffmpeg from
  // reading the tests' own input.
  std::vector<std::string> argv = {real_ffmpeg(), "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Durations go to ffmpeg in whole milliseconds: 3.0 becomes "3.000", and anything under half a
// millisecond becomes "0.000".
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

std::string run_ffmpeg(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = ffmpeg_argv(args);
  // The output must come last: ffmpeg applies options to the file named after them.
  argv.push_back(out);
  ChildOptions options;
  // Nobody reads this child's output here, so no pipe is made for it.
  options.output_pipe = false;
  auto child = ChildProcess::start(argv, options);
  if (!child) fail(argv, child.error().text());
  auto status = child->wait();
  if (!status || !status->exited || status->code != 0) fail(argv, "ffmpeg failed");
  return out;
}

std::string make_video(const std::string& out, double seconds, int width, int height,
                       bool with_sound, int fps) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "testsrc=s=" + size + ":r=" + std::to_string(fps) + ":d=" + num(seconds)};
  // The second input has to be added before any output option, or ffmpeg would take those options
  // as belonging to it.
  if (with_sound) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=" + num(seconds)});
    args.insert(args.end(), {"-c:a", "aac"});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  return run_ffmpeg(args, out);
}

std::string make_still_video(const std::string& out, double seconds, int width, int height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  return run_ffmpeg({"-f", "lavfi", "-i", "smptebars=s=" + size + ":r=25:d=" + num(seconds),
                     "-f", "lavfi", "-i", "sine=f=440:d=" + num(seconds), "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                    out);
}

std::string make_black_video(const std::string& out, double seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=" + num(seconds),
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                    out);
}

std::string make_10bit_video(const std::string& out, double seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=" + num(seconds), "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"},
                    out);
}

// The sample rate is set in the source itself; 3 seconds give 48000 samples in a .wav.
std::string make_tone(const std::string& out, double seconds, int frequency) {
  return run_ffmpeg({"-f", "lavfi", "-i",
                     "sine=f=" + std::to_string(frequency) + ":d=" + num(seconds) +
                         ":sample_rate=16000",
                     "-ac", "1"},
                    out);
}

std::string make_silence_then_tone(const std::string& out, double silent_seconds,
                                   double seconds) {
  // The single quotes keep the commas of if() and lt() from being read as separators between
  // filters. The length is the total: 1 silent second with seconds = 3 gives two seconds of tone.
  return run_ffmpeg({"-f", "lavfi", "-i",
                     "aevalsrc=exprs='if(lt(t," + num(silent_seconds) +
                         "),0,0.5*sin(2*PI*440*t))':s=16000:d=" + num(seconds),
                     "-ac", "1"},
                    out);
}

std::string make_mp3_with_cover(const std::string& out, double seconds,
                                const std::string& title, const std::string& artist) {
  // Input 0 is the sound and input 1 the red square; the maps take one stream from each, and
  // -frames:v 1 keeps a single picture out of that second of video.
  return run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=" + num(seconds), "-f", "lavfi", "-i",
                     "color=c=red:s=64x64:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1",
                     "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic",
                     "-id3v2_version", "3", "-metadata", "title=" + title, "-metadata",
                     "artist=" + artist},
                    out);
}

std::string make_opus_with_tags(const std::string& out, double seconds,
                                const std::string& title, const std::string& artist) {
  return run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=" + num(seconds), "-c:a", "libopus",
                     "-metadata", "title=" + title, "-metadata", "artist=" + artist},
                    out);
}

std::string make_piped_webm(const std::string& out, double seconds) {
  // A pipe can't be rewound, so ffmpeg can't go back to fill in the duration. With "-" there is no
  // file ending to tell the format by, hence -f webm.
  std::vector<std::string> argv = ffmpeg_argv(
      {"-f", "lavfi", "-i", "sine=f=440:d=" + num(seconds), "-c:a", "libopus", "-f", "webm",
       "-"});
  auto child = ChildProcess::start(argv);
  if (!child) fail(argv, child.error().text());
  // Read to the end before waiting: a child whose pipe is full would block, and the wait would
  // never end.
  auto bytes = child->read_all();
  auto status = child->wait();
  if (!bytes || bytes->empty() || !status || status->code != 0) fail(argv, "ffmpeg failed");
  std::ofstream file(out, std::ios::binary);
  file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!file) fail(argv, "can't write " + out);
  return out;
}

}  // namespace quenzo::testing
