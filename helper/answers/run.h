// One run of the answers kit's language-model program: the prompt goes into
// a scratch file (mode 0600) in the cache folder's "answers" folder, named by
// the worker's process id; the program reads it, its standard output is
// captured whole (standard input is the null device, standard error is
// discarded), and the file is deleted when the run ends, whatever its
// outcome. A program still running when the time limit passes
// is killed with its process group and reaped. Main thread of the request
// server; one run at a time per process (the scratch name is per process).
// Failures: the system's message for the scratch folder or file, the
// start error, "the language model took too long".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "helper/common/op_classes.h"

namespace quenzo {

// Below the wait the application gives a slow op such as ask_files, so the
// worker answers with an error of its own instead of being given up on.
inline constexpr std::chrono::milliseconds kLanguageModelLimit = kSlowOpWait - std::chrono::seconds(10);

// Half the logical processors, kept between 2 and 12; 4 when the count reads 0.
unsigned answers_thread_count(unsigned logical_processors);

// <cache folder>/answers/<process id>.txt
std::string answers_scratch_path();

// The program's arguments after argv[0], in their fixed order.
std::vector<std::string> language_model_args(const std::string& model,
                                             const std::string& prompt_file, unsigned threads);

// Runs program on the prompt and gives what it printed (the exit code is
// not read).
Result<std::string> run_language_model(const std::string& program, const std::string& model,
                                       const std::string& prompt,
                                       std::chrono::milliseconds limit = kLanguageModelLimit);

}  // namespace quenzo
