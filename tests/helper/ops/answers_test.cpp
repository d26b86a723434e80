// The written answers: the prompt and output texts, the choice of sources,
// the program run (stub programs written here stand in for the language
// model and record what they were given), the ask_files op, and one run of
// the real language-model program on a tiny random-weight model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/processors.h"
#include "core/settings/paths.h"
#include "helper/answers/question.h"
#include "helper/answers/run.h"
#include "helper/answers/text.h"
#include "helper/kits/kits.h"
#include "helper/ops/ops.h"
#include "helper/search/search_reply.h"
#include "tests/support/scoped_env.h"
#include "tests/core/search/search_fixture.h"
#include "tests/support/tiny_chat_model.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// At 89 bytes this passes the 40-byte minimum for a usable source, and it holds the word "harbour"
// that the tests search for. It has no quote marks to drop, so expected source texts can be
// compared with it unchanged.
const std::string kHarbour =
    "The harbour was quiet that morning and the fishing boats rocked gently at their moorings.";

// Gives the same form as the stub program's `printf '%s\n' "$@"`, one item to a line with a
// newline after the last, so an argument list can be compared with the recorded one.
std::string lines_of(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += i + "\n";
  return out;
}

// ---- texts ----

TEST(AnswerText, PromptHoldsNumberedSourcesInTheTurnFormat) {
  // Of the hit only the path reaches the prompt, and of that only the file name:
  // /home/ann/trips/harbour.txt becomes "harbour.txt", so the folders are not shown to the model.
  std::vector<AnswerSource> sources = {
      {json{{"path", "/home/ann/trips/harbour.txt"}, {"file", 1}}, "first text"},
      {json{{"file", 2}}, "second text"},  // no path: empty name
  };
  const std::string instruction =
      "Answer the question using only the numbered sources below, which come from the user's "
      "own files. After each statement give the number of the source it comes from in square "
      "brackets, like [2]. If the sources don't contain the answer, say that they don't. Be "
      "brief: a few sentences.";
  // An empty name still leaves the space after "[2]". The prompt ends with the model's turn
  // opened, so that what the program generates next is the answer.
  const std::string body =
      "[1] harbour.txt\nfirst text\n\n[2] \nsecond text\n\n\nQuestion: where?<end_of_turn>\n"
      "<start_of_turn>model\n";
  EXPECT_EQ(answer_prompt(sources, "where?", false),
            "<start_of_turn>user\n" + instruction + " Answer in the language of the question.\n\n" +
                body);
  // The flag changes just the one language sentence; the instruction, the sources and the question
  // stay byte for byte the same.
  EXPECT_EQ(answer_prompt(sources, "where?", true),
            "<start_of_turn>user\n" + instruction + " Answer in Vietnamese.\n\n" + body);
}

TEST(AnswerText, OutputIsCleaned) {
  const std::string esc = "\x1b";
  struct Case {
    std::string output, answer;
  } cases[] = {
      {"Paris [1].<end_of_turn>and more text", "Paris [1]."},
      {"  \r\nParis [1].\r\n[end of text]\n", "Paris [1]."},
      {"one <eos> two", "one"},
      {"a [end of text] b <end_of_turn> c", "a"},  // each cut keeps what is before it
      {esc + "[32mgreen" + esc + "[0m words", "green words"},
      {"tail" + esc + "[12", "tail"},  // an escape without a letter runs to the end
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"\u00a0 wide space trimmed \u3000", "wide space trimmed"},
      {" <end_of_turn> text after", ""},
      {"\n\t <eos>", ""},
  };
  // An output with nothing before its end marker comes out as an empty string, which
  // answer_question turns into an error (see FailuresOfTheRun).
  for (const Case& c : cases) EXPECT_EQ(clean_model_output(c.output), c.answer) << c.output;
}

