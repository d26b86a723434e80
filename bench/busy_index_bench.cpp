// busy_index_bench: the real `quenzo-helper index` beside the user's own
// programs, on a generated folder (text passages of 900 words and pictures)
// and the tiny random-weight models, all in one run. Each index run starts
// from an empty data home and database; its CPU time comes from wait4.
// Five rounds, each of: the index run alone; the same run with its threads
// spinning while they wait inside a graph (QUENZO_BARRIER_SPIN_US=-1, the
// engine's own wait, as this program had it before they slept); 8 CPU-bound
// programs at normal priority alone; the index run beside them. Prints
//   (a) per round, the indexer's CPU seconds per file beside the programs
//       against alone (goal: at most 1.2 in every round: no time burnt
//       waiting),
//   (b) per round, the programs' throughput while the indexer runs against
//       alone (goal: at least 0.9),
//   (c) files per second on the quiet machine against the spinning waits,
//       the quickest run of each (goal: at least 0.97: what dropping the
//       spin costs where it could only help),
// and the same three with the index run confined to 4 processors (half of
// them on a machine of fewer than 8) while a busy loop holds each of the
// others. Beside them: the former engine threads (QUENZO_ENGINE_POLL=1), a
// folder of pictures only (the picture encoder keeps the thread count it
// loaded with), the quiet machine's files per second by how long a wait
// spins before it sleeps (the build's own choice, 1 ms when the run has its
// processors to itself and 20 us when others need them, against one time
// for both), and the confined run against the same run
// unpinned beside the same busy loops (goal: at most 1.2; confinement
// itself must cost no threads), with the engine threads each run used, from
// the counts the worker writes where QUENZO_RUN_THREADS_LOG names.
// Other programs on the machine weigh on every figure: the load average at
// the start and the end is printed with them.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/image_maker.h"
#include "tests/support/processors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace {

using quenzo::testing::allowed_processors;
using quenzo::testing::BusyLoops;
using quenzo::testing::pin_to;
using quenzo::testing::Spin;

constexpr int kCompetitors = 8;
constexpr int kTexts = 12;
constexpr int kWordsPerText = 900;
constexpr int kPictures = 6;
constexpr int kPictureOnlyFiles = 10;
constexpr int kRounds = 5;                 // rounds of (a), (b) and (c)
constexpr int kFormerRounds = 3;           // quiet runs of the former threads
constexpr int kSweepRounds = 3;            // quiet runs at each spin count
constexpr double kCompetitorLife = 300.0;  // seconds a competitor runs at most
constexpr double kSettle = 1.0;            // seconds before a measured window
constexpr double kAloneWindow = 4.0;       // seconds the competitors run alone

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void pause_for(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "busy_index_bench: %s\n", what.c_str());
  std::exit(1);
}

// Work units done by each competitor, shared with the forked processes.
struct Tally {
  std::atomic<uint64_t> units[kCompetitors];
  std::atomic<int> stop;
};

volatile uint64_t g_sink = 0;

