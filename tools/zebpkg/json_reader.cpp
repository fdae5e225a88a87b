// Reading JSON documents into records as they are parsed: a stack of frames,
// one per open object or array, each knowing from the field descriptions
// which record or list it fills. Paths name every fault as the user would
// look for it: "application.tiles[0].segments[2].address".
#include <iterator>
#include <limits>
#include <memory>
#include <variant>

#include <fmt/format.h>
#include <kj/encoding.h>
#include <nlohmann/json.hpp>

#include "io.hpp"
#include "json_records.hpp"
#include "internal/record_fields.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace fields = zeb::package::fields;
using json = nlohmann::json;

// One scalar JSON value; numbers keep their text when it says more than the
// value (negative, fractional or beyond 64 bits).
struct Scalar {
  // Unsigned fills unsigned_value and leaves text empty; Number does the reverse. Boolean drops
  // its value, because assign has no field type that takes one and needs just the kind for its
  // message.
  enum class Kind { Null, Boolean, Unsigned, Number, String } kind = Kind::Null;
  std::uint64_t unsigned_value = 0;
  std::string text;  // a string's contents, or a number's source text
};

// Long numbers are quoted by their first digits.
std::string abridged(const std::string& text) {
  // The length is that of the whole number: one of 50 digits gives its first 40, then "... (50
  // characters)". One of exactly 40 is quoted whole.
  constexpr std::size_t shown_digits = 40;
  if (text.size() <= shown_digits) return text;
  return fmt::format("{}... ({} characters)", text.substr(0, shown_digits), text.size());
}

// How a value is named when it is not what a field wants.
std::string what_is(const Scalar& value) {
  // An unsigned value is quoted, not named, because the usual fault with one is its size:
  // 4294967296 in a 32-bit field reads "got 4294967296".
  switch (value.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Boolean: return "boolean";
    case Scalar::Kind::Unsigned: return std::to_string(value.unsigned_value);
    case Scalar::Kind::Number: return abridged(value.text);
    case Scalar::Kind::String: return "string";
  }
  return "value";
}

// The type names a string field reports, as the JSON library names them.
std::string type_of(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Boolean: return "boolean";
    case Scalar::Kind::Unsigned: return "number";
    case Scalar::Kind::Number:
      // The sign counts only for a whole number: "-5" is a negative number, while "-1.5" and
      // "-1e3" contain one of ".eE" and are called fractional.
      return value.text.find_first_of(".eE") == std::string::npos && value.text.starts_with('-') ? "a negative number"
                                                                                                 : "a fractional number";
    case Scalar::Kind::String: return "string";
  }
  return "value";
}

// Tells lists from records and scalars at compile time, so that assign, object_frame and
// array_frame can pick a branch per field type. Byte vectors match too, though their JSON form is
// a base64 string, so code that means real lists must exclude them.
template <class T>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;

// The value a list element has before its members are read. Members missing from the JSON keep it,
// so a default that differs from T{} has to be set here.
template <class T>
T initial() {
  if constexpr (std::is_same_v<T, zp::HostCall>) {
    return zp::HostCall{.invocations = 1};  // absent, it is 1, as on the wire
  } else {
    return T{};
  }
}

// An open object or array being filled.
class Frame {
 public:
  // The path is empty for the document itself, and member_path then adds no dot: its members are
  // "format", not ".format".
  explicit Frame(std::string path) : path_(std::move(path)) {}
  virtual ~Frame() = default;
  // Names arrive by non-const reference so that a frame can move them into its own storage. This
  // default serves frames that have no keys, such as arrays.
  virtual void key(std::string& name) { throw JsonError(path_ + ": unexpected key " + name); }
  virtual void scalar(Scalar& value) = 0;
  virtual std::unique_ptr<Frame> open_object() = 0;
  virtual std::unique_ptr<Frame> open_array() = 0;
  // Called at the closing bracket, before the frame is destroyed. The default accepts whatever was
  // read, so fields absent from a record are not an error.
  virtual void close() {}
  // The path of the value that comes next.
  [[nodiscard]] virtual std::string child_path() const = 0;

 protected:
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string member_path(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
  }

 private:
  std::string path_;
};

// Declared ahead because the recursion is mutual: the frames below open their children through
// these two functions, which in turn create those frames.
template <class T>
std::unique_ptr<Frame> object_frame(T& slot, const std::string& path);
template <class T>
std::unique_ptr<Frame> array_frame(T& slot, const std::string& path);

