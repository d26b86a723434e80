// The texts of the written answers: a source's text as it enters the prompt,
// the prompt in the turn format of the answers kit's model, and the cleaning
// of what the language-model program printed. Pure functions over UTF-8
// (ill-formed bytes read as U+FFFD); never fail; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

// One numbered source: its hit object as the search reply writes it and its
// text (untrimmed).
struct AnswerSource {
  nlohmann::json hit;
  std::string text;
};

inline constexpr std::size_t kSourceChars = 1400;     // code points kept of a source
inline constexpr std::size_t kSourceLeastBytes = 40;  // of the trimmed text


// The text with every « and » removed, cut to its first kSourceChars code points.
std::string answer_source_text(std::string_view raw);

// Whether a source text, trimmed, holds at least kSourceLeastBytes bytes.
bool usable_answer_text(std::string_view text);

// The whole prompt: the user turn with the instruction, the language
// sentence, the numbered sources and the question, then the model's turn.
std::string answer_prompt(const std::vector<AnswerSource>& sources, std::string_view question,
                          bool vietnamese);

// The program's output as an answer: valid UTF-8, no carriage returns or
// terminal escape sequences, cut at the first end marker, trimmed. Empty
// when nothing but markers and white space was printed.
std::string clean_model_output(std::string_view output);

}  // namespace quenzo