TEST(AnswerText, SourceTextDropsQuoteMarksAndKeeps1400Characters) {
  EXPECT_EQ(answer_source_text("the \u00abharbour\u00bb at \u00abdawn\u00bb"),
            "the harbour at dawn");
  std::string long_text;
  // The limit counts characters, not bytes: 2000 of these are 4000 bytes, and the 1400 kept are
  // 2800 bytes. Two-byte characters also show that the cut never splits one here.
  for (int i = 0; i < 2000; ++i) long_text += "\u00e9";  // two bytes each
  const std::string cut = answer_source_text(long_text);
  EXPECT_EQ(cut.size(), 2800u);
  EXPECT_EQ(cut, long_text.substr(0, 2800));
  // Surrounding white space is not counted. The first text has exactly 40 bytes inside its spaces
  // and passes; the next is 46 bytes long as a whole, but only 39 of them count, so it fails.
  EXPECT_TRUE(usable_answer_text("   " + std::string(40, 'x') + "  "));
  EXPECT_FALSE(usable_answer_text("   " + std::string(39, 'x') + "\n\n\n\n"));
  std::string accents;
  // The minimum is in bytes, unlike the 1400-character limit above: 20 accented characters are
  // enough because they take 40 bytes.
  for (int i = 0; i < 20; ++i) accents += "\u00e9";  // 20 characters, 40 bytes
  EXPECT_TRUE(usable_answer_text(accents));
}

TEST(AnswerText, ThreadCountIsHalfTheProcessorsWithinTwoToTwelve) {
  // 0 gives 4 and is not raised to the minimum of 2. Otherwise the count is halved, rounding down,
  // and then held in range: 3 gives 1, raised to 2; 25 gives 12; 64 gives 32, lowered to 12.
  std::pair<unsigned, unsigned> cases[] = {{0, 4}, {1, 2},   {3, 2},   {4, 2},  {6, 3},
                                           {8, 4}, {24, 12}, {25, 12}, {64, 12}};
  for (auto [logical, threads] : cases)
    EXPECT_EQ(answers_thread_count(logical), threads) << logical;
}

// ---- the kit, the index and the stub programs ----

class Answers : public testing::SearchTest {
 protected:
  void SetUp() override {
    env_.set("QUENZO_HOME", dir.file("home"));
    env_.set("QUENZO_MODELS", dir.file("models"));
    log_ = dir.file("log");
    // The stub redirects into this folder and does not create it, so it has to exist before any
    // program runs.
    fs::create_directories(log_);
  }

  static const Kit& answers_kit() {
    const Kit* kit = find_kit("answers");
    EXPECT_NE(kit, nullptr);
    return *kit;
  }
  // The catalogue size of the kit's first file that isn't an archive, taken to be the model.
  // place_model and the real-program test make their files this long, since a model of another
  // size leaves the kit not ready.
  static std::uint64_t model_size() {
    for (const KitFile& f : answers_kit().files)
      if (!f.archive) return f.size;
    return 0;
  }
  static std::string program_path() {
    return join_path(kit_dir("answers"), std::string(answers_kit().program));
  }

  // The model file at its catalogue size (a file with a hole; nothing reads it).
  void place_model() {
    const std::string model = *kit_model_path(answers_kit().files);
    fs::create_directories(fs::path(model).parent_path());
    // Creates the file, or empties one that is there; resize_file needs an existing file to
    // extend. The folder comes first because a stream does not create folders.
    std::ofstream(model).close();
    fs::resize_file(model, model_size());
  }

