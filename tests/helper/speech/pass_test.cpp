// The speech pass over a real database, real ffmpeg and recordings made
// here, with a shell script standing in for the speech program: it notes
// its arguments and the scratch files' modes, then writes the transcript
// the way the real program does (base path + ".json"), or fails, or hangs.
#include "helper/speech/pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "base/processors.h"
#include "core/store/meta.h"
#include "core/settings/paths.h"
#include "core/store/store.h"
#include "helper/common/args.h"
#include "helper/speech/speech_command.h"
#include "helper/kits/install.h"
#include "helper/kits/kits.h"
#include "platform/process/program_path.h"
#include "tests/support/scoped_env.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/children.h"
#include "tests/support/media_maker.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sql_int;
using testing::sql_text;

// The default transcript, with offsets in milliseconds. It makes one pass meet several rules at
// once: a leading space to trim, a stock phrase to drop that overlaps real speech, two pieces that
// join into one passage from 0 to 25 s, and an accented word for the folded index. Four entries
// therefore become two segments per file, a count that several tests rely on.
constexpr const char* kReply = R"({"transcription": [
  {"offsets": {"from": 0, "to": 10000}, "text": " The ferry left at dawn."},
  {"offsets": {"from": 10000, "to": 25000}, "text": "Thanks for watching!"},
  {"offsets": {"from": 12000, "to": 25000}, "text": "We walked to the lighthouse."},
  {"offsets": {"from": 25000, "to": 35000}, "text": "Café by the pier."}]})";

// The newline that ends the text adds no empty line at the end, and empty text gives an empty
// vector, so sizes can be compared directly.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each test gets its own home folder, models folder, stub program and database. Tests shape the
// outcome by adding file rows, changing the stub's reply or dropping flag files, then call pass()
// and look at events, tables and the stub's notes. Members are destroyed in reverse order, so
// store_ closes its database before home_ goes, and env_ goes last.
class SpeechPass : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("QUENZO_HOME", home_.file("home"));
    env_.set("QUENZO_MODELS", home_.file("models"));
    stub_dir_ = home_.file("stub");
    fs::create_directories(stub_dir_);
    fs::create_directories(home_.file("rec"));
    // The stub's folder is written into the script, so the stub needs no environment of its own.
    // Each call is noted as one argument per line, closed by "--". The modes are taken before
    // anything is written, so they show the files as the pass made them. The hang branch uses
    // exec, which keeps the noted process id valid for the sleep that replaces the shell.
    const std::string script = "#!/bin/sh\nd='" + stub_dir_ + R"('
printf '%s\n' "$@" >> "$d/calls"
echo '--' >> "$d/calls"
while [ $# -gt 0 ]; do
  case "$1" in
    -f) shift; wav="$1" ;;
    -of) shift; out="$1" ;;
  esac
  shift
