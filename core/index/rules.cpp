/*
 * Judges a file by its name and then by its size, giving the kind to index it as or nothing. The
 * name half lower-cases the last component and looks it up in the constant tables below, then
 * applies the caller's skip rules and project flag. The size half needs the kind that the name
 * half found, since caps differ by kind. The tables hold lower-case text and are compared as they
 * stand, so a new entry with a capital letter would match nothing.
 */
#include "core/index/rules.h"

#include <unicode/ustring.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quenzo {

// The length is part of the type and is repeated in the header, so both change with a new entry.
// Entries are searched in order and no extension occurs twice, so their order carries no meaning.
const std::array<std::pair<std::string_view, FileKind>, 55> extension_kinds = {{
    {"jpg", FileKind::image},       {"png", FileKind::image},   {"gif", FileKind::image},
    {"bmp", FileKind::image},       {"tif", FileKind::image},   {"jpeg", FileKind::image},
    {"webp", FileKind::image},      {"tiff", FileKind::image},  {"heic", FileKind::image},
    {"heif", FileKind::image},      {"avif", FileKind::image},  {"jfif", FileKind::image},
    {"pdf", FileKind::pdf},         {"mp3", FileKind::audio},   {"wav", FileKind::audio},
    {"m4a", FileKind::audio},       {"ogg", FileKind::audio},   {"aac", FileKind::audio},
    {"wma", FileKind::audio},       {"aif", FileKind::audio},   {"amr", FileKind::audio},
    {"flac", FileKind::audio},      {"opus", FileKind::audio},  {"aiff", FileKind::audio},
    {"ts", FileKind::video},        {"mp4", FileKind::video},   {"mov", FileKind::video},
    {"mkv", FileKind::video},       {"avi", FileKind::video},   {"m4v", FileKind::video},
    {"wmv", FileKind::video},       {"mpg", FileKind::video},   {"3gp", FileKind::video},
    {"flv", FileKind::video},       {"webm", FileKind::video},  {"mpeg", FileKind::video},
    {"md", FileKind::doc},          {"txt", FileKind::doc},     {"rtf", FileKind::doc},
    {"odt", FileKind::doc},         {"htm", FileKind::doc},     {"ods", FileKind::doc},
    {"odp", FileKind::doc},         {"csv", FileKind::doc},     {"typ", FileKind::doc},
    {"tex", FileKind::doc},         {"org", FileKind::doc},     {"rst", FileKind::doc},
    {"log", FileKind::doc},         {"docx", FileKind::doc},    {"html", FileKind::doc},
    {"xlsx", FileKind::doc},        {"pptx", FileKind::doc},    {"epub", FileKind::doc},
    {"markdown", FileKind::doc},
}};

// Position is the numeric value of FileKind, so this order must follow the enum; a kind added
// there needs a cap here, or size_allowed reads past the end.
const std::array<std::int64_t, 6> kind_size_caps = {
    83886080,      // image: 80 MiB
    83886080,      // screenshot: 80 MiB
    524288000,     // pdf: 500 MiB
    62914560,      // doc: 60 MiB
    2147483648,    // audio: 2 GiB
    42949672960};  // video: 40 GiB

// Found anywhere in the name, so "snip" also makes "snippet.png" a screenshot.
const std::array<std::string_view, 16> screenshot_words = {
    "screenshot", "screen shot", "screen_shot", "screen-shot", "screencap", "screen capture",
    "snip", "capture", "ảnh chụp màn hình", "anh chup man hinh", "captura", "bildschirmfoto",
    "スクリーンショット", "截图", "截屏", "снимок экрана"};

// Compared with the whole folder name, unlike the words above: "old screenshots" does not count.
const std::array<std::string_view, 3> screenshot_folder_names = {
    "screenshots", "screen captures", "ảnh chụp màn hình"};

// The three lists are matched differently: "id_rsa" as a whole name, "server.key" by its
// extension, "my passwords.docx" by a word inside it.
const SensitiveNames sensitive_names = {
    {"id_rsa", "id_dsa", "id_ecdsa", "htpasswd", "id_ed25519", "wallet.dat", "credentials",
     "secrets.yml", "known_hosts", "secrets.json", "secrets.yaml", "password.txt",
     "passwords.txt", "authorized_keys", "credentials.json"},
    {"pem", "key", "p12", "pfx", "kdb", "jks", "ppk", "gpg", "asc", "crt", "cer", "der", "rdp",
     "kdbx", "ovpn", "wallet", "keystore"},
    {"password", "passwd", "secret", "private_key", "privatekey", "recovery-code",
     "recovery code", "seed phrase", "seedphrase", "mnemonic", "2fa", "backup-codes",
     "backup codes", "mật khẩu", "mat khau"}};

