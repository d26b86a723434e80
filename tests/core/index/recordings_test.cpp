#include "core/index/recordings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/children.h"
#include "tests/support/media_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_all;
using testing::TempDir;

// The real engine over the tiny random-weight models, loaded once per program.
Embedder& engine() {
  static Embedder e = [] {
    EmbedderOptions o =
        embedder_options(testing::tiny_models().model.parent_path(), false, false);
    o.threads = testing::kTestThreads;
    auto r = load_embedder(o);
    if (!r) ADD_FAILURE() << r.error().text();
    return r ? std::move(*r) : Embedder{};
  }();
  return e;
}

// Each test gets the real tools from PATH, a models folder of its own (so no
// kit folder is searched) and must leave no child process behind.
class RecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("QUENZO_MODELS", dir_.file("models"));
    env_.set("PATH", real_path_);
    ASSERT_TRUE(engine().native);
    job_.embedder = &engine();
  }
  void TearDown() override { EXPECT_TRUE(testing::child_pids().empty()); }

  // An executable shell script standing in for a tool.
  std::string stub(const std::string& name, const std::string& body) {
    std::string path = dir_.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string file(const std::string& name) { return dir_.file(name); }
  // A file for the tests whose stand-in tools never read it.
  std::string placeholder(const std::string& name) { return dir_.write(name, "not media\n"); }

  // The readers on the file opened and checked as the index run opens it.
  Result<FileResult> recording(const std::string& path, std::int64_t progress, Pass pass) {
    auto f = CheckedFile::open(path);
    if (!f) return f.error();
    FileRow row;
    row.path = path;
    row.progress = progress;
    return index_recording(job_, row, *f, pass);
  }
  Result<FileResult> video(const std::string& path, std::int64_t progress, Pass pass) {
    auto f = CheckedFile::open(path);
    if (!f) return f.error();
    FileRow row;
    row.path = path;
    row.progress = progress;
    return index_video(job_, row, *f, pass);
  }

  // Read before env_ unsets it.
  const std::string real_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  testing::ScopedEnv env_{"QUENZO_FFMPEG", "QUENZO_FFPROBE", "QUENZO_MODELS", "PATH"};
  TempDir dir_;
  IndexJob job_;
};

// What a test compares: kind, loc and loc_end of every segment, in order.
struct Shape {
  SegmentKind kind;
  std::optional<double> loc;
  std::optional<double> loc_end;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
  out << segment_kind_name(s.kind) << "@";
  if (s.loc) out << *s.loc; else out << "-";
  out << "..";
  if (s.loc_end) out << *s.loc_end; else out << "-";
  return out;
}

std::vector<Shape> shapes(const FileResult& r) {
  std::vector<Shape> out;
  for (const Segment& s : r.segments) out.push_back({s.kind, s.loc, s.loc_end});
  return out;
}

// Every frame and sound segment carries a unit vector of the engine's width
// and the modality of its kind; nothing here has an excerpt.
void expect_vectors(const FileResult& r) {
  for (const Segment& s : r.segments) {
    EXPECT_FALSE(s.excerpt);
    EXPECT_FALSE(s.late);
    if (s.kind == SegmentKind::ocr) {
      EXPECT_EQ(s.modality, Modality::none);
      EXPECT_FALSE(s.vec);
      continue;
    }
    EXPECT_EQ(s.modality, s.kind == SegmentKind::frame ? Modality::image : Modality::audio);
    ASSERT_TRUE(s.vec);
    ASSERT_EQ(s.vec->size(), engine().dim);
    EXPECT_NEAR(testing::squared_length(*s.vec), 1.0, 1e-4);
  }
}

// Stand-in tools: ffprobe telling of a 10-second video with sound, and an
// ffmpeg giving one tiny frame, or 2 seconds of loud samples.
constexpr const char* kProbeVideo =
    "echo '{\"format\":{\"duration\":\"10\"},\"streams\":[{\"codec_type\":\"video\","
    "\"width\":2,\"height\":2},{\"codec_type\":\"audio\"}]}'\n";