done
/usr/bin/stat -c '%a %s' "$wav" "$out.json" >> "$d/modes"
if [ -f "$d/hang" ]; then echo $$ > "$d/pid"; exec /bin/sleep 600; fi
if [ -f "$d/fail" ]; then exit 3; fi
/bin/cat "$d/reply.json" > "$out.json"
)";
    const std::string program = home_.write("models/Tools/speech/whisper-cli", script);
    fs::permissions(program, fs::perms::owner_all);
    reply(kReply);
    // Readiness asks for the model at its catalogue size; a sparse file does.
    model_ = home_.write("models/ggml-small.bin", "");
    // Growing the empty file gives it the expected length without writing that much data.
    fs::resize_file(model_, find_kit("speech")->files[0].size);
    store_.emplace(testing::must_open(home_.file("index.db")));
  }

  void reply(const std::string& text) { home_.write("stub/reply.json", text); }
  // The script tests only whether the flag file exists, so its content can be empty. A flag stays
  // in force for later passes until it is removed.
  void stub_mode(const std::string& flag) { home_.write("stub/" + flag, ""); }

  // A files row for a recording, finished by the index run unless told.
  std::int64_t add_file(const std::string& path, const std::string& kind, double mtime = 1000.0,
                        const std::string& state = "done") {
    // The row is all that is written: the path need not exist yet, and the size is a fixed 1
    // whatever the recording holds. A failure is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto st = store_->prepare("INSERT INTO files(path, root, kind, size, mtime, state) VALUES(?, ?, ?, 1, ?, ?)");
    EXPECT_TRUE(st->execute(path, home_.path(), kind, mtime, state).ok());
    return store_->last_insert_rowid();
  }

  struct Run {
    // Starts at -1 so that a count which was not filled in cannot pass for "nothing heard".
    Result<std::int64_t> heard = std::int64_t{-1};
    std::vector<json> events;
  };
  // The stop flag is fixed before the pass begins, so stop = true tests a stop that is already
  // asked for, not one that arrives midway.
  Run pass(const SpeechLimits& limits = {}, bool stop = false) {
    std::atomic<bool> flag{stop};
    ::testing::internal::CaptureStdout();
    Run run;
    run.heard = speech_pass_with(*store_, flag, limits);
    // Every captured line must be JSON: parse throws on anything else, so stray output on stdout
    // fails the test.
    for (const std::string& l : lines_of(::testing::internal::GetCapturedStdout()))
      run.events.push_back(json::parse(l));
    return run;
  }

  std::int64_t count(const std::string& sql) { return sql_int(*store_, sql); }
  // A folder that was not created counts as empty, since a pass that stops early may have had no
  // need of it.
  bool scratch_empty() {
    const std::string folder = join_path(cache_dir(), "speech");
    return !fs::exists(folder) || fs::is_empty(folder);
  }

  testing::ScopedEnv env_{{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_FFMPEG"}};
  testing::TempDir home_;
  std::string stub_dir_, model_;
  std::optional<Store> store_;
};

TEST_F(SpeechPass, HearsFinishedRecordingsAndRecordsThem) {
  const std::string tone = testing::make_tone(home_.file("rec/tone.wav"), 2.0);
  const std::string video = testing::make_video(home_.file("rec/clip.mp4"), 1.0, 160, 120);
  // The half second shows that the time is kept as a real number: a rounded one would fail the
  // mtime = 1000.5 check further down.
  const auto a = add_file(tone, "audio", 1000.5);
  const auto b = add_file(video, "video");
  // Neither this row nor the next may be heard: one is a recording the index run has not finished,
  // the other is not a recording. They have no file on disk, and the total of 2 below shows that
  // they are not counted either.
  add_file(home_.file("rec/waiting.wav"), "audio", 1000.0, "partial");
  add_file(home_.file("rec/photo.jpg"), "image");

  Run run = pass();
  ASSERT_TRUE(run.heard.ok()) << run.heard.error().text();
  EXPECT_EQ(*run.heard, 2);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[0], json({{"event", "deepening"}, {"total", 2}}));
  // "done" is the number of files dealt with before this one, so it runs 0, 1 and does not reach
  // the total here.
  EXPECT_EQ(run.events[1], json({{"event", "file"}, {"done", 0}, {"total", 2}, {"path", tone}}));
  EXPECT_EQ(run.events[2], json({{"event", "file"}, {"done", 1}, {"total", 2}, {"path", video}}));

  // The program's arguments, with the scratch base named by the process id.
  const std::string base = join_path(join_path(cache_dir(), "speech"), std::to_string(::getpid()));
  const std::string threads = std::to_string(speech_threads(static_cast<unsigned>(usable_processors())));
  const std::vector<std::string> args = {"-m", model_, "-f", base + ".wav", "-l", "auto", "-oj",
                                         "-np", "-t", threads, "-of", base, "--"};
  // Both files use the same scratch base, because it depends on the process id and not on the
  // recording, so the two calls must be noted identically.
  std::vector<std::string> twice = args;
  twice.insert(twice.end(), args.begin(), args.end());
  EXPECT_EQ(lines_of(testing::read_all(stub_dir_ + "/calls")), twice);
  // Both scratch files private while in use; the sound really decoded
  // (2 s of 16-bit mono 16 kHz is 64,000 bytes after the header).
  auto modes = lines_of(testing::read_all(stub_dir_ + "/modes"));
  // Two files for each of two calls: the sound first, then the transcript.
  ASSERT_EQ(modes.size(), 4u);
  EXPECT_EQ(modes[0].substr(0, 4), "600 ");
  EXPECT_GT(std::stoll(modes[0].substr(4)), 64000);
  // The transcript file already exists, empty and private, before the program starts. Writing into
  // an existing file keeps its mode, so the words are not exposed through the program's own
  // default permissions.
  EXPECT_EQ(modes[1], "600 0");
  EXPECT_TRUE(scratch_empty());

  // Filler dropped; 0-25 s merged, 25-35 s on its own.
  const std::string per_file = " FROM segments WHERE file = " + std::to_string(a);
  EXPECT_EQ(count("SELECT COUNT(*)" + per_file), 2);
  EXPECT_EQ(count("SELECT COUNT(*)" + per_file +
                  " AND kind = 'sound' AND modality = 'none' AND late = 1 AND vec IS NULL"),
            2);
  // Ordering by start time puts the merged passage first. The leading space is gone and the pieces
  // are joined by one space.
  EXPECT_EQ(sql_text(*store_, "SELECT excerpt" + per_file + " ORDER BY loc"),
            "The ferry left at dawn. We walked to the lighthouse.");
  // The reply's 25000 and 35000 ms are stored as seconds.
  EXPECT_EQ(count("SELECT COUNT(*)" + per_file + " AND loc = 25.0 AND loc_end = 35.0"), 1);
  // The searched text is lower case without accents, while "original" keeps the words as heard.
  EXPECT_EQ(sql_text(*store_, "SELECT body FROM fts WHERE original = 'Café by the pier.'"), "cafe by the pier.");
  // One row per file, since the stub gives the same reply for both recordings.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts WHERE fts MATCH 'lighthouse'"), 2);
  // The words as heard are in the exact-form index too, row for row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'lighthouse'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_exact"), count("SELECT COUNT(*) FROM fts"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(a) + " AND mtime = 1000.5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(b)), 1);

  // Nothing left to hear: no events at all.
  Run again = pass();
  EXPECT_EQ(*again.heard, 0);
  EXPECT_TRUE(again.events.empty());

  // A changed file is heard again and its transcript replaced, not added to.
  ASSERT_TRUE(store_->exec("UPDATE files SET mtime = 2000.0 WHERE id = " + std::to_string(a)).ok());
  reply(R"({"transcription": [{"offsets": {"from": 0, "to": 1000}, "text": "Only this."}]})");
  Run changed = pass();
  EXPECT_EQ(*changed.heard, 1);
  EXPECT_EQ(count("SELECT COUNT(*)" + per_file), 1);
  // The match that remains belongs to the video, which was not due and keeps its first transcript.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts WHERE fts MATCH 'lighthouse'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH 'lighthouse'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fts_exact"), count("SELECT COUNT(*) FROM fts"));
  // This insert is an FTS command, not a row: it fails if the index disagrees with its content,
  // which catches leftover words that equal row counts would miss.
  EXPECT_TRUE(store_->exec("INSERT INTO fts_exact(fts_exact) VALUES('integrity-check')").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(a) + " AND mtime = 2000.0"), 1);
}

