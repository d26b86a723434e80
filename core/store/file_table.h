// The files table: the index's list of files and its work queue. Keeps the
// table in line with the disk (sync_scan after a walk, upsert_file,
// remove_file and remove_folder for single paths), hands out work in kind
// order and reads rows back as FileRow. Paths are byte strings compared byte
// for byte, case-exact, with "/" as the separator. Every operation uses the
// caller's Store on the caller's thread and returns the database's message
// on failure; a failed multi-statement write leaves the table as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_kind.h"
#include "core/store/file_state.h"
#include "core/store/scanned_file.h"
#include "core/store/store.h"

namespace quenzo {

struct FileRow {
  std::int64_t id = 0;
  std::string path;
  FileKind kind = FileKind::doc;  // an unknown stored word reads as doc
  std::int64_t size = 0;
  double mtime = 0.0;
  FileState state = FileState::pending;  // an unknown stored word reads as pending
  std::int64_t progress = 0;
  nlohmann::json info = nlohmann::json::object();  // always an object
};

struct SyncCounts {
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t removed = 0;
};

// The content hash of a file as the index stores it (the index's
// content_hash, given a path and the size in bytes), or nothing when the
// file cannot be hashed. The store reads no file itself; the caller lends it.
using ContentHasher =
    std::function<std::optional<std::string>(const std::string& path, std::int64_t size)>;

// What other tables keep of a file and must let go when its row is set back
// to pending because the file changed. Called inside the reset's
// transaction, once, with the ids of every row it reset (never none); a
// failure rolls the whole transaction back. The files table knows no table
// but the core ones: whoever adds rows that hang off a file lends this.
using ResetHook = std::function<Status(Store& store, const std::vector<std::int64_t>& reset_ids)>;

// Brings the table in line with one complete walk: adds new paths, resets
// changed ones (size differs, or mtime by more than 1 s) to pending, and
// removes rows the walk did not find, except rows whose stored root is one
// of `unreachable` (the configured roots that cannot be reached, as the
// walk's probe found them: the store reads no folder itself). With
// remove_missing false (the settings could not be read) nothing is removed.
// Rows at or under a path of `keep` (what the walk could not read: a folder
// it could not list, a file whose details failed) are kept as they are.
//
// With a hasher, a row that is done (no error, a stored hash) and whose file
// kept its size while its time moved is not reset when its content hash is
// still the stored one: it takes the new time and keeps everything else.
// Those files are hashed after the sync's transaction, outside the write
// lock, and settled in a second one (such a file counts as changed only
// when its content did change). Without a hasher every moved time resets.
// Each transaction rolls back whole on a failure. on_reset is told of the
// rows each transaction reset.
Result<SyncCounts> sync_scan(Store& store, const std::vector<std::string>& unreachable,
                             const std::vector<ScannedFile>& files, bool remove_missing = true,
                             const std::vector<std::string>& keep = {},
                             const ContentHasher& hasher = nullptr,
                             const ResetHook& on_reset = nullptr);

// true when a row was inserted or reset to pending, false when it matched.
// With a hasher, a done row whose time alone moved and whose content hash is
// the stored one matches too: it takes the new time only (as in sync_scan).
// on_reset is told of a row reset.
Result<bool> upsert_file(Store& store, const ScannedFile& file,
                         const ContentHasher& hasher = nullptr,
                         const ResetHook& on_reset = nullptr);

// true when a row with exactly this path existed and was removed.
Result<bool> remove_file(Store& store, const std::string& path);

// Removes the row of path itself and of every path under it ("path/...");
// gives the number of rows removed.
Result<std::int64_t> remove_folder(Store& store, const std::string& path);

// Up to limit rows in the state, in work order: screenshots, images, docs,
// PDFs, audio, then the rest, smallest first within a kind.
Result<std::vector<FileRow>> next_batch(Store& store, FileState state, std::int64_t limit);

// Up to limit (path, error text) pairs of failed rows; "" where no text.
Result<std::vector<std::pair<std::string, std::string>>> failed_files(Store& store,
                                                                      std::int64_t limit);

Result<std::optional<FileRow>> file_by_id(Store& store, std::int64_t id);
Result<std::optional<FileRow>> file_by_path(Store& store, const std::string& path);

// Sets the row failed with the first 300 characters of the error text; an id
// with no row changes nothing.
Status mark_failed(Store& store, std::int64_t id, const std::string& error);

// Deletes the file's full-text rows, then its segments (the full-text rows
// are found through the segments, so this order is the only safe one). The
// files row stays. Part of the caller's transaction, if any.
Status delete_file_contents(Store& store, std::int64_t file_id);

// Reads the current row of a statement whose columns are "id, path, kind,
// size, mtime, state, progress, info" in that order.
Result<FileRow> read_file_row(const Statement& row);

}  // namespace quenzo
