// The built worker and application find their libraries in absolute folders
// or their own ($ORIGIN) only: an empty or relative entry of a run path is
// looked up from the working folder, so a library put there would be loaded
// before the system's. Read from the programs' dynamic sections, and seen in
// a worker started in a folder holding damaged libraries of its names.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The programs checked: the worker, and the application when it is built.
std::vector<std::string> programs() {
  std::vector<std::string> out = {QUENZO_HELPER_PATH};
#ifdef QUENZO_APP_PATH
  out.push_back(QUENZO_APP_PATH);
#endif
  return out;
}

template <class T>
bool read_at(const std::string& bytes, std::uint64_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// The DT_RPATH and DT_RUNPATH texts of a 64-bit ELF file; false when it
// can't be read as one.
bool run_paths(const std::string& path, std::vector<std::string>& out) {
  const std::string bytes = testing::read_all(path);
  Elf64_Ehdr header;
  if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (!read_at(bytes, header.e_phoff + i * header.e_phentsize, segments[i])) return false;
  // A virtual address as a place in the file, through the loaded segment holding it.
  auto file_offset = [&](std::uint64_t address, std::uint64_t& offset) {
    for (const Elf64_Phdr& s : segments)
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz) {
        offset = address - s.p_vaddr + s.p_offset;
        return true;
      }
    return false;
  };
  std::vector<std::uint64_t> texts;  // offsets into the string table
  std::uint64_t table = 0;
  bool has_table = false;
  for (const Elf64_Phdr& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    for (std::uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!read_at(bytes, at, entry)) return false;
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH) texts.push_back(entry.d_un.d_val);
      if (entry.d_tag == DT_STRTAB) has_table = file_offset(entry.d_un.d_ptr, table);
    }
  }
  if (!texts.empty() && !has_table) return false;
  for (std::uint64_t text : texts) {
    const std::uint64_t at = table + text;
    if (at >= bytes.size()) return false;
    out.emplace_back(bytes.c_str() + at);
  }
  return true;
}

// A run path's entries, empty ones kept.
std::vector<std::string> entries(const std::string& run_path) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = run_path.find(':', from);
    out.push_back(run_path.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) return out;
    from = colon + 1;
  }
}

TEST(RunPath, EveryEntryIsAnAbsoluteFolderOrTheProgramsOwn) {
  for (const std::string& program : programs()) {
    std::vector<std::string> paths;
    ASSERT_TRUE(run_paths(program, paths)) << program;
    for (const std::string& path : paths)
      for (const std::string& entry : entries(path)) {
        const bool own = entry.starts_with("$ORIGIN") || entry.starts_with("${ORIGIN}");
        EXPECT_TRUE(entry.starts_with("/") || own)
            << program << " has the run path \"" << path << "\", whose entry \"" << entry
            << "\" is looked up from the working folder";
      }
  }
}

TEST(RunPath, TheWorkerFindsTheEngineBesideItself) {
  std::vector<std::string> paths;
  ASSERT_TRUE(run_paths(QUENZO_HELPER_PATH, paths));
  EXPECT_EQ(paths, std::vector<std::string>{"$ORIGIN"});
}

TEST(RunPath, AWorkerStartedBesideDamagedLibrariesLoadsTheRealOnes) {
  testing::TempDir at;
  for (const char* name : {"libsqlite3.so.0", "libstdc++.so.6", "libllama.so.0", "libicuuc.so.72"})
    at.write(name, "not a shared object at all");
  const fs::path was = fs::current_path();
  fs::current_path(at.path());
  auto child = ChildProcess::start({QUENZO_HELPER_PATH});
  fs::current_path(was);
  ASSERT_TRUE(child.ok()) << child.error().text();
  auto out = child->read_all(deadline_after(60s));
  auto status = child->wait(deadline_after(60s));
  ASSERT_TRUE(status.ok());
  // The usage line, printed by a worker whose libraries all loaded.
  EXPECT_TRUE(status->exited && status->code == 0) << (out ? *out : "");
  EXPECT_EQ(out ? out->rfind("quenzo-helper <", 0) : std::string::npos, 0u) << (out ? *out : "");
}

}  // namespace
}  // namespace quenzo
