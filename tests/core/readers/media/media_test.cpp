/*
 * Tests the media readers that run FFmpeg's programs as child processes: finding the tools,
 * probing a file, and reading pictures and sound from their output. A fixture points environment
 * variables at shell scripts standing in for the tools, which record their arguments, print
 * prepared bytes, fail or stall. Other tests leave those variables unset and run the real tools on
 * media made for the occasion. Frame and sound streams start first and are read afterwards, so
 * many failures show only at the first read. Each fixture test must also end with its child
 * processes gone.
 */
#include "core/readers/media/media.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "tests/support/children.h"
#include "tests/support/media_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The environment the tests change. PATH is in the list because some tests replace it, and a name
// left out here would leak into the next test.
const char* const kToolVariables[] = {"QUENZO_FFMPEG", "QUENZO_FFPROBE", "QUENZO_MODELS",
                                      "PATH"};

// "file:/proc/{this process}/fd/{n}" shown as "file:{checked}".
std::vector<std::string> checked_name_shown(std::vector<std::string> args) {
  // The descriptor number depends on what else is open, so two opens of one file can give
  // different names. Masking it makes argument lists comparable, and matching this process's own
  // pid proves that the name refers to a descriptor held here and not in the child.
  static const std::regex own("file:/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+");
  for (std::string& a : args)
    if (std::regex_match(a, own)) a = "file:{checked}";
  return args;
}