TEST_F(SpeechPass, WithoutTheKitOrFfmpegNothingIsTouched) {
  const auto id = add_file(testing::make_tone(home_.file("rec/tone.wav"), 1.0), "audio");
  fs::resize_file(model_, 1000);  // not the catalogue size: not ready
  Run unready = pass();
  EXPECT_EQ(*unready.heard, 0);
  EXPECT_TRUE(unready.events.empty());
  // Readiness is settled before the database is altered, so not even the table is created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'speech_scans'"), 0);

  // With the model at its right size again, ffmpeg is the one thing lacking in the next pass.
  fs::resize_file(model_, find_kit("speech")->files[0].size);
  {
    // No ffmpeg anywhere: the file must stay unheard, not be recorded as silent.
    testing::ScopedEnv path({"PATH"});
    // The folder does not exist, so no program can be found through PATH. The old value must be
    // back at the closing brace, or the later pass would fail as well.
    path.set("PATH", home_.file("empty"));
    Run no_ffmpeg = pass();
    EXPECT_EQ(*no_ffmpeg.heard, 0);
    EXPECT_TRUE(no_ffmpeg.events.empty());
  }
  EXPECT_FALSE(fs::exists(stub_dir_ + "/calls"));
  Run later = pass();
  // Hearing the file now proves that the two earlier passes did not mark it as done.
  EXPECT_EQ(*later.heard, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(id)), 1);
}