constexpr const char* kFramesOrSound =
    "case \"$*\" in\n"
    "  *ppm*) printf 'P6\\n2 2\\n255\\n'; /usr/bin/head -c 12 /dev/zero ;;\n"
    "  *) /usr/bin/head -c 128000 /dev/zero | /usr/bin/tr '\\000' '?' ;;\n"  // floats of 0x3f3f3f3f
    "esac\n";

// ---- info keys and the tags segment ----

TEST(MediaInfoFields, DurationSizeAndTags) {
  auto info = [](std::optional<double> d) {
    MediaInfo m;
    m.duration = d;
    m.has_audio = true;
    return m;
  };
  MediaInfo video = info(90);
  video.has_video = true;
  video.width = 1920;
  video.height = 1080;
  MediaInfo tagged = info(3);
  tagged.title = "";
  tagged.artist = "Ann";
  struct Case {
    MediaInfo in;
    json out;
  } cases[] = {
      {info(12.345), {{"duration", 12.3}}},
      {info(12.36), {{"duration", 12.4}}},
      {info(12.25), {{"duration", 12.3}}},  // a half goes away from zero
      {info(std::nullopt), {{"duration", nullptr}}},
      {info(INFINITY), {{"duration", nullptr}}},
      {video, {{"duration", 90.0}, {"width", 1920}, {"height", 1080}}},
      {tagged, {{"duration", 3.0}, {"title", ""}, {"artist", "Ann"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(media_info_fields(c.in), c.out) << c.out.dump();
}

TEST(TagsSegment, TitleAndArtistWhenPresent) {
  using Tag = std::optional<std::string>;
  struct Case {
    Tag title, artist;
    std::optional<std::string> text;
  } cases[] = {
      {"Song", "Singer", "Song \u00b7 Singer"},
      {"Song", std::nullopt, "Song"},
      {std::nullopt, "Singer", "Singer"},
      {"", "Singer", " \u00b7 Singer"},  // an empty tag still counts
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MediaInfo m;
    m.title = c.title;
    m.artist = c.artist;
    auto s = tags_segment(m);
    ASSERT_EQ(s.has_value(), c.text.has_value());
    if (!s) continue;
    EXPECT_EQ(s->kind, SegmentKind::ocr);
    EXPECT_EQ(s->modality, Modality::none);
    EXPECT_EQ(s->text, c.text);
    EXPECT_FALSE(s->loc || s->loc_end || s->excerpt || s->vec);
  }
}

// ---- recordings ----

// The first pass stops at its limit and leaves the file partial; the
// deepening pass starts the decoder at the progress and reads to the end,
// the last window's end cut to the duration.
TEST_F(RecordingsTest, LongRecordingIsReadInTwoPasses) {
  job_.first_seconds = 20;
  std::string tone = testing::make_tone(file("t.wav"), 40);
  auto first = recording(tone, 0, Pass::first);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(shapes(*first), (std::vector<Shape>{{SegmentKind::sound, 0.0, 30.0}}));
  EXPECT_TRUE(first->partial);
  EXPECT_EQ(first->progress, 20);
  EXPECT_EQ(first->info, json({{"duration", 40.0}}));

  auto deep = recording(tone, first->progress, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(shapes(*deep), (std::vector<Shape>{{SegmentKind::sound, 20.0, 40.0}}));
  expect_vectors(*deep);
  EXPECT_FALSE(deep->partial);
}

// A WebM written to a pipe tells no duration: it is read up to the pass
// limit (not up to one second), and is partial because its sound went on
// past the limit.
TEST_F(RecordingsTest, UnknownDurationReadsToThePassLimit) {
  job_.first_seconds = 30;
  std::string webm = testing::make_piped_webm(file("p.webm"), 33);
  auto r = recording(webm, 0, Pass::first);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(r->segments[0].loc, 0.0);
  EXPECT_EQ(r->segments[1].loc, 25.0);
  EXPECT_NEAR(*r->segments[1].loc_end, 33.0, 0.1);  // no duration to cut it to
  expect_vectors(*r);
  EXPECT_TRUE(r->partial);
  EXPECT_EQ(r->progress, 30);
  EXPECT_EQ(r->info, json({{"duration", nullptr}}));
}

// Silent windows are skipped, so an all-silent recording fails in the first
// pass and is an empty success in the deepening pass. Whether the sound goes
// on past the end also counts a tail too short for a window of its own.
TEST_F(RecordingsTest, SilenceAndHowFarTheSoundGoes) {
  std::string silent = testing::make_silence_then_tone(file("s.wav"), 31, 31);
  EXPECT_EQ(recording(silent, 0, Pass::first).error().text(),
            "the recording is silent");
  auto deep = recording(silent, 0, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_TRUE(deep->segments.empty());
  EXPECT_FALSE(deep->partial);

  // 31 seconds: the window at 0 (silent), then 1 second, too short for one.
  auto checked = CheckedFile::open(silent);
  ASSERT_TRUE(checked);
  for (auto [end, goes_on] : {std::pair{30.5, true}, std::pair{31.5, false}}) {
    std::vector<Segment> segments;
    auto r = sound_segments(engine(), *job_.stop, *checked, 0, end, std::nullopt, segments);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, goes_on) << end;
    EXPECT_TRUE(segments.empty());
  }
}

// A sound clip under half a second is too short for a window: the first pass
// says so rather than calling a loud clip silent; at half a second it is read.
TEST_F(RecordingsTest, AClipUnderHalfASecondIsTooShortNotSilent) {
  const struct {
    std::string path;
    const char* error;  // none: read
  } cases[] = {
      {testing::make_tone(file("click.wav"), 0.3), "the recording is too short to index (under half a second)"},
      {testing::make_tone(file("chime.wav"), 0.13, 880), "the recording is too short to index (under half a second)"},
      {testing::make_silence_then_tone(file("hush.wav"), 1.0, 1.0), "the recording is silent"},
      {testing::make_tone(file("beep.wav"), 0.6), nullptr},
  };
  for (const auto& c : cases) {
    auto r = recording(c.path, 0, Pass::first);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().text(), c.error) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().text();
      expect_vectors(*r);
    }
  }
}

// Tags come first, in the first pass only; a cover picture is no picture
// stream, so an mp3 with one taken as a video is read as a recording. Ogg
// keeps its tags on the sound stream.
TEST_F(RecordingsTest, TagsSegmentLeadsAndCoverArtIsNoVideo) {
  std::string mp3 = testing::make_mp3_with_cover(file("c.mp3"), 2, "Song", "Singer");
  std::string opus = testing::make_opus_with_tags(file("t.opus"), 2, "Song", "Singer");
  struct Case {
    std::string path;
    bool as_video;
  } cases[] = {{mp3, true}, {opus, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = c.as_video ? video(c.path, 0, Pass::first)
                        : recording(c.path, 0, Pass::first);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->segments.size(), 2u);
    EXPECT_EQ(r->segments[0].text, "Song \u00b7 Singer");
    EXPECT_EQ(r->segments[1].kind, SegmentKind::sound);
    expect_vectors(*r);
    EXPECT_FALSE(r->partial);
    EXPECT_EQ(r->info["title"], "Song");
    EXPECT_EQ(r->info["artist"], "Singer");
    EXPECT_FALSE(r->info.contains("width"));
  }
  auto deep = recording(mp3, 0, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  ASSERT_EQ(deep->segments.size(), 1u);
  EXPECT_EQ(deep->segments[0].kind, SegmentKind::sound);
}

// ---- videos ----

// One still picture: later frames differ by less than the job's threshold,
// so one frame at 0, then the sound. With no threshold every frame is kept,
// which shows how the passes count frames: 3 seconds apart from the pass
// start, up to the limit; the deepening pass seeks to the progress.
TEST_F(RecordingsTest, StillVideoAndItsTwoPasses) {
  std::string still = testing::make_still_video(file("still.mp4"), 10);
  auto r = video(still, 0, Pass::first);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(shapes(*r)[0], (Shape{SegmentKind::frame, 0.0, std::nullopt}));
  EXPECT_EQ(r->segments[1].kind, SegmentKind::sound);
  EXPECT_EQ(r->segments[1].loc, 0.0);
  expect_vectors(*r);
  EXPECT_FALSE(r->partial);
  EXPECT_EQ(r->info["width"], 320);
  EXPECT_EQ(r->info["height"], 240);
  EXPECT_EQ(r->info["duration"], 10.0);

  job_.first_seconds = 5;
  job_.frame_change = 0;
  auto first = video(still, 0, Pass::first);
  ASSERT_TRUE(first) << first.error().text();
  auto sound_end = first->segments.back().loc_end;
  EXPECT_EQ(shapes(*first), (std::vector<Shape>{{SegmentKind::frame, 0.0, std::nullopt},
                                                {SegmentKind::frame, 3.0, std::nullopt},
                                                {SegmentKind::sound, 0.0, sound_end}}));
  EXPECT_TRUE(first->partial);
  EXPECT_EQ(first->progress, 5);

  auto deep = video(still, first->progress, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(shapes(*deep), (std::vector<Shape>{{SegmentKind::frame, 5.0, std::nullopt},
                                               {SegmentKind::frame, 8.0, std::nullopt},
                                               {SegmentKind::sound, 5.0, sound_end}}));
  expect_vectors(*deep);
  EXPECT_FALSE(deep->partial);
}

// A long recording or video tells how far its reading has got, in media
// seconds of the pass: a video's frames take the first half, its sound the
// second.
TEST_F(RecordingsTest, ALongReadingTellsItsSteps) {
  job_.frame_change = 0;
  struct Case {
    const char* name;
    std::string path;
    bool is_video;
    std::int64_t progress;
    Pass pass;
    std::int64_t total;
  } cases[] = {
      {"recording, first pass", testing::make_tone(file("t.wav"), 80), false, 0, Pass::first, 80},
      {"recording, deepening", file("t.wav"), false, 30, Pass::deep, 50},
      {"video", testing::make_still_video(file("still.mp4"), 20), true, 0, Pass::first, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    job_.step = [&](std::int64_t done, std::int64_t total) { steps.emplace_back(done, total); };
    auto r = c.is_video ? video(c.path, c.progress, c.pass) : recording(c.path, c.progress, c.pass);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.back(), std::make_pair(c.total, c.total));
    EXPECT_LT(steps.front().first, c.total);
    for (std::size_t i = 1; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].second, c.total);
      EXPECT_GE(steps[i].first, steps[i - 1].first);
    }
    if (c.is_video) {
      // Some step within each half.
      EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](auto s) { return s.first <= c.total / 2; }));
      EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](auto s) { return s.first > c.total / 2; }));
    }
  }
}

