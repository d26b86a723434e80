// Test text for the passage cutter: paragraphs each long enough to be a
// passage of its own, so a text of n of them is read as n passages.
#pragma once

#include <string>

namespace quenzo::testing {

// n such paragraphs, numbered from 1, blank lines between them.
inline std::string long_passages(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    std::string para = "Paragraph " + std::to_string(i + 1) + " tells of the harbour and its boats.";
    while (para.size() < 1500) para += " The tide came in over the sand and the gulls cried.";
    text += para + "\n\n";
  }
  return text;
}

}  // namespace quenzo::testing
