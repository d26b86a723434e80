// faces_of (the faces of one indexed file, largest first) and face_example
// (the files showing a face like the largest one in a given picture, in the
// form of a search reply).
#include <algorithm>
#include <chrono>
#include <compare>
#include <unordered_map>

#include "base/clock.h"
#include "core/store/file_table.h"
#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "core/text/path_json.h"
#include "faces/face_crop.h"
#include "faces/face_tables.h"
#include "faces/find_faces.h"
#include "faces/likeness.h"
#include "helper/faces/op_bodies.h"
#include "helper/common/op_params.h"
#include "helper/state/path_check.h"
#include "helper/common/record_json.h"

namespace quenzo {

namespace {

// Likeness 0.25 is dropped, 0.35 is a plain hit and 0.4 a strong one.
constexpr float kExampleLeast = 0.3f;    // weaker likeness makes no hit
constexpr float kExampleStrong = 0.363f;  // at least this is a strong hit
// Used when the request gives no usable "limit".
constexpr std::uint64_t kExampleLimit = 120;

// The lowest segment id of the file. A missing segment and a failed query both give 0, so one
// file's trouble doesn't end the whole reply.
std::int64_t first_segment(Store& store, std::int64_t file) {
  auto stmt = store.prepare("SELECT id FROM segments WHERE file = ? ORDER BY id LIMIT 1");
  if (!stmt || !stmt->bind_all(file)) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  std::int64_t id = 0;
  if (!stmt->read_row(id)) return 0;
  return id;
}

// One file in the shape of a search hit. There is a single measure here, so score, z and cosine
// all carry the face likeness, and the fields that belong to text matches stay 0 or null.
nlohmann::json example_hit(Store& store, const FileRow& row, float similarity) {
  const double sim = static_cast<double>(similarity);
  nlohmann::json hit = nlohmann::json::object();
  hit["file"] = row.id;
  put_path(hit, "path", row.path);
  hit["kind"] = file_kind_json(row.kind);
  // A negative size is clamped before the cast, as -1 would turn into 18446744073709551615.
  hit["size"] = static_cast<std::uint64_t>(row.size < 0 ? 0 : row.size);
  hit["modified"] = row.mtime;
  hit["info"] = row.info.is_object() ? row.info : nlohmann::json::object();
  hit["score"] = sim;
  hit["z"] = sim;
  hit["cosine"] = sim;
  hit["words"] = 0.0;
  hit["segment"] = first_segment(store, row.id);
  hit["segment_kind"] = "image";
  hit["loc"] = nullptr;
  hit["loc_end"] = nullptr;
  hit["excerpt"] = nullptr;
  // Compares the float itself, not the widened sim, so a likeness of exactly kExampleStrong counts
  // as strong.
  hit["strong"] = similarity >= kExampleStrong;
  return hit;
}

// The filters member of a search reply with nothing set: empty lists and null dates, since
// face_example reads no filters from the request.
nlohmann::json empty_filters() {
  nlohmann::json filters = nlohmann::json::object();
  for (const char* list : {"kind", "folders", "extensions", "negative", "phrases"})
    filters[list] = nlohmann::json::array();
  filters["after"] = nullptr;
  filters["before"] = nullptr;
  return filters;
}

// The files whose best face is at least kExampleLeast like the probe, most
// alike first (equal likeness: lower file id first).
std::vector<std::pair<std::int64_t, float>> alike_files(const std::vector<FaceRow>& rows,
                                                        std::span<const float> probe) {
  // One entry per file, so a photo with several faces gives one hit: faces of file 7 at 0.41 and
  // 0.52 leave 7 with 0.52.
  std::unordered_map<std::int64_t, float> best;
  for (const FaceRow& row : rows) {
    const float sim = face_dot(probe, row.vec);
    // Written as a negated >= so that a NaN likeness, for which each comparison is false, is
    // dropped too.
    if (!(sim >= kExampleLeast)) continue;
    auto [it, fresh] = best.emplace(row.file, sim);
    if (!fresh && sim > it->second) it->second = sim;
  }
  std::vector<std::pair<std::int64_t, float>> files(best.begin(), best.end());
  // The map yields its entries in no set order, so the tie on file id is what makes the result
  // repeatable. strong_order is a total order over floats, which keeps the comparator valid for
  // std::sort.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const auto order = std::strong_order(a.second, b.second);
    return order != 0 ? order > 0 : a.first < b.first;
  });
  return files;
}

}  // namespace

