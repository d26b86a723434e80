/*
 * Installs a kit file by file: an archive is downloaded into the kit's folder, unpacked there and
 * recorded by a marker file, while any other file goes to the models folder. At the end the kit's
 * program must be found, or the install fails. kit_download_thread wraps this and ends the kit's
 * progress slot, which its starter must have claimed with begin_kit_slot; kit_status reads that
 * slot for display. Archives are read through a table of libzip calls loaded at first use.
 */
#include "helper/kits/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/settings/paths.h"
#include "core/readers/media/tools.h"
#include "helper/kits/download.h"
#include "platform/loader/system_library.h"

namespace quenzo {

namespace fs = std::filesystem;

namespace {

Error system_error(std::string what) { return Error(std::move(what)).because(std::strerror(errno)); }

// libzip is opened at the first kit archive rather than linked, as libcurl
// is: it brings its compressors along, and only a kit install reads an
// archive. The name is the library's ABI (libzip 1.x).
constexpr const char* kZipLibrary = "libzip.so.4";

// Each pointer takes its type from the declaration in zip.h, so calls through the table are
// type-checked although nothing is linked. A new call needs both a member here and a bind in
// zip_library.
struct Zip {
  decltype(&::zip_open) open;
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_fread) fread;
  decltype(&::zip_file_strerror) file_strerror;
};

// The library's calls, opened once; an error when it cannot be opened.
Result<const Zip*> zip_library() {
  // Initialised once even if several threads arrive together. A failure is kept as well, so later
  // installs in this process get the same error without another attempt.
  static const Result<const Zip*> loaded = []() -> Result<const Zip*> {
    auto lib = SystemLibrary::open(kZipLibrary, "can't start the archive reader");
    if (!lib) return lib.error();
    static Zip z;
    lib->bind(z.open, "zip_open");
    lib->bind(z.discard, "zip_discard");
    lib->bind(z.error_init_with_code, "zip_error_init_with_code");
    lib->bind(z.error_strerror, "zip_error_strerror");
    lib->bind(z.error_fini, "zip_error_fini");
    lib->bind(z.get_error, "zip_get_error");
    lib->bind(z.get_num_entries, "zip_get_num_entries");
    lib->bind(z.get_name, "zip_get_name");
    lib->bind(z.file_get_external_attributes, "zip_file_get_external_attributes");
    lib->bind(z.fopen_index, "zip_fopen_index");
    lib->bind(z.fclose, "zip_fclose");
    lib->bind(z.fread, "zip_fread");
    lib->bind(z.file_strerror, "zip_file_strerror");
    // The binds above aren't checked one by one; the table is handed out only if this reports that
    // all went well.
    if (Status all = lib->complete(); !all) return all.error();
    return &z;
  }();
  return loaded;
}

bool has_size(const std::string& path, std::uint64_t size) {
  struct stat st {};
  // Compares the size alone, not the content, and a folder of that name doesn't count.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// lstat doesn't follow links, so even a symbolic link that points nowhere counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Names that stay inside the folder: relative, forward slashes only, no ".."
// or "." piece and no empty piece but a final one (a folder entry).
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Checks the name piece by piece. "bin/tool" passes, and so does "bin/", because the position
  // after its slash is already the end; "a//b" fails on the empty piece and "bin/../x" on "..".
  std::size_t from = 0;
  while (from < name.size()) {
    std::size_t slash = name.find('/', from);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view piece = name.substr(from, slash - from);
    if (piece.empty() || piece == "." || piece == "..") return false;
    from = slash + 1;
  }
  return true;
}

bool is_symbolic_link(const Zip& lib, zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (lib.file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  // Entries made on Unix carry the file mode in the upper 16 bits. Attributes of 0xA1FF0000 give
  // 0xA1FF, whose type bits 0xA000 are those of a symbolic link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Creates the folders of `relative` below `root`, each a real folder.
Status make_folders(const std::string& root, std::string_view relative) {
  std::string path = root;
  std::size_t from = 0;
  while (from < relative.size()) {
    // Only pieces followed by a slash become folders: "bin/lib/x" creates "bin" and "bin/lib" and
    // leaves "x" to the caller, while "bin/" creates "bin".
    const std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) break;
    path = join_path(path, relative.substr(from, slash - from));
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return system_error("can't create " + path);
    struct stat st {};
    // EEXIST says only that the name is taken. As lstat doesn't follow links, a link to a folder
    // is refused here and no entry gets written through it.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("not a folder: " + path);
    from = slash + 1;
  }
  return {};
}

std::string zip_text(const Zip& lib, zip_t* zip) { return lib.error_strerror(lib.get_error(zip)); }

Status extract_entry(const Zip& lib, zip_t* zip, zip_uint64_t index, const std::string& name,
                     const std::string& folder, std::string_view program) {
  if (Status made = make_folders(folder, name); !made) return made;
  // A name ending in a slash is a folder entry, which make_folders has just completed.
  if (name.back() == '/') return {};
  const std::string path = join_path(folder, name);
  const std::string base = fs::path(name).filename().string();
  // Only the last component is compared, so the program is made executable in whatever folder of
  // the archive it lies.
  const mode_t mode = base == program ? 0755 : 0644;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(lib.fopen_index(zip, index, 0), lib.fclose);
  if (!in) return Error("can't read " + name + " in the archive").because(zip_text(lib, zip));
  ::unlink(path.c_str());  // replaced, never written through a link
  // O_EXCL makes this fail if something has taken the name again since the unlink, rather than
  // write into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return system_error("can't create " + path);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const zip_int64_t n = lib.fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      Error e = Error("can't read " + name + " in the archive").because(lib.file_strerror(in.get()));
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    // A write may take only part of the block, so it goes on from `done` until all n bytes are
    // out.
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        Error e = system_error("can't write " + path);
        ::close(fd);
        return e;
      }
      done += w;
    }
  }
  // The umask must not take the program's bit away.
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) return system_error("can't write " + path);
  return {};
}

