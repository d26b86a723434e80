#include "helper/speech/transcribe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/processors.h"
#include "core/settings/paths.h"
#include "core/readers/media/probe.h"
#include "core/readers/media/tools.h"
#include "platform/process/process.h"

namespace quenzo {

namespace {

namespace fs = std::filesystem;

constexpr double kBytesPerSecond = 16000.0 * 2.0;  // mono 16-bit at 16 kHz

// A scratch file made empty and private before a program writes into it
// (the programs keep the mode of a file they overwrite), removed when the
// object goes.
class ScratchFile {
 public:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  ~ScratchFile() { remove(); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  Status create() {
    ::unlink(path_.c_str());  // a leftover of a worker that died mid-file
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error("can't make a scratch file").because(std::strerror(errno));
    ::close(fd);
    return {};
  }
  void remove() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result<std::string> scratch_base() {
  const std::string folder = join_path(cache_dir(), "speech");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("can't make the scratch folder").because(ec.message());
  ::chmod(folder.c_str(), 0700);
  return join_path(folder, std::to_string(::getpid()));
}

// Runs a program with its output discarded and waits up to limit; past it
// the program is killed and reaped.
Result<ExitStatus> run_limited(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const char* name) {
  ChildOptions options;
  options.output_pipe = false;
  auto child = ChildProcess::start(argv, options);
  if (!child) return Error(std::string("can't run ") + name).because(child.error());
  auto status = child->wait(deadline_after(limit));
  if (!status) {
    child->stop();
    return Error(std::string(name) + " took too long").because(status.error());
  }
  return *status;
}

bool exited_cleanly(const ExitStatus& status) { return status.exited && status.code == 0; }

std::uint32_t little_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Result<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("no transcript");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::chrono::milliseconds program_limit(const SpeechLimits& limits, double sound_seconds) {
  const double extra_ms = limits.program_seconds_per_second * sound_seconds * 1000.0;
  return limits.program_base + std::chrono::milliseconds(static_cast<std::int64_t>(extra_ms));
}

Result<double> wav_seconds(const std::string& path) {
  const Error bad("the decoded sound isn't a WAV file");
  std::ifstream in(path, std::ios::binary);
  char head[12];
  if (!in.read(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return bad;
  std::error_code ec;
  const auto file_size = fs::file_size(path, ec);
  if (ec) return bad;
  std::uint64_t pos = 12;
  char chunk[8];
  while (in.read(chunk, sizeof chunk)) {
    pos += 8;
    const std::uint64_t size = little_u32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      // A writer that could not seek back leaves the size unset; the bytes
      // that are there count then.
      const std::uint64_t present = file_size > pos ? file_size - pos : 0;
      return static_cast<double>(std::min(size, present)) / kBytesPerSecond;
    }
    pos += size + (size & 1);  // chunks are padded to even sizes
    in.seekg(static_cast<std::streamoff>(pos));
  }
  return bad;
}

Result<std::vector<SpeechPiece>> transcribe_recording(const std::string& path,
                                                      const SpeechTools& tools,
                                                      const SpeechLimits& limits) {
  // ffmpeg reads the checked recording itself, never what its name may
  // have turned into (a pipe would hold the decoder until its time limit).
  auto file = open_media_file(path);
  if (!file) return file.error();
  auto base = scratch_base();
  if (!base) return base.error();
  ScratchFile wav(*base + ".wav");
  ScratchFile out(*base + ".json");
  if (Status s = wav.create(); !s) return s.error();

  std::vector<std::string> decode = {tools.ffmpeg, "-v", "error", "-nostdin", "-y"};
  for (std::string& a : media_input_args(*file)) decode.push_back(std::move(a));
  for (const char* a : {"-vn", "-ac", "1", "-ar", "16000", "-t", "2400"}) decode.emplace_back(a);
  decode.push_back("file:" + wav.path());
  auto decoded = run_limited(decode, limits.decode, "ffmpeg");
  if (!decoded) return decoded.error();
  if (!exited_cleanly(*decoded)) {
    // A file with no sound stream cannot hold speech: that is a real answer.
    // Any other failure may pass (a file still being written), so try again.
    auto info = probe_media(*file, limits.decode);
    if (info && !info->has_audio) return std::vector<SpeechPiece>();
    return Error("ffmpeg couldn't decode the sound");
  }
  auto seconds = wav_seconds(wav.path());
  if (!seconds) return seconds.error();
  if (*seconds <= 0.0) return std::vector<SpeechPiece>();

  if (Status s = out.create(); !s) return s.error();
  const std::string threads = std::to_string(speech_threads(static_cast<unsigned>(usable_processors())));
  const std::string out_base = *base;
  auto heard = run_limited({tools.program, "-m", tools.model, "-f", wav.path(), "-l", "auto", "-oj",
                            "-np", "-t", threads, "-of", out_base},
                           program_limit(limits, *seconds), "the speech program");
  wav.remove();
  if (!heard) return heard.error();
  if (!exited_cleanly(*heard)) return Error("the speech program failed");
  auto text = read_text_file(out.path());
  out.remove();
  if (!text) return text.error();
  return read_transcript(*text);
}

}  // namespace quenzo