// A scalar for a field of type T at `path`.
template <class T>
void assign(T& slot, Scalar& value, const std::string& path) {
  if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    const char* what = std::is_same_v<T, std::uint32_t> ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
    // The range is tested before the cast, which would otherwise wrap: 4294967296 would be stored
    // as 0 in a 32-bit field. Negative and fractional numbers have kind Number and fail on the
    // kind alone.
    if (value.kind != Scalar::Kind::Unsigned || value.unsigned_value > std::numeric_limits<T>::max()) {
      throw JsonError(path + ": expected " + what + ", got " + what_is(value));
    }
    slot = static_cast<T>(value.unsigned_value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::uint8_t>> ||
                       std::is_same_v<T, zp::ProfileStepKind>) {
    if (value.kind != Scalar::Kind::String) throw JsonError(path + ": expected a string, got " + type_of(value));
    if constexpr (std::is_same_v<T, std::string>) {
      // Takes the text out of the caller's scalar, which is why value is not const; it must not be
      // read afterwards.
      slot = std::move(value.text);
    } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
      for (auto kind : {zp::ProfileStepKind::Exchange, zp::ProfileStepKind::Compute,
                        zp::ProfileStepKind::Synchronization, zp::ProfileStepKind::Idle}) {
        // Compared exactly, case included, with the names that zp::name gives when a step is
        // written, so a written kind reads back as itself.
        if (value.text == zp::name(kind)) {
          slot = kind;
          return;
        }
      }
      throw JsonError(path + ": unknown step kind \"" + value.text +
                      "\" (expected Exchange, Compute, Synchronization or Idle)");
    } else {
      auto decoded = kj::decodeBase64(kj::ArrayPtr<const char>(value.text.data(), value.text.size()));
      // The decoder returns bytes even for bad input and reports the trouble in hadErrors, so this
      // test must come before the bytes are stored.
      if (decoded.hadErrors) throw JsonError(path + ": not valid base64");
      slot.assign(decoded.begin(), decoded.end());
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    // Reached by lists of numbers alone, since byte vectors were taken by the base64 branch above.
    // That branch has to stay ahead of both array branches.
    throw JsonError(path + ": expected an array, got " + type_of(value));
  } else if constexpr (is_vector<T>) {
    throw JsonError(path + ": expected an array");
  } else {
    throw JsonError(path + ": expected an object, got " + type_of(value));
  }
}

// An object filling a record, field by field as its description lists them.
template <class T>
class ObjectFrame final : public Frame {
 public:
  // Holds a reference to the record, not a copy. The record may be an element of a list, and its
  // address stays good because that list cannot grow until this frame is closed: events go to the
  // innermost frame.
  ObjectFrame(T& record, const std::string& at) : Frame(at), record_(record) {}
  void key(std::string& name) override {
    std::size_t index = 0;
    // Cleared first so that the match of the previous key cannot pass for a match of this one.
    field_ = none;
    // Walks the whole description, counting in index, and keeps the position whose name matches.
    // The 0 in the other branch is discarded; it just gives both branches a numeric type.
    std::apply([&](const auto&... field) { ((field.name == name ? field_ = index : 0, ++index), ...); },
               fields::Shape<T>::fields);
    if (field_ == none) throw JsonError(member_path(name) + ": unknown field");
    // One bit per field: the third field has index 2 and sets bit value 4, so meeting it again
    // finds that bit set. With 32 bits in seen_, a record read this way can have at most 32
    // described fields.
    if (seen_ & (1u << field_)) throw JsonError(member_path(name) + ": duplicate key");
    seen_ |= 1u << field_;
    // Moved last, since the errors above still need the name. From here child_path names this
    // member until the next key.
    key_ = std::move(name);
  }
  void scalar(Scalar& value) override {
    // The lambda is compiled for the type of each described field, though it runs for the current
    // one. So assign, object_frame and array_frame must accept any field type and turn a mismatch
    // into an error when run.
    with_field([&](auto& slot) { assign(slot, value, child_path()); });
  }
  std::unique_ptr<Frame> open_object() override {
    std::unique_ptr<Frame> child;
    with_field([&](auto& slot) { child = object_frame(slot, child_path()); });
    return child;
  }
  std::unique_ptr<Frame> open_array() override {
    std::unique_ptr<Frame> child;
    with_field([&](auto& slot) { child = array_frame(slot, child_path()); });
    return child;
  }
  [[nodiscard]] std::string child_path() const override { return member_path(key_); }

 private:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  template <class Use>
  void with_field(Use&& use) {
    // Turns the position found by key back into a typed reference to the member. A key must have
    // been accepted first: while field_ is none, no position matches and use is not called.
    std::size_t index = 0;
    std::apply([&](const auto&... field) { ((index++ == field_ ? use(field.get(record_)) : void()), ...); },
               fields::Shape<T>::fields);
  }
  T& record_;
  std::size_t field_ = none;
  std::uint32_t seen_ = 0;
  std::string key_;
};

