/*
 * Passes on the imaging layer's list of recognisable languages as is.
 */
#include "app/native/ocr_languages.h"

#include "platform/imaging/ocr.h"

namespace quenzo {

std::vector<std::string> ocr_language_list() { return list_ocr_languages(); }

}  // namespace quenzo
