/*
 * Builds ZIP archives on disk from in-memory entries, by two separate routes. One hands the
 * entries to libzip, which compresses, encrypts and lays out the archive when it is closed. The
 * other assembles each byte in a string: local headers with their data first, then the central
 * directory, then the end record, written out in one go. Any failure that is detected prints a
 * message and aborts, so callers get no error value to check.
 */
#include "tests/support/zip_maker.h"

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quenzo::testing {

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zip_maker: %s\n", what.c_str());
  std::abort();
}

// Window bits of -15 select a bare deflate stream without the zlib header and trailer, which is
// the form ZIP method 8 stores. The output is sized by deflateBound, so a single Z_FINISH call can
// complete the stream.
std::string raw_deflate(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Low byte first, as ZIP requires: 0x0403 is appended as 03 04.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace

// A repeated name aborts, because zip_file_add is called without the overwrite flag.
void make_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) die("zip_open " + path);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    if (src == nullptr) die("zip_source_buffer");
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // libzip takes over the source only when the add succeeds, so here it is still ours to free.
      zip_source_free(src);
      die("zip_file_add " + e.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(z, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
      die("zip_set_file_compression");
    }
    if (!e.password.empty() &&
        zip_file_set_encryption(z, i, ZIP_EM_AES_256, e.password.c_str()) != 0) {
      die("zip_file_set_encryption");
    }
  }
  // The buffers above must live until here: libzip reads them on close.
  if (zip_close(z) != 0) die(std::string("zip_close: ") + zip_strerror(z));
}

void make_raw_zip(const std::string& path, const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const std::string data = e.method == 8 ? raw_deflate(e.content) : e.content;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
              static_cast<uInt>(e.content.size())));
    // Only this field can be overridden; the CRC and compressed size still describe the real data.
    // Five bytes of content with a stated size of 1000 give headers that claim 1000.
    const std::uint32_t size = e.stated_size.value_or(static_cast<std::uint32_t>(e.content.size()));
    // Must be read before the local header is appended, since the central record points at that
    // header's start. After a first entry with a 5-byte name and 10 stored bytes, the second
    // starts at 30 + 5 + 10 = 45.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The run of fields that local and central headers share in the same order, so the two copies
    // always agree.
    auto common = [&](std::string& s) {
      put16(s, 20);        // version needed
      put16(s, 0);         // flags
      put16(s, e.method);  // compression method
      put16(s, 0);         // time
      put16(s, 0x21);      // date (1980-01-01)
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(data.size()));
      put32(s, size);
      put16(s, static_cast<std::uint32_t>(e.name.size()));
      put16(s, 0);  // extra length
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += data;

    put32(central, 0x02014b50);
    put16(central, 20);  // version made by
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  // Taken before the directory is appended, so it marks where the directory begins.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice: for this disk and for the whole archive.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) die("write " + path);
}

}  // namespace quenzo::testing