// Reads the ids and names first and makes the crops afterwards. The LEFT JOIN keeps faces without
// a person, whose name then comes out empty; a file with no faces gives an empty list, not an
// error.
Result<nlohmann::json> faces_of(WorkerState& state, const nlohmann::json& request) {
  const auto file = param_integer(request, "file");
  if (!file) return Error("faces_of needs a file");
  Store& store = state.store();
  auto stmt = store.prepare(
      "SELECT faces.id, people.name FROM faces LEFT JOIN people ON people.id = faces.person\n"
      "                 WHERE faces.file = ? ORDER BY faces.w * faces.h DESC");
  if (!stmt) return stmt.error();
  if (Status bound = stmt->bind_all(*file); !bound) return bound.error();
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> found;
  for (;;) {
    auto more = stmt->step();
    if (!more) return more.error();
    if (!*more) break;
    std::int64_t id = 0;
    std::optional<std::string> name;
    // A row that doesn't read as expected is left out; only a failing step ends the op.
    if (!stmt->read_row(id, name)) continue;
    found.emplace_back(id, std::move(name));
  }
  // Ends the query before face_crop goes to the same store for each face.
  stmt->reset();
  nlohmann::json faces = nlohmann::json::array();
  for (const auto& [id, name] : found) faces.push_back(face_crop(store, id, name));
  return nlohmann::json{{"faces", std::move(faces)}};
}

// Turns the picture's first found face into a probe and compares it with every stored face row.
// Each stage returns its error at once, so the index is read only when the picture has yielded a
// face. A picture without a face is an error, whereas a face that resembles nothing gives a reply
// with no hits.
Result<nlohmann::json> face_example_in(WorkerState& state, const nlohmann::json& request,
                                       const std::string& models_folder) {
  auto named = path_member(request, "path");
  if (!named) return named.error();
  if (!*named) return Error("face_example needs a path");
  const std::string path = std::move(**named);
  // Started before the picture is read, so "ms" also covers loading the models and finding the
  // face.
  const auto start = std::chrono::steady_clock::now();

  // The page may send any path: only indexed files and files under a root
  // are read.
  if (Status allowed = check_readable_path(state, path); !allowed) return allowed.error();
  auto picture = readers::load_image(path);
  if (!picture) return picture.error();
  auto models = load_face_models(models_folder);
  if (!models) return models.error();
  auto hits = find_faces(*models, *picture);
  if (!hits) return hits.error();
  if (hits->empty()) return Error("no face in that picture");
  // find_faces may return several faces; only the front one is used. The emptiness check above
  // must come first, as front() on an empty list is undefined.
  const std::vector<float> probe = std::move(hits->front().vector);

  Store& store = state.store();
  auto rows = read_face_rows(store);
  if (!rows) return rows.error();
  auto files = alike_files(*rows, probe);
  const std::uint64_t limit = param_count(request, "limit").value_or(kExampleLimit);
  // Cuts after the sort, so the most alike files are the ones kept; with 200 files and no limit
  // given, the best 120 stay.
  if (files.size() > limit) files.resize(static_cast<std::size_t>(limit));

  nlohmann::json out = nlohmann::json::array();
  for (const auto& [file, sim] : files) {
    auto row = file_by_id(store, file);
    if (!row) return row.error();
    // A face row whose file is no longer found is skipped. The cut has already been made, so such
    // a gap isn't refilled and the reply may hold fewer hits than the limit.
    if (!row->has_value()) continue;
    out.push_back(example_hit(store, **row, sim));
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["hits"] = std::move(out);
  reply["ms"] = ms_since(start);
  reply["vectors"] = 0;
  reply["filters"] = empty_filters();
  return reply;
}

Result<nlohmann::json> face_example(WorkerState& state, const nlohmann::json& request) {
  return face_example_in(state, request, models_dir());
}

}  // namespace quenzo
