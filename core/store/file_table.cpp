#include "core/store/file_table.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/utf8.h"
#include "core/store/text_rows.h"

namespace quenzo {

namespace {

constexpr const char* kDeleteSegments = "DELETE FROM segments WHERE file = ?";
constexpr const char* kDeleteRow = "DELETE FROM files WHERE id = ?";
constexpr const char* kInsertRow =
    "INSERT INTO files(path, root, kind, size, mtime) VALUES(?, ?, ?, ?, ?)";
constexpr const char* kSyncReset =
    "UPDATE files SET size = ?, mtime = ?, kind = ?, root = ?, state = 'pending', progress = 0,\n"
    "error = NULL, hash = NULL WHERE id = ?";
constexpr const char* kUpsertReset =
    "UPDATE files SET size = ?, mtime = ?, state = 'pending', progress = 0, error = NULL, "
    "hash = NULL\n"
    "WHERE id = ?";
// The stored hash of a row that a moved time alone may leave standing: one
// that is done without an error. A failed, partial or pending row, or one
// whose deeper reading failed, is read again whatever its bytes.
constexpr const char* kKeptHash = "CASE WHEN state = 'done' AND error IS NULL THEN hash END";

// The kept hash is read only when a hasher will use it: without one, the
// statements need no more columns than before.
const char* kept_hash_column(const ContentHasher& hasher) { return hasher ? kKeptHash : "NULL"; }
constexpr const char* kRowColumns =
    "SELECT id, path, kind, size, mtime, state, progress, info FROM files";

constexpr std::size_t kErrorChars = 300;

// A stored file changed when its size differs or its mtime moved by more
// than a second (file systems and copies round times differently).
bool differs(std::int64_t stored_size, double stored_mtime, const ScannedFile& f) {
  return stored_size != f.size || std::fabs(stored_mtime - f.mtime) > 1.0;
}

// The deletions of one file, in the only safe order: the full-text rows of
// both indexes are found through the segments, so they go while those still
// exist.
struct FileDeleter {
  Statement exact, fts, segments, row;

