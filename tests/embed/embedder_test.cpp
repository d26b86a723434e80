/*
 * Checks how an embedder is configured and loaded: file paths, thread count, error texts, the
 * 512-token cut and the choice of back-end libraries. Load tests turn a folder into options, load
 * an engine from small test models and look at its fields or its embeddings. The back-ends loaded
 * into a process are shared state that the first load fixes, so rules about where they come from
 * run in child processes. Those children set the environment first, then load, then report through
 * their exit code.
 */
#include "embed/embedder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/processors.h"
#include "embed/embedding.h"
#include "platform/process/program_path.h"
#include "tests/support/scoped_env.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

namespace fs = std::filesystem;

// Leaves the GPU unrequested and pins the thread count, so results don't hang on the machine or on
// QUENZO_THREADS.
EmbedderOptions tiny_options(const fs::path& folder, bool text_only) {
  EmbedderOptions o = embedder_options(folder, text_only, false);
  o.threads = kTestThreads;
  return o;
}

// Gives n words joined by single spaces, so words(3) is "a a a"; any n below 2 still gives one
// word.
std::string words(int n) {
  std::string s = "a";
  for (int i = 1; i < n; ++i) s += " a";
  return s;
}

TEST(EmbedderOptions, NameTheModelFiles) {
  auto full = embedder_options("/models", false, true);
  EXPECT_EQ(full.model, fs::path("/models/embeddinggemma-2-Q8_0.gguf"));
  ASSERT_TRUE(full.encoder);
  EXPECT_EQ(*full.encoder, fs::path("/models/mmproj-embeddinggemma-2-Q8_0.gguf"));
  EXPECT_FALSE(full.threads);
  EXPECT_FALSE(full.backends);
  EXPECT_TRUE(full.gpu);
  ASSERT_TRUE(full.cpu_choice);
  EXPECT_EQ(*full.cpu_choice, fs::path("/models/cpu-backend"));
  EXPECT_TRUE(full.warm_up);
  auto text = embedder_options("/models", true, false);
  EXPECT_FALSE(text.encoder);
  EXPECT_FALSE(text.gpu);
  // Full and text-only engines in one folder share one remembered pick.
  EXPECT_EQ(text.cpu_choice, full.cpu_choice);
  // Its first query proves it.
  EXPECT_FALSE(text.warm_up);
}

TEST(ThreadCount, VariableOrProcessors) {
  struct Case {
    const char* value;  // null: unset
    unsigned processors, want;
  };
  // One leading plus is accepted, but a minus, spaces, a second plus, zero or a number too big for
  // unsigned falls back to the processor count. That fallback has limits: 5 processors give 5, 16
  // give 8, and a count of 0 gives 4.
  const Case cases[] = {
      {"+6", 4, 6},         {"6", 4, 6},      {"12", 4, 12},      {"six", 4, 4},
      {"-6", 4, 4},         {"", 4, 4},       {" 6", 4, 4},       {"6 ", 4, 4},
      {"+", 4, 4},          {"++6", 4, 4},    {"0", 3, 3},        {"+0", 3, 3},
      {"99999999999", 5, 5}, {nullptr, 16, 8}, {nullptr, 3, 3},   {nullptr, 0, 4},
      {"\xff", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_count_from(c.value, c.processors), c.want)
        << (c.value ? c.value : "(unset)") << " with " << c.processors;
  }
}

TEST(ThreadCount, ReadsTheVariable) {
  ScopedEnv env({"QUENZO_THREADS"});
  env.set("QUENZO_THREADS", "+3");
  EXPECT_EQ(thread_count(), 3u);
  env.set("QUENZO_THREADS", "0");
  // The processor count differs between machines, so the expected value is computed as if the
  // variable were unset.
  EXPECT_EQ(thread_count(), thread_count_from(nullptr, static_cast<unsigned>(usable_processors())));
}

TEST(LoadEmbedder, FullEngine) {
  const auto& files = tiny_models();
  auto e = load_embedder(tiny_options(files.model.parent_path(), false));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->dim, 768u);
  EXPECT_FALSE(e->text_only);
  // Holds even on a machine with a GPU, because tiny_options never asks for one.
  EXPECT_FALSE(e->gpu);
  auto v = embed_text(*e, "hello world");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->size(), 768u);
}

TEST(LoadEmbedder, MissingFiles) {
  TempDir empty;
  auto none = load_embedder(tiny_options(empty.path(), true));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "the model isn't downloaded yet: no " + empty.path() + "/embeddinggemma-2-Q8_0.gguf");

  // The model file alone does not make a full engine.
  TempDir model_only;
  // With the model in place the first check passes, so the error must now name the encoder file.
  fs::copy_file(tiny_models().model, fs::path(model_only.path()) / kModelFile);
  auto full = load_embedder(tiny_options(model_only.path(), false));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "the image and audio encoders aren't downloaded yet: no " +
                                     model_only.path() + "/mmproj-embeddinggemma-2-Q8_0.gguf");
}