  // A program in the kit folder that records its arguments, the prompt file,
  // its mode and where its input comes from, then prints the canned output.
  void place_program(const std::string& body, mode_t mode = 0755) {
    // The stub copies the prompt and notes its mode while it runs, because the scratch file is
    // deleted before answer_question returns. It finds the file as the argument that follows -f.
    // The line on standard error must not turn up in an answer. `body` runs last, so the records
    // are complete even when it hangs.
    fs::create_directories(kit_dir("answers"));
    const std::string script =
        "#!/bin/sh\n"
        "log='" +
        log_ +
        "'\n"
        "printf '%s\\n' \"$@\" > \"$log/args\"\n"
        "readlink /proc/self/fd/0 > \"$log/stdin\"\n"
        "prev=''\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$prev\" = -f ]; then cp \"$a\" \"$log/prompt\"; stat -c %a \"$a\" > "
        "\"$log/mode\"; fi\n"
        "  prev=\"$a\"\n"
        "done\n"
        "echo 'noise on standard error' >&2\n" +
        body;
    // The stream is a temporary, closed at the end of this statement; Linux refuses to start a
    // program that is still open for writing. The chmod is needed because a new file gets no
    // execute permission, and an overwritten one keeps its old mode.
    std::ofstream(program_path()) << script;
    ::chmod(program_path().c_str(), mode);
  }
  void place_kit(const std::string& output) {
    place_model();
    // The output goes through a file and `cat`, so quotes, newlines and other bytes need no shell
    // escaping.
    std::ofstream(log_ + "/output", std::ios::binary) << output;
    place_program("cat \"$log/output\"\n");
  }

  std::string logged(const std::string& name) { return testing::read_all(log_ + "/" + name); }

  WorkerState state_over_index() {
    WorkerState s;
    s.search = context(nullptr, false);
    return s;
  }
  // Indexes a file with a single text chunk and returns its file id, the number that replies carry
  // as "file".
  std::int64_t add_text(const std::string& path, const std::string& text) {
    return add_indexed(path, FileKind::doc, {testing::text_segment(SegmentKind::chunk, text)});
  }

  testing::ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS", "XDG_DATA_HOME"};
  std::string log_;
};

// Keeps the order of the reply, so comparisons with it check the ranking as well as the choice of
// files.
std::vector<std::int64_t> source_files(const json& reply) {
  std::vector<std::int64_t> files;
  for (const json& s : reply["sources"]) files.push_back(s["file"]);
  return files;
}