TEST_F(SpeechPass, FailuresLeaveTheFileAndItsOldTranscriptForTheNextPass) {
  // Each case breaks one stage: the program's exit, the reading of its transcript, or the decoding
  // before it runs. The last case keeps a good reply, so only the recording can be the cause.
  struct Case {
    const char* name;
    const char* mode;      // stub flag file, or ""
    const char* reply;     // what the stub writes
    bool broken_recording;  // ffmpeg cannot read the file
  } cases[] = {
      {"program fails", "fail", kReply, false},
      {"transcript not JSON", "", "{\"transcription\": [", false},
      {"unreadable recording", "", kReply, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the flag of an earlier case; remove_all does not mind if there is none.
    fs::remove_all(stub_dir_ + "/fail");
    if (*c.mode) stub_mode(c.mode);
    reply(c.reply);
    const std::string path = c.broken_recording
                                 ? home_.write(std::string("rec/") + c.name + ".mp3", "not sound at all")
                                 : testing::make_tone(home_.file(std::string("rec/") + c.name + ".wav"), 1.0);
    const auto id = add_file(path, "audio");
    // An old transcript with no speech_scans row leaves the file due. It must survive, so old
    // segments may be removed only once a new transcript is in hand.
    auto old = store_->prepare("INSERT INTO segments(file, kind, modality, loc, excerpt, late) VALUES(?, 'sound', 'none', 0, 'old words', 1)");
    ASSERT_TRUE(old->execute(id).ok());

    Run run = pass();
    // One file's failure is not the pass's failure: the result is ok with a count of 0.
    ASSERT_TRUE(run.heard.ok());
    EXPECT_EQ(*run.heard, 0);
    EXPECT_EQ(run.events.size(), 2u);  // deepening and the file: progress goes on
    EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(id)), 0);
    EXPECT_EQ(sql_text(*store_, "SELECT excerpt FROM segments WHERE file = " + std::to_string(id)), "old words");
    EXPECT_TRUE(scratch_empty());
    // A failed file stays due, so without this the next case would hear it too and see three
    // events instead of two.
    ASSERT_TRUE(store_->exec("DELETE FROM files").ok());
  }
}

// Having no sound track is an answer, unlike a decoding failure: the file is recorded as heard
// with no segments, so later passes need not open it again.
TEST_F(SpeechPass, AFileWithoutSoundIsHeardAsSilence) {
  const auto id = add_file(testing::make_video(home_.file("rec/mute.mp4"), 1.0, 160, 120, false), "video");
  Run run = pass();
  EXPECT_EQ(*run.heard, 1);
  EXPECT_FALSE(fs::exists(stub_dir_ + "/calls"));  // nothing for the program to hear
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(id)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0);
}

