// The remembered CPU back-end variant (contract in backend_choice.h).
#include "embed/backend_choice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/processors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#else
#include <sys/auxv.h>
#endif

namespace quenzo {
namespace {

// Describes the processor and a folder's CPU libraries as one text key, and stores or looks up a
// library name under it. read_backend_folder builds that key, and remembered_cpu_variant and
// remember_cpu_variant both take its result, so the folder is listed before either. The file on
// disk is the header line, the name's line and then the key to the end. An empty key turns both
// remembering and recalling off.
constexpr std::string_view kHeader = "quenzo cpu back-end 1\n";
constexpr std::size_t kFileLimit = 1 << 16;

// The leading space separates the words and the padding keeps them eight digits wide: 0x1f becomes
// " 0000001f", nine characters and the terminator, which fit the 16 bytes.
void append_hex(std::string& out, unsigned value) {
  char word[16];
  std::snprintf(word, sizeof word, " %08x", value);
  out += word;
}

}  // namespace

std::string processor_signature() {
  std::string out;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  const unsigned top = __get_cpuid_max(0, nullptr);
  __cpuid(0, a, b, c, d);
  // In the register order b, d, c the twelve bytes read as the vendor's name.
  out.append(reinterpret_cast<const char*>(&b), 4);
  out.append(reinterpret_cast<const char*>(&d), 4);
  out.append(reinterpret_cast<const char*>(&c), 4);
  // Leaf 1's ebx is left out: it holds the asking core's own number.
  if (top >= 1) {
    __cpuid_count(1, 0, a, b, c, d);
    append_hex(out, a);
    append_hex(out, c);
    append_hex(out, d);
  }
  if (top >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    append_hex(out, b);
    append_hex(out, c);
    append_hex(out, d);
    __cpuid_count(7, 1, a, b, c, d);
    append_hex(out, a);
  }
  // Extended leaves have a maximum of their own, so top says nothing about them.
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u) {
    __cpuid_count(0x80000001u, 0, a, b, c, d);
    append_hex(out, c);
    append_hex(out, d);
  }
#else
  out = "hwcap";
  append_hex(out, static_cast<unsigned>(getauxval(AT_HWCAP)));
  append_hex(out, static_cast<unsigned>(getauxval(AT_HWCAP2)));
#endif
  // The signature must stay on one line of the key; the raw vendor bytes could break it, the
  // hexadecimal words can't.
  for (char& ch : out) {
    if (ch == '\n' || ch == '\0') ch = '?';
  }
  return out;
}

BackendFolder read_backend_folder(const std::string& folder) {
  BackendFolder out;
  DIR* dir = ::opendir(folder.c_str());
  // The key is still empty here, so a folder that can't be listed is never remembered.
  if (dir == nullptr) return out;
  struct Variant {
    std::string name;
    struct stat st;
  };
  std::vector<Variant> variants;
  bool keyable = folder.find('\n') == std::string::npos;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with("libggml-") || !name.ends_with(".so")) continue;
    struct stat st;
    const std::string path = folder + "/" + std::string(name);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.starts_with("libggml-cpu-")) {
      keyable = keyable && name.find('\n') == std::string_view::npos;
      // The name is copied because the next readdir may overwrite the entry it points into.
      variants.push_back({std::string(name), st});
    } else if (name != "libggml-cpu.so" && name != "libggml-base.so") {
      out.others = true;
    }
  }
  ::closedir(dir);
  // readdir promises no order; unsorted, the same files could give a different key on another run.
  std::sort(variants.begin(), variants.end(),
            [](const Variant& x, const Variant& y) { return x.name < y.name; });
  std::string key = "processor " + processor_signature() + "\nfolder " + folder + "\n";
  for (const Variant& v : variants) {
    char facts[96];
    // Nanoseconds are kept so that a library replaced by one of equal size within the same second
    // still changes the key. A file of 1024 bytes gives " 1024 12.000000005" after its name.
    std::snprintf(facts, sizeof facts, " %lld %lld.%09ld\n", static_cast<long long>(v.st.st_size),
                  static_cast<long long>(v.st.st_mtim.tv_sec), v.st.st_mtim.tv_nsec);
    key += v.name + facts;
    out.cpu_variants.push_back(v.name);
  }
  if (keyable && !variants.empty()) out.key = std::move(key);
  return out;
}

std::optional<std::string> remembered_cpu_variant(const std::string& file,
                                                  const BackendFolder& folder) {
  if (folder.key.empty()) return std::nullopt;
  const std::string text = read_small_file(file.c_str(), kFileLimit);
  if (!text.starts_with(kHeader)) return std::nullopt;
  const std::size_t end = text.find('\n', kHeader.size());
  if (end == std::string::npos) return std::nullopt;
  std::string name = text.substr(kHeader.size(), end - kHeader.size());
  if (std::string_view(text).substr(end + 1) != folder.key) return std::nullopt;
  // The caller joins this name to the folder's path, so text from the file counts only when the
  // listing holds it too.
  if (std::find(folder.cpu_variants.begin(), folder.cpu_variants.end(), name) ==
      folder.cpu_variants.end()) {
    return std::nullopt;
  }
  return name;
}

void remember_cpu_variant(const std::string& file, const BackendFolder& folder,
                          const std::string& name) {
  // This also stops the empty name that a caller passes when it can't tell which library was
  // loaded.
  if (folder.key.empty() || std::find(folder.cpu_variants.begin(), folder.cpu_variants.end(),
                                      name) == folder.cpu_variants.end()) {
    return;
  }
  const std::string text = std::string(kHeader) + name + "\n" + folder.key;
  // The process number keeps two processes from writing the same temporary file, and the rename
  // lets a reader see either the old content or the whole new one.
  const std::string temporary = file + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first so that the descriptor is released even after a short write, which counts
  // as a failure.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

}  // namespace quenzo