// One competitor: a CPU-bound loop counting units of a fixed amount of
// arithmetic, until told to stop or its life is over.
[[noreturn]] void compete(Tally* tally, int index) {
  const double end = now() + kCompetitorLife;
  uint64_t x = 88172645463325252ull + static_cast<uint64_t>(index);
  while (tally->stop.load(std::memory_order_relaxed) == 0 && now() < end) {
    for (int k = 0; k < (1 << 16); ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    g_sink = x;
    tally->units[index].fetch_add(1, std::memory_order_relaxed);
  }
  _exit(0);
}

class Competitors {
 public:
  Competitors() {
    void* p = mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) die("mmap failed");
    tally_ = new (p) Tally();
  }
  ~Competitors() {
    stop();
    munmap(tally_, sizeof(Tally));
  }

  void start() {
    tally_->stop.store(0);
    for (auto& u : tally_->units) u.store(0);
    for (int i = 0; i < kCompetitors; ++i) {
      pid_t pid = fork();
      if (pid < 0) die("fork failed");
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a bench that dies leaves none behind
        compete(tally_, i);
      }
      pids_.push_back(pid);
    }
  }

  void stop() {
    tally_->stop.store(1);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

  uint64_t units() const {
    uint64_t sum = 0;
    for (const auto& u : tally_->units) sum += u.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  Tally* tally_ = nullptr;
  std::vector<pid_t> pids_;
};

struct Folder {
  std::string config;
  int files = 0;
};

std::string passage(int index) {
  static const char* words[] = {"the",   "harbour", "was",   "quiet", "that",  "morning", "and",
                                "boats", "rocked",  "gently", "by",   "quay",  "while",   "gulls",
                                "cried", "over",    "grey",  "water", "old",   "bridge",  "rain"};
  std::string text = "Note " + std::to_string(index) + ".";
  uint32_t s = 2654435761u * static_cast<uint32_t>(index + 1);
  for (int w = 0; w < kWordsPerText; ++w) {
    s = s * 1664525u + 1013904223u;
    text += ' ';
    text += words[(s >> 16) % (sizeof words / sizeof words[0])];
  }
  return text + "\n";
}

Folder make_folder(const quenzo::testing::TempDir& dir, const std::string& name, int texts,
                   int pictures) {
  const std::string root = dir.file(name);
  for (int i = 0; i < texts; ++i) dir.write(name + "/note" + std::to_string(i) + ".txt", passage(i));
  std::filesystem::create_directories(root);
  for (int i = 0; i < pictures; ++i) {
    quenzo::testing::write_jpeg(root + "/photo" + std::to_string(i) + ".jpg",
                                quenzo::testing::photo_like(640 + 8 * (i % 5), 480), 90);
  }
  Folder f;
  f.config = dir.write(name + ".json", "{\"roots\": [{\"path\": \"" + root +
                                           "\", \"exclude\": []}], \"ocr\": false, \"device\": \"cpu\"}");
  f.files = texts + pictures;
  return f;
}

struct Run {
  double wall = 0.0;  // seconds
  double cpu = 0.0;   // user and system seconds of the worker
  std::size_t error_bytes = 0;  // written to standard error
  std::string threads;          // the engine threads its model runs used
};

std::string listed(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// The engine threads of one run from the worker's "now N" lines (one per
// model run) and "lately N" ones (the picture encoder's, fixed at loading).
std::string engine_threads(const std::string& log, bool former) {
  if (former) return "all (the former threads)";
  std::map<int, int> runs, encoder;
  std::string text = quenzo::testing::read_all(log);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const int n = std::atoi(line.c_str() + space + 1);
    (line.compare(0, space, "now") == 0 ? runs : encoder)[n]++;
  }
  if (runs.empty()) return "none reported";
  int total = 0;
  for (const auto& [n, count] : runs) total += count;
  std::string out;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%d (%.0f%%)", out.empty() ? "" : ", ", it->first,
                  100.0 * it->second / total);
    out += part;
  }
  out += " of " + std::to_string(total) + " model runs";
  for (const auto& [n, count] : encoder) out += "; encoder " + std::to_string(n);
  return out;
}

// The number after "key": in the line, or -1.
long field(const std::string& line, const std::string& key) {
  auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// How the engine's threads wait: as built; spinning inside a graph until
// the last thread arrives; with another spin count before they sleep; or
// the former threads.
struct Wait {
  std::string spin_us;  // QUENZO_BARRIER_SPIN_US, none when empty
  bool former = false;
};
const Wait kAsBuilt{};
const Wait kSpinning{"-1"};
const Wait kFormer{"", true};

// One index run of the folder in a fresh data home; cpus, when not empty,
// the processors the worker is confined to.
Run index_once(const quenzo::testing::TempDir& dir, const std::string& models, const Folder& folder,
               const Wait& wait, const std::vector<int>& cpus = {}) {
  static int count = 0;
  const std::string run = dir.file("run" + std::to_string(count++));
  std::filesystem::create_directories(run + "/home");
  const std::string out = run + "/out", err = run + "/err", db = run + "/index.db";
  const std::string threads = run + "/threads";
  const double start = now();
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    setenv("QUENZO_HOME", (run + "/home").c_str(), 1);
    setenv("QUENZO_MODELS", models.c_str(), 1);
    setenv("GGML_NO_BACKTRACE", "1", 1);
    unsetenv("QUENZO_THREADS");
    unsetenv("QUENZO_LOG");
    unsetenv("QUENZO_ENGINE_POLL");
    unsetenv("QUENZO_BARRIER_SPIN_US");
    if (wait.former) setenv("QUENZO_ENGINE_POLL", "1", 1);
    if (!wait.spin_us.empty()) setenv("QUENZO_BARRIER_SPIN_US", wait.spin_us.c_str(), 1);
    setenv("QUENZO_RUN_THREADS_LOG", threads.c_str(), 1);
    if (!cpus.empty() && !pin_to(cpus)) _exit(125);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execl(QUENZO_HELPER_PATH, "quenzo-helper", "index", "--config", folder.config.c_str(), "--db",
          db.c_str(), "--detached", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  Run r;
  r.wall = now() - start;
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::string text = quenzo::testing::read_all(out);
  std::string last;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) last = text.substr(at, end - at);
    at = end + 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || field(last, "indexed") != folder.files ||
      field(last, "failed") != 0) {
    die("index run failed (status " + std::to_string(status) + "): " + last + " " +
        quenzo::testing::read_all(err));
  }
  struct stat st{};
  if (stat(err.c_str(), &st) == 0) r.error_bytes = static_cast<std::size_t>(st.st_size);
  r.threads = engine_threads(threads, wait.former);
  return r;
}