TEST_F(SpeechPass, AProgramPastItsTimeLimitIsKilledAndReaped) {
  const auto id = add_file(testing::make_tone(home_.file("rec/tone.wav"), 1.0), "audio");
  stub_mode("hang");
  SpeechLimits limits;
  // With the per-second share at zero the limit is 500 ms whatever the length of the sound. The
  // stub would sleep for 600 s, so the pass can return soon only by ending it.
  limits.program_base = std::chrono::milliseconds(500);
  limits.program_seconds_per_second = 0.0;
  Run run = pass(limits);
  EXPECT_EQ(*run.heard, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans WHERE file = " + std::to_string(id)), 0);
  // A very slow start may be killed before the stub notes its id.
  const std::string pid = testing::read_all(stub_dir_ + "/pid");
  if (!pid.empty()) {
    EXPECT_EQ(testing::process_state(std::stoi(pid)), 0);
  }
  // Holds even if the stub was killed before noting its id: no child, running or unreaped, may be
  // left behind.
  EXPECT_TRUE(testing::child_pids().empty());
  EXPECT_TRUE(scratch_empty());

  // The limit grows with the length of the sound.
  const SpeechLimits defaults;
  // The default adds 6 s for each second of sound: 100 s gives 600 s on top of the fixed 2
  // minutes, 12 minutes in all.
  EXPECT_EQ(program_limit(defaults, 100.0), std::chrono::minutes(2) + std::chrono::seconds(600));
  EXPECT_EQ(program_limit(defaults, 0.0), std::chrono::minutes(2));
}

TEST_F(SpeechPass, StopsBeforeTheNextFile) {
  add_file(testing::make_tone(home_.file("rec/tone.wav"), 1.0), "audio");
  Run run = pass({}, true);
  EXPECT_EQ(*run.heard, 0);
  // The total is announced before the flag is looked at, but no file event follows, and stopping
  // is not an error.
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0]["event"], "deepening");
}

