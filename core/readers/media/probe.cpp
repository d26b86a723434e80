/*
 * Turns the JSON that ffprobe prints for one media file into a MediaInfo. A path is first opened
 * as a checked file; the other probe_media runs the tool on that file, collects its output and
 * hands it to media_info_from_probe, which starts no process itself. The parser reads the
 * container's facts first and falls back to the streams for a missing duration and, in Ogg, for
 * missing tags. The helpers read absent or wrongly typed values as unknown, so odd JSON costs a
 * fact rather than the whole probe.
 */
#include "core/readers/media/probe.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace quenzo {
namespace {

using nlohmann::json;

// The pointer leads into the parsed tree, so it holds only while the root lives. A key whose value
// is JSON null gives a pointer to that null, not nullptr.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string(const json* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// A JSON number as it is, or a string read as a decimal number; anything
// else reads as 0.
double seconds_value(const json* v) {
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return 0;
  std::string_view s = v->get_ref<const std::string&>();
  // from_chars takes no leading plus, so "+12.5" would otherwise read as 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole string must be a number: "12.5s" stops at the s and gives 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return d;
}

// from_chars also accepts "inf" and "nan", which must not pass as a length.
bool known(double seconds) { return std::isfinite(seconds) && seconds > 0; }

std::uint32_t size_value(const json* v) {
  if (!v || !v->is_number_integer()) return 0;
  // Tested before the unsigned read, which would turn -1 into 4294967295 after the mask.
  if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) return 0;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>() & 0xffffffffu);
}

// The first key in byte order that equals `name` ignoring ASCII case decides:
// its value when it is a string, else no tag.
std::optional<std::string> tag(const json* tags, std::string_view name) {
  if (!tags || !tags->is_object()) return std::nullopt;
  for (auto it = tags->begin(); it != tags->end(); ++it) {
    if (!ascii_equal_ignoring_case(it.key(), name)) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// Ogg keeps its comments (title, artist) on the sound stream, not on the
// container; other containers' stream titles name tracks ("Stereo") and are
// not used.
std::optional<std::string> ogg_stream_tag(const json* streams, std::string_view name) {
  if (!streams || !streams->is_array()) return std::nullopt;
  for (const json& stream : *streams) {
    if (!is_string(member(stream, "codec_type"), "audio")) continue;
    if (auto value = tag(member(stream, "tags"), name)) return value;
  }
  return std::nullopt;
}

}  // namespace

Result<MediaInfo> media_info_from_probe(std::string_view output) {
  // With exceptions off, broken or empty text gives a discarded value instead of a throw.
  json root = json::parse(output.begin(), output.end(), nullptr, false);
  if (root.is_discarded()) return Error("not a media file");

  MediaInfo info;
  const json* format = member(root, "format");
  double duration = format ? seconds_value(member(*format, "duration")) : 0;

  const json* streams = member(root, "streams");
  if (streams && streams->is_array()) {
    for (const json& stream : *streams) {
      const json* type = member(stream, "codec_type");
      if (is_string(type, "audio")) info.has_audio = true;
      if (is_string(type, "video")) {
        const json* disposition = member(stream, "disposition");
        const json* pic = disposition ? member(*disposition, "attached_pic") : nullptr;
        bool cover_art = pic && pic->is_number_integer() && pic->get<std::int64_t>() == 1;
        if (!cover_art) {
          info.has_video = true;
          info.width = size_value(member(stream, "width"));
          info.height = size_value(member(stream, "height"));
        }
      }
      // The container's length wins, then the first usable one among the streams: with none on the
      // container, streams of "N/A", "12.5" and "13" give 12.5.
      if (!known(duration)) duration = seconds_value(member(stream, "duration"));
    }
  }
  if (known(duration)) info.duration = duration;

  const json* tags = format ? member(*format, "tags") : nullptr;
  info.title = tag(tags, "title");
  info.artist = tag(tags, "artist");
  if (format && is_string(member(*format, "format_name"), "ogg")) {
    if (!info.title) info.title = ogg_stream_tag(streams, "title");
    if (!info.artist) info.artist = ogg_stream_tag(streams, "artist");
  }

  // A file with nothing but cover art or subtitles ends here, even when it has a duration and
  // tags.
  if (!info.has_audio && !info.has_video) return Error("no sound or picture in the file");
  return info;
}

Result<MediaInfo> probe_media(const std::string& path, const ToolTimeLimit& time_limit) {
  auto file = open_media_file(path);
  if (!file) return file.error();
  return probe_media(*file, time_limit);
}

Result<MediaInfo> probe_media(const CheckedFile& file, const ToolTimeLimit& time_limit) {
  auto ffprobe = find_ffprobe();
  if (!ffprobe) return Error("FFmpeg isn't installed (no ffprobe)");
  std::vector<std::string> argv = {*ffprobe, "-v", "error", "-print_format", "json",
                                   "-show_format", "-show_streams"};
  for (auto& a : media_input_args(file)) argv.push_back(std::move(a));

  auto child = ChildProcess::start(argv);
  if (!child) return Error("can't run ffprobe").because(child.error());
  // One deadline covers both the read and the wait, so time spent reading is gone from the wait.
  Deadline deadline = tool_deadline(time_limit);
  // Reading comes before waiting because a child blocked on a full pipe would not exit.
  auto output = child->read_all(deadline);
  if (!output) {
    // The timeout is told apart by its message text, so this literal must match the one the
    // process code gives.
    if (output.error().message() == "timed out") return Error("ffprobe timed out");
    return Error("not a media file");  // a failed read leaves no JSON to read
  }
  // The exit code says nothing the JSON does not; ending it is enough.
  (void)child->wait(deadline);
  return media_info_from_probe(*output);
}

}  // namespace quenzo
