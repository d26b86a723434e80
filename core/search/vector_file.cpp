#include "core/search/vector_file.h"

#include "core/search/context.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace quenzo {

static_assert(std::endian::native == std::endian::little,
              "the file keeps the lists' bytes as little-endian memory holds them");

namespace {

// 02: rows whose vector is not finite are left out, as loads from the rows
// leave them out; a file of 01 may hold them, so it is read from the rows.
constexpr char kMagic[8] = {'Q', 'Z', 'V', 'E', 'C', 'S', '0', '2'};
// The matrix starts on a page of its own, so it is read straight into the
// matrix's pages.
constexpr std::size_t kBodyOffset = 4096;
constexpr std::size_t kRowBytes = kVectorDims * 2;
// Bytes per row over all lists: halves, segment id, file id, modality, counted.
constexpr std::size_t kBytesPerRow = kRowBytes + 8 + 8 + 1 + 1;
// Each piece is read and hashed while it sits in the cache.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// A body up to this size is read and hashed on the calling thread: waking the
// pool's threads costs more than that work, and their spinning afterwards
// takes processors from what runs beside the load (a one-query search loads
// its engine meanwhile).
constexpr std::size_t kInlineBodyBytes = std::size_t{4} << 20;

struct Header {
  char magic[8];
  std::uint32_t dims;
  std::uint32_t row_bytes;
  std::uint64_t rows;
  std::int64_t generation;
  std::uint64_t body_checksum;
  std::uint64_t header_checksum;  // of the fields above
};
static_assert(sizeof(Header) == 48);

// A section of the body: one list, its place in the file and in memory.
struct Section {
  std::size_t offset;  // in the file
  std::uint8_t* bytes;
  std::size_t size;
};

constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;

std::uint64_t word_at(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Four independent lanes, so the hash keeps up with the read (each lane a
// variable of its own, so the lanes stay in registers); a zero word still
// moves a lane, so a piece of zeros or a cut piece changes the result.
std::uint64_t piece_hash(const std::uint8_t* p, std::size_t n) {
  std::uint64_t l0 = 1, l1 = 2, l2 = 3, l3 = 4;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    l0 = (l0 ^ word_at(p + i)) * kMix;
    l1 = (l1 ^ word_at(p + i + 8)) * kMix;
    l2 = (l2 ^ word_at(p + i + 16)) * kMix;
    l3 = (l3 ^ word_at(p + i + 24)) * kMix;
  }
  for (; i + 8 <= n; i += 8) l0 = (l0 ^ word_at(p + i)) * kMix;
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);  // fewer than 8 bytes left
  std::uint64_t h = (l0 ^ tail) * kMix;
  h ^= std::rotl(l1, 16) ^ std::rotl(l2, 32) ^ std::rotl(l3, 48);
  return (h ^ n) * kMix;
}

// Pieces of every section in file order; the checksum combines their hashes
// in that order, so it is the same however many threads computed them.
struct Piece {
  std::size_t section;
  std::size_t at;  // within the section
  std::size_t size;
};

std::vector<Piece> pieces_of(const std::vector<Section>& sections) {
  std::vector<Piece> out;
  for (std::size_t s = 0; s < sections.size(); ++s)
    for (std::size_t at = 0; at < sections[s].size; at += kPieceBytes)
      out.push_back({s, at, std::min(kPieceBytes, sections[s].size - at)});
  return out;
}

std::uint64_t combine(const std::vector<std::uint64_t>& hashes) {
  std::uint64_t h = hashes.size();
  for (std::uint64_t x : hashes) h = (std::rotl(h, 23) ^ x) * kMix;
  return h;
}

std::uint64_t header_checksum(const Header& h) {
  return piece_hash(reinterpret_cast<const std::uint8_t*>(&h), offsetof(Header, header_checksum));
}

std::vector<Section> sections_for(std::size_t rows, std::uint8_t* matrix, std::uint8_t* segments,
                                  std::uint8_t* files, std::uint8_t* modalities,
                                  std::uint8_t* counted) {
  std::size_t at = kBodyOffset;
  std::vector<Section> out;
  for (auto [bytes, size] : {std::pair{matrix, rows * kRowBytes}, std::pair{segments, rows * 8},
                             std::pair{files, rows * 8}, std::pair{modalities, rows},
                             std::pair{counted, rows}}) {
    out.push_back({at, bytes, size});
    at += size;
  }
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool read_all(int fd, std::uint8_t* p, std::size_t n, std::size_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes the parts one after another in pieces that each fill one huge page
// of the file from its start, so the page cache holds the file in huge
// pages, which a mapping of it then uses as they are. False on a write
// error; stops, setting cancelled, once *cancel turns true.
bool write_in_huge_pages(int fd, std::vector<std::span<const std::uint8_t>> parts,
                         const std::atomic<bool>* cancel, bool& cancelled) {
  constexpr std::size_t kPiece = std::size_t{2} << 20;
  std::erase_if(parts, [](std::span<const std::uint8_t> p) { return p.empty(); });
  std::size_t part = 0, at = 0;  // where the next byte comes from
  while (part < parts.size()) {
    std::vector<iovec> io;
    std::size_t piece = 0;
    for (std::size_t p = part, from = at; p < parts.size() && piece < kPiece; ++p, from = 0) {
      const std::size_t n = std::min(kPiece - piece, parts[p].size() - from);
      io.push_back({const_cast<std::uint8_t*>(parts[p].data() + from), n});
      piece += n;
    }
    for (std::size_t first = 0; first < io.size();) {
      const ssize_t put = ::writev(fd, io.data() + first, static_cast<int>(io.size() - first));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      for (auto done = static_cast<std::size_t>(put); done > 0;) {
        const std::size_t step = std::min(done, io[first].iov_len);
        io[first].iov_base = static_cast<std::uint8_t*>(io[first].iov_base) + step;
        io[first].iov_len -= step;
        done -= step;
        if (io[first].iov_len == 0) ++first;
      }
    }
    for (std::size_t n = piece; n > 0;) {
      const std::size_t step = std::min(n, parts[part].size() - at);
      at += step;
      n -= step;
      if (at == parts[part].size()) {
        ++part;
        at = 0;
      }
    }
    cancelled = cancel != nullptr && cancel->load(std::memory_order_relaxed);
    if (cancelled) return true;
  }
  return true;
}

Error system_error(const std::string& what) {
  return Error(what).because(std::strerror(errno));
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> vector_file_path(Store& store) {
  const char* name = sqlite3_db_filename(store.handle(), "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name) + ".vectors";
}

std::optional<VectorIndex> read_vector_file(const std::string& path, std::int64_t generation,
                                            Pool& pool) {
  // Without O_NONBLOCK a FIFO there would hold the open until something
  // wrote into it; only a regular file is read (O_NONBLOCK changes nothing
  // for one).
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Header h{};
  if (!read_all(fd.get(), reinterpret_cast<std::uint8_t*>(&h), sizeof h, 0)) return std::nullopt;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.header_checksum != header_checksum(h) ||
      h.dims != kVectorDims || h.row_bytes != kRowBytes || h.generation != generation) {
    return std::nullopt;
  }
  // The size is checked before anything is allocated by the row count.
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kBodyOffset || (file_size - kBodyOffset) / kBytesPerRow != h.rows ||
      (file_size - kBodyOffset) % kBytesPerRow != 0) {
    return std::nullopt;
  }
  const std::size_t rows = static_cast<std::size_t>(h.rows);
  // The lists are used where they lie in the file's mapping, and only
  // hashed here; without a mapping they are read into memory of their own.
  std::optional<std::shared_ptr<const MappedFile>> map;
  if (rows > 0) {
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) map = MappedFile::map(copy, static_cast<std::size_t>(file_size));
  }
  VectorIndex v;
  std::vector<Section> sections;
  if (map) {
    // The sections name the bytes writable only for the read below, which a
    // mapped section never gets.
    auto* base = const_cast<std::uint8_t*>((*map)->data());
    sections = sections_for(rows, base + kBodyOffset, base + kBodyOffset + rows * kRowBytes,
                            base + kBodyOffset + rows * (kRowBytes + 8),
                            base + kBodyOffset + rows * (kRowBytes + 16),
                            base + kBodyOffset + rows * (kRowBytes + 17));
  } else {
    v.matrix.resize(rows * kVectorDims);
    v.segment_ids.resize(rows);
    v.file_ids.resize(rows);
    v.modalities.resize(rows);
    v.counted.resize(rows);
    sections = sections_for(rows, reinterpret_cast<std::uint8_t*>(v.matrix.owned_values().data()),
                            reinterpret_cast<std::uint8_t*>(v.segment_ids.owned_values().data()),
                            reinterpret_cast<std::uint8_t*>(v.file_ids.owned_values().data()),
                            v.modalities.owned_values().data(), v.counted.owned_values().data());
  }
  const std::vector<Piece> pieces = pieces_of(sections);
  std::atomic<bool> failed{false};
  auto hash_piece = [&](std::size_t i) {
    const Piece& piece = pieces[i];
    const Section& s = sections[piece.section];
    if (!map && !read_all(fd.get(), s.bytes + piece.at, piece.size, s.offset + piece.at)) {
      failed.store(true, std::memory_order_relaxed);
      return std::uint64_t{0};
    }
    return piece_hash(s.bytes + piece.at, piece.size);
  };
  std::vector<std::uint64_t> hashes;
  if (file_size - kBodyOffset <= kInlineBodyBytes) {
    hashes.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) hashes.push_back(hash_piece(i));
  } else {
    hashes = pool.map<std::uint64_t>(pieces.size(), hash_piece);
  }
  if (failed.load() || combine(hashes) != h.body_checksum) return std::nullopt;
  // Cut, written or faulted while it was checked: not what was checked.
  if (map && !(*map)->intact()) return std::nullopt;
  if (map) {
    auto view = [&]<class T>(RowList<T>& list, const Section& s) {
      list = RowList<T>(*map, reinterpret_cast<const T*>(s.bytes), rows);
    };
    v.matrix = RowList<std::uint16_t>(*map, reinterpret_cast<const std::uint16_t*>(sections[0].bytes),
                                      rows * kVectorDims);
    view(v.segment_ids, sections[1]);
    view(v.file_ids, sections[2]);
    view(v.modalities, sections[3]);
    view(v.counted, sections[4]);
  }
  // Ids must ascend for every reader that looks rows up by id.
  for (std::size_t r = 1; r < rows; ++r)
    if (v.segment_ids[r] <= v.segment_ids[r - 1]) return std::nullopt;
  return v;
}

Status write_vector_file(const std::string& path, std::int64_t generation, const VectorIndex& v,
                         const std::atomic<bool>* cancel) {
  const std::size_t rows = v.rows();
  if (v.matrix.size() != rows * kVectorDims || v.file_ids.size() != rows ||
      v.modalities.size() != rows || v.counted.size() != rows) {
    return Error("vector lists of different lengths");
  }
  // The sections only read these bytes; the casts serve the shared layout.
  const std::vector<Section> sections = sections_for(
      rows, reinterpret_cast<std::uint8_t*>(const_cast<std::uint16_t*>(v.matrix.data())),
      reinterpret_cast<std::uint8_t*>(const_cast<std::int64_t*>(v.segment_ids.data())),
      reinterpret_cast<std::uint8_t*>(const_cast<std::int64_t*>(v.file_ids.data())),
      const_cast<std::uint8_t*>(v.modalities.data()), const_cast<std::uint8_t*>(v.counted.data()));
  std::vector<std::uint64_t> hashes;
  for (const Piece& piece : pieces_of(sections))
    hashes.push_back(piece_hash(sections[piece.section].bytes + piece.at, piece.size));

  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.dims = kVectorDims;
  h.row_bytes = kRowBytes;
  h.rows = rows;
  h.generation = generation;
  h.body_checksum = combine(hashes);
  h.header_checksum = header_checksum(h);
  std::vector<std::uint8_t> head(kBodyOffset, 0);
  std::memcpy(head.data(), &h, sizeof h);

  // An unnamed file leaves nothing behind when the process dies while
  // writing; it gets a name only once it is whole.
  static std::atomic<unsigned> writes{0};
  const std::string temporary =
      path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(writes++);
  bool unnamed = true;
  int raw = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (raw < 0) {
    unnamed = false;
    ::unlink(temporary.c_str());
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  Fd fd(raw);
  if (fd.get() < 0) return system_error("can't create a vectors file beside " + path);
  std::vector<std::span<const std::uint8_t>> parts = {head};
  for (const Section& sec : sections) parts.emplace_back(sec.bytes, sec.size);
  bool cancelled = false;
  const bool ok = write_in_huge_pages(fd.get(), std::move(parts), cancel, cancelled);
  if (!ok || cancelled) {
    Error e = cancelled ? Error("vectors file not written: cancelled")
                        : system_error("can't write the vectors file " + path);
    if (!unnamed) ::unlink(temporary.c_str());
    return e;
  }
  if (unnamed) {
    ::unlink(temporary.c_str());
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return system_error("can't name the vectors file " + path);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Error e = system_error("can't replace the vectors file " + path);
    ::unlink(temporary.c_str());
    return e;
  }
  return {};
}

void VectorFileWriter::start(std::string path, std::int64_t generation, const VectorIndex& v,
                             std::chrono::milliseconds delay) {
  cancel();
  thread_ = std::thread([this, path = std::move(path), generation, &v, delay] {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, delay, [&] { return hurry_ || cancel_.load(); });
    }
    if (!cancel_.load()) (void)write_vector_file(path, generation, v, &cancel_);
  });
}

void VectorFileWriter::end(bool cancelled) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    hurry_ = true;
    if (cancelled) cancel_.store(true);
  }
  wake_.notify_all();
  thread_.join();
  hurry_ = false;
  cancel_.store(false);
}

void VectorFileWriter::cancel() { end(true); }

void VectorFileWriter::finish() { end(false); }

}  // namespace quenzo
