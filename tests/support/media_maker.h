// Media files for tests, made by Debian's ffmpeg from its lavfi sources. The
// real ffmpeg is taken from PATH, never through QUENZO_FFMPEG, so tests may
// point that variable at stand-in tools. Every maker writes `out` and
// returns it; a failure aborts the test program, like TempDir::write.
#pragma once

#include <string>
#include <vector>

namespace quenzo::testing {

// ffmpeg -v error -nostdin -y <args> <out>.
std::string run_ffmpeg(const std::vector<std::string>& args, const std::string& out);

// A moving test pattern (testsrc), with a 440 Hz tone unless without sound.
std::string make_video(const std::string& out, double seconds, int width, int height,
                       bool with_sound = true, int fps = 25);
// One still picture (colour bars) for the whole length, with a tone.
std::string make_still_video(const std::string& out, double seconds, int width = 320,
                             int height = 240);
// A black picture and no sound.
std::string make_black_video(const std::string& out, double seconds);
// A 10-bit H.264 test pattern without sound.
std::string make_10bit_video(const std::string& out, double seconds);

// A mono 16 kHz tone; a .wav holds exactly seconds x 16000 samples.
std::string make_tone(const std::string& out, double seconds, int frequency = 440);
// Silence for silent_seconds, then a tone up to seconds.
std::string make_silence_then_tone(const std::string& out, double silent_seconds,
                                   double seconds);
// An mp3 with a cover picture (an attached picture stream) and ID3 tags.
std::string make_mp3_with_cover(const std::string& out, double seconds,
                                const std::string& title, const std::string& artist);
// An Ogg/Opus recording; the tags land on its sound stream.
std::string make_opus_with_tags(const std::string& out, double seconds,
                                const std::string& title, const std::string& artist);
// A WebM written to a pipe: it carries no duration.
std::string make_piped_webm(const std::string& out, double seconds);

}  // namespace quenzo::testing
