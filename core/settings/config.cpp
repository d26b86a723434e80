/*
 * Reads settings text through a tree of JSON readers that write straight into a Config. The
 * overloads of value_reader choose a reader by the field's type; lists and records come back to
 * them through element_reader and field_reader, so nesting needs no code of its own. parse_config
 * runs that tree over the text, and load_config_file gives the default record in place of whatever
 * it refuses.
 */
#include "core/settings/config.h"

#include <array>
#include <memory>
#include <tuple>
#include <type_traits>

#include "core/settings/config_fields.h"
#include "core/settings/paths.h"
#include "core/settings/record_reader.h"

namespace quenzo {

namespace {

class NullOnly : public JsonValueReader {
 public:
  bool null() override { return true; }
};

// The object form of a kind: {"image": null}, the name as its only key.
class KindMember : public JsonContainer {
 public:
  explicit KindMember(FileKind& out) : out_(out) {}
  JsonValueReader* key(const std::string& k) override {
    // A second key is refused even when it names the same kind, so {"image": null, "image": null}
    // does not pass.
    if (taken_) return nullptr;
    auto kind = file_kind_from_name(k);
    if (!kind) return nullptr;
    out_ = *kind;
    taken_ = true;
    return &null_;
  }
  // Without a key there is no kind, so {} is refused here instead of leaving out_ as it was.
  bool end() override { return taken_; }

 private:
  FileKind& out_;
  bool taken_ = false;  // the one key has been read
  NullOnly null_;
};

class KindReader : public JsonValueReader {
 public:
  explicit KindReader(FileKind& out) : out_(out) {}
  bool string(const std::string& v) override {
    auto kind = file_kind_from_name(v);
    if (!kind) return false;
    out_ = *kind;
    return true;
  }
  std::unique_ptr<JsonContainer> object() override { return std::make_unique<KindMember>(out_); }

 private:
  FileKind& out_;
};

// The reader of each kind of value a settings field holds.
JsonReaderPtr value_reader(bool& out) { return bool_reader(out); }
JsonReaderPtr value_reader(std::string& out) { return text_reader(out); }
JsonReaderPtr value_reader(std::uint16_t& out) { return port_reader(out); }
JsonReaderPtr value_reader(FileKind& out) { return std::make_unique<KindReader>(out); }
// Declared ahead of element_reader and field_reader, whose calls must find these overloads for
// lists of records and records within records.
template <class T>
JsonReaderPtr value_reader(std::vector<T>& out);
template <config_record R>
JsonReaderPtr value_reader(R& out);

// value_reader as one function per element type, as a list reader takes it.
template <class T>
JsonReaderPtr element_reader(T& out) {
  return value_reader(out);
}

template <class T>
JsonReaderPtr value_reader(std::vector<T>& out) {
  return list_reader<T>(out, &element_reader<T>);
}

template <auto Member>
JsonReaderPtr field_reader(typename ConfigField<Member>::Record& record) {
  return value_reader(record.*Member);
}

// A record's shape, made from its table once.
template <class R>
struct Shape {
  // Pairs each key with a plain function made from its member constant, so the array is a
  // compile-time constant in the table's order.
  static constexpr auto fields = std::apply(
      [](const auto&... field) {
        return std::array{RecordField<R>{
            field.name, &field_reader<std::remove_cvref_t<decltype(field)>::member>}...};
      },
      ConfigRecord<R>::fields.fields);
  static constexpr RecordShape<R> shape{fields, ConfigRecord<R>::fields.required};
};

template <config_record R>
JsonReaderPtr value_reader(R& out) {
  return record_reader(out, Shape<R>::shape);
}

}  // namespace

Config default_config() { return Config{}; }

std::optional<Config> parse_config(std::string_view text) {
  Config c;
  auto reader = value_reader(c);
  // A refusal part way through can leave c half filled; it is dropped then, so the caller gets a
  // whole record or nothing.
  if (!read_json_value(text, *reader)) return std::nullopt;
  return c;
}

LoadedConfig load_config_file(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  switch (file.state) {
    case FileBytes::State::absent: return {default_config(), ConfigFileState::absent};
    case FileBytes::State::unreadable: return {default_config(), ConfigFileState::invalid};
    case FileBytes::State::read: break;
  }
  if (auto c = parse_config(file.bytes)) return {std::move(*c), ConfigFileState::valid};
  return {default_config(), ConfigFileState::invalid};
}

Config load_config_from(const std::string& path) { return load_config_file(path).config; }

Config load_config() { return load_config_from(config_json_path()); }

}  // namespace quenzo