// Each test starts with no tool variables, an empty models folder and the
// real PATH, and must leave no child process behind.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saving has to come before the changes below. A variable that was not set gets no entry,
    // which is how TearDown knows to unset it rather than set it to an empty string.
    for (const char* name : kToolVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    ::unsetenv("QUENZO_FFMPEG");
    ::unsetenv("QUENZO_FFPROBE");
    ::setenv("QUENZO_MODELS", dir_.file("models").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kToolVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
    // Checked after every test, so a stream that forgets to kill or reap its tool fails the test
    // that started it.
    EXPECT_TRUE(testing::child_pids().empty());
  }

  // An executable shell script standing in for a tool.
  std::string stub(const std::string& name, const std::string& body) {
    std::string path = dir_.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A stand-in that records its arguments, one a line, then runs `body`.
  std::string recording_stub(const std::string& name, const std::string& body) {
    // The arguments are written before the body runs, so they are there even if the body fails or
    // stalls. The file is overwritten on each run and thus describes the latest call only. One
    // argument a line means an argument with a line break would read back as two.
    return stub(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          dir_.file(name + ".args") + "'\n" + body);
  }
  // The arguments a recording stub was given, with the input's descriptor
  // name of this process shown as "file:{checked}".
  std::vector<std::string> recorded_args(const std::string& name) {
    std::vector<std::string> args;
    std::ifstream in(dir_.file(name + ".args"));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return checked_name_shown(args);
  }
  // A file for the tests whose stand-in tools never read it.
  std::string placeholder(const std::string& name) { return dir_.write(name, "not media\n"); }
  void use_ffmpeg(const std::string& path) { ::setenv("QUENZO_FFMPEG", path.c_str(), 1); }
  void use_ffprobe(const std::string& path) { ::setenv("QUENZO_FFPROBE", path.c_str(), 1); }
  void no_tools_anywhere() { ::setenv("PATH", dir_.file("empty-path").c_str(), 1); }
  void restore_path() { ::setenv("PATH", saved_["PATH"].c_str(), 1); }

  TempDir dir_;
  // Values as SetUp found them; a missing name means the variable was unset.
  std::map<std::string, std::string> saved_;
};

// The input arguments of a checked file, as recorded_args shows them.
std::vector<std::string> input_args(const std::string& path) {
  // This opens the file a second time, apart from the call under test, which is why the descriptor
  // name has to be masked before the two lists are compared.
  auto file = CheckedFile::open(path);
  EXPECT_TRUE(file) << path << ": " << (file ? "" : file.error().text());
  if (!file) return {};
  return checked_name_shown(media_input_args(*file));
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- finding the tools ----

TEST_F(MediaTest, FindToolTakesTheFirstPlaceThatHoldsAnExecutableFile) {
  std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  std::string in_a = stub("a/ffmpeg", "");
  std::string in_b = stub("b/ffmpeg", "");
  dir_.write("plain/ffmpeg", "not executable");
  std::string folder = dir_.file("folder/ffmpeg");
  std::filesystem::create_directories(folder);
  // This copy exists during every row of the table, so the rows before the last also show that the
  // variable and PATH come before the kit folder. The upper-case name serves the last row.
  std::string deep = stub("models/Tools/media/x/y/z/FFMPEG", "");  // three levels down

  struct Case {
    const char* what;
    std::optional<std::string> variable;  // QUENZO_FFMPEG; none: unset
    std::string path;
    std::string expected;
  } cases[] = {
      {"the variable wins", in_b, a, in_b},
      {"a folder in the variable is passed over", folder, a, in_a},
      {"an empty variable is passed over", "", a, in_a},
      {"PATH in order", std::nullopt, a + ":" + b, in_a},
      {"empty PATH entries are skipped", std::nullopt, "::" + b, in_b},
      {"a file without execute bit is no program", std::nullopt,
       dir_.path() + "/plain:" + b, in_b},
      {"the kit folder, ignoring case", std::nullopt, dir_.file("empty-path"), deep},
  };
  for (const auto& c : cases) {
    if (c.variable) {
      use_ffmpeg(*c.variable);
    } else {
      ::unsetenv("QUENZO_FFMPEG");
    }
    ::setenv("PATH", c.path.c_str(), 1);
    // A tool that isn't found turns into "none", so a failure prints a readable difference.
    EXPECT_EQ(find_tool("ffmpeg", "QUENZO_FFMPEG").value_or("none"), c.expected) << c.what;
  }

  // Four levels below "media" is too deep.
  std::filesystem::remove(deep);
  // The same tree with one more folder, "w". The allowed copy is removed first, because otherwise
  // the search would succeed through it and prove nothing about the depth limit.
  stub("models/Tools/media/x/y/z/w/ffmpeg", "");
  ::unsetenv("QUENZO_FFMPEG");
  no_tools_anywhere();
  EXPECT_FALSE(find_tool("ffmpeg", "QUENZO_FFMPEG"));
  EXPECT_FALSE(find_ffmpeg());
}

TEST_F(MediaTest, FfprobeIsAlsoLookedForBesideFfmpeg) {
  no_tools_anywhere();
  std::string ffmpeg = stub("kit/ffmpeg", "");
  use_ffmpeg(ffmpeg);
  // ffmpeg is known at this point but its folder holds no ffprobe yet. The two steps below add one
  // beside it and then one named by the variable, which must win over the neighbour.
  EXPECT_FALSE(find_ffprobe());
  std::string beside = stub("kit/ffprobe", "");
  EXPECT_EQ(find_ffprobe().value_or("none"), beside);
  std::string own = stub("own/ffprobe", "");
  use_ffprobe(own);
  EXPECT_EQ(find_ffprobe().value_or("none"), own);
}

TEST_F(MediaTest, FindToolLooksInTheProgramsOwnFolderBeforePath) {
  // The probe program is built beside this test program.
  auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::filesystem::create_directories(dir_.file("worker"));
  std::string probe = dir_.file("worker/probe");
  // A real copy makes the running program live in "worker"; the rule depends on where the
  // executable lies, so this test program can't check it from its own folder.
  std::filesystem::copy_file(bin / "media_find_tool_probe", probe);
  std::string beside = stub("worker/ffmpeg", "");
  // A second ffmpeg that PATH would find. SetUp has unset the variable, so the choice is between
  // this one and the one beside the probe.
  stub("path/ffmpeg", "");
  ::setenv("PATH", dir_.file("path").c_str(), 1);
  auto child = ChildProcess::start({probe, "ffmpeg", "QUENZO_FFMPEG"});
  ASSERT_TRUE(child) << child.error().text();
  auto out = child->read_all();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, beside);
  // Reaps the child; left unwaited, it could still be there for the check in TearDown.
  ASSERT_TRUE(child->wait());
}

// ---- probing ----

TEST_F(MediaTest, ProbeOutputIsReadAsTheFileSays) {
  // Each row pairs ffprobe's JSON with every field expected from it. For durations, "0.000" and
  // "N/A" are passed over, so 12.5 is taken and the later 99 is not reached. For tags, upper-case
  // letters sort before lower-case ones in byte order: "TITLE" beats "title", and "Artist" beats
  // "artist" even though its value 7 is no text, so the artist stays unknown instead of falling
  // back to "x".
  struct Case {
    const char* what;
    const char* json;
    std::optional<double> duration;
    bool audio, video;
    std::uint32_t width, height;
    std::optional<std::string> title, artist;
  } cases[] = {
      {"a song with a cover picture",
       R"({"format":{"duration":"3.03","tags":{"title":"T","artist":"A"}},"streams":[
         {"codec_type":"audio"},
         {"codec_type":"video","width":600,"height":600,"disposition":{"attached_pic":1}}]})",
       3.03, true, false, 0, 0, "T", "A"},
      {"no duration in the format: the first stream duration above 0",
       R"({"format":{},"streams":[{"codec_type":"video","duration":"0.000","width":64,
         "height":48},{"codec_type":"audio","duration":"N/A"},
         {"codec_type":"audio","duration":12.5},{"codec_type":"audio","duration":"99"}]})",
       12.5, true, true, 64, 48, std::nullopt, std::nullopt},
      {"a duration nobody knows stays unknown",
       R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"audio"}]})", std::nullopt,
       true, false, 0, 0, std::nullopt, std::nullopt},
      {"zero and negative durations are unknown",
       R"({"format":{"duration":0},"streams":[{"codec_type":"audio","duration":-4}]})",
       std::nullopt, true, false, 0, 0, std::nullopt, std::nullopt},
      {"a later picture stream gives the size; odd sizes read as 0",
       R"({"format":{"duration":"+2"},"streams":[{"codec_type":"video","width":64,"height":48},
         {"codec_type":"video","width":-1,"height":4294967297},
         {"codec_type":"video","width":9,"height":9,"disposition":{"attached_pic":1}}]})",
       2.0, false, true, 0, 1, std::nullopt, std::nullopt},
      {"attached_pic must be the integer 1",
       R"({"streams":[{"codec_type":"video","width":8,"height":6,
         "disposition":{"attached_pic":1.0}}]})",
       std::nullopt, false, true, 8, 6, std::nullopt, std::nullopt},
      {"tag keys in any case; the first in byte order decides",
       R"({"format":{"tags":{"TITLE":"Upper","title":"lower","Artist":7,"artist":"x"}},
         "streams":[{"codec_type":"audio"}]})",
       std::nullopt, true, false, 0, 0, "Upper", std::nullopt},
      {"an empty tag is still a tag",
       R"({"format":{"tags":{"title":""}},"streams":[{"codec_type":"audio"}]})", std::nullopt,
       true, false, 0, 0, "", std::nullopt},
      {"Ogg keeps its tags on the sound stream",
       R"({"format":{"format_name":"ogg"},"streams":[{"codec_type":"audio",
         "tags":{"title":"Song","ARTIST":"Band"}}]})",
       std::nullopt, true, false, 0, 0, "Song", "Band"},
      {"other containers' stream titles name tracks and are not used",
       R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"audio",
         "tags":{"title":"Stereo"}}]})",
       std::nullopt, true, false, 0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = media_info_from_probe(c.json);
    ASSERT_TRUE(info) << c.what << ": " << info.error().text();
    // Exact comparison is meant: the number parsed from the text must be the same double as the
    // literal in the table.
    EXPECT_EQ(info->duration, c.duration) << c.what;
    EXPECT_EQ(info->has_audio, c.audio) << c.what;
    EXPECT_EQ(info->has_video, c.video) << c.what;
    EXPECT_EQ(info->width, c.width) << c.what;
    EXPECT_EQ(info->height, c.height) << c.what;
    EXPECT_EQ(info->title, c.title) << c.what;
    EXPECT_EQ(info->artist, c.artist) << c.what;
  }
}

