#include "core/readers/documents/office_zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace quenzo {

void ZipArchive::Close::operator()(zip* z) const { zip_discard(z); }

Result<CheckedFile> open_document_file(const std::string& path) {
  OpenRefusal why;
  auto file = CheckedFile::open(path, std::nullopt, &why);
  if (file) return file;
  if (!why.changed()) return Error(std::strerror(why.error_number));
  // In the words reading one would have had from the system.
  if (why.kind == OpenRefusal::Kind::folder) return Error(std::strerror(EISDIR));
  return file.error();
}

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  // Opened here rather than by libzip so that a file that cannot be opened
  // reports the system's own reason.
  auto file = open_document_file(path);
  if (!file) return file.error();
  return open(*file);
}

Result<ZipArchive> ZipArchive::open(const CheckedFile& file) {
  auto reader_error = [](zip_error_t* err) {
    Error e(zip_error_strerror(err));
    zip_error_fini(err);
    return e;
  };
  // A descriptor of the archive's own (the same open file), read through a
  // source bounded to the checked size: a file that grows meanwhile is never
  // read past what was checked.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error(std::strerror(errno));
  FILE* fp = ::fdopen(fd, "rb");
  if (fp == nullptr) {
    const int e = errno;
    ::close(fd);
    return Error(std::strerror(e));
  }
  zip_error_t err;
  zip_error_init(&err);
  // A length of 0 means "to the end", which for an empty file is the same.
  zip_source_t* source = zip_source_filep_create(fp, 0, static_cast<zip_int64_t>(file.size()), &err);
  if (source == nullptr) {
    ::fclose(fp);
    return reader_error(&err);
  }
  zip* z = zip_open_from_source(source, ZIP_RDONLY, &err);
  if (z == nullptr) {
    zip_source_free(source);  // closes fp
    return reader_error(&err);
  }
  zip_error_fini(&err);
  ZipArchive a;
  a.zip_.reset(z);
  return a;
}

std::vector<std::string> ZipArchive::part_names() const {
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

Result<std::string> zip_part_text(const ZipArchive& archive, const std::string& name,
                                  std::uint64_t cap) {
  zip* z = archive.handle();
  const Error missing("no " + name + " in the file");
  const zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
  if (index < 0) return missing;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) return missing;
  // Encrypted parts are refused outright: no password is ever tried.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return missing;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    return missing;
  }
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return Error(name + " is too large");

  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) return missing;
  // The stated size is checked above, but a part may inflate to more than
  // it states, so the read itself stops at the cap as well.
  std::string bytes;
  if (st.valid & ZIP_STAT_SIZE) bytes.reserve(static_cast<std::size_t>(st.size));
  char buf[65536];
  while (bytes.size() < cap) {
    const std::size_t want = std::min<std::uint64_t>(sizeof buf, cap - bytes.size());
    const zip_int64_t got = zip_fread(f, buf, want);
    if (got < 0) {
      Error e(zip_file_strerror(f));
      zip_fclose(f);
      return e;
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  zip_fclose(f);
  return utf8_lossy(bytes);
}

std::vector<std::pair<std::uint32_t, std::string>> numbered_parts(
    const std::vector<std::string>& names, const std::string& prefix) {
  static const std::string kSuffix = ".xml";
  std::vector<std::pair<std::uint32_t, std::string>> parts;
  for (const auto& name : names) {
    if (name.size() < prefix.size() + kSuffix.size()) continue;
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) continue;
    std::uint64_t number = 0;
    bool any = false;
    bool fits = true;
    for (std::size_t i = prefix.size(); i < name.size() - kSuffix.size(); ++i) {
      const char c = name[i];
      if (c < '0' || c > '9') continue;
      any = true;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      if (number > 0xFFFFFFFFu) {
        fits = false;
        break;
      }
    }
    if (any && fits) parts.emplace_back(static_cast<std::uint32_t>(number), name);
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return parts;
}

}  // namespace quenzo