  static Result<FileDeleter> prepare(Store& store, bool with_row) {
    FileDeleter d;
    for (auto [target, sql] :
         {std::pair{&d.exact, kDeleteExactText}, std::pair{&d.fts, kDeleteFullText},
          std::pair{&d.segments, kDeleteSegments},
          std::pair{&d.row, with_row ? kDeleteRow : nullptr}}) {
      if (!sql) continue;
      Result<Statement> st = store.prepare(sql);
      if (!st) return st.error();
      *target = std::move(*st);
    }
    return d;
  }
  Status contents(std::int64_t id) {
    if (Status s = exact.execute(id); !s) return s;
    if (Status s = fts.execute(id); !s) return s;
    return segments.execute(id);
  }
  Status whole(std::int64_t id) {
    if (Status s = contents(id); !s) return s;
    return row.execute(id);
  }
};

struct StoredFile {
  std::int64_t id = 0;
  std::int64_t size = 0;
  double mtime = 0.0;
  std::string root;
  std::optional<std::string> kept_hash;  // see kKeptHash
};

Result<std::unordered_map<std::string, StoredFile>> read_all_files(Store& store,
                                                                  const ContentHasher& hasher) {
  Result<Statement> st = store.prepare(std::string("SELECT id, path, size, mtime, root, ") +
                                       kept_hash_column(hasher) + " FROM files");
  if (!st) return st.error();
  std::unordered_map<std::string, StoredFile> rows;
  for (;;) {
    Result<bool> more = st->step();
    if (!more) return more.error();
    if (!*more) return rows;
    StoredFile file;
    std::string path;
    Status read = st->read_row(file.id, path, file.size, file.mtime, file.root, file.kept_hash);
    if (!read) return read.error();
    rows[std::move(path)] = std::move(file);
  }
}

// A done row whose file kept its size while its time moved. Editors, copies
// and sync tools rewrite times without changing a byte, and reading such a
// file again costs as much as reading it first; its content hash, read
// outside the write lock, tells the two apart.
struct TimeMove {
  std::int64_t id = 0;
  const ScannedFile* file = nullptr;  // as found now
  double stored_mtime = 0.0;
  std::string stored_hash;
  bool same = false;  // the content hash is still stored_hash
};

void hash_moves(std::vector<TimeMove>& moves, const ContentHasher& hasher) {
  for (TimeMove& m : moves) {
    std::optional<std::string> now = hasher(m.file->path, m.file->size);
    m.same = now && *now == m.stored_hash;
  }
}

// The hook, when there is one and the transaction reset any row.
Status tell_reset(Store& store, const ResetHook& on_reset, const std::vector<std::int64_t>& ids) {
  if (!on_reset || ids.empty()) return {};
  return on_reset(store, ids);
}

// In one transaction: a file with its old content takes the new time and
// keeps its segments, full-text rows, info, state and whatever other tables
// keep of it; any other is reset as a changed file is (with the scan's kind
// and root when take_kind_root). A row that another writer changed since it
// was read is left to that writer. Gives the number of rows reset.
Result<std::int64_t> settle_time_moves(Store& store, const std::vector<TimeMove>& moves,
                                       bool take_kind_root, const ResetHook& on_reset) {
  std::vector<std::int64_t> reset_ids;
  Status done = store.transaction(
      [&]() -> Status {
        Result<Statement> still =
            store.prepare(std::string("SELECT 1 FROM files WHERE id = ? AND size = ? AND mtime = ? AND ") +
                          kKeptHash + " = ?");
        if (!still) return still.error();
        Result<Statement> retime = store.prepare("UPDATE files SET mtime = ? WHERE id = ?");
        if (!retime) return retime.error();
        Result<Statement> reset = store.prepare(take_kind_root ? kSyncReset : kUpsertReset);
        if (!reset) return reset.error();
        Result<FileDeleter> del = FileDeleter::prepare(store, false);
        if (!del) return del.error();
        for (const TimeMove& m : moves) {
          const ScannedFile& f = *m.file;
          still->reset();
          if (Status s = still->bind_all(m.id, f.size, m.stored_mtime, m.stored_hash); !s) return s;
          Result<bool> unchanged = still->step();
          if (!unchanged) return unchanged.error();
          still->reset();
          if (!*unchanged) continue;
          if (m.same) {
            if (Status s = retime->execute(f.mtime, m.id); !s) return s;
            continue;
          }
          if (Status s = del->contents(m.id); !s) return s;
          Status s = take_kind_root
                         ? reset->execute(f.size, f.mtime, file_kind_name(f.kind), f.root, m.id)
                         : reset->execute(f.size, f.mtime, m.id);
          if (!s) return s;
          reset_ids.push_back(m.id);
        }
        return tell_reset(store, on_reset, reset_ids);
      },
      TxMode::immediate);
  if (!done) return done.error();
  return static_cast<std::int64_t>(reset_ids.size());
}

// The paths under base ("base/..."): the byte range [base + "/", base + "0")
// over the path index, "0" being the byte after "/". Neither LIKE nor GLOB:
// LIKE ignores ASCII case and would take /x/PHOTOS with /x/Photos, and both
// give "%", "_" or "*" in a name a meaning. An empty base has nothing under
// it (its prefix "/" would be every path).
std::optional<std::pair<std::string, std::string>> prefix_range(const std::string& base) {
  if (base.empty()) return std::nullopt;
  return std::pair{base + "/", base + "0"};
}

template <class Row>
Result<std::vector<Row>> collect(Statement& st, Result<Row> (*read)(const Statement&)) {
  std::vector<Row> rows;
  Status listed = st.each_row([&]() -> Status {
    Result<Row> row = read(st);
    if (!row) return row.error();
    rows.push_back(std::move(*row));
    return {};
  });
  if (!listed) return listed.error();
  return rows;
}

Result<std::optional<FileRow>> one_row(Statement& st) {
  Result<bool> found = st.step();
  if (!found) return found.error();
  if (!*found) return std::optional<FileRow>();
  Result<FileRow> row = read_file_row(st);
  if (!row) return row.error();
  return std::optional<FileRow>(std::move(*row));
}

}  // namespace

// True when path equals one of the folders or lies under it ("folder/...").
static bool under_any(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    if (!path.starts_with(f)) continue;
    if (path.size() == f.size() || f.back() == '/' || path[f.size()] == '/') return true;
  }
  return false;
}