namespace {

// Whole-value equality, which lets it serve both strings and FileKind lists.
template <class T, class List>
bool is_one_of(const T& s, const List& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// An empty word would be found in any text, so the lists must hold none.
template <class List>
bool contains_any(std::string_view s, const List& words) {
  for (std::string_view w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

// The extension of a last component, as written; nothing when there is none.
std::optional<std::string_view> raw_extension(std::string_view name) {
  // ".bashrc" has no extension, while "name." has an empty one. The result is a view into the
  // name, which must outlive it.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Goes from UTF-8 to UTF-16, lower-cases there and converts back. When a checked ICU step fails it
// falls back to the repaired text with its letter case unchanged.
std::string full_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // Called with no room only to learn the length, which ICU reports as an overflow error. The
  // error is reset before the next call, because ICU functions do nothing when handed a failure.
  u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &err);
  std::u16string wide(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), len16, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                &err);
  if (U_FAILURE(err)) return valid;
  // Lower-casing may lengthen the text (İ gives i and a combining dot).
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so "I" gives "i" whatever language the machine is set
  // to, and the tables match everywhere.
  const int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                 len16, "", &err);
  if (U_FAILURE(err)) return valid;
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), n, &err);
  std::string out(static_cast<std::size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, lower.data(), n, &err);
  return U_FAILURE(err) ? valid : out;
}

}  // namespace

std::string lower_text(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII. Empty text counts as ASCII, so full_lower is not called with it.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(text) : full_lower(text);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string extension_of(std::string_view path) {
  const auto ext = raw_extension(last_component(path));
  return ext ? lower_text(*ext) : std::string();
}

bool is_screenshot_name(std::string_view path) {
  if (contains_any(lower_text(last_component(path)), screenshot_words)) return true;
  // Only the direct parent is looked at: "/Screenshots/a.png" qualifies, "/Screenshots/trip/a.png"
  // does not.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string parent = lower_text(last_component(path.substr(0, slash)));
  return is_one_of(parent, screenshot_folder_names);
}

std::optional<FileKind> kind_of_file(std::string_view path) {
  const std::string ext = extension_of(path);
  if (ext.empty()) return std::nullopt;
  for (const auto& [e, kind] : extension_kinds) {
    if (e != ext) continue;
    // Asked for pictures only, so "screen capture.mp4" stays a video.
    if (kind == FileKind::image && is_screenshot_name(path)) return FileKind::screenshot;
    return kind;
  }
  return std::nullopt;
}

bool is_sensitive_file(std::string_view path) {
  // The whole name is lowered once, and the extension below is a view into this string.
  const std::string name = lower_text(last_component(path));
  if (is_one_of(name, sensitive_names.exact)) return true;
  const auto ext = raw_extension(name);  // already lower case
  if (ext && is_one_of(*ext, sensitive_names.extensions)) return true;
  return contains_any(name, sensitive_names.words);
}

std::optional<FileKind> file_rules_by_name(std::string_view path, bool in_project,
                                           const Custom& rules) {
  const std::string_view name = last_component(path);
  if (name.empty()) return std::nullopt;
  // Dot files, office lock files and unfinished downloads; letter case counts.
  if (name.starts_with('.') || name.starts_with("~$") || name.ends_with(".tmp") ||
      name.ends_with(".crdownload") || name.ends_with(".part"))
    return std::nullopt;
  // Needed although many secret files have no known kind: "passwords.txt" would otherwise pass as
  // a doc.
  if (is_sensitive_file(path)) return std::nullopt;
  const auto kind = kind_of_file(path);
  if (!kind) return std::nullopt;
  const std::string ext = extension_of(path);
  // The user may write "pdf", ".pdf" or ".PDF" for the same rule. An entry of dots alone becomes
  // empty and matches nothing, since a file with a kind has an extension.
  for (const std::string& entry : rules.skip_extensions) {
    std::string_view e = entry;
    while (e.starts_with('.')) e.remove_prefix(1);
    if (ascii_equal_ignoring_case(ext, e)) return std::nullopt;
  }
  // Tests the kind after the screenshot decision, so skipping images leaves screenshots in.
  if (is_one_of(*kind, rules.skip_kinds)) return std::nullopt;
  if (in_project && *kind != FileKind::screenshot) return std::nullopt;
  return kind;
}

// The kind's value is used as an index without a check, so it must be one of the six in
// kind_size_caps. Zero and negative sizes are refused before the caps are read.
bool size_allowed(FileKind kind, std::int64_t size) {
  if (size <= 0) return false;
  if (size > kind_size_caps[static_cast<std::size_t>(kind)]) return false;
  // A picture of 4095 bytes is refused and one of 4096 passes; other kinds have no minimum beyond
  // one byte.
  if ((kind == FileKind::image || kind == FileKind::screenshot) && size < kMinPictureBytes)
    return false;
  return true;
}

std::optional<FileKind> file_rules(std::string_view path, std::int64_t size, bool in_project,
                                   const Custom& rules) {
  const auto kind = file_rules_by_name(path, in_project, rules);
  // The size is tested against the final kind, and only when the name half gave one.
  if (!kind || !size_allowed(*kind, size)) return std::nullopt;
  return kind;
}

}  // namespace quenzo
