// Text recognition through Tesseract, one engine per thread. The engine reads
// the first of the user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
// whose trained data is installed, else English, else the first installed
// language; it is made on the thread's first recognition and kept until the
// thread ends, and a thread where that failed never retries. The library is
// loaded on first use with OMP_THREAD_LIMIT=1 (unless set), so one
// recognition uses one core. Trained data is looked for in TESSDATA_PREFIX,
// then Tesseract's installed folders. Failures: "Tesseract has no language
// installed to read text with", "Tesseract can't read the picture".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

struct OcrEngine;  // the thread's engine

// The calling thread's engine, or none; made on the first call.
OcrEngine* ocr_engine_for_thread();

// The lines the thread's engine reads in the picture, in its reading order,
// each as the engine gives it without the line end.
Result<std::vector<std::string>> recognize_lines(const Picture& picture);

// The engine's own limit on a picture's side; Tesseract has none to tell.
std::optional<std::uint32_t> ocr_max_dimension();

// BCP 47 tags of the installed languages, in file-name order; never fails.
std::vector<std::string> list_ocr_languages();

// "eng" as "en", "vie" as "vi", "chi_sim" as "zh-Hans"; codes without a
// known tag keep their own letters ("_" as "-").
std::string ocr_language_tag(std::string_view code);

}  // namespace quenzo