// install_kit takes the mere presence of ".whole" as proof of a finished install, so the content
// is written under another name first and the marker appears complete or not at all.
Status write_marker(const std::string& folder, std::string_view digest) {
  const std::string marker = join_path(folder, ".whole");
  const std::string temporary = marker + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return system_error("can't write " + marker);
  const bool written = ::write(fd, digest.data(), digest.size()) == static_cast<ssize_t>(digest.size());
  // close stands first so that the descriptor is released even after a failed write; the rename
  // runs only when both succeeded.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), marker.c_str()) != 0) {
    Error e = system_error("can't write " + marker);
    ::unlink(temporary.c_str());
    return e;
  }
  return {};
}

}  // namespace

Status extract_kit_archive(const std::string& archive, const std::string& folder, std::string_view program) {
  auto opened = zip_library();
  if (!opened) return Error("can't open the archive " + archive).because(opened.error());
  const Zip& lib = **opened;
  int code = 0;
  // The archive is only read, so discard is the right way to let it go: there are no changes to
  // write back. ZIP_CHECKCONS asks libzip for stricter consistency checks on opening.
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(lib.open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code),
                                               lib.discard);
  if (!zip) {
    // A failed open leaves no handle to ask, so the text is made from the code. It belongs to this
    // zip_error_t, so the Error is built before fini releases it.
    zip_error_t error;
    lib.error_init_with_code(&error, code);
    Error e = Error("can't open the archive " + archive).because(lib.error_strerror(&error));
    lib.error_fini(&error);
    return e;
  }
  const zip_int64_t count = lib.get_num_entries(zip.get(), 0);
  // Every name is checked before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = lib.get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return Error("can't read the archive " + archive).because(zip_text(lib, zip.get()));
    if (!safe_entry_name(raw)) return Error(std::string("unsafe name in the archive: ") + raw);
    if (is_symbolic_link(lib, zip.get(), static_cast<zip_uint64_t>(i)))
      return Error(std::string("a symbolic link in the archive: ") + raw);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string name = lib.get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (Status s = extract_entry(lib, zip.get(), static_cast<zip_uint64_t>(i), name, folder, program); !s)
      return s;
  }
  return {};
}

Status install_kit(const Kit& kit) {
  const std::string folder = kit_dir(kit.name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("can't create " + folder).because(ec.message());

  std::uint64_t base = 0;
  for (const KitFile& file : kit.files) {
    if (file.archive) {
      // Only a kit without its marker is fetched and unpacked.
      if (!exists(join_path(folder, ".whole"))) {
        const std::string archive = join_path(folder, file.name);
        if (Status s = download_file(file, archive, base, kit.name); !s) return s;
        if (Status s = extract_kit_archive(archive, folder, kit.program); !s) return s;
        ::unlink(archive.c_str());
        // The marker comes last: a run that ends during extraction leaves none, and the next
        // install unpacks everything again over the files already there.
        if (Status s = write_marker(folder, file.sha256); !s) return s;
      }
    } else {
      const std::string path = join_path(models_dir(), file.name);
      // The size is enough here because a download gives a file this name only after its checksum
      // matched.
      if (!has_size(path, file.size))
        if (Status s = download_file(file, path, base, kit.name); !s) return s;
    }
    // Files already present count too, so `done` ends at the total kit_status shows. With files of
    // 300 and 700 bytes and the first one present, it goes to 300, then rises to 1000 with the
    // second.
    base += file.size;
    set_kit_done(kit.name, base);
  }
  // Checked even when each download succeeded, since the files may not include a program that can
  // be used.
  if (kit_program(kit)) return {};
  const std::string program(kit.program);
  if (kit.files.empty()) {
    // The system's package provides it: wherever the media readers look.
    if (find_tool(program, "QUENZO_" + upper_ascii(program))) return {};
    // A kit without files has nothing to fetch, so the text sends the user to the system's package
    // instead.
    return Error(program + " isn't installed: install the system's " + program + " package");
  }
  return Error(program + " is missing from this installation");
}

void kit_download_thread(const Kit& kit) {
  // The kit is held by reference and must outlive the thread. The slot is ended on success and on
  // failure alike; left running, it would make begin_kit_slot refuse this kit from then on.
  Status installed = install_kit(kit);
  end_kit_slot(kit.name, installed ? std::nullopt : std::optional<std::string>(installed.error().text()));
}

nlohmann::json kit_status(const Kit& kit) {
  // The slot is copied under its lock, so count, error and state belong to one moment; `ready` is
  // looked up separately afterwards.
  const KitSlot slot = kit_slot(kit.name);
  std::uint64_t total = 0;
  for (const KitFile& file : kit.files) total += file.size;
  nlohmann::json status = nlohmann::json::object();
  status["done"] = slot.done;
  status["error"] = slot.error ? nlohmann::json(*slot.error) : nlohmann::json(nullptr);
  status["getting"] = slot.getting;
  status["ready"] = kit_ready(kit);
  status["total"] = total;
  return status;
}

}  // namespace quenzo