TEST_F(Answers, RunsTheProgramOnThePromptAndRepliesWithSources) {
  const std::int64_t a = add_text("/r/trips/harbour.txt", kHarbour);
  const std::int64_t b = add_text("/r/notes/boats.md", "Boats and the harbour: " + kHarbour);
  // Long enough to be a source but without the searched word, so it must be missing from both the
  // reply and the prompt.
  add_text("/r/other.txt", "Nothing of interest is written in this particular file at all.");
  place_kit("Quiet morning [1] [2].\n<end_of_turn>\nleft over");
  WorkerState state = state_over_index();

  auto reply = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ((*reply)["answer"], "Quiet morning [1] [2].");
  EXPECT_EQ(source_files(*reply), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ((*reply)["sources"][0]["path"], "/r/trips/harbour.txt");
  EXPECT_TRUE((*reply)["sources"][0].contains("segment_kind"));  // the search reply's hit object
  EXPECT_GT((*reply)["seconds"].get<double>(), 0.0);

  // Spelled out here instead of calling answers_scratch_path, so that the location itself is
  // checked. answer_question runs in this process, hence our own pid in the name.
  const std::string scratch =
      join_path(join_path(cache_dir(), "answers"), std::to_string(::getpid()) + ".txt");
  EXPECT_EQ(logged("args"), lines_of(language_model_args(
                                *kit_model_path(answers_kit().files), scratch,
                                answers_thread_count(static_cast<unsigned>(usable_processors())))));
  EXPECT_EQ(logged("args").substr(0, 3), "-m\n");
  // The prompt holds text from the user's files, so only the owner may read it.
  EXPECT_EQ(logged("mode"), "600\n");
  // With its input at /dev/null the program meets end of file at once if it reads, and cannot wait
  // for someone to type.
  EXPECT_EQ(logged("stdin"), "/dev/null\n");
  EXPECT_FALSE(fs::exists(scratch));  // deleted after use
  // Bare paths are enough to rebuild the prompt, although the real hits hold more fields, because
  // answer_prompt takes nothing but the name from them.
  std::vector<AnswerSource> expected = {
      {json{{"path", "/r/trips/harbour.txt"}}, kHarbour},
      {json{{"path", "/r/notes/boats.md"}}, "Boats and the harbour: " + kHarbour}};
  EXPECT_EQ(logged("prompt"), answer_prompt(expected, "harbour", false));
}

TEST_F(Answers, ArgumentsAreTheFixedList) {
  // The model path, the prompt path and the thread count are the only parts that vary; the "3"
  // after -t is the last argument of the call.
  EXPECT_EQ(language_model_args("/m/model.gguf", "/c/answers/7.txt", 3),
            (std::vector<std::string>{"-m", "/m/model.gguf", "-f", "/c/answers/7.txt", "-n", "400",
                                      "--temp", "0.2", "-c", "8192", "-t", "3", "-no-cnv",
                                      "--no-display-prompt", "--simple-io"}));
}

TEST_F(Answers, NoUsableSourceRepliesEmptyWithoutRunningTheProgram) {
  add_text("/r/short.txt", "harbour");  // fewer than 40 bytes of text
  place_kit("never printed");
  WorkerState state = state_over_index();
  // Two ways to have no source: "harbour" matches a file whose text is only 7 bytes, and "zebra"
  // is in no file. Both are successful replies with a null answer, not errors.
  for (const char* question : {"harbour", "zebra"}) {
    auto reply = answer_question(state, question, testing::axis(0), false);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(*reply, (json{{"answer", nullptr}, {"sources", json::array()}, {"seconds", 0.0}}));
  }
  // The stub writes this file as its first act, so its absence shows that the program was never
  // started.
  EXPECT_FALSE(fs::exists(log_ + "/args"));
}

TEST_F(Answers, SourcesAreTheFirstSixFilesWithText) {
  std::vector<std::int64_t> files;
  for (int i = 0; i < 9; ++i) {
    const std::string path = "/r/f" + std::to_string(i) + ".txt";
    // Files 1, 4 and 7 get an 18-byte text, too short to use, which leaves exactly six: 0, 2, 3,
    // 5, 6 and 8. Reaching file 8 shows that skipped files do not use up any of the six places.
    files.push_back(i % 3 == 1 ? add_text(path, "harbour, too short") : add_text(path, kHarbour));
  }
  place_kit("ok");
  WorkerState state = state_over_index();
  auto reply = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(source_files(*reply), (std::vector<std::int64_t>{files[0], files[2], files[3], files[5],
                                                             files[6], files[8]}));
}

TEST_F(Answers, ChoosingSkipsSecondHitsOfAFileAndHitsWithoutText) {
  const std::int64_t a = add_text("/r/a.txt", kHarbour);
  const std::int64_t b =
      add_text("/r/b.txt", "A long enough text about \u00abboats\u00bb in the bay.");
  auto ctx = context(nullptr, false);
  // Files made by add_text have one segment each, so the query has a single row to return.
  auto first_segment = [&](std::int64_t file) {
    return testing::sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(file));
  };
  auto hit = [](std::int64_t file, const std::string& path, std::int64_t segment) {
    Hit h;
    h.file = file;
    h.path = path;
    h.segment = segment;
    return h;
  };
  const Hit ha = hit(a, "/r/a.txt", first_segment(a));
  const Hit no_text = hit(77, "/r/x", 9999);  // no full-text row, no excerpt
  Hit by_excerpt = hit(78, "/r/y", 9998);
  // With no text row the excerpt is used in its place, and it goes through the same removal of
  // quote marks as indexed text.
  by_excerpt.excerpt = "an excerpt that stands in for the missing \u00abtext\u00bb row";
  const Hit hb = hit(b, "/r/b.txt", first_segment(b));
  // ha twice: a second hit of the same file is skipped.
  auto chosen = choose_answer_sources(*ctx, {ha, ha, no_text, by_excerpt, hb});
  ASSERT_TRUE(chosen.ok()) << chosen.error().text();
  ASSERT_EQ(chosen->size(), 3u);
  // The source carries the same JSON object a search reply would give for this hit, so the two
  // replies describe a file alike.
  EXPECT_EQ((*chosen)[0].hit, hit_json(ha));
  EXPECT_EQ((*chosen)[0].text, kHarbour);
  EXPECT_EQ((*chosen)[1].text, "an excerpt that stands in for the missing text row");
  EXPECT_EQ((*chosen)[2].text, "A long enough text about boats in the bay.");
}

