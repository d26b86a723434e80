// The fields of the settings records, written once: each field's key in
// config.json and the member it fills, in field order (the order of a
// record's array form and of every written form). A member's type says how
// its value is read, checked and written: a switch (bool), a text, a port
// (std::uint16_t), a list, or a nested record with a table of its own; its
// default is the member's initializer in config.h. The file reader, the
// value-by-value checker and the application's JSON forms all take their
// fields from here, so a new setting is a member there and a line here.
// Constant tables only; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/settings/config.h"

namespace quenzo {

namespace config_detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Value = T;
};
}  // namespace config_detail

// One field: its key, and the member as a constant so that each use can
// make a plain function of it.
template <auto Member>
struct ConfigField {
  using Record = typename config_detail::MemberOf<decltype(Member)>::Record;
  using Value = typename config_detail::MemberOf<decltype(Member)>::Value;
  static constexpr auto member = Member;
  std::string_view name;

  static Value& of(Record& record) { return record.*Member; }
  static const Value& of(const Record& record) { return record.*Member; }
};

// A record's fields in order; the first `required` must be given.
template <class... Fields>
struct ConfigFieldList {
  std::tuple<Fields...> fields;
  std::size_t required = 0;
  static constexpr std::size_t size = sizeof...(Fields);
};

template <class... Fields>
constexpr ConfigFieldList<Fields...> config_fields(std::size_t required, Fields... fields) {
  return {std::tuple<Fields...>(fields...), required};
}

// ConfigRecord<R>::fields: the table of a settings record R.
template <class R>
struct ConfigRecord;

template <>
struct ConfigRecord<Root> {
  // A root without its path is no root.
  static constexpr auto fields =
      config_fields(1, ConfigField<&Root::path>{"path"}, ConfigField<&Root::exclude>{"exclude"});
};

template <>
struct ConfigRecord<Custom> {
  static constexpr auto fields = config_fields(
      0, ConfigField<&Custom::skip_folders>{"skip_folders"},
      ConfigField<&Custom::skip_extensions>{"skip_extensions"},
      ConfigField<&Custom::skip_kinds>{"skip_kinds"});
};

template <>
struct ConfigRecord<Door> {
  static constexpr auto fields =
      config_fields(0, ConfigField<&Door::enabled>{"enabled"}, ConfigField<&Door::port>{"port"},
                    ConfigField<&Door::token>{"token"});
};

template <>
struct ConfigRecord<Config> {
  static constexpr auto fields = config_fields(
      0, ConfigField<&Config::roots>{"roots"}, ConfigField<&Config::rules>{"rules"},
      ConfigField<&Config::ocr>{"ocr"}, ConfigField<&Config::device>{"device"},
      ConfigField<&Config::hotkey>{"hotkey"}, ConfigField<&Config::theme>{"theme"},
      ConfigField<&Config::accent>{"accent"}, ConfigField<&Config::language>{"language"},
      ConfigField<&Config::autostart>{"autostart"},
      ConfigField<&Config::only_on_power>{"only_on_power"},
      ConfigField<&Config::paused>{"paused"}, ConfigField<&Config::setup_done>{"setup_done"},
      ConfigField<&Config::faces>{"faces"}, ConfigField<&Config::updates>{"updates"},
      ConfigField<&Config::speech>{"speech"}, ConfigField<&Config::door>{"door"});
};

// Whether T is a settings record with a table (rather than a single value).
template <class T>
concept config_record = requires { ConfigRecord<T>::fields; };

template <class R>
inline constexpr std::size_t config_field_count = decltype(ConfigRecord<R>::fields)::size;

// Calls visit(field) for each field of R, in field order.
template <class R, class Visit>
constexpr void each_config_field(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, ConfigRecord<R>::fields.fields);
}

// Calls visit(field) for R's field of that key; false when R has none.
template <class R, class Visit>
constexpr bool with_config_field(std::string_view name, Visit&& visit) {
  bool found = false;
  each_config_field<R>([&](const auto& field) {
    if (!found && field.name == name) {
      found = true;
      visit(field);
    }
  });
  return found;
}

// R's keys in field order.
template <class R>
constexpr std::array<std::string_view, config_field_count<R>> config_field_names() {
  return std::apply([](const auto&... field) { return std::array{field.name...}; },
                    ConfigRecord<R>::fields.fields);
}

}  // namespace quenzo
