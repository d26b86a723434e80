// The languages that text recognition can read here: the installed
// Tesseract trained data as BCP 47 tags, by the worker's own mapping
// ("eng" as "en", "vie" as "vi"). Never fails; possibly empty.
#pragma once

#include <string>
#include <vector>

namespace quenzo {

std::vector<std::string> ocr_language_list();

}  // namespace quenzo
