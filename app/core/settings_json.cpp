/*
 * Converts a Config to JSON and back by walking the field tables of its record types, so the code
 * here names no settings member. Writing recurses through the value_json overloads into one
 * ordered_json, which dump turns into text. Reading recurses through the read_value overloads,
 * which store into the caller's object; the first failure stops the walk and goes up unchanged,
 * already carrying its full path. The field's C++ type picks the overload in both directions.
 */
#include "app/core/settings_json.h"

#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/settings/config_fields.h"

namespace quenzo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- writing ----

// Each kind of value a settings field holds, as JSON.
ordered_json value_json(bool v) { return v; }
ordered_json value_json(std::uint16_t v) { return v; }
ordered_json value_json(const std::string& v) { return v; }
ordered_json value_json(FileKind v) { return std::string(file_kind_name(v)); }
// Declared before their bodies because lists may hold records and records lists, and
// argument-dependent lookup does not search this unnamed namespace for a later overload.
template <class T>
ordered_json value_json(const std::vector<T>& list);
template <config_record R>
ordered_json value_json(const R& record);

template <class T>
ordered_json value_json(const std::vector<T>& list) {
  ordered_json a = ordered_json::array();
  for (const T& v : list) a.push_back(value_json(v));
  return a;
}

template <config_record R>
ordered_json value_json(const R& record) {
  ordered_json j = ordered_json::object();
  // ordered_json keeps the order of insertion, so the order of the field table becomes the order
  // of the members.
  each_config_field<R>(
      [&](const auto& field) { j[std::string(field.name)] = value_json(field.of(record)); });
  return j;
}

// The strict handler throws on a bad byte sequence instead of replacing it; the catch turns that
// into an Error for the caller.
Result<std::string> dump(const ordered_json& j, int indent) {
  try {
    return j.dump(indent, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const ordered_json::exception&) {
    return Error("the settings hold a text that is not valid UTF-8");
  }
}

// ---- reading ----

Error refused(const std::string& path, const std::string& expected, const json& found) {
  // Scalars appear with their value, while an array or object gives only its type name, which
  // keeps the message short.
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
    // An absent member past the required ones leaves the target's value as it was, which is how
    // defaults survive a partial object.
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
    // With two required members, an array of one names members[1], the first one absent.
    if (v.size() < required)
      return Error(path + ": missing member " + std::string(members[v.size()].name));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (Status s = members[i].read(v[i], path + "." + std::string(members[i].name)); !s)
        return s;
    return {};
  }
  return refused(path, "an object", v);
}

// Each kind of value a settings field holds, read from v (named by path).
Status read_value(const json& v, const std::string& path, bool& out) {
  if (!v.is_boolean()) return refused(path, "true or false", v);
  out = v.get<bool>();
  return {};
}

Status read_value(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return refused(path, "a string", v);
  out = v.get<std::string>();
  return {};
}

// A negative number is refused too, since the library stores it as signed; the range test before
// the cast keeps 65536 from wrapping to 0.
Status read_value(const json& v, const std::string& path, std::uint16_t& out) {
  // A whole number as written: 47600.0 is a real, not a port.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535)
    return refused(path, "a whole number from 0 to 65535", v);
  out = static_cast<std::uint16_t>(v.get<std::uint64_t>());
  return {};
}

const char* kKindNames = "one of image, screenshot, pdf, doc, audio, video";

Status read_value(const json& v, const std::string& path, FileKind& out) {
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

template <config_record R>
Status read_value(const json& v, const std::string& path, R& out);

// A list is kept only when every element reads.
template <class T>
Status read_value(const json& v, const std::string& path, std::vector<T>& out) {
  if (!v.is_array()) return refused(path, "an array", v);
  // Filled apart from out, so a bad element leaves the old list whole; on success the list is
  // replaced, not extended, and [] empties it.
  std::vector<T> got(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (Status s = read_value(v[i], path + "[" + std::to_string(i) + "]", got[i]); !s) return s;
  out = std::move(got);
  return {};
}

template <config_record R>
Status read_value(const json& v, const std::string& path, R& out) {
  const auto members = std::apply(
      [&](const auto&... field) {
        // Each reader holds a reference into out, so the table must not outlive it; std::function
        // hides the field types, letting one array hold them all.
        return std::array{Member{field.name, [&value = field.of(out)](const json& m,
                                                                       const std::string& at) {
                                   return read_value(m, at, value);
                                 }}...};
      },
      ConfigRecord<R>::fields.fields);
  return read_record(v, path, members, ConfigRecord<R>::fields.required);
}

}  // namespace

ordered_json config_json(const Config& c) { return value_json(c); }

Result<std::string> config_compact_text(const Config& c) { return dump(config_json(c), -1); }
Result<std::string> config_file_text(const Config& c) { return dump(config_json(c), 2); }

Result<Config> config_from_json(const json& value) {
  // Members the input leaves out keep these defaults; on a refusal the partly filled c is dropped,
  // so the caller gets a whole Config or none.
  Config c = default_config();
  if (Status s = read_value(value, "settings", c); !s) return s.error();
  return c;
}

}  // namespace quenzo