TEST_F(MediaTest, ProbeOutputThatSaysNothingFails) {
  // Text that doesn't parse as JSON gets one message; the group below parses but lists no sound or
  // picture stream and gets another. A duration alone isn't enough to count as media.
  for (const char* json : {"", "not json", "{\"streams\":[", "{} trailing"})
    EXPECT_EQ(media_info_from_probe(json).error().text(), "not a media file") << json;
  for (const char* json : {"{}", "{\n\n}", "[]", R"({"format":{"duration":"5"}})",
                           R"({"streams":[{"codec_type":"subtitle"}]})"})
    EXPECT_EQ(media_info_from_probe(json).error().text(), "no sound or picture in the file")
        << json;
}

TEST_F(MediaTest, ProbeRunsFfprobeOnAFileOnlyInput) {
  // One audio stream is the least that makes the probe succeed, so the test can go on to the
  // arguments.
  std::string probe = recording_stub(
      "ffprobe", "echo '{\"streams\":[{\"codec_type\":\"audio\"}]}'\n");
  use_ffprobe(probe);
  // The name contains spaces, something like an option and something like a URL. None of it may
  // reach the command line, where only the descriptor's path appears.
  std::string path = placeholder("odd name -i http:.mp3");
  ASSERT_TRUE(probe_media(path));
  EXPECT_EQ(recorded_args("ffprobe"),
            concat({"-v", "error", "-print_format", "json", "-show_format", "-show_streams"},
                   input_args(path)));
  auto file = CheckedFile::open(path);
  ASSERT_TRUE(file);
  std::vector<std::string> guard = media_input_args(*file);
  // Must be an ASSERT, since the lines below index up to element 5.
  ASSERT_EQ(guard.size(), 6u);
  EXPECT_EQ(guard[0], "-protocol_whitelist");
  EXPECT_EQ(guard[1], "file");
  EXPECT_EQ(guard[2], "-format_whitelist");
  // Playlist formats can name other files or addresses to open, so they have to stay out of the
  // list of accepted formats.
  EXPECT_EQ(guard[3].find("hls"), std::string::npos);
  EXPECT_EQ(guard[3].find("concat"), std::string::npos);
  EXPECT_EQ(guard[4], "-i");
  // The tool opens this process's descriptor of the checked file, never the name.
  EXPECT_EQ(guard[5], "file:/proc/" + std::to_string(::getpid()) + "/fd/" +
                          std::to_string(file->fd()));
}

