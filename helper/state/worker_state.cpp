// Opening the request server's state and noticing other connections' commits.
//
// The data version is read once at open, before the files snapshot is built,
// so a commit that lands between the open and the first op still moves the
// value and makes that op reload: no fact read at start can be stale unseen.
#include "helper/state/worker_state.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "core/store/meta.h"
#include "faces/face_tables.h"

namespace quenzo {

WorkerState::~WorkerState() {
  text_engine.reset();
  full_engine.reset();
  query_cache.clear();
}

namespace {

Result<std::int64_t> data_version(Store& store) { return store.scalar_int64("PRAGMA data_version"); }

// Whether the collections table already has the mark column.
Result<bool> has_mark_column(Store& store) {
  auto stmt = store.prepare("PRAGMA table_info(collections)");
  if (!stmt) return stmt.error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return false;
    std::string name;
    if (Status read = stmt->read_columns(1, name); !read) return read.error();
    if (name == "mark") return true;
  }
}

// Adds collections.mark when it is missing. The core schema makes the table
// itself; asking first means a real failure of the change is reported
// instead of being mistaken for the column being there already.
Status ensure_mark_column(Store& store) {
  auto present = has_mark_column(store);
  if (!present) return Error("can't read the collections table").because(present.error());
  if (*present) return {};
  if (Status added =
          store.exec("ALTER TABLE collections ADD COLUMN mark INTEGER NOT NULL DEFAULT 0");
      !added) {
    return Error("can't add the mark column").because(added.error());
  }
  return {};
}

}  // namespace

Result<WorkerState> open_worker_store(const std::string& db_path, const Config& config) {
  auto store = open_store(db_path);
  if (!store) return store.error();
  if (auto reset = ensure_vector_source(*store, vector_source_text()); !reset) {
    return reset.error();
  }
  if (Status mark = ensure_mark_column(*store); !mark) return mark.error();
  if (Status faces = ensure_face_schema(*store); !faces) return faces.error();
  auto version = data_version(*store);
  if (!version) return version.error();
  auto search = new_search_context(std::move(*store), false, nullptr, people_with_files);
  if (!search) return search.error();

  WorkerState state;
  state.search = std::move(*search);
  state.config = config;
  state.last_data_version = *version;
  state.db_path = db_path;
  return state;
}

bool store_is_read_only(WorkerState& state) {
  return state.search && sqlite3_db_readonly(state.store().handle(), "main") == 1;
}

namespace {

// Writable, or not there yet (ENOENT) and so to be made in a writable folder.
enum class Access { writable, missing, refused };
Access access_for_writing(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0) return Access::writable;
  return errno == ENOENT ? Access::missing : Access::refused;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool database_writable(const std::string& path) {
  if (access_for_writing(path) != Access::writable) return false;
  bool to_make = false;
  for (const char* suffix : {"-wal", "-shm"}) {
    const Access a = access_for_writing(path + suffix);
    if (a == Access::refused) return false;
    to_make = to_make || a == Access::missing;
  }
  return !to_make || ::access(folder_of(path).c_str(), W_OK) == 0;
}

Status reopen_store(WorkerState& state) {
  const bool had_vectors = state.search && state.search->loaded();
  state.text_ahead.reset();
  state.search.reset();
  auto fresh = open_worker_store(state.db_path, state.config);
  if (!fresh) return fresh.error();
  state.search = std::move(fresh->search);
  state.last_data_version = fresh->last_data_version;
  if (had_vectors) return state.search->load_vector_index();
  return {};
}

Status refresh_if_changed(WorkerState& state) {
  auto version = data_version(state.store());
  if (!version) return version.error();
  if (state.last_data_version && *state.last_data_version == *version) return {};
  state.text_ahead.reset();
  if (state.last_data_version || state.search->loaded()) {
    if (Status loaded = state.search->load_vector_index(); !loaded) return loaded;
  }
  state.last_data_version = *version;
  return {};
}

}  // namespace quenzo
