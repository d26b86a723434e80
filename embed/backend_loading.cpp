// Loading the compute back-ends (contract in backend_loading.h).
#include "embed/backend_loading.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "embed/backend_choice.h"
#include "embed/thread_pool.h"
#include "ggml-backend.h"
#include "ggml.h"
#include "llama.h"
#include "platform/process/program_path.h"

namespace quenzo::native {
namespace {

bool g_backends_loaded = false;
bool g_gpu_found = false;
std::atomic<bool> g_log_shown{false};  // QUENZO_LOG=1: library messages reach stderr

bool is_gpu(ggml_backend_dev_t dev) {
  auto type = ggml_backend_dev_type(dev);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

// The file name of the CPU back-end library that is loaded, or "".
std::string loaded_cpu_file() {
  const PoolCalls calls = cpu_pool_calls();
  Dl_info info{};
  if (calls.make == nullptr || dladdr(reinterpret_cast<void*>(calls.make), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  return path.substr(path.rfind('/') + 1);
}

// Loads the back-ends of one folder. ggml's own way loads every CPU variant
// there to score it; when the folder holds CPU variants only, the variant
// remembered for this processor and these files is loaded alone, and after
// ggml's way the one it picked is remembered. A remembered variant that fails
// to load (ggml scores it again) sends the folder the whole way.
void load_folder(const std::string& folder, const std::string& choice_file) {
  if (folder.empty()) return;
  if (choice_file.empty() || std::getenv("GGML_BACKEND_PATH") != nullptr) {
    ggml_backend_load_all_from_path(folder.c_str());
    return;
  }
  const BackendFolder found = read_backend_folder(folder);
  if (found.others || found.key.empty()) {
    ggml_backend_load_all_from_path(folder.c_str());
    return;
  }
  if (auto name = remembered_cpu_variant(choice_file, found)) {
    if (ggml_backend_load((folder + "/" + *name).c_str()) != nullptr) return;
  }
  ggml_backend_load_all_from_path(folder.c_str());
  if (ggml_backend_dev_count() > 0) remember_cpu_variant(choice_file, found, loaded_cpu_file());
}

}  // namespace

// Their notes and warnings (loading, "audio input is in experimental stage",
// each with its address) would fill the console at every engine load, and
// every failure that matters already returns as one of our messages; so they
// are dropped unless QUENZO_LOG=1 asks for them all, for diagnosis.
void library_log(ggml_log_level, const char* text, void*) {
  if (text != nullptr && g_log_shown.load(std::memory_order_relaxed)) std::fputs(text, stderr);
}

bool load_backends_once(const std::string& given, bool cpu_only, const std::string& choice) {
  if (g_backends_loaded) return g_gpu_found;
  g_backends_loaded = true;
  const char* shown = std::getenv("QUENZO_LOG");
  g_log_shown.store(shown != nullptr && std::strcmp(shown, "1") == 0, std::memory_order_relaxed);
  // ggml's own logger serves the back-ends loaded below; the encoders'
  // library, opened later if ever, is given the same callback then.
  ggml_log_set(library_log, nullptr);
  llama_log_set(library_log, nullptr);
  // Only the given folder or the program's own: ggml's default places include
  // the working folder, from which any libggml-*.so would be loaded.
  load_folder(given, choice);
  if (ggml_backend_dev_count() == 0) {
    const std::string own = own_program_folder();
    if (own != given) load_folder(own, choice);
  }
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    if (is_gpu(ggml_backend_dev_get(i))) g_gpu_found = true;
  }
  if (cpu_only) {
    for (std::size_t i = ggml_backend_reg_count(); i-- > 0;) {
      ggml_backend_reg_t reg = ggml_backend_reg_get(i);
      bool has_gpu = false;
      for (std::size_t d = 0; d < ggml_backend_reg_dev_count(reg); ++d) {
        if (is_gpu(ggml_backend_reg_dev_get(reg, d))) has_gpu = true;
      }
      if (has_gpu) ggml_backend_unload(reg);
    }
  }
  // llama_backend_init loads every back-end from the default places when none
  // is registered; with none, model loading fails on its own anyway.
  if (ggml_backend_reg_count() > 0) {
    llama_backend_init();
  } else {
    ggml_time_init();
  }
  return g_gpu_found;
}

std::string backend_registry_names() {
  std::string names;
  for (std::size_t i = 0; i < ggml_backend_reg_count(); ++i) {
    if (i > 0) names += ", ";
    names += ggml_backend_reg_name(ggml_backend_reg_get(i));
  }
  return names;
}

}  // namespace quenzo::native
