// Installing a kit and reporting its state: install_kit makes every file of
// a kit present (model files straight into the models folder, archives
// unpacked safely into the kit folder with a ".whole" marker after them);
// kit_download_thread runs it for the kit ops and leaves the outcome in the
// kit's slot; kit_status is the JSON the "kits" op reports. Any thread;
// the slot lock is never held across I/O.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/error.h"
#include "helper/kits/kits.h"

namespace quenzo {

// The catalogue in use: the built-in one, or the one a test put in place.
std::span<const Kit> kit_catalogue();
// Test seam: find_kit and the kit ops look kits up in `kits` (an empty span
// restores the built-in catalogue). The kits must outlive their use. Only
// test programs call it; nothing in the program or its settings reaches it.
void use_kit_catalogue_for_tests(std::span<const Kit> kits);

// Makes every file of the kit present; the first failure is the result.
// A kit with no files (FFmpeg, which the system's package provides) fails
// with a hint when its program cannot be found.
Status install_kit(const Kit& kit);

// Unpacks the ZIP archive at `archive` into `folder`, refusing absolute
// names, "..", backslashes and symbolic links; only the file named
// `program` keeps an executable bit.
Status extract_kit_archive(const std::string& archive, const std::string& folder, std::string_view program);

// The body of a detached download thread: install_kit, then the slot's
// "getting" cleared and its "error" set to the failure text (or cleared).
void kit_download_thread(const Kit& kit);

// {"done", "error", "getting", "ready", "total"} of the kit.
nlohmann::json kit_status(const Kit& kit);

}  // namespace quenzo