// An index run beside the competitors, with their throughput (units per
// second) during it.
struct BusyRun {
  Run run;
  double rate = 0.0;
};

BusyRun index_beside(Competitors& c, const quenzo::testing::TempDir& dir, const std::string& models,
                     const Folder& folder, const Wait& wait, const std::vector<int>& cpus = {}) {
  c.start();
  pause_for(kSettle);
  const uint64_t u0 = c.units();
  const double t0 = now();
  BusyRun b;
  b.run = index_once(dir, models, folder, wait, cpus);
  b.rate = static_cast<double>(c.units() - u0) / (now() - t0);
  c.stop();
  return b;
}

double competitors_alone(Competitors& c) {
  c.start();
  pause_for(kSettle);
  const uint64_t u0 = c.units();
  const double t0 = now();
  pause_for(kAloneWindow);
  const double rate = static_cast<double>(c.units() - u0) / (now() - t0);
  c.stop();
  return rate;
}

// The machine's load average over the last minute, as a note on how quiet
// the "alone" figures were.
std::string load_average() {
  std::string text = quenzo::testing::read_all("/proc/loadavg");
  return text.substr(0, text.find(' '));
}

// The run of the two with the least wall time.
Run quickest(const Run& a, const Run& b) { return a.wall <= b.wall ? a : b; }

Run quickest_of(const std::vector<Run>& runs) {
  Run best = runs.front();
  for (const Run& r : runs) best = quickest(best, r);
  return best;
}

// Rounds of (a), (b) and (c) on one setting of the machine; confined ones
// also run the folder unpinned once a round, so drifts fall on both.
struct Rounds {
  std::vector<Run> alone, spinning;
  std::vector<Run> unpinned;  // with confined rounds, the same run unpinned, one a round
  std::vector<BusyRun> busy;
  std::vector<double> competitors_alone;  // one window before each round and one after the last
  std::vector<double> a, b;               // per round
  double c = 0.0;
  double per_file_alone = 0.0, per_file_busy = 0.0;  // means over the rounds, CPU s
};

// The rounds, the index run confined to cpus when not empty. Each round's
// (a) sets its busy run against its own alone run, and (b) its busy run's
// competitors against the windows just before and after, so a drift in the
// rest of the machine's load weighs least.
Rounds measure_rounds(Competitors& competitors, const quenzo::testing::TempDir& dir,
                      const std::string& models, const Folder& folder,
                      const std::vector<int>& cpus = {}) {
  Rounds r;
  r.competitors_alone.push_back(competitors_alone(competitors));
  for (int round = 0; round < kRounds; ++round) {
    r.alone.push_back(index_once(dir, models, folder, kAsBuilt, cpus));
    r.spinning.push_back(index_once(dir, models, folder, kSpinning, cpus));
    if (!cpus.empty()) r.unpinned.push_back(index_once(dir, models, folder, kAsBuilt));
    r.busy.push_back(index_beside(competitors, dir, models, folder, kAsBuilt, cpus));
    r.competitors_alone.push_back(competitors_alone(competitors));
  }
  for (int round = 0; round < kRounds; ++round) {
    const double alone_rate = (r.competitors_alone[round] + r.competitors_alone[round + 1]) / 2.0;
    r.a.push_back(r.busy[round].run.cpu / r.alone[round].cpu);
    r.b.push_back(r.busy[round].rate / alone_rate);
    r.per_file_alone += r.alone[round].cpu / folder.files / kRounds;
    r.per_file_busy += r.busy[round].run.cpu / folder.files / kRounds;
  }
  r.c = quickest_of(r.spinning).wall / quickest_of(r.alone).wall;
  return r;
}