Result<SyncCounts> sync_scan(Store& store, const std::vector<std::string>& unreachable,
                             const std::vector<ScannedFile>& files, bool remove_missing,
                             const std::vector<std::string>& keep, const ContentHasher& hasher,
                             const ResetHook& on_reset) {
  SyncCounts counts;
  std::vector<TimeMove> moves;
  // IMMEDIATE: this transaction reads the table, then writes. Begun deferred
  // under WAL, its first write would fail at once with "database is locked"
  // (no busy wait) whenever another connection committed after the read.
  Status done = store.transaction(
      [&]() -> Status {
        auto stored = read_all_files(store, hasher);
        if (!stored) return stored.error();

        Result<Statement> insert = store.prepare(kInsertRow);
        if (!insert) return insert.error();
        Result<Statement> reset = store.prepare(kSyncReset);
        if (!reset) return reset.error();
        Result<FileDeleter> del = FileDeleter::prepare(store, true);
        if (!del) return del.error();

        std::vector<std::int64_t> reset_ids;
        for (const ScannedFile& f : files) {
          std::string_view kind = file_kind_name(f.kind);
          auto it = stored->find(f.path);
          if (it == stored->end()) {
            if (Status s = insert->execute(f.path, f.root, kind, f.size, f.mtime); !s) return s;
            ++counts.added;
            continue;
          }
          StoredFile row = std::move(it->second);
          stored->erase(it);
          if (!differs(row.size, row.mtime, f)) continue;
          if (hasher && row.size == f.size && row.kept_hash) {
            moves.push_back(TimeMove{row.id, &f, row.mtime, std::move(*row.kept_hash)});
            continue;
          }
          if (Status s = del->contents(row.id); !s) return s;
          if (Status s = reset->execute(f.size, f.mtime, kind, f.root, row.id); !s) return s;
          reset_ids.push_back(row.id);
          ++counts.changed;
        }
        if (Status s = tell_reset(store, on_reset, reset_ids); !s) return s;

        // Without trustworthy settings the root list may be empty or wrong;
        // removing on it could wipe the whole index.
        if (!remove_missing) return {};
        for (const auto& [path, row] : *stored) {
          // Its drive or share is away: the file may well be there.
          if (std::find(unreachable.begin(), unreachable.end(), row.root) != unreachable.end())
            continue;
          // Not found because it could not be read: the file may well be there.
          if (under_any(path, keep)) continue;
          if (Status s = del->whole(row.id); !s) return s;
          ++counts.removed;
        }
        return {};
      },
      TxMode::immediate);
  if (!done) return done.error();
  if (moves.empty()) return counts;
  hash_moves(moves, hasher);
  Result<std::int64_t> reset = settle_time_moves(store, moves, true, on_reset);
  if (!reset) return reset.error();
  counts.changed += *reset;
  return counts;
}

Result<bool> upsert_file(Store& store, const ScannedFile& file, const ContentHasher& hasher,
                         const ResetHook& on_reset) {
  Result<Statement> find = store.prepare(std::string("SELECT id, size, mtime, ") +
                                         kept_hash_column(hasher) + " FROM files WHERE path = ?");
  if (!find) return find.error();
  if (Status s = find->bind_all(file.path); !s) return s.error();
  Result<bool> found = find->step();
  if (!found) return found.error();
  if (!*found) {
    Result<Statement> insert = store.prepare(kInsertRow);
    if (!insert) return insert.error();
    Status s =
        insert->execute(file.path, file.root, file_kind_name(file.kind), file.size, file.mtime);
    if (!s) return s.error();
    return true;
  }
  std::int64_t id = 0;
  std::int64_t size = 0;
  double mtime = 0.0;
  std::optional<std::string> kept_hash;
  if (Status read = find->read_row(id, size, mtime, kept_hash); !read) return read.error();
  find->reset();
  if (!differs(size, mtime, file)) return false;
  if (hasher && size == file.size && kept_hash) {
    std::vector<TimeMove> moves = {TimeMove{id, &file, mtime, std::move(*kept_hash)}};
    hash_moves(moves, hasher);
    Result<std::int64_t> reset = settle_time_moves(store, moves, false, on_reset);
    if (!reset) return reset.error();
    return *reset != 0;
  }

  Status done = store.transaction([&]() -> Status {
    if (Status s = delete_file_contents(store, id); !s) return s;
    if (Status s = store.run(kUpsertReset, file.size, file.mtime, id); !s) return s;
    return tell_reset(store, on_reset, {id});
  });
  if (!done) return done.error();
  return true;
}

Result<bool> remove_file(Store& store, const std::string& path) {
  bool removed = false;
  // IMMEDIATE: reads the id, then deletes (see sync_scan).
  Status done = store.transaction(
      [&]() -> Status {
        Result<Statement> find = store.prepare("SELECT id FROM files WHERE path = ?");
        if (!find) return find.error();
        if (Status s = find->bind_all(path); !s) return s;
        Result<bool> found = find->step();
        if (!found) return found.error();
        if (!*found) return {};
        std::int64_t id = 0;
        if (Status read = find->read_row(id); !read) return read;
        find->reset();
        Result<FileDeleter> del = FileDeleter::prepare(store, true);
        if (!del) return del.error();
        if (Status s = del->whole(id); !s) return s;
        removed = true;
        return {};
      },
      TxMode::immediate);
  if (!done) return done.error();
  return removed;
}