TEST_F(Answers, KitMustBeReady) {
  add_text("/r/harbour.txt", kHarbour);
  WorkerState state = state_over_index();
  // Program without the model file, then the model file at the wrong size.
  place_program("echo answer\n");
  auto reply = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "the answers kit isn't there");
  const std::string model = *kit_model_path(answers_kit().files);
  std::ofstream(model) << "too small";
  reply = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "the answers kit isn't there");
  // Neither attempt may start the stub, which is in place and executable and would have left this
  // record.
  EXPECT_FALSE(fs::exists(log_ + "/args"));
}

TEST_F(Answers, FailuresOfTheRun) {
  add_text("/r/harbour.txt", kHarbour);
  WorkerState state = state_over_index();
  // The path depends on the process, not on the question, so one value serves for every run below.
  const std::string scratch = answers_scratch_path();

  // The marker comes first, so cleaning leaves nothing. The program itself ended well; the empty
  // answer alone makes this an error.
  place_kit("<end_of_turn> nothing said");
  auto empty = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "the language model gave no answer");
  EXPECT_FALSE(fs::exists(scratch));

  // Replaces the stub but leaves the model from place_kit, so the kit still counts as ready and
  // the failure comes from starting the program. The prompt was already written by then and must
  // still be removed.
  place_program("echo answer\n", 0644);  // present but cannot be started
  auto refused = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Permission denied");
  EXPECT_FALSE(fs::exists(scratch));

  // Puts back an executable stub, so that the cache folder is the only thing wrong in this last
  // case. The folder is removed first because a file cannot be created over it.
  place_kit("fine");
  fs::remove_all(cache_dir());
  std::ofstream(cache_dir()) << "a file where the cache folder should be";
  auto no_folder = answer_question(state, "harbour", testing::axis(0), false);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text(), "Not a directory");
}

