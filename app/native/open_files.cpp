/*
 * Opens a file the page named, at a page or second where the default program is known to take one.
 * open_at_position runs the whole path: check_openable must pass first, then the file's content
 * type picks the default program, whose file name is looked up in the viewer tables. A match is
 * started directly with its own argv; everything else goes to GIO as a URI. GIO's objects are held
 * in owning pointers, so early returns release them.
 */
#include "app/native/open_files.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "app/native/viewers.h"

namespace quenzo {

namespace {

// Shared by both ways of launching; GLib's own error text is dropped in favour of it.
constexpr const char* kCouldNotOpen = "the desktop couldn't open it";

// Lets unique_ptr give back a GObject reference instead of calling delete, which GLib objects must
// not get.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Content types that start a program or stand for one when opened.
constexpr const char* kLauncherTypes[] = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/vnd.microsoft.portable-executable",
    "application/x-java-archive",
    "application/vnd.appimage",
    "application/x-appimage",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak",
    "application/x-mswinurl",
    "application/x-ms-shortcut",
};

// Launchers known by name, whatever their bytes look like: some have no
// content type of their own here (.bat reads as plain text, .lnk as bytes).
// Matched in any case, as the programs that open them do.
constexpr const char* kLauncherExtensions[] = {".desktop", ".url", ".bat", ".lnk"};

// An empty string stands for a failed query or a missing type, so callers need to test for it. The
// type's text belongs to the info object and is copied into the result before that object is
// released.
std::string content_type_of(const std::string& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return "";
  const char* type = g_file_info_get_content_type(info.get());
  return type ? type : "";
}

bool ends_with_any_case(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         g_ascii_strcasecmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

}  // namespace

// The executable's text is owned by the app object, so both fields are built as copies while it is
// still held.
std::optional<DefaultProgram> default_program_for(const std::string& path) {
  std::string type = content_type_of(path);
  if (type.empty()) return std::nullopt;
  GPtr<GAppInfo> app(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (!app) return std::nullopt;
  const char* exe = g_app_info_get_executable(app.get());
  if (!exe || !*exe) return std::nullopt;
  return DefaultProgram{exe, program_file_name(exe)};
}

Status check_openable(const std::string& path) {
  struct stat st {};
  // No file has a NUL in its path; past one, the name checked below would
  // not be the one opened.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    return Error("the file isn't there any more");
  if (!S_ISREG(st.st_mode)) return Error("that isn't a file that can be opened");
  const Error launcher("that file is a program or a launcher, so it isn't opened from here");
  // One execute bit is enough, whether it is the owner's, the group's or everyone's: mode 0644
  // passes here and 0645 is refused.
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return launcher;
  for (const char* extension : kLauncherExtensions)
    if (ends_with_any_case(path, extension)) return launcher;
  std::string type = content_type_of(path);
  // The test also matches types derived from a listed one, so subtypes need no rows of their own.
  for (const char* t : kLauncherTypes)
    if (!type.empty() && g_content_type_is_a(type.c_str(), t)) return launcher;
  return {};
}

// Page 1 and anything under one second are where a file opens anyway, so they give no argv. With
// page 1 and second 75.5 the page table is skipped and the time table is asked for second 75. A
// page match wins over a second.
std::optional<std::vector<std::string>> position_argv(const DefaultProgram& program, const std::string& path,
                                                      std::optional<std::uint32_t> page,
                                                      std::optional<double> second) {
  std::optional<std::vector<std::string>> args;
  if (page && *page >= 2) args = page_viewer_args(program.name, path, *page);
  if (!args && second && *second >= 1.0) args = time_viewer_args(program.name, path, whole_seconds(*second));
  if (!args) return std::nullopt;
  // The tables give only the arguments; the executable has to come first because start_program
  // runs argv[0].
  args->insert(args->begin(), program.executable);
  return args;
}

// Success means that the program was started, not that it managed to open the file.
Status start_program(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  // These pointers borrow the strings of argv, which outlive the call; the list must end with a
  // null pointer.
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, raw.data(), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
                              nullptr, &error);
  g_clear_error(&error);
  if (!ok) return Error(kCouldNotOpen);
  return {};
}

// Makes no check of its own, so a path from the page has to pass check_openable first, as
// open_at_position sees to.
Status open_plainly(const std::string& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  char* uri = g_file_get_uri(file.get());
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    g_clear_error(&error);
    return Error(kCouldNotOpen);
  }
  return {};
}

Status open_at_position(const std::string& path, std::optional<std::uint32_t> page, std::optional<double> second) {
  if (Status allowed = check_openable(path); !allowed) return allowed;
  if (auto program = default_program_for(path)) {
    // A viewer that matched but can't be started ends in its error; the plain open is not tried
    // after it.
    if (auto argv = position_argv(*program, path, page, second)) return start_program(*argv);
  }
  return open_plainly(path);
}

}  // namespace quenzo