// A 0.4-second clip is read to second 1: its frame at 0 (ffmpeg's 3-second
// filter gives none for so short a clip, so it is grabbed alone), never
// partial; its sound is too short for a window. A 10-bit video gives 8-bit
// frames like any other.
TEST_F(RecordingsTest, ShortClipAndTenBitVideo) {
  auto clip = video(testing::make_video(file("c.mp4"), 0.4, 160, 120), 0,
                          Pass::first);
  ASSERT_TRUE(clip) << clip.error().text();
  EXPECT_EQ(shapes(*clip), (std::vector<Shape>{{SegmentKind::frame, 0.0, std::nullopt}}));
  expect_vectors(*clip);
  EXPECT_FALSE(clip->partial);
  EXPECT_EQ(clip->info["duration"], 0.4);

  auto deep = video(testing::make_10bit_video(file("d.mp4"), 2), 0, Pass::first);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_EQ(shapes(*deep), (std::vector<Shape>{{SegmentKind::frame, 0.0, std::nullopt}}));
  expect_vectors(*deep);
}

TEST_F(RecordingsTest, BlackSilentVideoHasNothingToSeeOrHear) {
  std::string black = testing::make_black_video(file("b.mp4"), 2);
  EXPECT_EQ(video(black, 0, Pass::first).error().text(),
            "nothing to see or hear in the video");
  auto deep = video(black, 0, Pass::deep);
  ASSERT_TRUE(deep) << deep.error().text();
  EXPECT_TRUE(deep->segments.empty());
  EXPECT_FALSE(deep->partial);
  EXPECT_EQ(recording(black, 0, Pass::first).error().text(),
            "no sound in the file");
}

