#include "embed/native_embedder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "embed/embedder.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "llama.h"
#include "tests/support/scoped_env.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

constexpr std::size_t kDim = 768;

struct Outcome {
  int code = 0;
  std::string message;
  std::vector<float> row = std::vector<float>(kDim, 0.0f);
};

Outcome image(NativeEmbedder* e, const std::vector<uint8_t>& rgb, int32_t w, int32_t h) {
  Outcome o;
  char err[512] = {};
  o.code = embedder_embed_image(e, rgb.data(), w, h, o.row.data(), err, sizeof err);
  o.message = err;
  return o;
}

Outcome audio(NativeEmbedder* e, const float* samples, std::size_t n) {
  Outcome o;
  char err[512] = {};
  o.code = embedder_embed_audio(e, samples, n, o.row.data(), err, sizeof err);
  o.message = err;
  return o;
}

Outcome text_rows(NativeEmbedder* e, const std::string& text) {
  Outcome o;
  char err[512] = {};
  o.code = embedder_embed_text_rows(e, text.data(), static_cast<int32_t>(text.size()),
                                    o.row.data(), err, sizeof err);
  o.message = err;
  return o;
}

// "a a a ...": <bos>, "a", then one "▁a" token per further word, <eos>.
std::string words(int n) {
  std::string s = "a";
  for (int i = 1; i < n; ++i) s += " a";
  return s;
}

TEST(NativeEmbedder, SeventeenTextsRunAsSixteenThenOne) {
  auto e = make_native(tiny_models(), false, 512);
  ASSERT_TRUE(e);
  std::vector<std::string> texts;
  for (int i = 0; i < 17; ++i) {
    texts.push_back("title: photo " + std::to_string(i) + " | text: hello");
  }
  auto all = native_texts(e.get(), texts);
  ASSERT_EQ(all.size(), 17u);
  // Rows of one engine run depend only on that run's contents, so the first
  // sixteen equal a run of those sixteen and the last equals a run of its own.
  auto first = native_texts(e.get(), {texts.begin(), texts.begin() + 16});
  auto last = native_texts(e.get(), {texts[16]});
  ASSERT_EQ(first.size(), 16u);
  ASSERT_EQ(last.size(), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(all[i], first[i]) << i;
  EXPECT_EQ(all[16], last[0]);
  for (int i = 0; i < 17; ++i) {
    EXPECT_NEAR(squared_length(all[i]), 1.0, 1e-5);
    // In order: each row is its own text's (alone it drifts only slightly).
    auto alone = native_texts(e.get(), {texts[i]});
    EXPECT_LT(max_difference(all[i], alone[0]), 2e-2f) << i;
    if (i > 0) {
      EXPECT_GT(max_difference(all[i], all[i - 1]), 1e-3f) << i;
    }
  }
}

TEST(NativeEmbedder, TokenLimitKeepsOrCutsTheText) {
  auto e = make_native(tiny_models(), false, 32);
  ASSERT_TRUE(e);
  // words(30) is exactly 32 tokens and kept whole; words(31) and longer are
  // cut to their first 31 tokens plus <eos>, which is words(30) again.
  auto shorter = native_texts(e.get(), {words(29)});
  auto whole = native_texts(e.get(), {words(30)});
  auto cut = native_texts(e.get(), {words(31)});
  auto longer = native_texts(e.get(), {words(200) + " hello world"});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_GT(max_difference(shorter[0], whole[0]), 1e-4f);
  EXPECT_EQ(cut[0], whole[0]);
  EXPECT_EQ(longer[0], whole[0]);
}

TEST(NativeEmbedder, LongTextsFillSeveralRuns) {
  // Three 20-token texts with a 32-token batch: one run each, rows in order.
  auto e = make_native(tiny_models(), false, 32);
  ASSERT_TRUE(e);
  std::vector<std::string> texts = {words(17), words(18) + " b", words(16) + " c d"};
  auto all = native_texts(e.get(), texts);
  ASSERT_EQ(all.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i], native_texts(e.get(), {texts[i]})[0]) << i;
}

