// The all-or-nothing reader of the small JSON record files (settings and
// measured speeds). A text is one JSON value, read event by event into typed
// readers that refuse anything not exactly right: a wrong type, a null where
// a value is required, a key given twice, a missing required field, a byte
// order mark, comments, trailing commas or text after the value. One refusal
// makes the whole text invalid; the caller then drops everything it read.
// Nothing here throws or keeps state between calls; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

// One JSON number as it was written: digits alone, an integer with a minus
// sign, or one with a fraction or exponent (or too large for 64 bits).
struct JsonNumber {
  enum class Form { digits, negative, real };
  Form form = Form::digits;
  std::uint64_t digits = 0;   // form digits
  std::int64_t negative = 0;  // form negative
  double real = 0.0;          // form real
};

class JsonContainer;

// Takes one JSON value. Every handler refuses unless overridden; an object or
// array is accepted by returning the container that takes its contents.
class JsonValueReader {
 public:
  virtual ~JsonValueReader() = default;
  virtual bool null() { return false; }
  virtual bool boolean(bool) { return false; }
  virtual bool number(const JsonNumber&) { return false; }
  virtual bool string(const std::string&) { return false; }
  virtual std::unique_ptr<JsonContainer> object() { return nullptr; }
  virtual std::unique_ptr<JsonContainer> array() { return nullptr; }
};

// Takes the members of one object (key, then the value through the returned
// reader) or the elements of one array, then its end. nullptr or false
// refuses. A returned reader must stay alive until the next call.
class JsonContainer {
 public:
  virtual ~JsonContainer() = default;
  virtual JsonValueReader* key(const std::string&) { return nullptr; }
  virtual JsonValueReader* element() { return nullptr; }
  virtual bool end() { return true; }
};

// Reads text as exactly one JSON value (RFC 8259, UTF-8, only space, tab, LF
// and CR around it) into root. False when the text is invalid or any reader
// refused; what the readers wrote is then meaningless.
bool read_json_value(std::string_view text, JsonValueReader& root);

// The whole content of a file. absent: nothing by that name (no such file, or
// a folder on the way is a file); unreadable: the name exists but its bytes
// cannot be read (a folder, a named pipe or anything else that is no regular
// file, no access, a dangling link, a read error). Never waits on a pipe.
struct FileBytes {
  enum class State { absent, read, unreadable };
  State state = State::absent;
  std::string bytes;
};
FileBytes read_file_bytes(const std::string& path);

// Typed readers, each writing into its target, which must outlive it.
using JsonReaderPtr = std::unique_ptr<JsonValueReader>;
JsonReaderPtr bool_reader(bool& out);                   // true or false
JsonReaderPtr text_reader(std::string& out);            // a string
JsonReaderPtr real_reader(double& out);                 // any number
JsonReaderPtr port_reader(std::uint16_t& out);          // digits alone, 0..65535
JsonReaderPtr optional_text_reader(std::optional<std::string>& out);  // or null
JsonReaderPtr optional_real_reader(std::optional<double>& out);       // or null
// Accepts any well-formed value and keeps nothing (unknown keys).
JsonValueReader& skip_reader();

template <class T>
using JsonReaderMaker = JsonReaderPtr (*)(T&);

// A list: an array whose every element the element reader accepts.
template <class T>
JsonReaderPtr list_reader(std::vector<T>& out, JsonReaderMaker<T> element);

// A record: an object of its fields, or an array of their values in field
// order (missing trailing fields keep their values, too many is refused). The
// first `required` fields must be present in either form.
template <class T>
struct RecordField {
  std::string_view name;
  JsonReaderMaker<T> reader;
};
template <class T>
struct RecordShape {
  std::span<const RecordField<T>> fields;
  std::size_t required = 0;
};
template <class T>
JsonReaderPtr record_reader(T& out, const RecordShape<T>& shape);

// ---- templates ----

namespace record_detail {

template <class T>
class ListElements : public JsonContainer {
 public:
  ListElements(std::vector<T>& out, JsonReaderMaker<T> make) : out_(out), make_(make) {
    out_.clear();
  }
  JsonValueReader* element() override {
    out_.emplace_back();
    current_ = make_(out_.back());
    return current_.get();
  }

 private:
  std::vector<T>& out_;
  JsonReaderMaker<T> make_;
  JsonReaderPtr current_;  // reader of the element being read
};

template <class T>
class ListReader : public JsonValueReader {
 public:
  ListReader(std::vector<T>& out, JsonReaderMaker<T> make) : out_(out), make_(make) {}
  std::unique_ptr<JsonContainer> array() override {
    return std::make_unique<ListElements<T>>(out_, make_);
  }

 private:
  std::vector<T>& out_;
  JsonReaderMaker<T> make_;
};

template <class T>
class RecordMembers : public JsonContainer {
 public:
  RecordMembers(T& out, const RecordShape<T>& shape)
      : out_(out), shape_(shape), seen_(shape.fields.size(), false) {}

  JsonValueReader* key(const std::string& k) override {
    // A field name given twice is refused; unknown keys are only skipped,
    // repeats included.
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
      if (shape_.fields[i].name != k) continue;
      if (seen_[i]) return nullptr;
      seen_[i] = true;
      current_ = shape_.fields[i].reader(out_);
      return current_.get();
    }
    return &skip_reader();
  }
  bool end() override {
    for (std::size_t i = 0; i < shape_.required; ++i)
      if (!seen_[i]) return false;
    return true;
  }

 private:
  T& out_;
  const RecordShape<T>& shape_;
  std::vector<bool> seen_;      // per field: its key was given
  JsonReaderPtr current_;       // reader of the value being read
};

template <class T>
class RecordElements : public JsonContainer {
 public:
  RecordElements(T& out, const RecordShape<T>& shape) : out_(out), shape_(shape) {}

  JsonValueReader* element() override {
    if (count_ == shape_.fields.size()) return nullptr;
    current_ = shape_.fields[count_++].reader(out_);
    return current_.get();
  }
  bool end() override { return count_ >= shape_.required; }

 private:
  T& out_;
  const RecordShape<T>& shape_;
  std::size_t count_ = 0;  // elements taken so far
  JsonReaderPtr current_;  // reader of the element being read
};

template <class T>
class RecordReader : public JsonValueReader {
 public:
  RecordReader(T& out, const RecordShape<T>& shape) : out_(out), shape_(shape) {}
  std::unique_ptr<JsonContainer> object() override {
    return std::make_unique<RecordMembers<T>>(out_, shape_);
  }
  std::unique_ptr<JsonContainer> array() override {
    return std::make_unique<RecordElements<T>>(out_, shape_);
  }

 private:
  T& out_;
  const RecordShape<T>& shape_;
};

}  // namespace record_detail

template <class T>
JsonReaderPtr list_reader(std::vector<T>& out, JsonReaderMaker<T> element) {
  return std::make_unique<record_detail::ListReader<T>>(out, element);
}

template <class T>
JsonReaderPtr record_reader(T& out, const RecordShape<T>& shape) {
  return std::make_unique<record_detail::RecordReader<T>>(out, shape);
}

}  // namespace quenzo
