// SearchContext: the request server's search state: its Store and three
// in-memory snapshots every search and analysis reads: the VectorIndex (every
// usable segment vector as half floats, rows in segments.id order), the
// FilesSnapshot (filter facts of every file) and the PeopleMap (folded person
// names and name words to the files showing that person's face).
//
// One thread at a time owns a context and alone uses its store; the pool
// threads of a search only read the snapshots (and write the scan buffers)
// while the owner runs the full-text side or waits. Loads return the store's
// error as it comes; the people map comes from the loader the context was
// given, and is empty without one or when it fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/pool.h"
#include "core/search/files_snapshot.h"
#include "core/search/people.h"
#include "core/search/row_list.h"
#include "core/search/scan.h"
#include "core/search/vector_file.h"
#include "core/store/store.h"

namespace quenzo {

// Parallel per-row lists, all of rows() length; the matrix holds
// kVectorDims binary16 values per row (the bytes of segments.vec), rows
// whose values are not all finite left out. Loaded from the vectors file,
// the lists are views into its mapping.
struct VectorIndex {
  RowList<std::uint16_t> matrix;
  RowList<std::int64_t> segment_ids;  // ascending
  RowList<std::int64_t> file_ids;
  RowList<std::uint8_t> modalities;   // 0 text, 1 image, 2 audio, 3 other
  RowList<std::uint8_t> counted;      // 1 when segments.late is 0
  // The row's file as its slot in the files snapshot (kNoSlot when the file
  // is not there), kept in step with every reload of either snapshot so
  // scans never look files up by id.
  LargeVector<std::uint32_t> file_slots;
  bool loaded = false;
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

  std::size_t rows() const { return segment_ids.size(); }
  std::span<const std::uint16_t> row(std::size_t i) const {
    return std::span<const std::uint16_t>(matrix).subspan(i * kVectorDims, kVectorDims);
  }
  std::size_t memory_bytes() const;
  // The lists' file (when they view one) is not cut short: they all view
  // the same mapping, so the matrix answers for them.
  bool intact() const { return matrix.intact(); }
};

// Working buffers of the scans, kept between searches so a search does not
// fault in fresh pages for its per-row and per-file arrays every time.
struct ScanScratch {
  LargeVector<float> sims;
  LargeVector<float> negative;
  LargeVector<std::uint32_t> per_file;
  LargeVector<double> per_file_z;
  LargeVector<float> per_file_sim;
  LargeVector<std::uint32_t> touched_files;
  LargeVector<std::uint32_t> contenders;
  LargeVector<std::uint32_t> per_row;
  LargeVector<std::uint32_t> per_block;
  LargeVector<std::uint8_t> kept;  // per file slot; all 0 between searches
};

class SearchContext {
 public:
  explicit SearchContext(Store store, Pool* pool = nullptr, PeopleLoader people = nullptr)
      : store_(std::make_unique<Store>(std::move(store))),
        pool_(pool ? pool : &default_pool()),
        load_people_(std::move(people)) {}
  ~SearchContext();
  SearchContext(const SearchContext&) = delete;
  SearchContext& operator=(const SearchContext&) = delete;

  // Reloads everything: reset, files snapshot (and people), then vectors.
  // A files snapshot built since the last commit to the database by any
  // connection is kept as it is (it would be rebuilt the same).
  // The vectors come from the vectors file beside the database when it holds
  // the database's current generation, else from the segments rows, after
  // which the file is written again on a thread of its own.
  Status load_vector_index();
  // Empties the vectors and clears the loaded flag; the maps stay.
  void reset_vector_index();
  // Rebuilds the files snapshot, then the people map (empty on failure).
  Status load_files_snapshot();
  // Replaces the people map with the loader's from the store, or with an
  // empty map when there is no loader or it fails.
  void refresh_people();

  // One row widened exactly to kVectorDims floats.
  std::vector<float> row_vector(std::size_t row) const;

  Store& store() { return *store_; }
  const VectorIndex& vectors() const { return vectors_; }
  const FilesSnapshot& files() const { return files_; }
  const PeopleMap& people() const { return people_; }
  // Loaded, and the vectors file the matrix maps (if it does) not cut short
  // since: a false here has the next user load again.
  bool loaded() const { return vectors_.loaded && vectors_.intact(); }
  // A read of the file the matrix maps faulted (the file cut under a scan,
  // a disk error): what was computed from it since is not to be trusted.
  bool vectors_faulted() const { return vectors_.matrix.faulted(); }

  // The pool the scans run on; a pool given here must outlive the context.
  Pool& pool() const { return *pool_; }
  void set_pool(Pool& pool) { pool_ = &pool; }

  // Bytes held by the three snapshots (capacities, not the Store).
  std::size_t memory_bytes() const;

  // The vectors file of the last load from the rows: written once no newer
  // load has come for the delay (or at once by finish_file_write, or when the
  // context ends); a reset stops a write not yet done.
  void finish_file_write() { file_writer_.finish(); }
  void set_file_write_delay(std::chrono::milliseconds delay) { file_write_delay_ = delay; }

  // The owner thread's scan buffers (contents undefined between uses).
  ScanScratch& scratch() { return scratch_; }

 private:
  Status load_vectors();
  Status load_vectors_in_snapshot();
  // What the database has committed, by any connection, as far as this
  // connection can tell: equal values mean nothing changed in between.
  std::optional<std::pair<std::int64_t, std::int64_t>> commit_stamp();
  Result<VectorIndex> read_vector_rows();
  void link_rows_to_files();

  std::unique_ptr<Store> store_;  // a stable address for statements in flight
  Pool* pool_;
  PeopleLoader load_people_;
  VectorIndex vectors_;
  FilesSnapshot files_;
  PeopleMap people_;
  ScanScratch scratch_;
  // The commit stamp the files snapshot was built at (nothing when unknown).
  std::optional<std::pair<std::int64_t, std::int64_t>> files_stamp_;
  std::chrono::milliseconds file_write_delay_{2000};
  VectorFileWriter file_writer_;  // reads vectors_: stopped before they change
};

// Builds a context over the store; with load_vectors it loads everything,
// else the files snapshot only. A failed load gives the store's error.
Result<std::unique_ptr<SearchContext>> new_search_context(Store store, bool load_vectors,
                                                          Pool* pool = nullptr,
                                                          PeopleLoader people = nullptr);

}  // namespace quenzo
