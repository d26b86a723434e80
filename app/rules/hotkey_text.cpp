/*
 * Splits the text at each "+", turns every part but the last into a GTK modifier tag and the last
 * into a key name, keeping the given order. An unknown or empty part makes the whole result
 * nullopt. Parts are not trimmed, so "Ctrl + A" fails on "ctrl ".
 */
#include "app/rules/hotkey_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/ascii.h"

namespace quenzo {

std::optional<std::string> hotkey_accelerator(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "ctrl" || m == "control") out += "<Control>";
    else if (m == "shift") out += "<Shift>";
    else if (m == "alt" || m == "option") out += "<Alt>";
    else if (m == "super" || m == "win" || m == "meta" || m == "cmd" || m == "command") out += "<Super>";
    else return std::nullopt;
  }
  std::string key = parts.back();
  if (key.empty()) return std::nullopt;
  std::string k = ascii_lower(key);
  // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
  // Further down, the three-character limit leaves stoi two digits at most: "f24" passes, "f25"
  // does not.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) out += k;
  else if (k == "space") out += "space";
  else if (k == "enter" || k == "return") out += "Return";
  else if (k == "tab") out += "Tab";
  else if (k == "escape" || k == "esc") out += "Escape";
  else if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit) &&
           std::stoi(k.substr(1)) >= 1 && std::stoi(k.substr(1)) <= 24)
    out += "F" + k.substr(1);
  else return std::nullopt;
  return out;
}

}  // namespace quenzo
