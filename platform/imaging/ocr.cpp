// Tesseract is opened at its first use (SystemLibrary) rather than linked: it
// brings OpenMP, whose runtime reads OMP_THREAD_LIMIT once, when it is
// loaded. Loading it late lets the limit be set first, and keeps the library
// out of processes that never read text.
#include "platform/imaging/ocr.h"

#include <dirent.h>
#include <sys/stat.h>

#include <tesseract/capi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/loader/system_library.h"

namespace quenzo {

namespace {

// The pointer types come from Tesseract's own header, so a changed signature shows up when this is
// compiled. tesseract() hands the table out only when each of these calls was found, so callers
// use them without null checks.
struct TessFunctions {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPIInit3) init = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) iterator = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) delete_iterator = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
};

// The library's functions, or none when it cannot be loaded.
const TessFunctions* tesseract() {
  // The static's initializer runs once for the process, with other threads waiting for it. A null
  // result is kept too: a failed load is not tried again.
  static const TessFunctions* loaded = [] () -> const TessFunctions* {
    setenv("OMP_THREAD_LIMIT", "1", 0);
    constexpr const char* kFailure = "can't start Tesseract";
    auto lib = SystemLibrary::open("libtesseract.so.5", kFailure);
    if (!lib) lib = SystemLibrary::open("libtesseract.so", kFailure);
    if (!lib) return nullptr;
    // Static, because the returned pointer must outlive this lambda.
    static TessFunctions f;
    lib->bind(f.create, "TessBaseAPICreate");
    lib->bind(f.destroy, "TessBaseAPIDelete");
    lib->bind(f.end, "TessBaseAPIEnd");
    lib->bind(f.init, "TessBaseAPIInit3");
    lib->bind(f.set_variable, "TessBaseAPISetVariable");
    lib->bind(f.set_page_seg_mode, "TessBaseAPISetPageSegMode");
    lib->bind(f.set_image, "TessBaseAPISetImage");
    lib->bind(f.recognize, "TessBaseAPIRecognize");
    lib->bind(f.iterator, "TessBaseAPIGetIterator");
    lib->bind(f.clear, "TessBaseAPIClear");
    lib->bind(f.text, "TessResultIteratorGetUTF8Text");
    lib->bind(f.next, "TessResultIteratorNext");
    lib->bind(f.delete_iterator, "TessResultIteratorDelete");
    lib->bind(f.delete_text, "TessDeleteText");
    if (!lib->complete()) return nullptr;
    // Messages of Tesseract and of its picture library stay off standard
    // error; both settings are process-wide, so they are made once, here.
    int (*quiet)(int) = nullptr;
    // Looked up through Tesseract's handle, because dlsym also searches the libraries that one
    // depends on.
    lib->bind_optional(quiet, "setMsgSeverity");
    if (quiet) quiet(6);  // none
    // Setting a variable needs an instance, so a short-lived one is made for it; if that fails,
    // only the silencing is lost.
    if (TessBaseAPI* api = f.create()) {
      f.set_variable(api, "debug_file", "/dev/null");
      f.destroy(api);
    }
    return &f;
  }();
  return loaded;
}

// Trained data names and the tags they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> kTags{{
    {"afr", "af"}, {"ara", "ar"}, {"aze", "az"}, {"bel", "be"}, {"ben", "bn"}, {"bul", "bg"},
    {"cat", "ca"}, {"ces", "cs"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"cym", "cy"},
    {"dan", "da"}, {"deu", "de"}, {"ell", "el"}, {"eng", "en"}, {"est", "et"}, {"eus", "eu"},
    {"fas", "fa"}, {"fin", "fi"}, {"fra", "fr"}, {"gle", "ga"}, {"glg", "gl"}, {"heb", "he"},
    {"hin", "hi"}, {"hrv", "hr"}, {"hun", "hu"}, {"ind", "id"}, {"isl", "is"}, {"ita", "it"},
    {"jpn", "ja"}, {"kor", "ko"}, {"lav", "lv"}, {"lit", "lt"}, {"mkd", "mk"}, {"msa", "ms"},
    {"nld", "nl"}, {"nor", "no"}, {"pol", "pl"}, {"por", "pt"}, {"ron", "ro"}, {"rus", "ru"},
    {"slk", "sk"}, {"slv", "sl"}, {"spa", "es"}, {"swe", "sv"}, {"tha", "th"}, {"tur", "tr"},
    {"ukr", "uk"}, {"vie", "vi"},
}};

