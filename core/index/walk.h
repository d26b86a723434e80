// The folder walk: the configured roots turned into one Scan (the files the
// index should hold, the dataset folders left out), and the single-path check
// of touch runs under the same folder and file rules. Paths are byte strings
// joined with "/" and compared case-exactly; links are never followed below a
// root, and only regular files are indexed. Nothing fails: what cannot be read
// is left out, and named in Scan::unreadable so its rows can be kept. Folders
// are walked whatever the length of their paths; a file whose path is too
// long for the system to open is listed all the same, for the index run to
// fail with a message that says so. Runs on
// the calling thread (a large folder's file details are read by the oneTBB
// pool, the results taken in order); the stop flag may be set from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"
#include "core/store/scanned_file.h"

namespace quenzo {

struct Scan {
  std::vector<ScannedFile> files;     // in walk order
  std::vector<std::string> datasets;  // folders whose own files were left out
  std::int64_t cloud_only = 0;        // files whose content is not on the disk; none on Linux
  // Folders that could not be listed (or only in part) and files whose
  // details could not be read, for a reason other than having vanished. What
  // lies there still exists: a sync must not take it for deleted.
  std::vector<std::string> unreadable;
};

// Folder names (lower case) never entered.
extern const std::array<std::string_view, 52> skip_folder_names;

// Entry names (lower case) that make a folder a code project: exact names,
// then endings (a name may also be the ending alone).
struct ProjectMarkers {
  std::array<std::string_view, 16> exact;
  std::array<std::string_view, 3> endings;
};
extern const ProjectMarkers project_markers;

// A folder that holds this many files or more may be a numbered dataset.
inline constexpr std::size_t kDatasetMinFiles = 2000;

// Walks every root in order (a root that is missing or not a folder adds
// nothing). A path found under more than one root is listed once, with the
// innermost root. When stop is set the walk ends at the next folder and the
// Scan is incomplete.
Scan walk_roots(const std::vector<Root>& roots, const Custom& rules,
                const std::atomic<bool>& stop);

// The roots among these whose rows a sync must keep although the walk found
// none of their files: a root that cannot be listed (stat, opening or
// reading it fails) or that is empty. An unplugged drive or an unmounted
// share leaves either nothing or an empty mount-point folder behind, not a
// folder whose files were all deleted. Probes each root once; a slow share
// holds up the caller only, so call it before taking the database's write
// lock.
std::vector<std::string> unreachable_roots(const std::vector<std::string>& roots);

// Walks folder (the root's path, or a folder below it) and everything under
// it, appending to scan. in_project is true when an ancestor was a project.
void walk_root(const std::string& folder, const Root& root, bool in_project,
               const Custom& rules, const std::atomic<bool>& stop, Scan& scan);

// True when the folder must not be entered: its name begins with "$", "."
// or "~", is a built-in skip name, or matches a skip_folders entry (by name,
// ignoring letter case, or as the whole path, case-exact).
bool is_skipped_folder(std::string_view folder, const Custom& rules);

// True when any of a folder's entry names is a project marker.
bool is_project_folder(const std::vector<std::string>& names);

// True when at least 2000 names are given and 90 percent of them have a stem
// that is at least 70 percent ASCII digits.
bool is_dataset_folder(const std::vector<std::string>& names);

// The single-path check's answer. Only indexed carries a file; a touch run
// removes rows for left_out and gone, walks for folder, and keeps the row of
// an unreadable path (permission or I/O error: the file may well be there).
enum class PathState { indexed, left_out, folder, gone, unreadable };
struct PathCheck {
  PathState state = PathState::left_out;
  ScannedFile file;  // set when state is indexed
};

// Judges one path as the walk would: under the root with the longest path,
// outside its excludes and skipped folders, a regular file (never a link)
// that the file rules keep. gone only when the path or a folder on it does
// not exist; the path is kept exactly as passed in.
PathCheck path_in_roots(const std::string& path, const std::vector<Root>& roots,
                        const Custom& rules);

// True when is_project_folder holds for the first 400 entry names of the
// folder; false when it cannot be listed.
bool folder_has_project_marker(const std::string& folder);

// Last-write time as Unix seconds with the nanosecond fraction; 0 before 1970.
double unix_seconds(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace quenzo