std::string figures(const std::vector<double>& values) {
  std::string text;
  for (double v : values) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%.2f", text.empty() ? "" : " ", v);
    text += part;
  }
  return text;
}

int rounds_within(const std::vector<double>& values, double goal, bool at_most) {
  int n = 0;
  for (double v : values) n += at_most ? v <= goal : v >= goal;
  return n;
}

void print_rounds(const char* title, const Rounds& r, int files) {
  const Run alone = quickest_of(r.alone), spinning = quickest_of(r.spinning);
  std::printf("%s\n", title);
  std::printf("  quiet: %.2f files/s (%.2f s, %.1f CPU s); spinning waits %.2f files/s (%.2f s, "
              "%.1f CPU s)\n",
              files / alone.wall, alone.wall, alone.cpu, files / spinning.wall, spinning.wall,
              spinning.cpu);
  std::printf("  beside the competitors, runs:");
  for (const BusyRun& b : r.busy) std::printf(" %.1f s %.1f CPU s;", b.run.wall, b.run.cpu);
  std::printf("\n  competitors, units/s: alone %s; beside the index run",
              figures(r.competitors_alone).c_str());
  for (const BusyRun& b : r.busy) std::printf(" %.0f", b.rate);
  std::printf("\n  (a) CPU seconds per file beside the competitors against alone, rounds: %s (%d of %d "
              "within the goal of at most 1.2; means %.3f against %.3f)\n",
              figures(r.a).c_str(), rounds_within(r.a, 1.2, true), kRounds, r.per_file_busy,
              r.per_file_alone);
  std::printf("  (b) competitors' throughput while indexing against alone, rounds: %s (%d of %d "
              "within the goal of at least 0.9)\n",
              figures(r.b).c_str(), rounds_within(r.b, 0.9, false), kRounds);
  std::printf("  (c) quiet files/s against the spinning waits: %.2f (goal: at least 0.97)\n", r.c);
  std::printf("  CPU seconds per quiet run, as built / spinning waits:");
  for (const Run& x : r.alone) std::printf(" %.1f", x.cpu);
  std::printf(" /");
  for (const Run& x : r.spinning) std::printf(" %.1f", x.cpu);
  std::printf("\n  engine threads: quiet %s; beside the competitors %s\n", alone.threads.c_str(),
              r.busy.front().run.threads.c_str());
}

}  // namespace