TEST_F(SpeechPass, AStoreFailureKeepsTheFilesCommittedBefore) {
  const std::string tone = testing::make_tone(home_.file("rec/tone.wav"), 1.0);
  std::int64_t ids[3];
  // All three rows carry the same mtime and differ only in id and path. The counts below hold only
  // if the third is taken last.
  for (int i = 0; i < 3; ++i) ids[i] = add_file(home_.file("rec/t" + std::to_string(i) + ".wav"), "audio");
  for (int i = 0; i < 3; ++i) fs::copy_file(tone, home_.file("rec/t" + std::to_string(i) + ".wav"));
  // The table is made here because the trigger needs it before the pass has run. The trigger
  // refuses only the third file's scan row, so the failure comes late, when that file has already
  // been decoded and transcribed.
  ASSERT_TRUE(store_->exec("CREATE TABLE IF NOT EXISTS speech_scans(file INTEGER PRIMARY KEY REFERENCES files(id) "
                           "ON DELETE CASCADE, mtime REAL NOT NULL); CREATE TRIGGER refuse BEFORE INSERT ON "
                           "speech_scans WHEN NEW.file = " + std::to_string(ids[2]) +
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  Run run = pass();
  ASSERT_FALSE(run.heard.ok());
  EXPECT_NE(run.heard.error().text().find("refused"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans"), 2);
  // A file's segments and its scan row stand or fall together: with the scan row refused, none of
  // its segments may remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments WHERE file = " + std::to_string(ids[2])), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments WHERE file = " + std::to_string(ids[1])), 2);
}

TEST_F(SpeechPass, AnIndexResetForgetsWhatWasHeard) {
  // A database the pass never saw resets without the table.
  ASSERT_TRUE(ensure_vector_source(*store_, "old").ok());
  auto reset = ensure_vector_source(*store_, "new");
  ASSERT_TRUE(reset.ok()) << reset.error().text();
  EXPECT_TRUE(*reset);

  add_file(testing::make_tone(home_.file("rec/tone.wav"), 1.0), "audio");
  ASSERT_EQ(*pass().heard, 1);
  reset = ensure_vector_source(*store_, "newer");
  ASSERT_TRUE(reset.ok());
  // If the scan rows outlived the segments, the file would look heard and its transcript would not
  // come back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM speech_scans"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0);
  // Once the index run has finished the file again, it is heard anew.
  ASSERT_TRUE(store_->exec("UPDATE files SET state = 'done'").ok());
  EXPECT_EQ(*pass().heard, 1);
}

TEST_F(SpeechPass, TheSpeechCommandReportsWhatWasHeard) {
  add_file(testing::make_tone(home_.file("rec/tone.wav"), 1.0), "audio");
  // From here on count() cannot be used, as it reads through store_.
  store_.reset();  // the command opens the database itself
  ::testing::internal::CaptureStdout();
  const Status ran = run_speech(parse_args({"speech", "--db", home_.file("index.db")}));
  const auto lines = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  // The pass prints its two events, "deepening" and "file"; the command adds the last line with
  // the total heard.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines.back()), json({{"event", "finished"}, {"heard", 1}}));
}

// The real speech program, built with the project and installed beside the
// worker (and these tests), on a recording of a tone.
TEST(SpeechPassReal, TheRealProgramWritesATranscriptTheStoreTakes) {
  const char* model = std::getenv("QUENZO_TEST_WHISPER_MODEL");
  // The null test must come first, since a path cannot be made from a null pointer.
  if (!model || !fs::is_regular_file(model))
    GTEST_SKIP() << "no whisper model file: set QUENZO_TEST_WHISPER_MODEL to a ggml model file "
                    "(such as ggml-small.bin) to run the real speech program";
  const fs::path program = fs::path(own_program_folder()) / "whisper-cli";
  if (!fs::exists(program)) GTEST_SKIP() << "no whisper-cli beside the tests: run scripts/deps/whisper.sh";

  testing::TempDir home;
  testing::ScopedEnv env({"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_FFMPEG"});
  env.set("QUENZO_HOME", home.file("home"));
  env.set("QUENZO_MODELS", home.file("models"));
  fs::create_directories(home.file("models"));
  const std::string name = fs::path(model).filename().string();
  // A link avoids copying a large model. Its target is made absolute because a relative one would
  // be looked up from the link's own folder.
  fs::create_symlink(fs::absolute(model), home.file("models/" + name));
  // The given model under its own name and size.
  const std::array<KitFile, 1> files{{{name, "", "", fs::file_size(model), false}}};
  const std::array<Kit, 1> kits{{{"speech", "whisper-cli", files}}};
  use_kit_catalogue_for_tests(kits);

  Store store = testing::must_open(home.file("index.db"));
  const std::string tone = testing::make_tone(home.file("models/tone.wav"), 3.0);
  ASSERT_TRUE(store.exec("INSERT INTO files(path, root, kind, size, mtime, state) VALUES('" + tone + "', '/', 'audio', 1, 5.0, 'done')").ok());
  std::atomic<bool> stop{false};
  auto heard = speech_pass(store, stop);
  // Done before the assertions that follow: a failed ASSERT leaves the test at once and would keep
  // this test's kits in force for later tests.
  use_kit_catalogue_for_tests({});
  ASSERT_TRUE(heard.ok()) << heard.error().text();
  // A tone holds no words, so the test asks only that the file counts as heard and says nothing
  // about segments.
  EXPECT_EQ(*heard, 1);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM speech_scans WHERE mtime = 5.0"), 1);
  // Stricter than the fixture's check: the folder must exist, since is_empty throws if it does
  // not.
  EXPECT_TRUE(fs::is_empty(join_path(cache_dir(), "speech")));
}

}  // namespace
}  // namespace quenzo
