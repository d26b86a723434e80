#include "core/readers/media/tools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"
#include "core/settings/paths.h"
#include "platform/process/program_path.h"

namespace quenzo {
namespace {

constexpr int kKitDepth = 3;  // sub-folder levels searched below "media"

// Depth first in listing order; folders are entered as they are met.
// Symbolic links to folders are not entered, so a loop cannot trap the search.
std::optional<std::string> search_kit(const std::string& dir, std::string_view name,
                                      int depth) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    std::string path = join_path(dir, entry);
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      if (depth < kKitDepth) {
        if (auto found = search_kit(path, name, depth + 1)) return found;
      }
    } else if (ascii_equal_ignoring_case(entry, name) && is_runnable_file(path)) {
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_tool(std::string_view name, std::string_view variable) {
  if (const char* set = std::getenv(std::string(variable).c_str())) {
    if (is_runnable_file(set)) return std::string(set);
  }
  if (const std::string own = own_program_folder(); !own.empty()) {
    std::string path = join_path(own, name);
    if (is_runnable_file(path)) return path;
  }
  if (const char* path_var = std::getenv("PATH")) {
    std::string_view dirs(path_var);
    while (true) {
      auto colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      // An empty entry would mean the working folder; programs are never
      // taken from there.
      if (!dir.empty()) {
        std::string path = join_path(dir, name);
        if (is_runnable_file(path)) return path;
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  return search_kit(join_path(join_path(models_dir(), "Tools"), "media"), name, 0);
}

std::optional<std::string> find_ffmpeg() { return find_tool("ffmpeg", "QUENZO_FFMPEG"); }

std::optional<std::string> find_ffprobe() {
  if (auto probe = find_tool("ffprobe", "QUENZO_FFPROBE")) return probe;
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  auto slash = ffmpeg->rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : ffmpeg->substr(0, slash);
  std::string beside = join_path(dir.empty() ? "/" : dir, "ffprobe");
  if (is_runnable_file(beside)) return beside;
  return std::nullopt;
}

Deadline tool_deadline(const ToolTimeLimit& limit) {
  return limit ? deadline_after(*limit) : kNoDeadline;
}

Result<CheckedFile> open_media_file(const std::string& path) {
  auto file = CheckedFile::open(path);
  if (!file) return Error("can't open the file").because(file.error());
  return file;
}

std::vector<std::string> media_input_args(const CheckedFile& file) {
  // Only demuxers of the recordings and videos that are indexed, and of the
  // streams such files commonly hold: playlist and reference formats (hls,
  // concat, dash, imf, image2 sequences, sdp) would open other files.
  static const char kDemuxers[] =
      "mov,matroska,avi,asf,mpegts,mpeg,mpegvideo,flv,live_flv,mp3,wav,w64,"
      "aac,loas,ac3,eac3,dts,dtshd,truehd,mlp,ogg,flac,aiff,amr,amrnb,amrwb,"
      "caf,wv,ape,tta,m4v,h264,hevc,nut,rm,mxf,dv,au,xwma,wtv";
  return {"-protocol_whitelist", "file", "-format_whitelist", kDemuxers,
          "-i", "file:" + file.child_path()};
}

std::string seconds_arg(double seconds) {
  char buf[400];  // the largest double has 309 digits before the point
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

}  // namespace quenzo