// A folder that is missing or can't be opened counts as one without data.
bool has_trained_data(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (std::string_view(e->d_name).ends_with(".traineddata")) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the trained data is: TESSDATA_PREFIX (the folder itself, or one
// holding "tessdata"), else the folders Tesseract's packages install to.
std::string tessdata_folder() {
  // A set TESSDATA_PREFIX ends the search: its folder is returned even when it holds no data, and
  // the installed folders are not looked at.
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) {
    std::string dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The folder itself wins over its subfolder. "/opt/ocr/" is first cut to "/opt/ocr", and
    // becomes "/opt/ocr/tessdata" only if it has no data of its own and that subfolder exists.
    if (!has_trained_data(dir) && is_folder(dir + "/tessdata")) dir += "/tessdata";
    return dir;
  }
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
    if (has_trained_data(dir)) return dir;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// Languages with trained data, by file name; the script and orientation
// data ("osd") and the equation data ("equ") are not languages.
std::vector<std::string> installed_codes(const std::string& dir) {
  std::vector<std::string> codes;
  DIR* d = opendir(dir.c_str());
  if (!d) return codes;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".traineddata")) continue;
    name.remove_suffix(std::string_view(".traineddata").size());
    if (name.empty() || name == "osd" || name == "equ") continue;
    codes.emplace_back(name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting keeps engine_language's last resort, the first installed
  // code, the same from run to run.
  std::sort(codes.begin(), codes.end());
  return codes;
}

// "vi_VN.UTF-8" gives "vie"; "zh_TW" gives "chi_tra".
std::string code_for_locale(std::string_view locale) {
  // The encoding and modifier go first, then the rest is split: "vi_VN.UTF-8" becomes "vi_VN",
  // then language "vi" and region "VN". Without a separator the whole text is the language.
  const std::size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  const std::size_t sep = locale.find_first_of("_-");
  const std::string_view lang = locale.substr(0, sep);
  const std::string_view region = sep == std::string_view::npos ? "" : locale.substr(sep + 1);
  if (lang.empty() || lang == "C" || lang == "POSIX") return "";
  if (lang == "zh") return region == "TW" || region == "HK" || region == "MO" ? "chi_tra" : "chi_sim";
  // The table knows Norwegian only as "no", so "nb_NO" would otherwise find nothing.
  if (lang == "nb" || lang == "nn") return "nor";
  for (const auto& [code, tag] : kTags) {
    if (tag == lang) return std::string(code);
  }
  return "";
}

// The user's languages in order of preference. LANGUAGE "vi:en" with LANG "de_DE.UTF-8" gives
// "vie", "eng", "deu". Locales without a code stay in the list as empty strings, which
// engine_language passes over.
std::vector<std::string> profile_codes() {
  std::vector<std::string> codes;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      codes.push_back(code_for_locale(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) {
      codes.push_back(code_for_locale(v));
      break;  // the first one set is the one in force
    }
  }
  return codes;
}

// Gives an empty string only when nothing is installed; make_engine takes that as having no
// engine.
std::string engine_language(const std::vector<std::string>& installed) {
  auto has = [&](const std::string& c) {
    return !c.empty() && std::find(installed.begin(), installed.end(), c) != installed.end();
  };
  for (const auto& c : profile_codes()) {
    if (has(c)) return c;
  }
  if (has("eng")) return "eng";
  return installed.empty() ? "" : installed.front();
}

}  // namespace

// Both pointers are set together once an engine is ready, so a non-null api means that f is usable
// too.
struct OcrEngine {
  const TessFunctions* f = nullptr;
  TessBaseAPI* api = nullptr;
};