// The tools read the inode that was checked: a name swapped for a pipe after
// the check changes nothing; and a name that is not a regular file is never
// handed to a tool at all (a pipe would hold it for good, a device feed it
// without end).
TEST_F(MediaTest, ToolsReadOnlyTheCheckedFile) {
  // Prints the file it is given: its last argument, after "file:".
  use_ffprobe(stub("ffprobe", "for a; do last=$a; done\ncat \"${last#file:}\"\n"));
  std::string path = dir_.write(
      "song.mp3", R"({"format":{"duration":"7"},"streams":[{"codec_type":"audio"}]})");
  auto file = CheckedFile::open(path);
  ASSERT_TRUE(file);
  // The name is moved away and a pipe takes its place while the checked file stays open. Opening
  // by name would now block on a pipe without a writer; the descriptor still leads to the renamed
  // file.
  ASSERT_EQ(::rename(path.c_str(), dir_.file("moved.mp3").c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  auto info = probe_media(*file);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->duration, 7.0);

  std::filesystem::create_directory(dir_.file("folder.mp4"));
  ASSERT_EQ(::symlink("/dev/zero", dir_.file("zero.mp4").c_str()), 0);
  use_ffmpeg(stub("ffmpeg", "exec sleep 100\n"));  // would hang the test if it ran
  const std::pair<std::string, std::string> rows[] = {
      {path, "can't open the file: not a regular file"},
      {dir_.file("zero.mp4"), "can't open the file: it is a link"},
      {dir_.file("folder.mp4"), "can't open the file: it is a folder"},
  };
  for (const auto& [name, error] : rows) {
    EXPECT_EQ(probe_media(name).error().text(), error) << name;
    EXPECT_EQ(grab_frames(name, 0).error().text(), error) << name;
    EXPECT_EQ(grab_frame(name, 0, 64).error().text(), error) << name;
    EXPECT_EQ(decode_audio(name, 0).error().text(), error) << name;
  }
}

TEST_F(MediaTest, ProbeFailuresOfTheToolItself) {
  no_tools_anywhere();
  EXPECT_EQ(probe_media(placeholder("x.mp3")).error().text(), "FFmpeg isn't installed (no ffprobe)");
  restore_path();

  // The tool ran but ended with a failure, which is reported as a fault of the file, unlike a tool
  // that can't be started or doesn't finish.
  use_ffprobe(stub("quits", "exit 1\n"));
  EXPECT_EQ(probe_media(placeholder("x.mp3")).error().text(), "not a media file");

  // An ELF mark with nothing usable after it, so the kernel refuses to execute it. The literal is
  // split because "E" is a hex digit and would otherwise become part of the \x7f escape. The
  // length 5 covers the mark and the question mark.
  std::string broken = dir_.write("broken", std::string("\x7f" "ELF?", 5));
  ::chmod(broken.c_str(), 0755);
  use_ffprobe(broken);
  EXPECT_EQ(probe_media(placeholder("x.mp3")).error().text(), "can't run ffprobe: Exec format error");

  // With exec, sleep takes over the shell's process, so killing the child ends the sleep itself
  // and leaves no grandchild running.
  use_ffprobe(stub("hangs", "exec sleep 100\n"));
  EXPECT_EQ(probe_media(placeholder("x.mp3"), 100ms).error().text(), "ffprobe timed out");
}

TEST_F(MediaTest, ProbeOfRealMedia) {
  auto mp4 = probe_media(testing::make_video(dir_.file("v.mp4"), 2, 160, 120));
  ASSERT_TRUE(mp4) << mp4.error().text();
  EXPECT_TRUE(mp4->has_audio);
  EXPECT_TRUE(mp4->has_video);
  EXPECT_EQ(mp4->width, 160u);
  EXPECT_EQ(mp4->height, 120u);
  ASSERT_TRUE(mp4->duration);
  // The encoder works in whole frames, so the length is only near 2 seconds.
  EXPECT_NEAR(*mp4->duration, 2.0, 0.1);

  auto song = probe_media(testing::make_mp3_with_cover(dir_.file("s.mp3"), 2, "Cover Song",
                                                       "The Band"));
  ASSERT_TRUE(song) << song.error().text();
  EXPECT_TRUE(song->has_audio);
  // The cover is stored as a video stream but must not make the song count as a video, nor lend it
  // a size.
  EXPECT_FALSE(song->has_video);
  EXPECT_EQ(song->width, 0u);
  EXPECT_EQ(song->title, "Cover Song");
  EXPECT_EQ(song->artist, "The Band");

  auto opus = probe_media(testing::make_opus_with_tags(dir_.file("o.opus"), 2, "Ogg Song",
                                                       "Ogg Band"));
  ASSERT_TRUE(opus) << opus.error().text();
  EXPECT_EQ(opus->title, "Ogg Song");
  EXPECT_EQ(opus->artist, "Ogg Band");

  auto piped = probe_media(testing::make_piped_webm(dir_.file("p.webm"), 3));
  ASSERT_TRUE(piped) << piped.error().text();
  EXPECT_TRUE(piped->has_audio);
  // A length the file doesn't state has to stay unknown rather than become 0.
  EXPECT_EQ(piped->duration, std::nullopt);
}

TEST_F(MediaTest, ProbeOfFilesThatAreNotMedia) {
  std::string text = dir_.write("notes.mp3", "just some words, no sound\n");
  std::string full = testing::make_video(dir_.file("full.mp4"), 4, 160, 120);
  std::string bytes = testing::read_all(full);
  // Keeps only the first half of the bytes, so the file starts like a video but can't be read as
  // one.
  std::string cut = dir_.write("cut.mp4", bytes.substr(0, bytes.size() / 2));
  for (const auto& path : {text, cut})
    EXPECT_EQ(probe_media(path).error().text(), "no sound or picture in the file") << path;
  EXPECT_EQ(probe_media(dir_.file("missing.mp4")).error().text(),
            "can't open the file: no such file or directory");
}

TEST_F(MediaTest, PlaylistsSavedAsMediaOpenNoOtherFileAndNoNetwork) {
  std::string segment = testing::make_video(dir_.file("seg.ts"), 2, 160, 120);
  // Shows that the segment is readable, so the refusals below are due to the playlists and not to
  // a bad target.
  ASSERT_TRUE(probe_media(segment));  // the file itself reads

  // Non-blocking, so that accept at the end returns at once when nobody has connected instead of
  // waiting.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at 0, which lets the system pick a free one; only now can it be read and put
  // into the URL.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.ts";

  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n";
  std::string playlists[] = {
      dir_.write("hls.mp4", hls + "seg.ts\n#EXT-X-ENDLIST\n"),
      dir_.write("net.mp4", hls + url + "\n#EXT-X-ENDLIST\n"),
      dir_.write("concat.mp4", "ffconcat version 1.0\nfile seg.ts\n"),
  };
  for (const auto& path : playlists) {
    EXPECT_EQ(probe_media(path).error().text(), "no sound or picture in the file") << path;
    // Starting the tool succeeds even for a file it will refuse; the refusal shows as a stream
    // without a single frame. The same holds for the sound below.
    auto frames = grab_frames(path, 0);
    ASSERT_TRUE(frames);
    EXPECT_FALSE(read_ppm_frame(*frames)) << path;
    auto sound = decode_audio(path, 0);
    ASSERT_TRUE(sound);
    EXPECT_FALSE(next_window(*sound)) << path;
  }
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nobody called
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

// ---- frames ----

std::string ppm(std::size_t w, std::size_t h, const std::string& max = "255",
                std::uint8_t value = 100) {
  // PPM stores samples in two bytes once the maximum exceeds 255. A 2 by 1 picture thus has 6
  // bytes of pixels at 255 and 12 at 65535.
  std::size_t bytes = w * h * 3 * (max == "255" ? 1 : 2);
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + max + "\n" +
         std::string(bytes, static_cast<char>(value));
}

ByteSource memory(const std::string& bytes, std::size_t& at) {
  return [&bytes, &at](std::uint8_t* out, std::size_t n) -> Result<std::size_t> {
    // At most 7 bytes a call, while even the shortest valid header here, "P6\n2 1\n255\n", has 11.
    // The reader has to put up with short reads. At the end this hands out 0 bytes, which means
    // end of output. The string and the position are held by reference and must outlive the
    // source.
    std::size_t take = std::min({n, bytes.size() - at, std::size_t{7}});  // small pieces
    std::memcpy(out, bytes.data() + at, take);
    at += take;
    return take;
  };
}

TEST_F(MediaTest, PpmFramesAreReadOrRefused) {
  // The size rows sit on the limit: 8000 by 8000 is 64,000,000 pixels and fails only for want of
  // data, while 8001 by 8000 is refused from the header alone. The second row allows any leading
  // white space and a plus sign, with a single white-space byte before the pixels.
  struct Case {
    std::string bytes;
    const char* error;  // nullptr: reads as a picture
  } cases[] = {
      {"P6\n2 1\n255\n" + std::string("abcdef"), nullptr},
      {" \t\r\n\fP6 +2\t1\n255 abcdef", nullptr},
      {"P5\n2 1\n255\nab", "not a PPM frame"},
      {"P6\n0 1\n255\n", "an impossible frame size"},
      {"P6\n8001 8000\n255\n", "an impossible frame size"},
      {"P6\n8000 8000\n255\n", "unexpected end of output"},  // allowed size, no pixels
      {"P6\n2x 1\n255\n", "invalid digit found in string"},
      {"P6\n-2 1\n255\n", "invalid digit found in string"},
      {"P6\n99999999999999999999999 1\n255\n", "number too large to fit in target type"},
      {ppm(2, 1, "65535"), "not an 8-bit PPM frame"},
      {ppm(2, 1, "15"), "not an 8-bit PPM frame"},
      {"P6\n2 1\n255\nabcde", "unexpected end of output"},
      {"", "unexpected end of output"},
      {"P6", "unexpected end of output"},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    auto picture = read_ppm_frame(memory(c.bytes, at));
    if (!c.error) {
      ASSERT_TRUE(picture) << c.bytes << ": " << picture.error().text();
      EXPECT_EQ(picture->width, 2u);
      EXPECT_EQ(picture->height, 1u);
      EXPECT_EQ(std::string(picture->rgb.begin(), picture->rgb.end()), "abcdef");
    } else {
      ASSERT_FALSE(picture) << c.bytes;
      EXPECT_EQ(picture.error().text(), c.error) << c.bytes;
    }
  }
  // Frames follow each other with nothing between.
  std::string two = ppm(3, 2) + ppm(1, 1, "255", 7);
  std::size_t at = 0;
  auto source = memory(two, at);
  ASSERT_TRUE(read_ppm_frame(source));
  auto second = read_ppm_frame(source);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rgb, std::vector<std::uint8_t>(3, 7));
  EXPECT_EQ(read_ppm_frame(source).error().text(), "unexpected end of output");
}

TEST_F(MediaTest, FrameArgumentsAskForSmall8BitFramesFromAFileOnlyInput) {
  use_ffmpeg(recording_stub("ffmpeg", ""));
  const std::vector<std::string> head = {"-v", "error", "-nostdin"};
  const std::vector<std::string> tail = {"-pix_fmt", "rgb24", "-f", "image2pipe",
                                         "-c:v", "ppm", "-"};
  const std::vector<std::string> stream_filters = {
      "-an", "-sn", "-dn", "-vf",
      "fps=1/3,scale=448:448:force_original_aspect_ratio=decrease:force_divisible_by=2"};
  std::string path = placeholder("v.mp4");

  auto from_start = grab_frames(path, 0);
  ASSERT_TRUE(from_start);
  (void)from_start->child.wait();
  EXPECT_EQ(recorded_args("ffmpeg"),
            concat(concat(concat(head, input_args(path)), stream_filters), tail));

  auto later = grab_frames(path, 1800);
  ASSERT_TRUE(later);
  (void)later->child.wait();
  EXPECT_EQ(recorded_args("ffmpeg"),
            concat(concat(concat(concat(head, {"-ss", "1800.000"}), input_args(path)),
                          stream_filters),
                   tail));
  // Frames come one every 3 seconds, counted from the start of the stream: two frames after 1800
  // the next one is at 1800 + 2 * 3 = 1806.
  EXPECT_EQ(later->next_second(), 1800.0);
  later->count = 2;
  EXPECT_EQ(later->next_second(), 1806.0);

  // A negative second is raised to 0. Unlike grab_frames, which leaves the seek out at the start,
  // a single grab writes it even for 0.
  for (auto [second, written] : {std::pair{12.5, "12.500"}, {-3.0, "0.000"}}) {
    (void)grab_frame(path, second, 64);
    EXPECT_EQ(recorded_args("ffmpeg"),
              concat(concat(concat(head, {"-ss", written}), input_args(path)),
                     concat({"-an", "-frames:v", "1", "-vf",
                             "scale=64:64:force_original_aspect_ratio=decrease:"
                             "force_divisible_by=2"},
                            tail)));
  }
}

TEST_F(MediaTest, FramesOfARealVideo) {
  std::string video = testing::make_video(dir_.file("v.mp4"), 10, 320, 240);
  auto frames = grab_frames(video, 0);
  ASSERT_TRUE(frames) << frames.error().text();
  std::vector<double> seconds;
  for (;;) {
    // Must be asked before reading, because a successful read raises the count and moves
    // next_second on to the following frame.
    double at = frames->next_second();
    auto frame = read_ppm_frame(*frames);
    if (!frame) break;
    // 320 by 240 fits a 448 square when scaled by 1.4, which also shows that smaller videos are
    // enlarged.
    EXPECT_EQ(frame->width, 448u);
    EXPECT_EQ(frame->height, 336u);
    seconds.push_back(at);
  }
  // Ten seconds at one frame per 3 seconds make three or four frames, depending on how the filter
  // rounds at the end.
  ASSERT_GE(seconds.size(), 3u);
  ASSERT_LE(seconds.size(), 4u);
  EXPECT_EQ(seconds[0], 0.0);
  EXPECT_EQ(seconds[2], 6.0);
  frames->close();

  auto one = grab_frame(video, 1.0, 64);
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->width, 64u);
  EXPECT_EQ(one->height, 48u);
  // The video is 10 seconds long; a seek past its end gives a tool that ends without a frame.
  EXPECT_EQ(grab_frame(video, 100, 64).error().text(), "unexpected end of output");
}