Result<std::int64_t> remove_folder(Store& store, const std::string& path) {
  auto range = prefix_range(path);
  std::int64_t removed = 0;
  // IMMEDIATE: collects the ids, then deletes (see sync_scan).
  Status done = store.transaction(
      [&]() -> Status {
        Result<Statement> find =
            store.prepare("SELECT id FROM files WHERE path = ? OR (path >= ? AND path < ?)");
        if (!find) return find.error();
        Status bound = range ? find->bind_all(path, range->first, range->second)
                             : find->bind_all(path, nullptr, nullptr);
        if (!bound) return bound;
        auto ids =
            collect<std::int64_t>(*find, [](const Statement& st) { return st.column_int64(0); });
        if (!ids) return ids.error();
        find->reset();
        Result<FileDeleter> del = FileDeleter::prepare(store, true);
        if (!del) return del.error();
        for (std::int64_t id : *ids)
          if (Status s = del->whole(id); !s) return s;
        removed = static_cast<std::int64_t>(ids->size());
        return {};
      },
      TxMode::immediate);
  if (!done) return done.error();
  return removed;
}

Result<std::vector<FileRow>> next_batch(Store& store, FileState state,
                                        std::int64_t limit) {
  Result<Statement> st = store.prepare(
      std::string(kRowColumns) +
      " WHERE state = ?\n"
      "ORDER BY CASE kind WHEN 'screenshot' THEN 0 WHEN 'image' THEN 1 WHEN 'doc' THEN 2 "
      "WHEN 'pdf' THEN 3\n"
      "WHEN 'audio' THEN 4 ELSE 5 END, size LIMIT ?");
  if (!st) return st.error();
  if (Status s = st->bind_all(file_state_name(state), limit); !s) return s.error();
  return collect<FileRow>(*st, read_file_row);
}

Result<std::vector<std::pair<std::string, std::string>>> failed_files(Store& store,
                                                                      std::int64_t limit) {
  using Pair = std::pair<std::string, std::string>;
  Result<Statement> st =
      store.prepare("SELECT path, coalesce(error, '') FROM files WHERE state = 'failed' LIMIT ?");
  if (!st) return st.error();
  if (Status s = st->bind_all(limit); !s) return s.error();
  return collect<Pair>(*st, [](const Statement& row) -> Result<Pair> {
    Pair pair;
    if (Status read = row.read_row(pair.first, pair.second); !read) return read.error();
    return pair;
  });
}

Result<std::optional<FileRow>> file_by_id(Store& store, std::int64_t id) {
  Result<Statement> st = store.prepare(std::string(kRowColumns) + " WHERE id = ?");
  if (!st) return st.error();
  if (Status s = st->bind_all(id); !s) return s.error();
  return one_row(*st);
}

Result<std::optional<FileRow>> file_by_path(Store& store, const std::string& path) {
  Result<Statement> st = store.prepare(std::string(kRowColumns) + " WHERE path = ?");
  if (!st) return st.error();
  if (Status s = st->bind_all(path); !s) return s.error();
  return one_row(*st);
}

Status mark_failed(Store& store, std::int64_t id, const std::string& error) {
  // Cut by characters, never inside one; the bytes themselves stay as given.
  std::size_t end = 0;
  for (std::size_t n = 0; n < kErrorChars && end < error.size(); ++n) next_code_point(error, end);
  return store.run("UPDATE files SET state = 'failed', error = ? WHERE id = ?",
                   std::string_view(error).substr(0, end), id);
}

Status delete_file_contents(Store& store, std::int64_t file_id) {
  Result<FileDeleter> del = FileDeleter::prepare(store, false);
  if (!del) return del.error();
  return del->contents(file_id);
}

Result<FileRow> read_file_row(const Statement& row) {
  FileRow r;
  std::string kind;
  std::string state;
  std::string info;
  Status read = row.read_row(r.id, r.path, kind, r.size, r.mtime, state, r.progress, info);
  if (!read) return read.error();
  r.kind = file_kind_from_name(kind).value_or(FileKind::doc);
  r.state = file_state_from_name(state).value_or(FileState::pending);
  nlohmann::json parsed = nlohmann::json::parse(info, nullptr, false);
  if (parsed.is_object()) r.info = std::move(parsed);
  return r;
}

}  // namespace quenzo