int main() {
  using quenzo::testing::TempDir;
  const std::string load_at_start = load_average();
  TempDir dir;
  const std::string models = dir.file("models");
  if (auto m = quenzo::testing::make_tiny_models(models); !m) die(m.error().text());
  const Folder mixed = make_folder(dir, "mixed", kTexts, kPictures);
  const Folder pictures = make_folder(dir, "pictures", 0, kPictureOnlyFiles);
  Competitors competitors;
  const unsigned processors = std::thread::hardware_concurrency();

  const Rounds everywhere = measure_rounds(competitors, dir, models, mixed);

  // The former threads, quiet (the quickest of a few, alternating with the
  // build's) and beside the competitors once.
  std::vector<Run> former_quiet, built_quiet;
  for (int round = 0; round < kFormerRounds; ++round) {
    former_quiet.push_back(index_once(dir, models, mixed, kFormer));
    built_quiet.push_back(index_once(dir, models, mixed, kAsBuilt));
  }
  const double former_window_before = competitors_alone(competitors);
  const BusyRun former_busy = index_beside(competitors, dir, models, mixed, kFormer);
  const double former_window_after = competitors_alone(competitors);

  // Quiet files/s by how long a wait spins before it sleeps ("" is the build's choice).
  const std::vector<std::string> sweep = {"", "0", "20", "100", "300", "1000", "-1"};
  std::vector<Run> swept;
  {
    std::vector<std::vector<Run>> runs(sweep.size());
    for (int round = 0; round < kSweepRounds; ++round) {
      for (std::size_t i = 0; i < sweep.size(); ++i) {
        runs[i].push_back(index_once(dir, models, mixed, Wait{sweep[i]}));
      }
    }
    for (const auto& r : runs) swept.push_back(quickest_of(r));
  }

  // Confined to some processors while a busy loop holds each of the others.
  const std::vector<int> allowed = allowed_processors();
  const std::size_t pinned_count = allowed.size() >= 8 ? 4 : std::max<std::size_t>(1, allowed.size() / 2);
  const std::vector<int> pinned_cpus(allowed.begin(), allowed.begin() + pinned_count);
  const std::vector<int> spun_cpus(allowed.begin() + pinned_count, allowed.end());
  Rounds confined;
  {
    BusyLoops spinners(spun_cpus, Spin::kNormal);
    pause_for(kSettle);
    confined = measure_rounds(competitors, dir, models, mixed, pinned_cpus);
  }
  const std::vector<Run>& unpinned_runs = confined.unpinned;
  const Run pinned = quickest_of(confined.alone);
  const Run unpinned = quickest_of(unpinned_runs);

  const Run pictures_alone = index_once(dir, models, pictures, kAsBuilt);
  const Run pictures_former_alone = index_once(dir, models, pictures, kFormer);
  const BusyRun pictures_busy = index_beside(competitors, dir, models, pictures, kAsBuilt);
  const BusyRun pictures_former_busy = index_beside(competitors, dir, models, pictures, kFormer);

  const int files = mixed.files;
  std::printf("folder: %d text files of %d words and %d pictures; %d competitors on %u processors\n",
              kTexts, kWordsPerText, kPictures, kCompetitors, processors);
  print_rounds("on all processors:", everywhere, files);
  char title[160];
  std::snprintf(title, sizeof title,
                "confined to processors %s of %zu, a busy loop on each of the other %zu:",
                listed(pinned_cpus).c_str(), allowed.size(), spun_cpus.size());
  print_rounds(title, confined, files);

  const Run former = quickest_of(former_quiet), built = quickest_of(built_quiet);
  std::printf("former threads: quiet %.2f files/s (%.2f s, %.1f CPU s) against %.2f files/s (%.2f s, "
              "%.1f CPU s) as built; beside the competitors %.1f s, %.1f CPU s: (a) %.2f, (b) %.2f\n",
              files / former.wall, former.wall, former.cpu, files / built.wall, built.wall, built.cpu,
              former_busy.run.wall, former_busy.run.cpu, former_busy.run.cpu / former.cpu,
              former_busy.rate / ((former_window_before + former_window_after) / 2.0));
  std::printf("quiet files/s by the microseconds a wait spins before it sleeps (-1: until the last "
              "thread arrives):");
  for (std::size_t i = 0; i < sweep.size(); ++i) {
    std::printf(" %s: %.2f (%.1f CPU s);", sweep[i].empty() ? "as built" : sweep[i].c_str(),
                files / swept[i].wall, swept[i].cpu);
  }
  std::printf("\npictures only (%d): (a) %.2f (%.3f against %.3f CPU s per file); former threads "
              "%.2f (%.3f against %.3f)\n",
              kPictureOnlyFiles, pictures_busy.run.cpu / pictures_alone.cpu,
              pictures_busy.run.cpu / kPictureOnlyFiles, pictures_alone.cpu / kPictureOnlyFiles,
              pictures_former_busy.run.cpu / pictures_former_alone.cpu,
              pictures_former_busy.run.cpu / kPictureOnlyFiles,
              pictures_former_alone.cpu / kPictureOnlyFiles);
  std::printf("unpinned beside the same busy loops: %.2f files/s; runs:", files / unpinned.wall);
  for (const Run& r : unpinned_runs) std::printf(" %.2f", files / r.wall);
  std::printf(" files/s\n");
  std::printf("unpinned against confined, both beside the busy loops, files/s: %.2f (%.2f against "
              "%.2f; goal: at most 1.2)\n",
              pinned.wall / unpinned.wall, files / unpinned.wall, files / pinned.wall);
  std::printf("engine threads: unpinned beside the busy loops %s; pictures only, quiet %s, beside "
              "the competitors %s\n",
              unpinned.threads.c_str(), pictures_alone.threads.c_str(),
              pictures_busy.run.threads.c_str());
  std::size_t chatter = pictures_alone.error_bytes + pictures_busy.run.error_bytes;
  for (const Run& r : everywhere.alone) chatter += r.error_bytes;
  for (const BusyRun& r : everywhere.busy) chatter += r.run.error_bytes;
  std::printf("bytes on the index runs' standard error: %zu\n", chatter);
  std::printf("load average at the start %s, at the end %s (other programs on this machine)\n",
              load_at_start.c_str(), load_average().c_str());
  return 0;
}