// ---- stopping, bad input and bad tools ----

// The flag is read before each frame and each window.
TEST_F(RecordingsTest, StopFlagEndsTheReadingBeforeAFrameOrWindow) {
  env_.set("QUENZO_FFPROBE", stub("ffprobe", kProbeVideo));
  env_.set("QUENZO_FFMPEG", stub("ffmpeg", kFramesOrSound));
  job_.stop->store(true);
  EXPECT_EQ(video(placeholder("v.mp4"), 0, Pass::first).error().text(), "stopped");
  EXPECT_EQ(recording(placeholder("v.mp4"), 0, Pass::first).error().text(), "stopped");
}

// Text, or an MP4 cut before its index, is no media; one cut after its index
// (written at the front) gives what can be read, and the tools end on their
// own at the cut.
TEST_F(RecordingsTest, ForeignAndTruncatedFiles) {
  std::string text = dir_.write("notes.mp4", "just some words, no media at all\n");
  EXPECT_EQ(recording(text, 0, Pass::first).error().text(),
            "no sound or picture in the file");

  std::string whole = testing::make_video(file("v.mp4"), 1, 160, 120);
  std::string cut = dir_.write("cut.mp4", read_all(whole).substr(0, 4096));
  EXPECT_EQ(video(cut, 0, Pass::first).error().text(),
            "no sound or picture in the file");

  std::string front = testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4",
       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
       "-movflags", "+faststart"},
      file("front.mp4"));
  std::string bytes = read_all(front);
  std::string half = dir_.write("half.mp4", bytes.substr(0, bytes.size() / 2));
  auto r = video(half, 0, Pass::first);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->info["duration"], 4.0);  // the index still tells the whole length
  ASSERT_FALSE(r->segments.empty());
  EXPECT_EQ(r->segments[0].kind, SegmentKind::frame);
  expect_vectors(*r);
  EXPECT_FALSE(r->partial);
}