namespace {

// Each thread's engine and its one attempt to make it. The destructor runs at thread exit and
// skips threads that never got an engine.
struct ThreadEngine {
  bool tried = false;
  OcrEngine engine;
  ~ThreadEngine() {
    if (engine.api) {
      engine.f->end(engine.api);
      engine.f->destroy(engine.api);
    }
  }
};

thread_local ThreadEngine thread_engine;

OcrEngine* make_engine() {
  const TessFunctions* f = tesseract();
  if (!f) return nullptr;
  const std::string dir = tessdata_folder();
  const std::string language = engine_language(installed_codes(dir));
  if (language.empty()) return nullptr;
  TessBaseAPI* api = f->create();
  if (!api) return nullptr;
  if (f->init(api, dir.c_str(), language.c_str()) != 0) {
    // The instance is not in thread_engine yet, so its destructor would not free it.
    f->destroy(api);
    return nullptr;
  }
  f->set_page_seg_mode(api, tesseract::PSM_AUTO);
  thread_engine.engine = {f, api};
  return &thread_engine.engine;
}

}  // namespace

OcrEngine* ocr_engine_for_thread() {
  if (!thread_engine.tried) {
    // Set before the attempt, so that a failure leaves it set and later calls return null at once
    // instead of searching the folders again.
    thread_engine.tried = true;
    make_engine();
  }
  // The pointer leads into this thread's own storage: it must not be used on another thread or
  // after this one ends.
  return thread_engine.engine.api ? &thread_engine.engine : nullptr;
}

Result<std::vector<std::string>> recognize_lines(const Picture& picture) {
  OcrEngine* engine = ocr_engine_for_thread();
  if (!engine) return Error("Tesseract has no language installed to read text with");
  const TessFunctions& f = *engine->f;
  // The side limits come first, so the product stays at or below 32767 x 32767 x 3 =
  // 3,221,028,867, and the casts to int below can't overflow. The size check keeps Tesseract from
  // reading past the end of the pixels.
  if (picture.width == 0 || picture.height == 0 || picture.width > 32767 || picture.height > 32767 ||
      picture.rgb.size() < picture.width * picture.height * 3) {
    return Error("Tesseract can't read the picture");
  }
  // Three bytes a pixel and rows without padding: a picture 640 wide has a stride of 1920 bytes.
  f.set_image(engine->api, picture.rgb.data(), static_cast<int>(picture.width),
              static_cast<int>(picture.height), 3, static_cast<int>(picture.width * 3));
  if (f.recognize(engine->api, nullptr) != 0) {
    // The engine serves the thread's next picture too, so this one's image and results are dropped
    // on failure as well.
    f.clear(engine->api);
    return Error("Tesseract can't read the picture");
  }
  std::vector<std::string> lines;
  // No iterator is not an error: the result is then an empty list of lines.
  if (TessResultIterator* it = f.iterator(engine->api)) {
    // The iterator starts on the first line, so the text is read before the first step forward.
    do {
      if (char* text = f.text(it, tesseract::RIL_TEXTLINE)) {
        std::string line = text;
        // The text was allocated by Tesseract and must go back through its own call, after the
        // copy is made.
        f.delete_text(text);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
      }
    } while (f.next(it, tesseract::RIL_TEXTLINE));
    f.delete_iterator(it);
  }
  // Comes after the iterator is deleted, because the iterator points into the results that this
  // frees.
  f.clear(engine->api);
  return lines;
}

std::optional<std::uint32_t> ocr_max_dimension() { return std::nullopt; }

// Reads only the folder, so listing languages does not load Tesseract.
std::vector<std::string> list_ocr_languages() {
  std::vector<std::string> tags;
  for (const auto& code : installed_codes(tessdata_folder())) {
    std::string tag = ocr_language_tag(code);
    // Two files can share a tag, as "en" and "eng" both give "en"; it is listed once, at its first
    // place.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::string ocr_language_tag(std::string_view code) {
  for (const auto& [c, tag] : kTags) {
    if (c == code) return std::string(tag);
  }
  // For example, "chi_sim_vert" is not in the table and becomes "chi-sim-vert".
  std::string tag(code);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace quenzo
