// Store: the one open connection to the index database, with the core schema
// made at every open, and Statement, a prepared statement on it.
//
// A Store is used by one thread at a time (it may move between threads); a
// Statement belongs to its Store's thread and must not outlive the Store.
// Failures carry the database's own message; open_store alone wraps it as
// "can't open {path}" when the connection itself cannot be made.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzo {

namespace store_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace store_detail

// One prepared statement. Parameters are numbered from 1 as the "?" marks
// appear; result columns are numbered from 0. Column reads are strict: a
// value of another storage class fails with a type message (a NULL is never
// read as 0 or ""), except that a real column accepts an integer.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind_null(int pos);
  Status bind_int64(int pos, std::int64_t value);
  Status bind_double(int pos, double value);
  // The bytes are stored as given: no UTF-8 check, nothing replaced.
  Status bind_text(int pos, std::string_view value);
  Status bind_blob(int pos, std::span<const std::uint8_t> value);

  // Binds args to parameters 1, 2, ... in order: integers (bool as 1 or 0),
  // reals, text (anything that converts to std::string_view), byte vectors
  // and spans as blobs, nullptr and an empty std::optional as NULL.
  template <class... Args>
  Status bind_all(const Args&... args) {
    Status status;
    int pos = 0;
    ((status ? (void)(status = bind_one(++pos, args)) : (void)0), ...);
    return status;
  }
  // reset(), bind_all(args...), run(): one whole run of a writing statement.
  template <class... Args>
  Status execute(const Args&... args) {
    reset();
    if (Status bound = bind_all(args...); !bound) return bound;
    return run();
  }

  // true: a row is ready to read; false: the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows; for statements that only write.
  Status run();
  // Makes the statement ready to run again; bindings are cleared too.
  void reset();
  // Steps to the end, calling each() at every row (it reads the row through
  // this statement and returns a Status). The first failing step, or the
  // first failure each returns, ends it and is returned: a statement broken
  // off midway never passes for one that ran to its end.
  template <class Each>
  Status each_row(Each&& each) {
    for (;;) {
      Result<bool> more = step();
      if (!more) return more.error();
      if (!*more) return {};
      if (Status s = each(); !s) return s;
    }
  }

  bool column_is_null(int col) const;
  Result<std::int64_t> column_int64(int col) const;
  Result<double> column_double(int col) const;
  Result<std::string> column_text(int col) const;
  Result<std::vector<std::uint8_t>> column_blob(int col) const;
  // The blob's bytes in place, valid until the next step or reset; a NULL
  // column reads as the empty span.
  Result<std::span<const std::uint8_t>> column_blob_view(int col) const;

  // Reads columns 0, 1, ... of the row into outs in order, each as the read
  // of its type above: integers (bool true when not 0), reals, std::string,
  // byte vectors, byte spans (in place, as column_blob_view), and
  // std::optional of any of them, left empty for a NULL. Returns the first
  // failure; the outs before it are written, the rest left as they were.
  template <class... Outs>
  Status read_row(Outs&... outs) const {
    return read_columns(0, outs...);
  }
  // read_row from column `first` on.
  template <class... Outs>
  Status read_columns(int first, Outs&... outs) const {
    Status status;
    int col = first;
    ((status ? (void)(status = read_one(col++, outs)) : (void)0), ...);
    return status;
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  template <class T>
  Status bind_one(int pos, const T& v) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>)
      return bind_null(pos);
    else if constexpr (store_detail::is_optional<T>)
      return v ? bind_one(pos, *v) : bind_null(pos);
    else if constexpr (std::is_same_v<T, bool>)
      return bind_int64(pos, v ? 1 : 0);
    else if constexpr (std::is_integral_v<T>)
      return bind_int64(pos, static_cast<std::int64_t>(v));
    else if constexpr (std::is_floating_point_v<T>)
      return bind_double(pos, static_cast<double>(v));
    else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>)
      return bind_blob(pos, v);
    else
      return bind_text(pos, std::string_view(v));
  }

  template <class T>
  static Status take(Result<T> read, T& out) {
    if (!read) return read.error();
    out = std::move(*read);
    return {};
  }

  template <class T>
  Status read_one(int col, T& out) const {
    if constexpr (store_detail::is_optional<T>) {
      if (column_is_null(col)) {
        out.reset();
        return {};
      }
      typename T::value_type value{};
      if (Status s = read_one(col, value); !s) return s;
      out = std::move(value);
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      std::int64_t v = 0;
      if (Status s = take(column_int64(col), v); !s) return s;
      out = v != 0;
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      std::int64_t v = 0;
      if (Status s = take(column_int64(col), v); !s) return s;
      out = static_cast<T>(v);
      return {};
    } else if constexpr (std::is_floating_point_v<T>) {
      double v = 0.0;
      if (Status s = take(column_double(col), v); !s) return s;
      out = static_cast<T>(v);
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      return take(column_text(col), out);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      return take(column_blob(col), out);
    } else {
      static_assert(std::is_same_v<T, std::span<const std::uint8_t>>, "no column read for this type");
      return take(column_blob_view(col), out);
    }
  }

  Error db_error() const;
  Error type_error(int col) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