TEST_F(RecordingsTest, ToolsMissingBrokenQuittingOrHung) {
  std::string probe = stub("ffprobe", kProbeVideo);
  std::string broken = dir_.write("broken", std::string("\x7f" "ELF?", 5));
  ::chmod(broken.c_str(), 0755);
  std::string quits = stub("quits", "exit 0\n");
  std::string hangs = stub("hangs", "exec /bin/sleep 100\n");
  struct Case {
    const char* what;
    std::optional<std::string> ffprobe, ffmpeg;  // none: not set
    bool empty_path;
    std::string video_error, recording_error;
  } cases[] = {
      {"no tools", {}, {}, true, "FFmpeg isn't installed (no ffprobe)",
       "FFmpeg isn't installed (no ffprobe)"},
      {"ffprobe quits", quits, {}, false, "not a media file", "not a media file"},
      {"ffprobe hangs", hangs, {}, false, "ffprobe timed out", "ffprobe timed out"},
      {"no ffmpeg", probe, {}, true, "FFmpeg isn't installed", "FFmpeg isn't installed"},
      {"ffmpeg broken", probe, broken, false, "can't run ffmpeg: Exec format error",
       "can't run ffmpeg: Exec format error"},
      {"ffmpeg quits", probe, quits, false, "nothing to see or hear in the video",
       "the recording is silent"},
      {"ffmpeg hangs", probe, hangs, false, "nothing to see or hear in the video",
       "the recording is silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.unset("QUENZO_FFPROBE");
    env_.unset("QUENZO_FFMPEG");
    if (c.ffprobe) env_.set("QUENZO_FFPROBE", *c.ffprobe);
    if (c.ffmpeg) env_.set("QUENZO_FFMPEG", *c.ffmpeg);
    // Only a hung tool meets the wait; the others end long before it.
    job_.media_wait = c.ffprobe == hangs || c.ffmpeg == hangs ? 100ms : 1min;
    env_.set("PATH", c.empty_path ? file("empty-path") : real_path_);
    EXPECT_EQ(video(placeholder("v.mp4"), 0, Pass::first).error().text(), c.video_error);
    EXPECT_EQ(recording(placeholder("v.mp4"), 0, Pass::first).error().text(),
              c.recording_error);
    EXPECT_TRUE(testing::child_pids().empty());
  }
}

}  // namespace
}  // namespace quenzo
