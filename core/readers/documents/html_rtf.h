// Plain text out of HTML and RTF documents, for indexing. html_text strips
// tags (dropping script, style, noscript and svg elements), marks block tags
// with line feeds and cells with tabs, and decodes character references with
// decode_entities; rtf_text keeps the running text of an RTF document,
// dropping destinations such as font tables, pictures and starred groups.
// Neither builds a tree or fails: every input gives some text, maybe empty,
// always valid UTF-8. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenzo {

std::string html_text(std::string_view html);

// lt, gt, amp, quot, apos, nbsp (as a plain space) and numeric references
// (&#233; &#xE9;); anything else stays as written.
std::string decode_entities(std::string_view text);

// The input is text already decoded (decode_text).
std::string rtf_text(std::string_view rtf);

}  // namespace quenzo
