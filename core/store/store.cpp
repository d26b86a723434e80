#include "core/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/store/meta.h"
#include "core/store/text_rows.h"

namespace quenzo {

namespace {

// Read-write, create, URI names, no connection mutex: one thread at a time.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr int kBusyTimeoutMs = 10000;
// Filling the exact-form index of a large earlier database takes longer than
// the usual wait; a second process opening it meanwhile waits for that fill
// to commit (and then finds it done) instead of failing as locked.
constexpr int kFillBusyTimeoutMs = 600000;

// A new database's page size. A passage's row in fts (folded and original
// text, 3-5 KB) leaves most of a 4 KiB or 8 KiB page unused or spills into
// an overflow page; 16 KiB pages hold three such rows, which makes the whole
// file a quarter smaller with searches no slower. An existing database keeps
// the size it was made with: SQLite can change it only by a VACUUM.
constexpr const char* kPageSize = "PRAGMA page_size = 16384";

// The write-ahead log's bound. SQLite copies the log into the database once
// it holds a number of pages (1000 unless told), which with 16 KiB pages let
// it reach 16 MiB beside a small index; a count of pages that makes this
// many bytes at the database's own page size keeps the old 4 MiB of 4 KiB
// pages, and the file is cut back to it each time the log starts over.
constexpr std::int64_t kLogBytes = 4 << 20;

constexpr const char* kCoreSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  root TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime REAL NOT NULL,
  info TEXT NOT NULL DEFAULT '{}',
  state TEXT NOT NULL DEFAULT 'pending',
  progress INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  hash TEXT,
  indexed_at REAL
);
CREATE INDEX IF NOT EXISTS files_state ON files(state);
CREATE INDEX IF NOT EXISTS files_hash ON files(hash);
CREATE TABLE IF NOT EXISTS segments(
  id INTEGER PRIMARY KEY,
  file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  modality TEXT NOT NULL,
  loc REAL,
  loc_end REAL,
  excerpt TEXT,
  late INTEGER NOT NULL DEFAULT 0,
  vec BLOB
);
CREATE INDEX IF NOT EXISTS segments_file ON segments(file);
CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(
  name, body, original UNINDEXED, tokenize = 'porter unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS collections(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  created REAL NOT NULL
);
)sql";

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

Error message_of(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

// A plain path (not a "file:" URI nor an in-memory name): only such a path
// names folders and a file we can make ourselves.
bool is_plain_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// Makes every missing folder above path with mode 0700 (the index describes
// the user's files, so nobody else may list it). Failures are left for the
// open to report.
void make_parent_folders(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string parent = path.substr(0, slash);
  for (std::size_t pos = 1; pos <= parent.size(); ++pos) {
    if (pos != parent.size() && parent[pos] != '/') continue;
    std::string part = parent.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Creates a missing database file as 0600 before SQLite opens it: SQLite
// gives its -wal and -shm files the database file's mode, so this keeps all
// three private to the user.
void make_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

Status bound_log(Store& store) {
  auto page = store.scalar_int64("PRAGMA page_size");
  if (!page) return page.error();
  const std::int64_t pages = std::max<std::int64_t>(1, kLogBytes / std::max<std::int64_t>(*page, 512));
  if (Status s = store.exec("PRAGMA wal_autocheckpoint = " + std::to_string(pages)); !s) return s;
  return store.exec("PRAGMA journal_size_limit = " + std::to_string(kLogBytes));
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Error Statement::db_error() const { return message_of(db_); }

Error Statement::type_error(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return Error("invalid column type " +
               std::string(storage_class_name(sqlite3_column_type(stmt_, col))) + " at index " +
               std::to_string(col) + ", name " + (name ? name : "?"));
}

Status Statement::bind_null(int pos) {
  if (sqlite3_bind_null(stmt_, pos) != SQLITE_OK) return db_error();
  return {};
}

Status Statement::bind_int64(int pos, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, pos, value) != SQLITE_OK) return db_error();
  return {};
}

Status Statement::bind_double(int pos, double value) {
  if (sqlite3_bind_double(stmt_, pos, value) != SQLITE_OK) return db_error();
  return {};
}

Status Statement::bind_text(int pos, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, pos, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return db_error();
  return {};
}

Status Statement::bind_blob(int pos, std::span<const std::uint8_t> value) {
  // A zero-length blob must stay a blob, not NULL: give SQLite a non-null
  // pointer even for an empty span.
  static const std::uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  if (sqlite3_bind_blob64(stmt_, pos, data, value.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return db_error();
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = db_error();
  sqlite3_reset(stmt_);
  return e;
}

Status Statement::run() {
  for (;;) {
    Result<bool> row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

Result<std::int64_t> Statement::column_int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return type_error(col);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Statement::column_double(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  if (type != SQLITE_FLOAT) return type_error(col);
  return sqlite3_column_double(stmt_, col);
}

Result<std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return type_error(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::span<const std::uint8_t>> Statement::column_blob_view(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::span<const std::uint8_t>();
  if (type != SQLITE_BLOB) return type_error(col);
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return std::span<const std::uint8_t>(p, p ? static_cast<std::size_t>(n) : 0);
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return type_error(col);
  Result<std::span<const std::uint8_t>> view = column_blob_view(col);
  if (!view) return view.error();
  return std::vector<std::uint8_t>(view->begin(), view->end());
}

// ---- Store ----

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Store::~Store() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Statement> Store::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return message_of(db_);
  }
  return Statement(db_, stmt);
}

Status Store::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error e(message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return e;
}

std::int64_t Store::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Status Store::begin(TxMode mode) {
  return exec(mode == TxMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Status Store::finish(Status body_status) {
  Status result = body_status ? exec("COMMIT") : std::move(body_status);
  // A failed statement may already have ended the transaction (SQLite rolls
  // back by itself on some errors); roll back only one still open.
  if (!result && sqlite3_get_autocommit(db_) == 0) (void)exec("ROLLBACK");
  return result;
}

Status checkpoint_log(Store& store) {
  if (sqlite3_wal_checkpoint_v2(store.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
      SQLITE_OK)
    return message_of(store.handle());
  return {};
}

// ---- open_store ----

Result<Store> open_store(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error("can't open " + path);
  if (is_plain_path(path)) {
    make_parent_folders(path);
    make_private_file(path);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
    Error e("can't open " + path);
    e.because(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return e;
  }
  Store store(db);  // closes the connection on every failure below
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return message_of(db);
  for (const char* setting :
       {kPageSize, "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    if (Status s = store.exec(setting); !s) return s.error();
  }
  if (Status s = bound_log(store); !s) return s.error();
  if (Status s = store.exec(kCoreSchema); !s) return s.error();
  if (Status s = ensure_vector_generation(store); !s) return s.error();
  sqlite3_busy_timeout(db, kFillBusyTimeoutMs);
  Status filled = ensure_exact_text(store);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return message_of(db);
  if (!filled) return filled.error();
  return store;
}

}  // namespace quenzo