// An array filling a list, element by element.
template <class T>
class ArrayFrame final : public Frame {
  using Element = typename T::value_type;

 public:
  ArrayFrame(T& list, const std::string& at) : Frame(at), list_(list) {}
  void scalar(Scalar& value) override {
    // The path is taken before the element is added, because child_path counts the list: the first
    // element is "[0]" now and would be "[1]" after push_back.
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    assign(list_.back(), value, at);
  }
  std::unique_ptr<Frame> open_object() override {
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    // The child fills the element in place, inside the list. Nothing is copied back when it
    // closes.
    return object_frame(list_.back(), at);
  }
  std::unique_ptr<Frame> open_array() override {
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    return array_frame(list_.back(), at);
  }
  // The list's size serves as the index of the next value, which holds because a list starts empty
  // and is opened once: a second array under the same key is refused as a duplicate.
  [[nodiscard]] std::string child_path() const override { return fmt::format("{}[{}]", path(), list_.size()); }

 private:
  T& list_;
};

template <class T>
std::unique_ptr<Frame> object_frame(T& slot, const std::string& path) {
  // A described record is the one type that takes an object. The remaining branches just choose
  // the wording of the error by what the field wanted.
  if constexpr (fields::HasShape<T>) {
    return std::make_unique<ObjectFrame<T>>(slot, path);
  } else if constexpr (is_vector<T>) {
    if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
      throw JsonError(path + ": expected an array, got object");
    } else {
      throw JsonError(path + ": expected an array");
    }
  } else {
    if constexpr (std::is_integral_v<T>) {
      throw JsonError(path + ": expected " +
                      (std::is_same_v<T, std::uint32_t> ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer") +
                      ", got object");
    } else {
      throw JsonError(path + ": expected a string, got object");
    }
  }
}