TEST_F(MediaTest, TenBitVideoGivesEightBitFrames) {
  std::string video = testing::make_10bit_video(dir_.file("ten.mp4"), 4);
  auto frames = grab_frames(video, 0);
  ASSERT_TRUE(frames);
  auto frame = read_ppm_frame(*frames);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->width, 448u);
  // Three bytes a pixel, one per colour: the ten-bit source must not lead to two-byte samples.
  EXPECT_EQ(frame->rgb.size(), 448u * 336u * 3u);
  auto single = grab_frame(video, 1.0, 100);
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(single->width, 100u);
  EXPECT_EQ(single->height, 74u);  // 75 made even
}

TEST_F(MediaTest, VideosWithoutPicturesOrWholeDataGiveNoFramesAndNoHang) {
  std::string sound_only = testing::make_tone(dir_.file("tone.wav"), 3);
  std::string full = testing::make_video(dir_.file("full.mp4"), 6, 160, 120);
  std::string bytes = testing::read_all(full);
  std::string cut = dir_.write("cut.mp4", bytes.substr(0, bytes.size() / 2));
  std::string text = dir_.write("text.mp4", "words, not a video\n");
  for (const auto& path : {sound_only, cut, text}) {
    auto frames = grab_frames(path, 0);
    ASSERT_TRUE(frames);
    // A missing picture, cut data and plain text all look alike to the reader: the output ends
    // before a header arrives.
    EXPECT_EQ(read_ppm_frame(*frames).error().text(), "unexpected end of output") << path;
    EXPECT_FALSE(grab_frame(path, 0, 64)) << path;
  }
}

