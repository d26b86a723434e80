// The process's compute back-ends: loaded once, from a given folder or the
// program's own, never from the working folder (ggml's default places include
// it, from which any libggml-*.so would be loaded); the CPU variant
// remembered for a folder of CPU variants only loaded alone (backend_choice.h);
// the GPU back-ends unloaded again when only the CPU is wished. The libraries'
// messages are routed here and dropped unless QUENZO_LOG=1. Meant to run on
// one thread before any engine is made; nothing fails loudly: with no
// back-end, making an engine fails.
#pragma once

#include <string>

#include "ggml.h"

namespace quenzo::native {

// Every message of llama.cpp, its multimodal library and ggml comes here:
// dropped unless QUENZO_LOG=1 (read by load_backends_once).
void library_log(ggml_log_level level, const char* text, void* user);

// Loads the back-ends on the first call of the process and returns whether a
// GPU device was found (before any unloading); later calls only return that
// answer. folder and cpu_choice_file may be empty (the program's own folder;
// no remembered variant).
bool load_backends_once(const std::string& folder, bool cpu_only,
                        const std::string& cpu_choice_file);

// The names of the loaded back-end registries joined by ", ".
std::string backend_registry_names();

}  // namespace quenzo::native
