// The CPU back-end variant this machine picked, remembered between processes.
// Left to itself ggml chooses among its CPU variants (libggml-cpu-*.so) by
// loading every one and asking each to score this processor's features: a
// process started for one query spent most of its engine start on that. The
// pick is kept in a small file, keyed by the processor's feature words and by
// the folder and its variants' names, sizes and times, so the same machine
// with the same files loads again the one it picked, and any change of
// either asks ggml again. The file holds a name only, which must be one of
// the folder's variants: it can choose among them, never load anything else.
// Safe from any thread; nothing here fails loudly (an unreadable or unwritable
// file means asking ggml, as without one).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenzo {

// What a back-end folder holds, as far as the choice goes.
struct BackendFolder {
  std::vector<std::string> cpu_variants;  // file names of the libggml-cpu-*.so, sorted
  bool others = false;  // another back-end's library is there too (a GPU's, BLAS...)
  std::string key;      // the processor, the folder and its variants; empty: not to be remembered
};

// The folder's back-end libraries (regular files, links followed, as ggml
// counts them); no variants when it cannot be listed. A folder or a variant
// name holding a line break gets no key.
BackendFolder read_backend_folder(const std::string& folder);

// The processor's words that ggml's scoring reads: on x86 the vendor and the
// feature words of cpuid leaves 1, 7 and 0x80000001; elsewhere the kernel's
// hardware capability words.
std::string processor_signature();

// The variant remembered in `file` for this folder and processor: its name,
// or none when the file is missing, written for another key, or names no
// variant of the folder.
std::optional<std::string> remembered_cpu_variant(const std::string& file,
                                                  const BackendFolder& folder);

// Writes the choice to `file` (a temporary name, then renamed over it, mode
// 0600). Nothing is written for a name that is not one of the folder's
// variants, or when the file's folder does not exist.
void remember_cpu_variant(const std::string& file, const BackendFolder& folder,
                          const std::string& name);

}  // namespace quenzo
