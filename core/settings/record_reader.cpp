#include "core/settings/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <nlohmann/json.hpp>

namespace quenzo {

namespace {

// Turns the parser's events into calls on the readers. The DOM parser cannot
// be used: it keeps the last of two equal keys without a word.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordSax(JsonValueReader& root) : root_(root) {}

  bool null() override {
    JsonValueReader* r = target();
    return r && r->null();
  }
  bool boolean(bool v) override {
    JsonValueReader* r = target();
    return r && r->boolean(v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return number({JsonNumber::Form::digits, v, 0, 0.0});
  }
  bool number_integer(number_integer_t v) override {
    // The parser reports digits without a sign as unsigned, so this is
    // always a negative integer (or minus zero).
    return number({JsonNumber::Form::negative, 0, v, 0.0});
  }
  bool number_float(number_float_t v, const string_t&) override {
    return number({JsonNumber::Form::real, 0, 0, v});
  }
  bool string(string_t& v) override {
    JsonValueReader* r = target();
    return r && r->string(v);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonValueReader* r = target();
    return r && push(r->object(), true);
  }
  bool key(string_t& k) override {
    pending_ = stack_.back()->key(k);
    return pending_ != nullptr;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    JsonValueReader* r = target();
    return r && push(r->array(), false);
  }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The reader of the value that starts now.
  JsonValueReader* target() {
    if (stack_.empty()) {
      if (root_used_) return nullptr;
      root_used_ = true;
      return &root_;
    }
    if (in_object_.back()) {
      JsonValueReader* r = pending_;
      pending_ = nullptr;
      return r;
    }
    return stack_.back()->element();
  }
  bool number(const JsonNumber& n) {
    JsonValueReader* r = target();
    return r && r->number(n);
  }
  bool push(std::unique_ptr<JsonContainer> c, bool is_object) {
    if (!c) return false;
    stack_.push_back(std::move(c));
    in_object_.push_back(is_object);
    return true;
  }
  bool pop() {
    bool ok = stack_.back()->end();
    stack_.pop_back();
    in_object_.pop_back();
    return ok;
  }

  JsonValueReader& root_;
  bool root_used_ = false;
  std::vector<std::unique_ptr<JsonContainer>> stack_;  // open objects and arrays
  std::vector<bool> in_object_;                        // per open level: an object
  JsonValueReader* pending_ = nullptr;                 // reader for the next member value
};

class BoolReader : public JsonValueReader {
 public:
  explicit BoolReader(bool& out) : out_(out) {}
  bool boolean(bool v) override {
    out_ = v;
    return true;
  }

 private:
  bool& out_;
};

class TextReader : public JsonValueReader {
 public:
  explicit TextReader(std::string& out) : out_(out) {}
  bool string(const std::string& v) override {
    out_ = v;
    return true;
  }

 private:
  std::string& out_;
};

// Any JSON number; integers become the same double (the parser has already
// refused numbers beyond the range of a double).
class RealReader : public JsonValueReader {
 public:
  explicit RealReader(double& out) : out_(out) {}
  bool number(const JsonNumber& n) override {
    switch (n.form) {
      case JsonNumber::Form::digits: out_ = static_cast<double>(n.digits); break;
      case JsonNumber::Form::negative: out_ = static_cast<double>(n.negative); break;
      case JsonNumber::Form::real: out_ = n.real; break;
    }
    return true;
  }

 private:
  double& out_;
};

// Only digits alone: 47600.0 and 4.76e4 arrive as reals and -1 as a negative
// integer, and are refused like 65536.
class PortReader : public JsonValueReader {
 public:
  explicit PortReader(std::uint16_t& out) : out_(out) {}
  bool number(const JsonNumber& n) override {
    if (n.form != JsonNumber::Form::digits || n.digits > 65535) return false;
    out_ = static_cast<std::uint16_t>(n.digits);
    return true;
  }

 private:
  std::uint16_t& out_;
};

class OptionalTextReader : public JsonValueReader {
 public:
  explicit OptionalTextReader(std::optional<std::string>& out) : out_(out) {}
  bool null() override {
    out_.reset();
    return true;
  }
  bool string(const std::string& v) override {
    out_ = v;
    return true;
  }

 private:
  std::optional<std::string>& out_;
};

class OptionalRealReader : public JsonValueReader {
 public:
  explicit OptionalRealReader(std::optional<double>& out) : out_(out) {}
  bool null() override {
    out_.reset();
    return true;
  }
  bool number(const JsonNumber& n) override {
    double v = 0.0;
    RealReader(v).number(n);
    out_ = v;
    return true;
  }

 private:
  std::optional<double>& out_;
};

class SkipContainer : public JsonContainer {
 public:
  JsonValueReader* key(const std::string&) override { return &skip_reader(); }
  JsonValueReader* element() override { return &skip_reader(); }
};

// Stateless, so one instance serves every thread.
class SkipReader : public JsonValueReader {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(const JsonNumber&) override { return true; }
  bool string(const std::string&) override { return true; }
  std::unique_ptr<JsonContainer> object() override { return std::make_unique<SkipContainer>(); }
  std::unique_ptr<JsonContainer> array() override { return std::make_unique<SkipContainer>(); }
};

}  // namespace

JsonReaderPtr bool_reader(bool& out) { return std::make_unique<BoolReader>(out); }
JsonReaderPtr text_reader(std::string& out) { return std::make_unique<TextReader>(out); }
JsonReaderPtr real_reader(double& out) { return std::make_unique<RealReader>(out); }
JsonReaderPtr port_reader(std::uint16_t& out) { return std::make_unique<PortReader>(out); }
JsonReaderPtr optional_text_reader(std::optional<std::string>& out) {
  return std::make_unique<OptionalTextReader>(out);
}
JsonReaderPtr optional_real_reader(std::optional<double>& out) {
  return std::make_unique<OptionalRealReader>(out);
}
JsonValueReader& skip_reader() {
  static SkipReader skip;
  return skip;
}

FileBytes read_file_bytes(const std::string& path) {
  FileBytes out;
  // Not blocking: a named pipe (or a link to one) must not hold the caller
  // until something writes into it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // A dangling link is a name that exists but cannot be read (a settings
    // file on a drive that is not mounted must not count as no file at all).
    if ((err == ENOENT && ::lstat(path.c_str(), &st) != 0) || err == ENOTDIR)
      out.state = FileBytes::State::absent;
    else
      out.state = FileBytes::State::unreadable;
    return out;
  }
  // Only a regular file holds settings: a pipe, a device or a socket there
  // is damage, as a folder is.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.state = FileBytes::State::unreadable;
    return out;
  }
  out.state = FileBytes::State::read;
  try {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.bytes.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        out.state = FileBytes::State::unreadable;  // a folder, an I/O error
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    out.state = FileBytes::State::unreadable;  // too large to hold
  }
  if (out.state != FileBytes::State::read) std::string().swap(out.bytes);
  ::close(fd);
  return out;
}

bool read_json_value(std::string_view text, JsonValueReader& root) {
  // The parser skips a UTF-8 byte order mark silently; a leading 0xEF is
  // otherwise never valid JSON, so refusing it refuses exactly the mark.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return false;
  // The parser also takes a NUL byte for the end of the input, which would
  // let any text after "{}\0" through. Valid JSON never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return false;
  RecordSax sax(root);
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                     nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    return false;  // out of memory or a library fault: the text counts as invalid
  }
}

}  // namespace quenzo