TEST_F(MediaTest, FrameToolFailures) {
  no_tools_anywhere();
  EXPECT_EQ(grab_frames(placeholder("v.mp4"), 0).error().text(), "FFmpeg isn't installed");
  EXPECT_EQ(grab_frame(placeholder("v.mp4"), 0, 64).error().text(), "FFmpeg isn't installed");
  restore_path();

  std::string broken = dir_.write("broken", std::string("\x7f" "ELF?", 5));
  ::chmod(broken.c_str(), 0755);
  use_ffmpeg(broken);
  EXPECT_EQ(grab_frames(placeholder("v.mp4"), 0).error().text(), "can't run ffmpeg: Exec format error");

  // Sends a complete 16-bit frame: 2 * 2 pixels, 3 colours and 2 bytes each make the 24 bytes.
  // Nothing is missing, so the refusal can only come from the maximum in the header.
  use_ffmpeg(stub("deep", "printf 'P6\\n2 2\\n65535\\n'; head -c 24 /dev/zero\n"));
  EXPECT_EQ(grab_frame(placeholder("v.mp4"), 0, 64).error().text(), "not an 8-bit PPM frame");

  use_ffmpeg(stub("quits", "exit 0\n"));
  auto frames = grab_frames(placeholder("v.mp4"), 0);
  ASSERT_TRUE(frames);
  EXPECT_EQ(read_ppm_frame(*frames).error().text(), "unexpected end of output");
  // Only frames that were read count, so a failed read leaves next_second where it was.
  EXPECT_EQ(frames->count, 0u);
}

TEST_F(MediaTest, DroppingAFrameStreamEndsItsTool) {
  std::string frame = dir_.write("frame.ppm", ppm(4, 2));
  // One good frame and then silence, with the output still open. Reading on can only end at the
  // time limit, and the tool ends only if someone kills it.
  use_ffmpeg(stub("slow", "cat '" + frame + "'\nexec sleep 100\n"));
  pid_t tool;
  {
    auto frames = grab_frames(placeholder("v.mp4"), 0, 2000ms);
    ASSERT_TRUE(frames);
    // Noted while the stream exists, because the check after the inner block needs the pid once
    // the stream is gone.
    tool = frames->child.pid();
    ASSERT_TRUE(read_ppm_frame(*frames));
    EXPECT_EQ(frames->count, 1u);
    EXPECT_EQ(read_ppm_frame(*frames).error().text(), "timed out");
  }
  // By now the process must have vanished entirely, not linger as a zombie.
  EXPECT_EQ(testing::process_state(tool), 0);
  auto single = grab_frame(placeholder("v.mp4"), 0, 64, 2000ms);  // one frame, then the tool is killed
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(single->width, 4u);
}

