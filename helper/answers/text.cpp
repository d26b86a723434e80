/*
 * Prepares text on its way into the language model and cleans what comes back. Source texts are
 * stripped and shortened first, then checked for length, then numbered into the prompt; the
 * printed output later goes through a fixed series of cleaning steps. No state is kept between
 * calls.
 */
#include "helper/answers/text.h"

#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {
namespace {

// The [2] form matches the labels answer_prompt puts before each source.
constexpr std::string_view kInstruction =
    "Answer the question using only the numbered sources below, which come from the user's own "
    "files. After each statement give the number of the source it comes from in square brackets, "
    "like [2]. If the sources don't contain the answer, say that they don't. Be brief: a few "
    "sentences.";

constexpr char32_t kOpenQuote = 0x00AB;   // «
constexpr char32_t kCloseQuote = 0x00BB;  // »
constexpr char kEscape = 27;

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Drops ESC and everything after it up to and including the first ASCII
// letter (colour codes and cursor moves), or to the end of the text.
std::string without_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEscape) {
      out.push_back(text[i]);
      continue;
    }
    // Stops with i on the closing letter, which the outer loop then steps over: ESC[31mred becomes
    // "red".
    while (i + 1 < text.size()) {
      char c = text[++i];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) break;
    }
  }
  return out;
}

void cut_at(std::string& text, std::string_view marker) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.resize(at);
}

}  // namespace

std::string answer_source_text(std::string_view raw) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < raw.size() && kept < kSourceChars;) {
    char32_t c = next_code_point(raw, pos);
    // Skipped marks don't count towards kept, so they use up none of the limit.
    if (c == kOpenQuote || c == kCloseQuote) continue;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

// Counts bytes, not characters: 40 ASCII letters pass, and so do 10 four-byte characters.
bool usable_answer_text(std::string_view text) {
  return trim_white_space(text).size() >= kSourceLeastBytes;
}

std::string answer_prompt(const std::vector<AnswerSource>& sources, std::string_view question,
                          bool vietnamese) {
  std::string p = "<start_of_turn>user\n";
  p += kInstruction;
  p += vietnamese ? " Answer in Vietnamese.\n\n" : " Answer in the language of the question.\n\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A hit without a path gives null, and its label is then the bare number.
    const nlohmann::json& path = sources[i].hit.is_object() && sources[i].hit.contains("path")
                                     ? sources[i].hit["path"]
                                     : nlohmann::json();
    p += "[" + std::to_string(i + 1) + "] ";
    // Only the file name enters the prompt, not its folders.
    if (path.is_string()) p += last_component(path.get_ref<const std::string&>());
    p += "\n";
    p += sources[i].text;
    p += "\n\n";
  }
  p += "\nQuestion: ";
  p += question;
  p += "<end_of_turn>\n<start_of_turn>model\n";
  return p;
}

std::string clean_model_output(std::string_view output) {
  std::string text = utf8_lossy(output);
  std::erase(text, '\r');
  // Escapes go before the markers are sought, so a marker split by a colour code is still found.
  // Each cut only shortens the text, so the earliest marker wins whatever the order of the three.
  text = without_escapes(text);
  cut_at(text, "<end_of_turn>");
  cut_at(text, "[end of text]");
  cut_at(text, "<eos>");
  return std::string(trim_white_space(text));
}

}  // namespace quenzo
