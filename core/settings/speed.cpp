/*
 * Converts measured times between a Speed and its JSON text, and moves that text to and from disk.
 * Loading takes the whole file into memory, then runs it through the field table, where one
 * refusal gives nothing. Saving builds the full text first, then writes, syncs and renames a
 * temporary file. The field table and the text writer name the same nine keys in the same order,
 * so a change to one needs the other.
 */
#include "core/settings/speed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/settings/paths.h"
#include "core/settings/record_reader.h"

namespace quenzo {

namespace {

// Position matters twice: the array form is matched by index, and the required fields are the
// first five entries, so a new optional field belongs at the end.
constexpr RecordField<Speed> kSpeedFields[] = {
    {"device", [](Speed& s) { return text_reader(s.device); }},
    {"image", [](Speed& s) { return real_reader(s.image); }},
    {"screenshot", [](Speed& s) { return real_reader(s.screenshot); }},
    {"passage", [](Speed& s) { return real_reader(s.passage); }},
    {"sound", [](Speed& s) { return real_reader(s.sound); }},
    {"gpu_name", [](Speed& s) { return optional_text_reader(s.gpu_name); }},
    {"agreement", [](Speed& s) { return optional_real_reader(s.agreement); }},
    {"cpu_image", [](Speed& s) { return optional_real_reader(s.cpu_image); }},
    {"gpu_image", [](Speed& s) { return optional_real_reader(s.gpu_image); }},
};
// A measurement without its device and four times is no measurement.
constexpr RecordShape<Speed> kSpeedShape{kSpeedFields, 5};

nlohmann::ordered_json optional_json(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

Error system_error(int err) { return Error(std::strerror(err)); }

// A write may take only part of the bytes: if 200 of 300 go out, the next call starts at offset
// 200 with 100 left.
Status write_whole(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Speed default_speed() { return Speed{}; }

std::optional<Speed> parse_speed(std::string_view text) {
  // Starts from the defaults, so optional fields left out stay empty; a refusal drops the
  // half-filled s.
  Speed s;
  auto reader = record_reader(s, kSpeedShape);
  if (!read_json_value(text, *reader)) return std::nullopt;
  return s;
}

std::optional<Speed> load_speed_from(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  if (file.state != FileBytes::State::read) return std::nullopt;
  return parse_speed(file.bytes);
}

std::optional<Speed> load_speed() { return load_speed_from(speed_json_path()); }

std::string speed_file_text(const Speed& speed) {
  nlohmann::ordered_json o;
  o["device"] = speed.device;
  o["image"] = speed.image;
  o["screenshot"] = speed.screenshot;
  o["passage"] = speed.passage;
  o["sound"] = speed.sound;
  o["gpu_name"] = speed.gpu_name ? nlohmann::ordered_json(*speed.gpu_name) : nullptr;
  o["agreement"] = optional_json(speed.agreement);
  o["cpu_image"] = optional_json(speed.cpu_image);
  o["gpu_image"] = optional_json(speed.gpu_image);
  // The library writes a non-finite real as null; a back-end name that is
  // not UTF-8 gets U+FFFD rather than failing the save.
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status save_speed_to(const std::string& path, const Speed& speed) {
  const std::string text = speed_file_text(speed);
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());  // a leftover of a run that died at this point
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return system_error(errno);
  Status written = write_whole(fd, text);
  // Synced before the rename, or a crash could leave the final name on data that never reached the
  // disk.
  if (written && ::fsync(fd) != 0) written = system_error(errno);
  // Closes even after a failed write, yet keeps the first error.
  if (::close(fd) != 0 && written) written = system_error(errno);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = system_error(errno);
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status save_speed(const Speed& speed) { return save_speed_to(speed_json_path(), speed); }

}  // namespace quenzo