TEST(LoadEmbedder, TextOnlyNeedsOnlyTheModelAndCutsAt512Tokens) {
  TempDir model_only;
  fs::copy_file(tiny_models().model, fs::path(model_only.path()) / kModelFile);
  auto e = load_embedder(tiny_options(model_only.path(), true));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_TRUE(e->text_only);
  // words(510) is exactly 512 tokens; anything longer is cut back to it.
  auto rows = embed_texts(*e, {words(509), words(510)});
  auto cut = embed_text(*e, words(511));
  auto longer = embed_text(*e, words(900));
  ASSERT_TRUE(rows && cut && longer);
  // 511 and 512 tokens must embed differently; otherwise a cut made too early would go unnoticed
  // by the equalities below.
  EXPECT_GT(max_difference((*rows)[0], (*rows)[1]), 1e-5f);
  // Embedded by itself, as the longer texts were, so exact equality compares like with like. 511
  // words make 513 tokens, the shortest text that needs cutting.
  auto whole = embed_text(*e, words(510));
  EXPECT_EQ(*cut, *whole);
  EXPECT_EQ(*longer, *whole);
}

TEST(LoadEmbedder, BadFilesGiveTheNativeMessage) {
  TempDir dir;
  // The file exists, so this gets past the missing-file error and fails in loading itself.
  dir.write(kModelFile, "GGUF but not really");
  auto e = load_embedder(tiny_options(dir.path(), true));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "can't load " + dir.path() + "/" + kModelFile);

  TempDir half;
  // A good model here means the failure can only come from the encoder.
  fs::copy_file(tiny_models().model, fs::path(half.path()) / kModelFile);
  half.write(kEncoderFile, "nothing");
  auto f = load_embedder(tiny_options(half.path(), false));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "can't load " + half.path() + "/" + kEncoderFile);
}

TEST(LoadEmbedder, GpuOnlyWhenWishedAndPresent) {
  const auto& files = tiny_models();
  for (bool wish : {false, true}) {
    EmbedderOptions o = tiny_options(files.model.parent_path(), true);
    o.gpu = wish;
    auto e = load_embedder(o);
    ASSERT_TRUE(e) << e.error().text();
    // Without the wish, the && stops before load_backends and false is expected. With it, the
    // call's result says whether a GPU is there, so the test holds on machines with or without
    // one.
    EXPECT_EQ(e->gpu, wish && load_backends(std::nullopt, !wish)) << wish;
  }
}

TEST(LoadEmbedder, BackendNamesListTheCpu) {
  load_backends_for_tests();
  EXPECT_NE(backend_names().find("CPU"), std::string::npos) << backend_names();
}

// The back-end set is fixed by the first load of a process, so these run in a
// fresh process each, and look at which CPU back-end file got mapped.
bool mapped_from(const std::string& folder) {
  // Linux lists each mapped file here with its full path, which shows the folder a library came
  // from.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The hyphen after "cpu" limits the match to variants; a plain libggml-cpu.so doesn't count.
    if (line.find(folder + "/libggml-cpu-") != std::string::npos) return true;
  }
  return false;
}

// Each runs in a child process and exits 0 when the rule held.
[[noreturn]] void backends_folder_wins() {
  TempDir dir;
  fs::copy_file(own_program_folder() + "/libggml-cpu-x64.so", dir.path() + "/libggml-cpu-x64.so");
  setenv("QUENZO_BACKENDS", dir.path().c_str(), 1);
  load_backends(std::nullopt, true);
  // The second test rules out loading from both folders, and the name check shows that the mapped
  // library was registered as a back-end too.
  const bool ok = mapped_from(dir.path()) && !mapped_from(own_program_folder()) &&
                  backend_names().find("CPU") != std::string::npos;
  std::exit(ok ? 0 : 1);
}

[[noreturn]] void working_folder_ignored() {
  TempDir work, empty;
  fs::copy_file(own_program_folder() + "/libggml-cpu-x64.so", work.path() + "/libggml-cpu-x64.so");
  // Code 2 tells a failed setup from a broken rule, which exits 1.
  if (chdir(work.path().c_str()) != 0) std::exit(2);
  // Nothing in the named folder: the program's own folder serves, never the
  // working folder.
  setenv("QUENZO_BACKENDS", empty.path().c_str(), 1);
  load_backends(std::nullopt, true);
  const bool ok = !mapped_from(work.path()) && mapped_from(own_program_folder());
  std::exit(ok ? 0 : 1);
}

[[noreturn]] void no_backtrace_set() {
  // An inherited value would let the check pass without load_backends setting anything.
  unsetenv("GGML_NO_BACKTRACE");
  load_backends(std::nullopt, true);
  const char* v = std::getenv("GGML_NO_BACKTRACE");
  std::exit(v != nullptr && std::string(v) == "1" ? 0 : 1);
}

TEST(LoadBackendsDeathTest, QuenzoBackendsWinsOverTheProgramFolder) {
  // This style starts the test program afresh for the child, instead of only forking, so back-ends
  // loaded by earlier tests aren't carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts any error output; the exit code alone decides.
  EXPECT_EXIT(backends_folder_wins(), ::testing::ExitedWithCode(0), "");
}

TEST(LoadBackendsDeathTest, NeverFromTheWorkingFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(working_folder_ignored(), ::testing::ExitedWithCode(0), "");
}

TEST(LoadBackendsDeathTest, SetsNoBacktrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(no_backtrace_set(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenzo::testing