TEST_F(Answers, ProgramPastTheTimeLimitIsKilledAndReaped) {
  add_text("/r/harbour.txt", kHarbour);
  place_model();
  // The shell and the sleep it starts share a process group; both must go.
  place_program(
      "echo $$ > \"$log/pid\"\nsleep 30 &\necho $! > \"$log/sleep\"\necho partial\nwait\n");
  WorkerState state = state_over_index();
  const auto start = std::chrono::steady_clock::now();
  auto reply =
      answer_question(state, "harbour", testing::axis(0), false, std::chrono::milliseconds(500));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "the language model took too long");
  // Well below the 30 seconds of the sleep, so the call cannot have waited for it to end, yet far
  // above the 500 ms limit to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(answers_scratch_path()));
  const pid_t shell = std::stoi(logged("pid"));
  // Signal 0 sends nothing and only asks whether the process exists. It would still succeed for a
  // zombie, so failure here means the shell was waited for, not just killed.
  EXPECT_NE(::kill(shell, 0), 0);  // reaped: no such process any more
  // The sleep was killed with the group: soon gone, or a zombie of its new
  // parent (a signal is delivered when the process next runs).
  const std::string sleep_stat = "/proc/" + std::to_string(std::stoi(logged("sleep"))) + "/stat";
  std::string stat = testing::read_all(sleep_stat);
  // Polls for at least 5 seconds (500 times 10 ms) before giving up. In /proc's stat line the
  // state letter follows the command name in parentheses, hence the search for ") Z "; an empty
  // read means the process is gone.
  for (int i = 0; i < 500 && !stat.empty() && stat.find(") Z ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stat = testing::read_all(sleep_stat);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// ---- the op ----

class AskFilesOp : public Answers {
 protected:
  void SetUp() override {
    Answers::SetUp();
    // Fills the folder that the base SetUp names in QUENZO_MODELS. The op is given only the
    // request, whereas the tests above hand answer_question its axis(0) directly.
    ASSERT_TRUE(testing::make_tiny_models(dir.file("models")).ok());
  }
};

TEST_F(AskFilesOp, BlankQuestionFailsBeforeTheKitIsLookedAt) {
  WorkerState state = state_over_index();
  // No kit is placed in this test, so checking the kit first would give "the answers kit isn't
  // there" instead. A missing question and one that isn't a string are treated like a blank one.
  for (const json& request : {json{{"op", "ask_files"}, {"q", "  "}}, json{{"op", "ask_files"}},
                              json{{"op", "ask_files"}, {"q", 7}}}) {
    auto reply = op_ask_files(state, request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), "what's the question?") << request;
  }
}

TEST_F(AskFilesOp, OnlyExactlyViAsksForVietnamese) {
  add_text("/r/harbour.txt", kHarbour);
  place_kit("C\u1ea3ng [1].");
  WorkerState state = state_over_index();
  struct Case {
    json language;
    // The match is exact and case-sensitive; any other value, even null or a number, is accepted
    // and means the language of the question.
    bool vietnamese;
  } cases[] = {{"vi", true}, {"VI", false}, {"en", false}, {nullptr, false}, {3, false}};
  for (const Case& c : cases) {
    auto reply = op_ask_files(state, {{"q", "  harbour \n"}, {"language", c.language}});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ((*reply)["answer"], "C\u1ea3ng [1].");
    // Each run of the stub copies over the previous prompt, so this is the one from the current
    // case.
    const std::string prompt = logged("prompt");
    EXPECT_EQ(prompt.find(" Answer in Vietnamese.\n\n") != std::string::npos, c.vietnamese)
        << c.language;
    // The request had spaces and a newline around the word; the op trims them before the prompt is
    // built.
    EXPECT_NE(prompt.find("\nQuestion: harbour<end_of_turn>"), std::string::npos);
  }
}

// ---- the real program ----

#ifdef QUENZO_LLAMA_COMPLETION
// The real program in the kit folder: a copy, with its libraries and CPU
// back-ends linked beside it (it finds both through its own folder).
TEST_F(Answers, RealProgramAnswersOnATinyModel) {
  add_text("/r/trips/harbour.txt", kHarbour);
  add_text("/r/notes/boats.md", "Boats and the harbour: " + kHarbour);
  const fs::path real = QUENZO_LLAMA_COMPLETION;
  ASSERT_TRUE(fs::exists(real)) << real;
  const fs::path kit = kit_dir("answers");
  fs::create_directories(kit);
  // A copy and not a symlink: through a link the program would resolve its own folder to the
  // original one. The libraries can be links, as they are looked up by name in the kit folder.
  fs::copy_file(real, program_path());
  for (const auto& entry : fs::directory_iterator(real.parent_path().parent_path() / "lib")) {
    fs::create_symlink(entry.path(), kit / entry.path().filename());
  }
  const std::string model = *kit_model_path(answers_kit().files);
  // The tiny model is made to the catalogue size, since a smaller file would fail the readiness
  // check before the program ran.
  ASSERT_TRUE(testing::write_tiny_chat_model(model, {.size = model_size()}).ok());
  WorkerState state = state_over_index();

  auto reply = answer_question(state, "harbour", testing::axis(0), true);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ((*reply)["answer"], "ok");  // the model's one sentence, end marker cut off
  EXPECT_EQ((*reply)["sources"].size(), 2u);
  EXPECT_FALSE(fs::exists(answers_scratch_path()));
}
#endif

}  // namespace
}  // namespace quenzo