TEST_F(MediaTest, FrameSignatures) {
  auto filled = [](std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
    Picture p;
    p.width = w;
    p.height = h;
    for (std::size_t i = 0; i < w * h; ++i) p.rgb.insert(p.rgb.end(), {r, g, b});
    return p;
  };
  FrameSignature all128;
  // The colour weights 299, 587 and 114 add up to 1000, so a grey of 128 has to come out as
  // exactly 128 in every cell.
  all128.fill(128);
  EXPECT_EQ(frame_signature(filled(1920, 1080, 128, 128, 128)), all128);
  FrameSignature one;
  // 2990 + 117400 + 3420 is 123810, and integer division cuts it to 123 instead of rounding up to
  // 124. With a single pixel, all cells have to fall back on that one.
  one.fill((299 * 10 + 587 * 200 + 114 * 30) / 1000);  // 123
  EXPECT_EQ(frame_signature(filled(1, 1, 10, 200, 30)), one);
  // A picture without pixels gives all zeros and must not divide by zero or read out of range.
  EXPECT_EQ(frame_signature(Picture{}), FrameSignature{});

  // White top half, black bottom half.
  Picture halves = filled(32, 32, 255, 255, 255);
  // Row 16 is where the lower half starts. The signature is a grid of 16 by 16, so a cell covers 2
  // by 2 pixels here and the lower half begins at index 8 * 16 = 128.
  std::fill(halves.rgb.begin() + 16 * 32 * 3, halves.rgb.end(), 0);
  FrameSignature sig = frame_signature(halves);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(sig[i], i < 128 ? 255 : 0) << i;

  // Only every second row and column of a cell is sampled: odd columns are
  // never looked at.
  Picture stripes = filled(32, 32, 0, 0, 0);
  // Columns 1, 3, 5 and so on turn white. If they were averaged in, the cells would be grey;
  // sampling just the even ones leaves them black.
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 1; x < 32; x += 2)
      for (int c = 0; c < 3; ++c) stripes.rgb[(y * 32 + x) * 3 + c] = 255;
  EXPECT_EQ(frame_signature(stripes), FrameSignature{});
}

// ---- sound windows ----

struct Cut {
  // Seconds from the start of the file, next to a length in samples at 16000 a second.
  double start;
  std::size_t samples;
  bool operator==(const Cut&) const = default;
};
// Lets a failed comparison print starts and lengths instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Cut& c) {
  return os << "(" << c.start << ", " << c.samples << ")";
}

std::vector<Cut> windows_of(const std::string& path, double start = 0) {
  std::vector<Cut> cuts;
  auto windows = decode_audio(path, start);
  // A failed start also returns an empty list, so it is flagged here; otherwise tests that expect
  // no windows would pass for the wrong reason.
  EXPECT_TRUE(windows) << (windows ? "" : windows.error().text());
  if (!windows) return cuts;
  while (auto w = next_window(*windows)) cuts.push_back({w->start, w->samples.size()});
  return cuts;
}

TEST_F(MediaTest, SoundIsCutIntoThirtySecondWindowsEveryTwentyFive) {
  // A full window is 30 * 16000 = 480000 samples, and the next one starts 25 seconds later,
  // keeping 5 seconds of overlap. With 60 seconds of sound the third window starts at 50 and has
  // 10 seconds left, or 160000 samples.
  struct Case {
    double seconds;
    std::vector<Cut> expected;
  } cases[] = {
      {10, {{0, 160000}}},
      {0.3, {}},
      {31, {{0, 480000}}},  // the last second is less than 2 s of new sound
      {60, {{0, 480000}, {25, 480000}, {50, 160000}}},
  };
  for (const auto& c : cases) {
    // The length is part of the name, so the 60-second file can be used again below.
    std::string path = testing::make_tone(dir_.file("t" + std::to_string(c.seconds) + ".wav"),
                                          c.seconds);
    EXPECT_EQ(windows_of(path), c.expected) << c.seconds << " s";
  }
  // A start in the middle: windows count whole seconds from it.
  std::string minute = dir_.file("t" + std::to_string(60.0) + ".wav");
  // Decoding starts at 12.7 but the windows are labelled from 12. That leaves 47.3 seconds: a full
  // window, then 47.3 - 25 = 22.3 seconds, which is 356800 samples.
  EXPECT_EQ(windows_of(minute, 12.7), (std::vector<Cut>{{12, 480000}, {37, 356800}}));
}

TEST_F(MediaTest, SilentWindowsAreSkipped) {
  std::string path = testing::make_silence_then_tone(dir_.file("late.wav"), 40, 60);
  // The window from 0 to 30 is wholly silent and is dropped without shifting the later ones, which
  // keep their places at 25 and 50. The tone starts at 40, inside the first window kept.
  EXPECT_EQ(windows_of(path), (std::vector<Cut>{{25, 480000}, {50, 160000}}));
  auto windows = decode_audio(path, 0);
  ASSERT_TRUE(windows);
  auto first = next_window(*windows);
  ASSERT_TRUE(first);
  // Seconds 25 to 40 of the window are silent, the rest holds the tone.
  EXPECT_EQ(first->samples[15 * 16000 - 1], 0.0f);
  // Second 45 of the file, well inside the tone.
  EXPECT_NE(first->samples[20 * 16000 + 5], 0.0f);
  std::string quiet = testing::make_silence_then_tone(dir_.file("quiet.wav"), 20, 20);
  // Silence throughout yields no windows, the same result as a file without sound.
  EXPECT_EQ(windows_of(quiet), std::vector<Cut>{});
}