TEST(NativeEmbedder, ZeroPooledVectorGivesZeroRow) {
  TinyModelOptions o;
  o.zero_output = true;
  o.position_table = 64;
  auto e = make_native(tiny_models_with(o), false, 512);
  ASSERT_TRUE(e);
  auto rows = native_texts(e.get(), {"hello world"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::vector<float>(kDim, 0.0f));
}

// Values that overflow (or are not numbers) give no direction: a failure,
// never a row of infinities or NaN for the index to store.
TEST(NativeEmbedder, APooledVectorThatIsNotFiniteFails) {
  TinyModelOptions o;
  o.overflowing_output = true;
  o.position_table = 64;
  auto e = make_native(tiny_models_with(o), false, 512);
  ASSERT_TRUE(e);
  for (const std::string text : {"hello world", "a", "task: search result | query: sea"}) {
    SCOPED_TRACE(text);
    std::vector<float> out(kDim, 1.0f);
    char err[512] = {};
    const char* texts[] = {text.data()};
    const int32_t lengths[] = {static_cast<int32_t>(text.size())};
    const int code = embedder_embed_texts(e.get(), texts, lengths, 1, out.data(), err, sizeof err);
    if (code == 0) {
      EXPECT_TRUE(std::ranges::all_of(out, [](float x) { return std::isfinite(x); }));
      double length = 0;
      for (float x : out) length += static_cast<double>(x) * x;
      EXPECT_NEAR(length, 1.0, 1e-5);
    } else {
      EXPECT_NE(std::string(err).find("not a number"), std::string::npos) << err;
    }
  }
}

TEST(NativeEmbedder, TextThroughRowPathEqualsTokenPath) {
  // Pictures and sound carry their text tokens as scaled table rows; for the
  // same sequence that must give exactly the token path's vector.
  TinyModelOptions f32;
  f32.quantized = false;
  f32.position_table = 64;
  for (const auto& files : {tiny_models(), tiny_models_with(f32)}) {
    auto e = make_native(files, true);
    ASSERT_TRUE(e);
    for (const std::string t : {"hello world", "task: search result | query: warm up", "Zebra 42"}) {
      auto rows = native_texts(e.get(), {t});
      auto r = text_rows(e.get(), t);
      ASSERT_EQ(r.code, 0) << r.message;
      EXPECT_EQ(rows[0], r.row) << t;
    }
  }
}

TEST(NativeEmbedder, PicturesAndSoundGiveUnitVectors) {
  auto e = make_native(tiny_models(), true);
  ASSERT_TRUE(e);
  auto a = image(e.get(), noise_picture(96, 96, 1), 96, 96);
  auto b = image(e.get(), noise_picture(96, 96, 2), 96, 96);
  auto a_again = image(e.get(), noise_picture(96, 96, 1), 96, 96);
  ASSERT_EQ(a.code, 0) << a.message;
  ASSERT_EQ(b.code, 0) << b.message;
  EXPECT_NEAR(squared_length(a.row), 1.0, 1e-5);
  EXPECT_GT(max_difference(a.row, b.row), 1e-4f);
  EXPECT_EQ(a.row, a_again.row);  // nothing is left over between calls
  auto sound = test_sound(2.0);
  auto s = audio(e.get(), sound.data(), sound.size());
  ASSERT_EQ(s.code, 0) << s.message;
  EXPECT_NEAR(squared_length(s.row), 1.0, 1e-5);
}

TEST(NativeEmbedder, OnlyThirtySecondsOfSoundAreUsed) {
  auto e = make_native(tiny_models(), true);
  ASSERT_TRUE(e);
  auto sound = test_sound(45.0);
  auto whole = audio(e.get(), sound.data(), sound.size());
  auto first30 = audio(e.get(), sound.data(), 30 * 16000);
  auto first29 = audio(e.get(), sound.data(), 29 * 16000);
  ASSERT_EQ(whole.code, 0) << whole.message;
  EXPECT_EQ(whole.row, first30.row);
  EXPECT_GT(max_difference(whole.row, first29.row), 1e-5f);
}

TEST(NativeEmbedder, TextOnlyObjectRefusesPicturesAndSound) {
  for (const char* encoder : {static_cast<const char*>(nullptr), ""}) {
    load_backends_for_tests();
    char err[512] = {};
    NativePtr e(embedder_create(tiny_models().model.c_str(), encoder, 512, kTestThreads, 0, err,
                                sizeof err));
    ASSERT_TRUE(e) << err;
    auto pic = noise_picture(48, 48, 3);
    auto p = image(e.get(), pic, 48, 48);
    EXPECT_EQ(p.code, -1);
    EXPECT_EQ(p.message, "this embedder was started text-only");
    auto sound = test_sound(1.0);
    auto s = audio(e.get(), sound.data(), sound.size());
    EXPECT_EQ(s.code, -1);
    EXPECT_EQ(s.message, "this embedder was started text-only");
  }
}

TEST(NativeEmbedder, LoadFailures) {
  load_backends_for_tests();
  TempDir dir;
  const std::string junk = dir.write("junk.gguf", "not a model at all");
  const std::string missing = dir.file("missing.gguf");
  struct Case {
    std::string model, encoder, want;
  };
  const Case cases[] = {
      {missing, "", "can't load " + missing},
      {junk, "", "can't load " + junk},
      {tiny_models().model.string(), junk, "can't load " + junk},
  };
  for (const auto& c : cases) {
    char err[512] = {};
    NativePtr e(embedder_create(c.model.c_str(), c.encoder.c_str(), 512, kTestThreads, 0, err,
                                sizeof err));
    EXPECT_FALSE(e);
    EXPECT_EQ(std::string(err), c.want);
  }
}

TEST(NativeEmbedder, ErrorBufferIsCutAndTerminated) {
  load_backends_for_tests();
  char err[8];
  std::memset(err, 'x', sizeof err);
  NativePtr e(
      embedder_create("/no/such/model.gguf", nullptr, 512, kTestThreads, 0, err, sizeof err));
  EXPECT_FALSE(e);
  EXPECT_EQ(std::string(err), "can't l");
  // A null buffer or a size of 0 is never written.
  NativePtr f(embedder_create("/no/such/model.gguf", nullptr, 512, kTestThreads, 0, nullptr, 0));
  EXPECT_FALSE(f);
  char untouched[4] = {'k', 'e', 'e', 'p'};
  NativePtr g(embedder_create("/no/such/model.gguf", nullptr, 512, kTestThreads, 0, untouched, 0));
  EXPECT_EQ(std::string(untouched, 4), "keep");
}

TEST(NativeEmbedder, InputsThatWouldAbortAreRefused) {
  auto e = make_native(tiny_models(), true, 64);
  ASSERT_TRUE(e);
  auto sound = test_sound(3.0);
  struct Case {
    const char* what;
    Outcome got;
    std::string want;
  };
  Case cases[] = {
      {"no samples", audio(e.get(), sound.data(), 0), "the sound is too short to embed"},
      {"one sample", audio(e.get(), sound.data(), 1), "the sound is too short to embed"},
      {"null samples", audio(e.get(), nullptr, 100), "the sound is too short to embed"},
      // 3 s of sound and a 480x480 picture both need more rows than 64.
      {"long sound", audio(e.get(), sound.data(), sound.size()), "the input doesn't fit the batch"},
      {"big picture", image(e.get(), noise_picture(480, 480, 4), 480, 480),
       "the input doesn't fit the batch"},
      {"no width", image(e.get(), noise_picture(1, 1, 4), 0, 48), "can't make a 0x48 bitmap"},
      {"negative", image(e.get(), noise_picture(1, 1, 4), 48, -2), "can't make a 48x-2 bitmap"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.got.code, -1) << c.what;
    EXPECT_EQ(c.got.message, c.want) << c.what;
  }
  // The object stays usable after every refusal, with nothing left over.
  auto small = image(e.get(), noise_picture(96, 96, 5), 96, 96);
  auto fresh = make_native(tiny_models(), true, 64);
  EXPECT_EQ(small.code, 0) << small.message;
  EXPECT_EQ(small.row, image(fresh.get(), noise_picture(96, 96, 5), 96, 96).row);
  auto two = audio(e.get(), sound.data(), 2);
  EXPECT_EQ(two.code, 0) << two.message;
}

TEST(NativeEmbedder, PictureLongerThanThePositionTableIsRefused) {
  TinyModelOptions o;
  o.position_table = 2048;
  o.sound_encoder = false;
  auto e = make_native(tiny_models_with(o), true);
  ASSERT_TRUE(e);
  // 48 x 60000 is fitted to 48 x 56784: 3549 patches down, past 2048.
  auto tall = image(e.get(), noise_picture(48, 60000, 6), 48, 60000);
  EXPECT_EQ(tall.code, -1);
  EXPECT_EQ(tall.message, "the picture is too long for the encoder (48x60000)");
  // 48 x 30000 is 1875 patches down: within the table.
  auto fits = image(e.get(), noise_picture(48, 30000, 6), 48, 30000);
  EXPECT_EQ(fits.code, 0) << fits.message;
}

TEST(NativeEmbedder, ProjectorWithoutOneEncoderRefusesThatKind) {
  TinyModelOptions pictures_only;
  pictures_only.sound_encoder = false;
  pictures_only.position_table = 64;
  auto p = make_native(tiny_models_with(pictures_only), true);
  ASSERT_TRUE(p);
  auto sound = test_sound(1.0);
  auto s = audio(p.get(), sound.data(), sound.size());
  EXPECT_EQ(s.code, -1);
  EXPECT_EQ(s.message, "this embedder has no sound encoder");

  TinyModelOptions sound_only;
  sound_only.picture_encoder = false;
  auto a = make_native(tiny_models_with(sound_only), true);
  ASSERT_TRUE(a);
  auto i = image(a.get(), noise_picture(96, 96, 7), 96, 96);
  EXPECT_EQ(i.code, -1);
  EXPECT_EQ(i.message, "this embedder has no picture encoder");
  EXPECT_EQ(audio(a.get(), sound.data(), sound.size()).code, 0);
}

TEST(NativeEmbedder, BackendsAreSetOnceAndFreeIgnoresNull) {
  load_backends_for_tests();
  char before[512] = {}, after[512] = {};
  embedder_backend_names(before, sizeof before);
  const int first = embedder_init_backends("", 1, nullptr);
  EXPECT_EQ(embedder_init_backends("", 0, ""), first);
  EXPECT_EQ(embedder_init_backends("/nowhere", 1, "/nowhere/choice"), first);
  embedder_backend_names(after, sizeof after);
  EXPECT_STREQ(before, after);
  EXPECT_NE(std::string(before).find("CPU"), std::string::npos) << before;
  embedder_free(nullptr);
  EXPECT_EQ(embedder_dim(nullptr), 0);
}

// --- The engine's CPU threads ---

// The threads of this process, by id.
std::set<int> own_threads() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stoi(entry.path().filename().string()));
  }
  return ids;
}