template <class T>
std::unique_ptr<Frame> array_frame(T& slot, const std::string& path) {
  // Bytes are excluded because they are written as base64 text; an array of numbers for them ends
  // in "expected a string, got array".
  if constexpr (is_vector<T> && !std::is_same_v<T, std::vector<std::uint8_t>>) {
    return std::make_unique<ArrayFrame<T>>(slot, path);
  } else {
    if constexpr (std::is_integral_v<T>) {
      throw JsonError(path + ": expected " +
                      (std::is_same_v<T, std::uint32_t> ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer") +
                      ", got array");
    } else if constexpr (fields::HasShape<T>) {
      throw JsonError(path + ": expected an object, got array");
    } else {
      throw JsonError(path + ": expected a string, got array");
    }
  }
}

// The versioned document: {"format": F, "version": 1, PAYLOAD: {...}}.
template <class Record>
class DocumentFrame final : public Frame {
 public:
  DocumentFrame(Record& record, std::string format, std::string payload)
      : Frame(""), record_(record), format_(std::move(format)), payload_(std::move(payload)) {}
  void key(std::string& name) override {
    // The index is the key's place in seen_: 0 format, 1 version, 2 payload. The keys may come in
    // any order, so none of them can rely on another having been read.
    const int index = name == "format" ? 0 : name == "version" ? 1 : name == payload_ ? 2 : -1;
    if (index < 0) throw JsonError(name + ": unknown field");
    if (seen_[index]) throw JsonError(name + ": duplicate key");
    seen_[index] = true;
    key_ = std::move(name);
  }
  void scalar(Scalar& value) override {
    if (key_ == "format") {
      std::string found;
      assign(found, value, "format");
      // Tested as soon as it is read, so a document with its format first is refused before any of
      // the payload is stored.
      check_format(found);
    } else if (key_ == "version") {
      std::uint32_t version = 0;
      assign(version, value, "version");
      if (version != json_version) throw JsonError("version: expected 1");
    } else {
      // The payload is a record, so assign throws here for any scalar: null gives "application:
      // expected an object, got null".
      assign(record_, value, payload_);
    }
  }
  std::unique_ptr<Frame> open_object() override {
    // The payload's name becomes the root of the paths below it, as in "application.tiles[0]".
    if (key_ == payload_) return object_frame(record_, payload_);
    throw JsonError(key_ + (key_ == "format" ? ": expected a string, got object" : ": expected an unsigned 32-bit integer, got object"));
  }
  std::unique_ptr<Frame> open_array() override {
    if (key_ == payload_) return array_frame(record_, payload_);
    throw JsonError(key_ + (key_ == "format" ? ": expected a string, got array" : ": expected an unsigned 32-bit integer, got array"));
  }
  void close() override {
    // Absent keys can be known only at the closing brace. The order of the tests decides which one
    // is reported when several are missing.
    if (!seen_[0]) check_format("");
    if (!seen_[1]) throw JsonError("version: expected 1");
    if (!seen_[2]) throw JsonError(payload_ + ": missing");
  }
  [[nodiscard]] std::string child_path() const override { return key_; }

 private:
  void check_format(const std::string& found) const {
    if (found != format_) throw JsonError("format: expected \"" + format_ + "\", got \"" + found + "\"");
  }
  Record& record_;
  std::string format_;
  std::string payload_;
  bool seen_[3] = {false, false, false};
  std::string key_;
};

// The parser's events, handed to the innermost open frame.
class Handler {
 public:
  explicit Handler(std::unique_ptr<Frame> document) : document_(std::move(document)) {}

  // The callbacks return true throughout, which tells the parser to go on. Faults leave as
  // exceptions instead of a false result, so they carry their own message.
  bool null() { return scalar(Scalar{Scalar::Kind::Null}); }
  bool boolean(bool) { return scalar(Scalar{Scalar::Kind::Boolean}); }
  bool number_integer(json::number_integer_t value) {
    // The parser calls this for negative whole numbers; others that fit 64 bits go to
    // number_unsigned, and larger ones to number_float.
    return scalar(Scalar{Scalar::Kind::Number, 0, std::to_string(value)});
  }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(Scalar{Scalar::Kind::Unsigned, value, {}}); }
  // The double is ignored, as no field takes one. The source text is kept so that an error quotes
  // the number as written, not as rounded.
  bool number_float(json::number_float_t, const std::string& text) {
    return scalar(Scalar{Scalar::Kind::Number, 0, text});
  }
  bool string(std::string& value) {
    Scalar text{Scalar::Kind::String};
    text.text = std::move(value);
    return scalar(std::move(text));
  }
  // JSON text has no binary values, but the parser's interface requires the callback.
  bool binary(json::binary_t&) { return scalar(Scalar{Scalar::Kind::String}); }
  bool start_object(std::size_t) {
    if (stack_.empty()) {
      // The first object takes document_, leaving it null, so that pointer also records whether
      // the root has been opened.
      if (!document_) throw JsonError("document: more than one value");
      stack_.push_back(std::move(document_));
    } else {
      // The parent makes the child for the member or element it is at, and throws here if an
      // object does not fit there, before the stack changes.
      stack_.push_back(stack_.back()->open_object());
    }
    return true;
  }
  bool key(std::string& name) {
    stack_.back()->key(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (stack_.empty()) throw JsonError("document: expected an object, got array");
    stack_.push_back(stack_.back()->open_array());
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& error) {
    // 406 is the library's error for a number too large for a double, such as 1e999. It is no
    // syntax error, so it is reported by path; the rest are reported by byte position.
    if (error.id == 406) {
      const std::string where = stack_.empty() ? "document" : stack_.back()->child_path();
      throw JsonError(fmt::format("{}: number out of range: {}", where, abridged(token)));
    }
    throw JsonError(fmt::format("malformed JSON at byte {}: {}", position, error.what()));
  }

 private:
  bool scalar(Scalar value) {
    if (stack_.empty()) throw JsonError("document: expected an object, got " + type_of(value));
    stack_.back()->scalar(value);
    return true;
  }
  bool close() {
    // The frame checks itself while still on the stack; popping it then makes its parent the
    // receiver of the next event.
    stack_.back()->close();
    stack_.pop_back();
    return true;
  }

  std::unique_ptr<Frame> document_;
  std::vector<std::unique_ptr<Frame>> stack_;
};

}  // namespace

template <class Record>
Record read_json_document(const Input& input, const char* format, const char* payload) {
  Record record;
  // The frames write straight into record through references, so it is declared before the handler
  // and outlives it.
  Handler handler(std::make_unique<DocumentFrame<Record>>(record, format, payload));
  try {
    SequentialBytes bytes(input);
    json::sax_parse(bytes.begin(), bytes.end(), &handler);
  } catch (const JsonError& e) {
    // Errors inside the document know its path but not its source; the input's name is added here,
    // once for all of them.
    fail(input.name(), e.what());
  }
  return record;
}

// The template's body is visible in this source alone, so a record type read elsewhere needs its
// own instantiation here.
template zp::Application read_json_document<zp::Application>(const Input&, const char*, const char*);
template zp::ProfileReport read_json_document<zp::ProfileReport>(const Input&, const char*, const char*);

}  // namespace zebpkg
