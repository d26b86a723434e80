/*
 * Keeps or deletes the one desktop entry that starts the program at login. set_autostart drives
 * the rest: it settles the program's path and builds the whole text before it touches the disk, so
 * a path no entry can hold leaves the previous entry as it was.
 */
#include "app/settings/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/core/save_config.h"
#include "app/link/fd.h"
#include "base/utf8.h"
#include "platform/process/program_path.h"

namespace quenzo {

std::string autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // The base-directory rules ignore a relative value.
  if (config && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home && *home ? home : ".") + "/.config";
  }
  return folder + "/autostart/" + kAutostartName;
}

Result<std::string> desktop_exec_program(const std::string& program) {
  if (!is_valid_utf8(program)) return Error("the program's path is not UTF-8");
  std::string quoted = "\"";
  for (char c : program) {
    // Without the cast, bytes of a multi-byte UTF-8 letter would be negative where char is signed,
    // and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Error("the program's path holds a control character");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The key file's own escapes come on top of the Exec quoting.
  std::string out;
  // A second pass, since it must also double the backslashes the first one added: a $ in the path
  // is \$ by now and leaves as \\$, while 5% becomes 5%%.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

Result<std::string> autostart_entry_text(const std::string& program) {
  auto exec = desktop_exec_program(program);
  if (!exec) return exec.error();
  return "[Desktop Entry]\nType=Application\nName=Quenzo\nExec=" + *exec +
         " --hidden\nTerminal=false\n";
}

Status set_autostart(bool enabled, const std::string& given) {
  std::string target = autostart_entry_path();
  if (!enabled) {
    // An entry that is already gone counts as switched off.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    return {};
  }
  std::string program = given;
  if (program.empty()) {
    Result<std::string> own = own_program_path();
    if (!own) return own.error();
    program = std::move(*own);
  }
  auto text = autostart_entry_text(program);
  if (!text) return text.error();
  std::string folder = target.substr(0, target.rfind('/'));
  if (Status s = make_private_dirs(folder); !s) return s;
  std::string tmp = target + ".tmp";
  {
    // A leftover .tmp is truncated and reused; the entry itself changes only at the rename.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) return system_error(errno);
    if (Status s = write_all(out.get(), *text); !s) return s;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return system_error(errno);
  return {};
}

}  // namespace quenzo