// How often a thread of this process has gone to sleep and woken since it began.
long sleeps_of(int id) {
  std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

// A thread's state letter from its stat line ("R", "S", ...), '?' when unread.
char state_of(int id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Whether the thread is asleep now.
bool asleep(int id) { return state_of(id) == 'S'; }

// Waits (at most two seconds) until every thread is asleep, so a count of
// sleeps taken then is not raised by a thread that is still starting.
bool all_asleep(const std::vector<int>& ids) {
  for (int tries = 0; tries < 200; ++tries) {
    bool all = true;
    for (int id : ids) all = all && asleep(id);
    if (all) return true;
    usleep(10000);
  }
  return false;
}

NativePtr make_with_threads(bool with_encoder, int32_t threads) {
  load_backends_for_tests();
  char err[512] = {};
  const auto& files = tiny_models();
  NativeEmbedder* e = embedder_create(files.model.c_str(),
                                      with_encoder ? files.encoder.c_str() : nullptr, 2048, threads,
                                      0, err, sizeof err);
  if (e == nullptr) ADD_FAILURE() << "embedder_create: " << err;
  return NativePtr(e);
}

// A passage long enough that its run is worth every thread of a small pool,
// beside inputs that run on one.
std::string long_passage() {
  std::string text = "title: harbour | text:";
  for (int i = 0; i < 60; ++i) text += " the boats rocked gently at anchor " + std::to_string(i);
  return text;
}
const std::vector<std::string> kPoolTexts = {long_passage(), "title: harbour | text: the boats rocked gently",
                                             "Zebra 42", "task: search result | query: rain"};

TEST(EngineThreads, APoolThatSleepsRunsTheContext) {
  ScopedEnv env({"QUENZO_ENGINE_POLL"});
  const std::set<int> before = own_threads();
  auto e = make_with_threads(false, 3);
  ASSERT_TRUE(e);
  EXPECT_EQ(embedder_pool_poll(e.get()), 0);
  // A run worth one thread takes the caller alone: no thread starts for it.
  EXPECT_EQ(own_threads(), before);
  ASSERT_EQ(native_texts(e.get(), {kPoolTexts[2]}).size(), 1u);
  EXPECT_EQ(own_threads(), before);
  // The first run worth more starts the pool's two threads besides the
  // caller, which then live as long as the object.
  ASSERT_EQ(native_texts(e.get(), {kPoolTexts[0]}).size(), 1u);
  std::vector<int> workers;
  for (int id : own_threads()) {
    if (before.count(id) == 0) workers.push_back(id);
  }
  ASSERT_EQ(workers.size(), 2u);
  ASSERT_TRUE(all_asleep(workers));
  std::map<int, long> slept;
  for (int id : workers) slept[id] = sleeps_of(id);
  // Every run wakes the pool's threads, even one the busy machine leaves to
  // the caller alone: woken threads prove the context runs on this pool.
  ASSERT_EQ(native_texts(e.get(), kPoolTexts).size(), kPoolTexts.size());
  ASSERT_EQ(native_texts(e.get(), {kPoolTexts[0]}).size(), 1u);
  for (int id : workers) EXPECT_GT(sleeps_of(id), slept[id]) << "thread " << id;
  e.reset();
  EXPECT_EQ(own_threads(), before);
}

TEST(EngineThreads, TheFormerThreadsOnlyWhenForced) {
  ScopedEnv env({"QUENZO_ENGINE_POLL"});
  setenv("QUENZO_ENGINE_POLL", "1", 1);
  const std::set<int> before = own_threads();
  auto e = make_with_threads(false, 3);
  ASSERT_TRUE(e);
  EXPECT_EQ(embedder_pool_poll(e.get()), -1);
  EXPECT_EQ(own_threads(), before);  // llama.cpp starts its threads per run
  ASSERT_EQ(native_texts(e.get(), kPoolTexts).size(), kPoolTexts.size());
  EXPECT_EQ(own_threads(), before);
  for (const char* other : {"0", "yes", ""}) {
    setenv("QUENZO_ENGINE_POLL", other, 1);
    auto pooled = make_with_threads(false, 2);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(embedder_pool_poll(pooled.get()), 0) << "QUENZO_ENGINE_POLL=" << other;
  }
}

// A query of a few words runs on one thread, with no look at the machine's
// load (so no measuring window); a long passage takes the pool's threads.
// The counts are the ones each run asked for, as the engine notes them.
TEST(EngineThreads, ThreadsFollowTheSizeOfTheInput) {
  ScopedEnv env({"QUENZO_ENGINE_POLL", "QUENZO_RUN_THREADS_LOG"});
  TempDir dir;
  const std::string log = dir.file("threads.log");
  setenv("QUENZO_RUN_THREADS_LOG", log.c_str(), 1);
  auto e = make_with_threads(false, 3);
  ASSERT_TRUE(e);
  struct Case {
    std::vector<std::string> texts;
    bool one;  // whether the run is worth one thread only
  };
  const Case cases[] = {
      {{"task: search result | query: rain"}, true},
      {{"Zebra 42", "task: search result | query: harbour boats"}, true},
      {{long_passage()}, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(native_texts(e.get(), c.texts).size(), c.texts.size());
    std::ifstream noted(log);
    std::string line, last;
    while (std::getline(noted, line)) last = line;
    // A run worth more threads still takes no more than the processors
    // others leave free, which on a busy machine can be one.
    if (c.one) {
      EXPECT_EQ(last, "now 1") << c.texts[0].substr(0, 40);
    } else {
      EXPECT_TRUE(last == "now 1" || last == "now 2" || last == "now 3") << last;
    }
  }
}

// A graph of two steps on two threads whose first step keeps thread 0 away
// for a while and lets thread 1 through at once, so thread 1 waits at the
// barrier between the steps all that time; thread 0 looks at it meanwhile.
struct BarrierWait {
  int wait_ms = 200;
  std::atomic<int> waiter{0};  // thread 1's id, once it has done its share
  char state = '?';            // thread 1's state at the end of the wait
  long cpu_ns = -1;            // thread 1's processor time during the wait
};

long cpu_ns_of(int id) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(id) + "/schedstat");
  long ns = -1;
  schedstat >> ns;
  return ns;
}

void first_step(ggml_tensor*, const ggml_tensor*, int ith, int, void* data) {
  auto* w = static_cast<BarrierWait*>(data);
  if (ith != 0) {
    w->waiter = static_cast<int>(gettid());
    return;
  }
  for (int tries = 0; w->waiter == 0 && tries < 5000; ++tries) usleep(1000);
  const long before = cpu_ns_of(w->waiter);
  usleep(static_cast<useconds_t>(w->wait_ms) * 1000);
  w->state = state_of(w->waiter);
  w->cpu_ns = cpu_ns_of(w->waiter) - before;
}

void second_step(ggml_tensor*, const ggml_tensor*, int, int, void*) {}

// Runs that graph on the CPU back-end: on a pool like the embedder's, or, with
// own_pool false, on the threads the back-end starts for each graph (what
// the picture and sound encoders get).
void wait_at_a_barrier(bool own_pool, BarrierWait& w) {
  ggml_backend_dev_t dev = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
  auto set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
  auto set_pool = reinterpret_cast<decltype(&ggml_backend_cpu_set_threadpool)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
  auto make_pool = reinterpret_cast<decltype(&ggml_threadpool_new)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
  auto free_pool = reinterpret_cast<decltype(&ggml_threadpool_free)>(
      ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"));
  if (set_threads == nullptr || set_pool == nullptr || make_pool == nullptr || free_pool == nullptr) {
    ADD_FAILURE() << "the CPU back-end lacks its thread calls";
    return;
  }
  ggml_backend_t backend = ggml_backend_dev_init(dev, nullptr);
  set_threads(backend, 2);
  ggml_threadpool* pool = nullptr;
  if (own_pool) {
    ggml_threadpool_params params = ggml_threadpool_params_default(2);
    params.poll = 0;
    pool = make_pool(&params);
    set_pool(backend, pool);
  }
  ggml_init_params params{1 << 20, nullptr, false};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
  ggml_set_zero(x);
  ggml_tensor* a = ggml_map_custom1(ctx, x, first_step, 2, &w);
  ggml_tensor* b = ggml_map_custom1(ctx, a, second_step, 2, nullptr);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, b);
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  ggml_free(ctx);
  ggml_backend_free(backend);
  if (pool != nullptr) free_pool(pool);
}

TEST(EngineThreads, AThreadWaitingInsideAGraphSleeps) {
  ScopedEnv env({"QUENZO_ENGINE_POLL", "QUENZO_BARRIER_SPIN_US"});
  unsetenv("QUENZO_BARRIER_SPIN_US");
  for (const char* poll : {"0", "1"}) {
    setenv("QUENZO_ENGINE_POLL", poll, 1);
    // An embedder's runs set how the process's engine threads wait.
    auto e = make_with_threads(false, 2);
    ASSERT_TRUE(e);
    ASSERT_EQ(native_texts(e.get(), {kPoolTexts[0]}).size(), 1u);
    for (bool own_pool : {true, false}) {
      SCOPED_TRACE(std::string("QUENZO_ENGINE_POLL=") + poll + (own_pool ? ", pool" : ", per-graph threads"));
      BarrierWait w;
      wait_at_a_barrier(own_pool, w);
      ASSERT_NE(w.waiter, 0);
      if (std::strcmp(poll, "0") == 0) {
        // Asleep, having spun a millisecond at most of its 200 ms wait.
        EXPECT_EQ(w.state, 'S');
        EXPECT_GE(w.cpu_ns, 0);
        EXPECT_LT(w.cpu_ns, 40'000'000L);
      } else {
        EXPECT_EQ(w.state, 'R');  // the former threads spin, as llama.cpp's own do
      }
    }
  }
}

// Texts, a picture and a sound, one row each.
std::vector<std::vector<float>> pool_rows(NativeEmbedder* e) {
  auto rows = native_texts(e, kPoolTexts);
  EXPECT_EQ(rows.size(), kPoolTexts.size());
  auto picture = image(e, noise_picture(120, 90, 5), 120, 90);
  EXPECT_EQ(picture.code, 0) << picture.message;
  auto pcm = test_sound(1.5);
  auto sound = audio(e, pcm.data(), pcm.size());
  EXPECT_EQ(sound.code, 0) << sound.message;
  rows.push_back(picture.row);
  rows.push_back(sound.row);
  return rows;
}

TEST(EngineThreads, RowsAreTheSameBitForBitWithAndWithoutThePool) {
  ScopedEnv env({"QUENZO_ENGINE_POLL", "QUENZO_BARRIER_SPIN_US"});
  setenv("QUENZO_ENGINE_POLL", "1", 1);
  auto former = make_with_threads(true, 1);
  ASSERT_TRUE(former);
  const auto expected = pool_rows(former.get());
  former.reset();
  for (int32_t threads : {1, 3}) {
    for (const char* poll : {"1", "0"}) {
      setenv("QUENZO_ENGINE_POLL", poll, 1);
      auto e = make_with_threads(true, threads);
      ASSERT_TRUE(e);
      EXPECT_EQ(pool_rows(e.get()), expected) << threads << " threads, QUENZO_ENGINE_POLL=" << poll;
    }
  }
  // Threads that sleep at every wait inside a graph, at once.
  setenv("QUENZO_ENGINE_POLL", "0", 1);
  setenv("QUENZO_BARRIER_SPIN_US", "0", 1);
  auto sleeping = make_with_threads(true, 3);
  ASSERT_TRUE(sleeping);
  EXPECT_EQ(pool_rows(sleeping.get()), expected) << "QUENZO_BARRIER_SPIN_US=0";
}

// --- Flash attention on a process of CPU devices ---

// The pooled vector of one text from a context made here the way the engine
// makes its own, with the given flash attention setting.
std::vector<float> pooled_with(llama_model* model, llama_flash_attn_type flash,
                               const std::string& text) {
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = cp.n_batch = cp.n_ubatch = 512;
  cp.n_seq_max = 16;
  cp.n_threads = cp.n_threads_batch = 1;
  cp.attention_type = LLAMA_ATTENTION_TYPE_NON_CAUSAL;
  cp.embeddings = true;
  cp.kv_unified = true;
  cp.flash_attn_type = flash;
  llama_context* context = llama_init_from_model(model, cp);
  if (context == nullptr) {
    ADD_FAILURE() << "no context";
    return {};
  }
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(256);
  const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, false);
  EXPECT_GT(n, 0);
  llama_batch batch = llama_batch_init(std::max(n, 1), 0, 1);
  for (int i = 0; i < n; ++i) {
    batch.token[i] = tokens[static_cast<std::size_t>(i)];
    batch.pos[i] = i;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = 1;
  }
  batch.n_tokens = std::max(n, 0);
  std::vector<float> out;
  EXPECT_EQ(llama_encode(context, batch), 0);
  if (const float* pooled = llama_get_embeddings_seq(context, 0)) {
    out.assign(pooled, pooled + llama_model_n_embd_out(model));
  }
  llama_batch_free(batch);
  llama_free(context);
  return out;
}

