#include "app/core/settings_json.h"

#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quenzo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- writing ----

ordered_json texts_json(const std::vector<std::string>& v) {
  ordered_json a = ordered_json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

Result<std::string> dump(const ordered_json& j, int indent) {
  try {
    return j.dump(indent, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const ordered_json::exception&) {
    return Error("the settings hold a text that is not valid UTF-8");
  }
}

// ---- reading ----

Error refused(const std::string& path, const std::string& expected, const json& found) {
  std::string what = found.is_number() || found.is_boolean() || found.is_null()
                         ? found.dump()
                         : std::string(found.type_name());
  if (found.is_string()) what = "the string " + found.dump();
  return Error(path + ": expected " + expected + ", found " + what);
}

using MemberReader = std::function<Status(const json&, const std::string&)>;
struct Member {
  std::string_view name;
  MemberReader read;
};

// A record: an object of its members (unknown keys ignored) or an array of
// their values in member order; the first `required` members must be there.
Status read_record(const json& v, const std::string& path, std::span<const Member> members,
                   std::size_t required = 0) {
  if (v.is_object()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto it = v.find(std::string(members[i].name));
      if (it == v.end()) {
        if (i < required) return Error(path + ": missing member " + std::string(members[i].name));
        continue;
      }
      if (Status s = members[i].read(*it, path + "." + std::string(members[i].name)); !s) return s;
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > members.size())
      return Error(path + ": an array of " + std::to_string(v.size()) +
                   " elements is longer than the record (" + std::to_string(members.size()) +
                   " members)");
    if (v.size() < required)
      return Error(path + ": missing member " + std::string(members[v.size()].name));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (Status s = members[i].read(v[i], path + "." + std::string(members[i].name)); !s)
        return s;
    return {};
  }
  return refused(path, "an object", v);
}

MemberReader flag(bool& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    if (!v.is_boolean()) return refused(path, "true or false", v);
    out = v.get<bool>();
    return {};
  };
}

MemberReader text(std::string& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    if (!v.is_string()) return refused(path, "a string", v);
    out = v.get<std::string>();
    return {};
  };
}

MemberReader texts(std::vector<std::string>& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    if (!v.is_array()) return refused(path, "an array", v);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string())
        return refused(path + "[" + std::to_string(i) + "]", "a string", v[i]);
      got.push_back(v[i].get<std::string>());
    }
    out = std::move(got);
    return {};
  };
}

const char* kKindNames = "one of image, screenshot, pdf, doc, audio, video";

Status read_kind(const json& v, const std::string& path, FileKind& out) {
  std::optional<FileKind> kind;
  if (v.is_string()) {
    kind = file_kind_from_name(v.get<std::string>());
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    kind = file_kind_from_name(v.begin().key());
  }
  if (!kind) return refused(path, std::string("a kind, ") + kKindNames, v);
  out = *kind;
  return {};
}

MemberReader kinds(std::vector<FileKind>& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    if (!v.is_array()) return refused(path, "an array", v);
    std::vector<FileKind> got(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      if (Status s = read_kind(v[i], path + "[" + std::to_string(i) + "]", got[i]); !s) return s;
    out = std::move(got);
    return {};
  };
}

MemberReader port(std::uint16_t& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    // A whole number as written: 47600.0 is a real, not a port.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535)
      return refused(path, "a whole number from 0 to 65535", v);
    out = static_cast<std::uint16_t>(v.get<std::uint64_t>());
    return {};
  };
}

Status read_root(const json& v, const std::string& path, Root& out) {
  const Member members[] = {{"path", text(out.path)}, {"exclude", texts(out.exclude)}};
  return read_record(v, path, members, 1);
}

MemberReader roots(std::vector<Root>& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    if (!v.is_array()) return refused(path, "an array", v);
    std::vector<Root> got(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      if (Status s = read_root(v[i], path + "[" + std::to_string(i) + "]", got[i]); !s) return s;
    out = std::move(got);
    return {};
  };
}

MemberReader rules(Custom& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    const Member members[] = {{"skip_folders", texts(out.skip_folders)},
                              {"skip_extensions", texts(out.skip_extensions)},
                              {"skip_kinds", kinds(out.skip_kinds)}};
    return read_record(v, path, members);
  };
}

MemberReader door(Door& out) {
  return [&out](const json& v, const std::string& path) -> Status {
    const Member members[] = {
        {"enabled", flag(out.enabled)}, {"port", port(out.port)}, {"token", text(out.token)}};
    return read_record(v, path, members);
  };
}

}  // namespace

ordered_json config_json(const Config& c) {
  ordered_json roots = ordered_json::array();
  for (const Root& r : c.roots) {
    ordered_json root = ordered_json::object();
    root["path"] = r.path;
    root["exclude"] = texts_json(r.exclude);
    roots.push_back(std::move(root));
  }
  ordered_json kinds = ordered_json::array();
  for (FileKind k : c.rules.skip_kinds) kinds.push_back(std::string(file_kind_name(k)));
  ordered_json rules = ordered_json::object();
  rules["skip_folders"] = texts_json(c.rules.skip_folders);
  rules["skip_extensions"] = texts_json(c.rules.skip_extensions);
  rules["skip_kinds"] = std::move(kinds);
  ordered_json door = ordered_json::object();
  door["enabled"] = c.door.enabled;
  door["port"] = c.door.port;
  door["token"] = c.door.token;

  ordered_json j = ordered_json::object();
  j["roots"] = std::move(roots);
  j["rules"] = std::move(rules);
  j["ocr"] = c.ocr;
  j["device"] = c.device;
  j["hotkey"] = c.hotkey;
  j["theme"] = c.theme;
  j["accent"] = c.accent;
  j["language"] = c.language;
  j["autostart"] = c.autostart;
  j["only_on_power"] = c.only_on_power;
  j["paused"] = c.paused;
  j["setup_done"] = c.setup_done;
  j["faces"] = c.faces;
  j["updates"] = c.updates;
  j["speech"] = c.speech;
  j["door"] = std::move(door);
  return j;
}

Result<std::string> config_compact_text(const Config& c) { return dump(config_json(c), -1); }
Result<std::string> config_file_text(const Config& c) { return dump(config_json(c), 2); }

Result<Config> config_from_json(const json& value) {
  Config c = default_config();
  const Member members[] = {
      {"roots", roots(c.roots)},
      {"rules", rules(c.rules)},
      {"ocr", flag(c.ocr)},
      {"device", text(c.device)},
      {"hotkey", text(c.hotkey)},
      {"theme", text(c.theme)},
      {"accent", text(c.accent)},
      {"language", text(c.language)},
      {"autostart", flag(c.autostart)},
      {"only_on_power", flag(c.only_on_power)},
      {"paused", flag(c.paused)},
      {"setup_done", flag(c.setup_done)},
      {"faces", flag(c.faces)},
      {"updates", flag(c.updates)},
      {"speech", flag(c.speech)},
      {"door", door(c.door)},
  };
  if (Status s = read_record(value, "settings", members); !s) return s.error();
  return c;
}

}  // namespace quenzo