enum class TxMode {
  deferred,   // "BEGIN DEFERRED": the write lock is taken at the first write
  immediate,  // "BEGIN IMMEDIATE": for transactions that read, then write
};

class Store {
 public:
  explicit Store(sqlite3* db) : db_(db) {}
  Store(Store&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Store& operator=(Store&& other) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of ";"-separated statements, each committing by itself
  // unless a transaction is open.
  Status exec(const std::string& sql);
  // One statement prepared, bound to args (as Statement::bind_all) and run
  // to its end: a write in one call.
  template <class... Args>
  Status run(std::string_view sql, const Args&... args) {
    Result<Statement> st = prepare(sql);
    if (!st) return st.error();
    return st->execute(args...);
  }
  // The first column of the first row as an integer (a count, an id, a
  // pragma's value): "no result row" when there is none, the type message
  // when it is not an integer.
  template <class... Args>
  Result<std::int64_t> scalar_int64(std::string_view sql, const Args&... args) {
    Result<Statement> st = prepare(sql);
    if (!st) return st.error();
    if (Status bound = st->bind_all(args...); !bound) return bound.error();
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) return Error("no result row");
    return st->column_int64(0);
  }
  std::int64_t last_insert_rowid() const;

  // Runs body (returning Status) between a begin of the given mode and
  // "COMMIT". When body fails, or the commit fails, and a transaction is
  // still open, "ROLLBACK" runs; the first failure is returned.
  template <class Body>
  Status transaction(Body&& body, TxMode mode = TxMode::deferred) {
    if (Status begun = begin(mode); !begun) return begun;
    return finish(body());
  }

  sqlite3* handle() const { return db_; }

 private:
  Status begin(TxMode mode);
  Status finish(Status body_status);

  sqlite3* db_ = nullptr;
};

// Opens (creating when missing) the database at path and makes the core
// schema, with the exact-form full-text index (filled once from the stored
// rows when the database predates it; see text_rows.h). Missing parent
// folders are made with mode 0700 and a new database file with mode 0600.
// Fails with "can't open {path}" plus the database's message when no
// connection can be made (or the path holds a NUL), and with the database's
// message alone when a setting, the schema or the fill fails.
// Every connection keeps the write-ahead log near 4 MiB while it writes.
Result<Store> open_store(const std::string& path);

// Copies the whole write-ahead log into the database and empties the log
// file: at the end of a run, as the log otherwise stays at its largest for
// as long as another connection (the request server) keeps the database
// open. Waits for readers by the busy time-out; fails with the database's
// message (busy when a reader held on), leaving the log as it was.
Status checkpoint_log(Store& store);

}  // namespace quenzo