// The engine asks for flash attention outright where every device is a CPU,
// skipping llama.cpp's trial graph: its automatic choice must come out the
// same there, vector for vector, bit for bit.
TEST(NativeEmbedder, FlashAttentionAskedForOnCpusEqualsTheAutomaticChoice) {
  load_backends_for_tests();
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i)
    ASSERT_EQ(ggml_backend_dev_type(ggml_backend_dev_get(i)), GGML_BACKEND_DEVICE_TYPE_CPU);
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(tiny_models().model.c_str(), mp);
  ASSERT_NE(model, nullptr);
  for (const std::string& text : {std::string("task: search result | query: harbour"),
                                  std::string("title: none | text: ") + words(60)}) {
    const std::vector<float> automatic = pooled_with(model, LLAMA_FLASH_ATTN_TYPE_AUTO, text);
    ASSERT_EQ(automatic.size(), kDim);
    EXPECT_EQ(pooled_with(model, LLAMA_FLASH_ATTN_TYPE_ENABLED, text), automatic) << text;
    // The setting matters here at all: without flash attention the vector moves.
    EXPECT_NE(pooled_with(model, LLAMA_FLASH_ATTN_TYPE_DISABLED, text), automatic) << text;
  }
  llama_model_free(model);
}

// --- The console ---

