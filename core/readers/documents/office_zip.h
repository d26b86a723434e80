// The ZIP side of the office readers: an open archive, its part names, one
// part read as text under a size cap, and the numbered parts of a family
// (sheet1.xml, sheet2.xml, ...). An archive is used by one thread at a time;
// it owns its file and closes it when it goes. It reads only the checked
// file's bytes as they were checked (CheckedFile), whatever the name turns
// into meanwhile.
// Failures: opening gives the operating system's text (as strerror words
// it), the refusal of a name that is not a regular file ("it is a folder",
// ...) or the ZIP reader's text;
// zip_part_text gives "no {} in the file" (missing, encrypted, an unknown
// compression method, or not reachable), "{} is too large" (over 200 MiB),
// or the ZIP reader's text when inflating fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/checked_file.h"
#include "base/error.h"

struct zip;

namespace quenzo {

inline constexpr std::uint64_t kZipPartCap = 209715200;  // bytes, 200 MiB

// The documents' checked open of a name: the system's text as strerror
// words it ("No such file or directory", "Is a directory" for a folder),
// else the refusal's reason ("it is a link", "not a regular file").
Result<CheckedFile> open_document_file(const std::string& path);

class ZipArchive {
 public:
  static Result<ZipArchive> open(const std::string& path);
  // The archive in the first file.size() bytes of the file; the archive
  // keeps a descriptor of its own, so `file` may go first.
  static Result<ZipArchive> open(const CheckedFile& file);

  // Part names in the archive's own order.
  std::vector<std::string> part_names() const;

  zip* handle() const { return zip_.get(); }

 private:
  struct Close {
    void operator()(zip* z) const;
  };
  std::unique_ptr<zip, Close> zip_;
};

// The part named exactly `name`, at most `cap` bytes of it, as UTF-8 with
// U+FFFD for invalid sequences. A part that states a size above the cap is
// refused; one that inflates past it is cut there.
Result<std::string> zip_part_text(const ZipArchive& archive, const std::string& name,
                                  std::uint64_t cap = kZipPartCap);

// Parts that begin with prefix and end with ".xml", numbered by the ASCII
// digits between the two (as an unsigned 32-bit number; parts without one
// are left out), in ascending number order, equal numbers in archive order.
std::vector<std::pair<std::uint32_t, std::string>> numbered_parts(
    const std::vector<std::string>& names, const std::string& prefix);

}  // namespace quenzo
