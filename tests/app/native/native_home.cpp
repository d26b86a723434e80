/*
 * Builds a temporary desktop home, points the process's environment at it, and lets tests see
 * which arguments a launched program received. A test writes a recording script and a desktop
 * entry that starts it; the script inherits QUENZO_RECORD and leaves one file per run, which
 * take_records reads and deletes. Everything works on one shared NativeHome, made during static
 * initialisation and removed at exit.
 */
#include "tests/app/native/native_home.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quenzo::testing {

namespace {

NativeHome make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenzo-native-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the string holds the real path only afterwards. Going on
  // without a folder would let the tests write into the user's own home, hence the abort.
  if (!::mkdtemp(pattern.data())) std::abort();
  NativeHome h;
  h.root = pattern;
  h.home = h.root + "/home";
  h.data_home = h.home + "/.local/share";
  h.config_home = h.home + "/.config";
  h.cache_home = h.home + "/.cache";
  h.bin = h.root + "/bin";
  for (const auto& d : {h.data_home + "/applications", h.config_home, h.cache_home, h.bin, h.root + "/record"})
    std::filesystem::create_directories(d);
  ::setenv("HOME", h.home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", h.data_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", h.config_home.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", h.cache_home.c_str(), 1);
  ::setenv("QUENZO_RECORD", (h.root + "/record").c_str(), 1);
  ::setenv("QUENZO_HOME", (h.root + "/quenzo").c_str(), 1);
  // No desktop's own list of default programs gets in the way.
  ::unsetenv("XDG_CURRENT_DESKTOP");
  return h;
}

struct Remover {
  std::string root;
  ~Remover() {
    // The error_code form doesn't throw on a file system error; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Made during static initialisation, before main and any GLib call.
const NativeHome& home_now() {
  // Being local to the function, the home is built on first use, even when another file's static
  // initialiser asks first.
  static NativeHome home = make_home();
  static Remover remover{home.root};
  return home;
}
// Forces the home into being before main even if no test asks for it.
const NativeHome& kMadeEarly = home_now();

}  // namespace

const NativeHome& native_home() { return home_now(); }

std::string write_recording_program(const std::string& name) {
  std::string path = native_home().bin + "/" + name;
  std::ofstream out(path);
  // The script writes under a .tmp name and then renames, so a reader never meets half a record. A
  // program "viewer" running as process 4321 ends with the file viewer.4321.
  out << "#!/bin/sh\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$QUENZO_RECORD/" << name << ".$$.tmp\"\n"
         "mv \"$QUENZO_RECORD/" << name << ".$$.tmp\" \"$QUENZO_RECORD/" << name << ".$$\"\n";
  // Closed before returning because Linux refuses to run a file that is still open for writing.
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string write_desktop_entry(const std::string& id, const std::string& exec, const std::string& code,
                                const std::string& mime_types) {
  std::string path = native_home().data_home + "/applications/" + id + ".desktop";
  std::ofstream out(path);
  out << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << " " << code
      << "\nMimeType=" << mime_types << "\nTerminal=false\n";
  return path;
}

std::vector<std::vector<std::string>> take_records(const std::string& name) {
  std::string folder = native_home().root + "/record";
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string file = e.path().filename().string();
    if (!file.starts_with(name + ".") || file.ends_with(".tmp")) continue;
    // Skips programs whose longer name begins with this one: for "view", the file "view.sh.12"
    // passes the prefix test but has a second dot after it.
    if (file.find('.', name.size() + 1) != std::string::npos) continue;
    files.emplace_back(e.last_write_time(), e.path().string());
  }
  // Orders by write time, with the path deciding between equal times.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> out;
  for (const auto& [time, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string all = bytes.str();
    std::vector<std::string> argv;
    std::size_t start = 0;
    // Each NUL ends one argument, so empty ones survive: a, NUL, NUL, b, NUL gives "a", "" and
    // "b". A run without arguments leaves an empty file and an empty list.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') argv.push_back(all.substr(start, i - start)), start = i + 1;
    out.push_back(argv);
    std::filesystem::remove(path);
  }
  return out;
}

}  // namespace quenzo::testing
