// Poppler reports through one process-wide function. Every reader of PDFs
// calls capture_poppler_messages() before using Poppler, so the function is
// installed once for all of them (a second installer would take the other's
// messages away) and nothing reaches standard error. The function runs on
// the thread that called into Poppler; each thread keeps the last message of
// its own calls. Safe from any thread.
#pragma once

#include <string>

namespace quenzo {

void capture_poppler_messages();
void clear_poppler_message();             // this thread's
const std::string& last_poppler_message();  // this thread's, "" when none

}  // namespace quenzo