std::string float_file(TempDir& dir, const std::string& name, std::size_t samples,
                       float value, std::size_t extra_bytes = 0) {
  std::string bytes(samples * 4 + extra_bytes, '\0');
  // Copies the float as it lies in memory, which matches f32le on a little-endian machine. The
  // extra bytes stay zero after the last whole sample.
  for (std::size_t i = 0; i < samples; ++i) std::memcpy(&bytes[i * 4], &value, 4);
  return dir.write(name, bytes);
}

TEST_F(MediaTest, SoundOutputIsRawLittleEndianFloats) {
  use_ffmpeg(recording_stub("ffmpeg", "cat \"$SAMPLES\"\n"));
  const std::string input = placeholder("any.mp3");
  auto run = [&](const std::string& file, double start) {
    ::setenv("SAMPLES", file.c_str(), 1);
    return windows_of(input, start);
  };
  // A trailing piece of a sample is dropped; 0.5 s is the shortest window.
  EXPECT_EQ(run(float_file(dir_, "a", 8000, 0.5f, 3), 0), (std::vector<Cut>{{0, 8000}}));
  // 7999 * 4 + 3 = 31999 bytes, one short of the 8000th sample, so the leftover bytes must not be
  // counted as one.
  EXPECT_EQ(run(float_file(dir_, "b", 7999, 0.5f, 3), 0), std::vector<Cut>{});
  // NaN compares false with everything, so how the silence test is phrased matters: such a window
  // has to be kept.
  EXPECT_EQ(run(float_file(dir_, "c", 3 * 16000, NAN), 0), (std::vector<Cut>{{0, 48000}}));
  EXPECT_EQ(run(float_file(dir_, "d", 16000, 0.0016f), 0), (std::vector<Cut>{{0, 16000}}));
  // Together with the row above this pins the silence level between 0.0014 and 0.0016.
  EXPECT_EQ(run(float_file(dir_, "e", 16000, 0.0014f), 0), std::vector<Cut>{});
  // The label drops to the whole second 7, while the seek checked below keeps the exact 7.250.
  EXPECT_EQ(run(float_file(dir_, "f", 16000, 0.5f), 7.25), (std::vector<Cut>{{7, 16000}}));
  EXPECT_EQ(recorded_args("ffmpeg"),
            concat(concat({"-v", "error", "-nostdin", "-ss", "7.250"},
                          input_args(input)),
                   {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-f", "f32le",
                    "-flush_packets", "0", "-"}));
  run(dir_.file("a"), 0);
  // Index 3 follows "-v", "error" and "-nostdin"; with a seek it would hold "-ss".
  EXPECT_EQ(recorded_args("ffmpeg")[3], "-protocol_whitelist");  // no seek from 0
  ::unsetenv("SAMPLES");
}

TEST_F(MediaTest, SoundToolFailuresEndTheWindows) {
  no_tools_anywhere();
  EXPECT_EQ(decode_audio(placeholder("a.mp3"), 0).error().text(), "FFmpeg isn't installed");
  restore_path();

  use_ffmpeg(stub("quits", "exit 3\n"));
  // The exit status isn't reported to the caller: a tool that fails just yields no windows.
  EXPECT_EQ(windows_of(placeholder("a.mp3")), std::vector<Cut>{});
  std::string full = testing::make_video(dir_.file("full.mp4"), 4, 160, 120);
  std::string bytes = testing::read_all(full);
  std::string half = dir_.write("cut.mp4", bytes.substr(0, bytes.size() / 2));
  ::unsetenv("QUENZO_FFMPEG");
  std::string text = dir_.write("text.mp3", "words, not sound\n");
  for (const auto& path : {half, text}) EXPECT_EQ(windows_of(path), std::vector<Cut>{});
}

TEST_F(MediaTest, DroppingTheWindowsEndsTheirTool) {
  // Exactly one window of sound, loud enough not to be skipped as silence.
  std::string loud = float_file(dir_, "loud", kWindowSamples, 0.5f);
  use_ffmpeg(stub("slow", "cat '" + loud + "'\nexec sleep 100\n"));
  pid_t tool;
  {
    auto windows = decode_audio(placeholder("a.mp3"), 0);
    ASSERT_TRUE(windows);
    tool = windows->child.pid();
    // Must return although the tool is still running and its output is open, so the reader may not
    // wait for more than it needs.
    auto first = next_window(*windows);  // a full window needs no more output
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples.size(), kWindowSamples);
  }
  EXPECT_EQ(testing::process_state(tool), 0);

  // Long enough for the first window to arrive on a loaded machine; the
  // stub then stalls, so the second read must give up at the limit.
  auto limited = decode_audio(placeholder("a.mp3"), 0, 2000ms);
  ASSERT_TRUE(limited);
  ASSERT_TRUE(next_window(*limited));
  EXPECT_FALSE(next_window(*limited));  // 5 s kept, no new sound in time
  // Running into the time limit closes the stream for good, just as the end of the output would.
  EXPECT_TRUE(limited->ended);
}

}  // namespace
}  // namespace quenzo
