#include "helper/speech/pass.h"

#include <optional>
#include <string>
#include <vector>

#include "base/emit.h"
#include "core/readers/media/tools.h"
#include "core/store/text_rows.h"
#include "core/text/text.h"
#include "helper/kits/kits.h"

namespace quenzo {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS speech_scans(file INTEGER PRIMARY KEY REFERENCES files(id) ON "
    "DELETE CASCADE, mtime REAL NOT NULL);";

constexpr const char* kCandidates =
    "SELECT files.id, files.path, files.mtime FROM files\n"
    "             LEFT JOIN speech_scans ON speech_scans.file = files.id\n"
    "             WHERE files.kind IN ('audio', 'video') AND files.state = 'done'\n"
    "               AND (speech_scans.file IS NULL OR speech_scans.mtime != files.mtime) ORDER BY "
    "files.id";

constexpr std::size_t kExcerptChars = 200;

struct Candidate {
  std::int64_t id = 0;
  std::string path;
  double mtime = 0.0;
};

// Both programs and the model, or nothing when any is missing.
std::optional<SpeechTools> find_speech_tools() {
  const Kit* kit = find_kit("speech");
  if (!kit || !kit_ready(*kit)) return std::nullopt;
  auto program = kit_program(*kit);
  auto model = kit_model_path(kit->files);
  auto ffmpeg = find_ffmpeg();
  if (!program || !model || !ffmpeg) return std::nullopt;
  return SpeechTools{*ffmpeg, *program, *model};
}

Result<std::vector<Candidate>> read_candidates(Store& store) {
  auto st = store.prepare(kCandidates);
  if (!st) return st.error();
  std::vector<Candidate> list;
  Status listed = st->each_row([&]() -> Status {
    Candidate c;
    if (Status read = st->read_row(c.id, c.path, c.mtime); !read) return read;
    list.push_back(std::move(c));
    return {};
  });
  if (!listed) return listed.error();
  return list;
}

// Replaces the file's speech segments with these and records the file.
Status store_speech(Store& store, const Candidate& file, const std::vector<SpeechPiece>& segments) {
  return store.transaction([&]() -> Status {
    // Both full-text indexes lose the old transcript rows before their
    // segments go, since the rows are found through them.
    // The exact index forgets its rows by the text `fts` still holds.
    constexpr const char* kSoundRows =
        "(SELECT id FROM segments WHERE file = ? AND kind = 'sound' AND modality = 'none')";
    for (const std::string sql :
         {std::string("INSERT INTO fts_exact(fts_exact, rowid, name, body) SELECT 'delete', "
                      "rowid, name, body FROM fts WHERE rowid IN ") + kSoundRows,
          std::string("DELETE FROM fts WHERE rowid IN ") + kSoundRows}) {
      auto drop_text = store.prepare(sql);
      if (!drop_text) return drop_text.error();
      if (Status s = drop_text->execute(file.id); !s) return s;
    }
    auto drop = store.prepare("DELETE FROM segments WHERE file = ? AND kind = 'sound' AND modality = 'none'");
    if (!drop) return drop.error();
    if (Status s = drop->execute(file.id); !s) return s;
    auto add = store.prepare(
        "INSERT INTO segments(file, kind, modality, loc, loc_end, excerpt, late, vec) VALUES(?, "
        "'sound', 'none', ?, ?, ?, 1, NULL)");
    if (!add) return add.error();
    auto add_text = FullTextWriter::prepare(store);
    if (!add_text) return add_text.error();
    for (const SpeechPiece& seg : segments) {
      if (Status s = add->execute(file.id, seg.start, seg.end, clip_text(seg.text, kExcerptChars)); !s)
        return s;
      if (Status s = add_text->add(store.last_insert_rowid(), "", fold_text(seg.text), seg.text);
          !s)
        return s;
    }
    return save_speech_scan(store, file.id, file.mtime);
  });
}

}  // namespace

Status save_speech_scan(Store& store, std::int64_t file, double mtime) {
  return store.run("INSERT OR REPLACE INTO speech_scans(file, mtime) VALUES(?, ?)", file, mtime);
}

Result<std::int64_t> speech_pass(Store& store, const std::atomic<bool>& stop) {
  return speech_pass_with(store, stop, SpeechLimits{});
}

Result<std::int64_t> speech_pass_with(Store& store, const std::atomic<bool>& stop,
                                      const SpeechLimits& limits) {
  // Without ffmpeg nothing could be heard; recording files as heard then
  // would keep them from ever being heard once it is installed.
  auto tools = find_speech_tools();
  if (!tools) return std::int64_t{0};
  if (Status s = store.exec(kCreateTable); !s) return s.error();
  auto candidates = read_candidates(store);
  if (!candidates) return candidates.error();
  if (candidates->empty()) return std::int64_t{0};

  const auto total = static_cast<std::int64_t>(candidates->size());
  emit_line({{"event", "deepening"}, {"total", total}});
  std::int64_t heard = 0;
  for (std::int64_t i = 0; i < total; ++i) {
    if (stop.load(std::memory_order_relaxed)) break;
    const Candidate& file = (*candidates)[static_cast<std::size_t>(i)];
    // done counts the files worked on, heard or not, so progress reaches total.
    emit_line({{"event", "file"}, {"done", i}, {"total", total}, {"path", file.path}});
    auto pieces = transcribe_recording(file.path, *tools, limits);
    if (!pieces) continue;  // not heard this time: left for the next pass
    if (Status s = store_speech(store, file, merge_pieces(*pieces)); !s) return s.error();
    ++heard;
  }
  return heard;
}

}  // namespace quenzo