// In a fresh process (the log switch and the back-ends are set once per
// process): loads the full engine as the worker does, embeds a picture and a
// sound, fails to load a damaged model, and checks what reached standard
// error. Exits 0 when it was as wished; otherwise says what came.
[[noreturn]] void engine_on_the_console(bool log_asked) {
  const TinyModelFiles& files = tiny_models();
  TempDir dir;
  const std::string captured = dir.file("stderr");
  const std::string bad = dir.write("bad/" + std::string(kModelFile), "not a model");
  const int console = dup(2);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (console < 0 || file < 0 || dup2(file, 2) < 0) std::exit(2);
  if (log_asked) setenv("QUENZO_LOG", "1", 1);

  EmbedderOptions options = embedder_options(files.model.parent_path(), false, false);
  options.threads = 2;
  auto engine = load_embedder(options);
  bool worked = engine.ok();
  if (worked) {
    worked = image(engine->native.get(), noise_picture(64, 64, 3), 64, 64).code == 0;
    auto pcm = test_sound(1.0);
    worked = worked && audio(engine->native.get(), pcm.data(), pcm.size()).code == 0;
  }
  // A real failure still comes back as the engine's own message.
  auto damaged = load_embedder(embedder_options(std::filesystem::path(bad).parent_path(), true, false));
  const bool failure_told =
      !damaged.ok() && damaged.error().text().starts_with("can't load " + bad);
  std::fflush(stderr);
  dup2(console, 2);
  const std::string text = read_all(captured);
  const bool as_wished =
      log_asked ? text.find("audio input is in experimental stage") != std::string::npos
                : text.empty();
  if (!worked || !failure_told || !as_wished) {
    std::fprintf(stderr, "worked %d, failure told %d, standard error:\n%s\n", worked,
                 failure_told, text.c_str());
    std::exit(1);
  }
  std::exit(0);
}

TEST(EngineConsoleDeathTest, QuietUnlessQuenzoLogAsks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv env({"QUENZO_LOG"});
  EXPECT_EXIT(engine_on_the_console(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(engine_on_the_console(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenzo::testing
