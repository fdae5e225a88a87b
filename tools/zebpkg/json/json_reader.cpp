// Reading JSON documents into records as they are parsed: a stack of frames,
// one per open object or array, each knowing from the field descriptions
// which record or list it fills. Paths name every fault as the user would
// look for it: "application.tiles[0].segments[2].address".
#include <array>
#include <bitset>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <kj/encoding.h>

#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "json/json_parser.hpp"
#include "json/json_records.hpp"
#include <zeb/package/fields.hpp>

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace fields = zeb::package::fields;

// "Exchange, Compute, Synchronization or Idle", for messages.
const std::string step_kind_names =
    listed_or(zp::step_kinds, [](zp::ProfileStepKind kind) { return std::string_view(zp::name(kind)); });

// One scalar JSON value; numbers keep their text when it says more than the
// value (negative, fractional or beyond 64 bits). The text is the parser's
// own buffer, valid while the value is handled: a long string (a segment's
// base64) is decoded where it lies, never copied.
struct Scalar {
  // unsigned_value counts only for Unsigned, text only for Number and String. A boolean's value is
  // not kept, since assign has no field type that takes one.
  enum class Kind { Null, Boolean, Unsigned, Number, String } kind = Kind::Null;
  std::uint64_t unsigned_value = 0;
  std::string_view text = {};  // a string's contents, or a number's source text
};

// Long numbers are quoted by their first digits.
std::string abridged(std::string_view text) {
  // A number of 60 digits is shown as its first 40 followed by "... (60 characters)"; up to 40
  // characters it is quoted whole.
  constexpr std::size_t shown_digits = 40;
  if (text.size() <= shown_digits) return std::string(text);
  return fmt::format("{}... ({} characters)", text.substr(0, shown_digits), text.size());
}

// How a value is named when it is not what a field wants.
std::string what_is(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null:
      return "null";
    case Scalar::Kind::Boolean:
      return "boolean";
    case Scalar::Kind::Unsigned:
      return std::to_string(value.unsigned_value);
    case Scalar::Kind::Number:
      return abridged(value.text);
    case Scalar::Kind::String:
      return "string";
  }
  return "value";
}

// The type names a string field reports, as the JSON library names them.
std::string type_of(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null:
      return "null";
    case Scalar::Kind::Boolean:
      return "boolean";
    case Scalar::Kind::Unsigned:
      return "number";
    case Scalar::Kind::Number:
      // A point or an exponent outweighs the sign: -5 is called negative, -1.5 fractional.
      return value.text.find_first_of(".eE") == std::string::npos && value.text.starts_with('-')
                 ? "a negative number"
                 : "a fractional number";
    case Scalar::Kind::String:
      return "string";
  }
  return "value";
}

// Decodes padded base64 (as this tool writes it) straight into `bytes`;
// anything else goes through the message layer's lenient decoder, which
// says whether it made sense of it.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& bytes) {
  // Maps each byte to its six-bit value, or to 0xff outside the alphabet. Real values stay below
  // 64, so a set bit 6 or 7 marks a foreign character; the padding sign counts as foreign too.
  static constexpr auto values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xff);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
  }();
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (text.size() % 4 == 0) {
    const std::size_t full = text.size() - (padding != 0 ? 4 : 0);  // groups without padding
    // Four characters give three bytes, less one for each padding sign: TWE= makes 4 / 4 * 3 - 1 =
    // 2 bytes. Sizing first lets the loop write through out without growing the vector. Empty text
    // gives no bytes and succeeds.
    bytes.resize(text.size() / 4 * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* out = bytes.data();
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < full; i += 4, out += 3) {
      const std::uint32_t a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]], d = values[in[i + 3]];
      // Faults are gathered here and tested once after the loop, which therefore needs no branch
      // for each character. Bytes made from a bad character do no harm, as the result is then not
      // accepted.
      bad |= a | b | c | d;
      // Four six-bit values form 24 bits: TWFu is 19, 22, 5 and 46, which gives 0x4D616E and so
      // the bytes 4D 61 6E.
      const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
      out[0] = static_cast<std::uint8_t>(group >> 16);
      out[1] = static_cast<std::uint8_t>(group >> 8);
      out[2] = static_cast<std::uint8_t>(group);
    }
    if (padding != 0) {
      const std::uint32_t a = values[in[full]], b = values[in[full + 1]];
      // With two padding signs the third character is itself padding. It must not reach bad, or
      // every text padded that way would leave the fast path.
      const std::uint32_t c = padding == 1 ? values[in[full + 2]] : 0;
      bad |= a | b | c;
      const std::uint32_t group = a << 18 | b << 12 | c << 6;
      out[0] = static_cast<std::uint8_t>(group >> 16);
      if (padding == 1) out[1] = static_cast<std::uint8_t>(group >> 8);
    }
    if ((bad & 0xc0) == 0) return true;  // every character was in the alphabet
  }
  // The attempt above may have left wrong bytes behind: a successful lenient decoding replaces
  // them, and on failure the caller throws.
  auto decoded = kj::decodeBase64(kj::ArrayPtr<const char>(text.data(), text.size()));
  if (decoded.hadErrors) return false;
  bytes.assign(decoded.begin(), decoded.end());
  return true;
}

// Tells lists from other field types at compile time. Byte vectors match too, so code that treats
// them as base64 strings has to test for them separately.
template <class T>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;

// A record before its object is read: the records' defaults, but for
// fields whose schema default differs (a host call's invocations: 1, as on
// the wire).
template <class T>
T initial() {
  T value{};
  // A type without a field description, such as a number or a string, is simply value-initialized.
  if constexpr (fields::HasShape<T>) {
    std::apply(
        [&](const auto&... field) {
          const auto one = [&](const auto& f) {
            // The compile-time test keeps the assignment from being instantiated for strings,
            // lists and nested records, which stay as the record's own defaults made them.
            if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(f.get(value))>>) {
              if (f.absent_value) f.get(value) = *f.absent_value;
            }
          };
          (one(field), ...);
        },
        fields::Shape<T>::fields);
  }
  return value;
}

// An open object or array being filled.
class Frame {
 public:
  // Handler sends each event to the innermost frame: a scalar fills the next slot, an opening
  // returns a child frame for that slot, and close comes once, just before the frame is popped.
  explicit Frame(std::string path) : path_(std::move(path)) {}
  virtual ~Frame() = default;
  // Only arrays keep this default, and there it is a guard: the parser reads keys in objects
  // alone.
  virtual void key(std::string_view name) { throw JsonError(path_ + ": unexpected key " + std::string(name)); }
  virtual void scalar(const Scalar& value) = 0;
  virtual std::unique_ptr<Frame> open_object() = 0;
  virtual std::unique_ptr<Frame> open_array() = 0;
  // Record and list frames have nothing to check at their end; the document frame overrides this
  // to find missing members.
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

// Declared ahead because the frames call these two for nested values, while the definitions below
// create those same frames.
template <class T>
std::unique_ptr<Frame> object_frame(T& slot, const std::string& path);
template <class T>
std::unique_ptr<Frame> array_frame(T& slot, const std::string& path);

// A scalar for a field of type T at `path`.
template <class T>
void assign(T& slot, const Scalar& value, const std::string& path) {
  if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    const char* what = std::is_same_v<T, std::uint32_t> ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
    // Only a whole number written without point or exponent passes: 1.0 and 1e3 arrive as Number
    // and are refused. The limit matters for 32-bit fields, where 4294967296 is one too many.
    if (value.kind != Scalar::Kind::Unsigned || value.unsigned_value > std::numeric_limits<T>::max()) {
      throw JsonError(path + ": expected " + what + ", got " + what_is(value));
    }
    slot = static_cast<T>(value.unsigned_value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::uint8_t>> ||
                       std::is_same_v<T, zp::ProfileStepKind>) {
    // Byte vectors share this branch because they are written as base64. It must stay ahead of the
    // general list case, which would match them as well.
    if (value.kind != Scalar::Kind::String) throw JsonError(path + ": expected a string, got " + type_of(value));
    if constexpr (std::is_same_v<T, std::string>) {
      slot.assign(value.text);
    } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
      // The name has to match exactly, letter case included.
      for (const zp::ProfileStepKind kind : zp::step_kinds) {
        if (value.text == zp::name(kind)) {
          slot = kind;
          return;
        }
      }
      throw JsonError(path + ": unknown step kind \"" + std::string(value.text) + "\" (expected " + step_kind_names +
                      ")");
    } else if (!decode_base64(value.text, slot)) {
      throw JsonError(path + ": not valid base64");
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    // No scalar can be right from here on, so this and the remaining branches only word the error
    // for lists and records.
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
  // The frame writes straight into record, which must stay in place until the frame is popped.
  // Fields that the object leaves out are no fault: they keep what the record held before.
  ObjectFrame(T& record, const std::string& at) : Frame(at), record_(record) {}
  void key(std::string_view name) override {
    std::size_t index = 0;
    field_ = none;
    // The fold compares the name with every field while counting. The fields differ in type, so
    // the match is kept as a position, from which with_field finds the field again.
    std::apply([&](const auto&... field) { ((field.name == name ? field_ = index : 0, ++index), ...); },
               fields::Shape<T>::fields);
    if (field_ == none) throw JsonError(member_path(name) + ": unknown field");
    // Without this test a repeated key would overwrite the first value or, for a list, append to
    // it.
    if (seen_.test(field_)) throw JsonError(member_path(name) + ": duplicate key");
    seen_.set(field_);
    // Copied, because the parser's view of the name ends with this call while child_path needs it
    // for the value that follows.
    key_ = name;
  }
  void scalar(const Scalar& value) override {
    with_field([&](auto& slot) { assign(slot, value, child_path()); });
  }
  std::unique_ptr<Frame> open_object() override {
    std::unique_ptr<Frame> child;
    // The child gets a reference to the field itself, so what it reads lands in the record and
    // nothing has to be handed back when it closes.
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
    // Walks all fields and runs use on the one at field_. use is therefore compiled for every
    // field type, and assign and the frame makers must accept each of them. While field_ is none,
    // nothing matches and nothing runs.
    std::size_t index = 0;
    std::apply([&](const auto&... field) { ((index++ == field_ ? use(field.get(record_)) : void()), ...); },
               fields::Shape<T>::fields);
  }
  T& record_;
  std::size_t field_ = none;
  std::bitset<std::tuple_size_v<std::remove_cvref_t<decltype(fields::Shape<T>::fields)>>> seen_;  // one bit a field
  std::string key_;
};

// An array filling a list, element by element.
template <class T>
class ArrayFrame final : public Frame {
  using Element = typename T::value_type;

 public:
  ArrayFrame(T& list, const std::string& at) : Frame(at), list_(list) {}
  void scalar(const Scalar& value) override {
    // The path is taken before the element is added, because child_path counts the list: with two
    // elements present the new one is [2], and after push_back it would be called [3].
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    assign(list_.back(), value, at);
  }
  std::unique_ptr<Frame> open_object() override {
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    // The reference to the new element stays valid for the child: the list grows only through this
    // frame, which gets no events until the child is popped.
    return object_frame(list_.back(), at);
  }
  std::unique_ptr<Frame> open_array() override {
    const std::string at = child_path();
    list_.push_back(initial<Element>());
    return array_frame(list_.back(), at);
  }
  [[nodiscard]] std::string child_path() const override { return fmt::format("{}[{}]", path(), list_.size()); }

 private:
  T& list_;
};

template <class T>
std::unique_ptr<Frame> object_frame(T& slot, const std::string& path) {
  // The slot's type alone decides, at compile time: a record with a field description gets a
  // frame, and every other type throws an error worded like those of assign.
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
      // Strings, byte vectors' elements aside, and step kinds end here, as they are written as
      // JSON strings.
      throw JsonError(path + ": expected a string, got object");
    }
  }
}

template <class T>
std::unique_ptr<Frame> array_frame(T& slot, const std::string& path) {
  // Byte vectors are lists in memory but base64 strings in the document, so an array is refused
  // for them.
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
  // The frame's own path is empty and its members are named by their bare key. payload is both the
  // third accepted key and the start of every path inside the record.
  DocumentFrame(Record& record, std::string format, std::string payload)
      : Frame(""), record_(record), format_(std::move(format)), payload_(std::move(payload)) {}
  void key(std::string_view name) override {
    // The index picks the member's flag in seen_, which close reads by the same numbers.
    const int index = name == "format" ? 0 : name == "version" ? 1 : name == payload_ ? 2 : -1;
    if (index < 0) throw JsonError(std::string(name) + ": unknown field");
    if (seen_[index]) throw JsonError(std::string(name) + ": duplicate key");
    seen_[index] = true;
    key_ = name;
  }
  void scalar(const Scalar& value) override {
    if (key_ == "format") {
      std::string found;
      assign(found, value, "format");
      // Checked on arrival, so when format comes first a foreign document is refused before its
      // payload is read.
      check_format(found);
    } else if (key_ == "version") {
      std::uint32_t version = 0;
      assign(version, value, "version");
      if (version != json_version) throw JsonError("version: expected 1");
    } else {
      // A record cannot be filled by a scalar, so this call always throws; assign is used for its
      // wording.
      assign(record_, value, payload_);
    }
  }
  std::unique_ptr<Frame> open_object() override {
    if (key_ == payload_) return object_frame(record_, payload_);
    // Only format and version can be left here, since key has refused every other name.
    throw JsonError(key_ + (key_ == "format" ? ": expected a string, got object"
                                             : ": expected an unsigned 32-bit integer, got object"));
  }
  std::unique_ptr<Frame> open_array() override {
    if (key_ == payload_) return array_frame(record_, payload_);
    throw JsonError(key_ + (key_ == "format" ? ": expected a string, got array"
                                             : ": expected an unsigned 32-bit integer, got array"));
  }
  void close() override {
    // The members may come in any order, so that one is missing is known only at the closing
    // brace.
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
  // The document frame waits outside the stack until the first opening brace, so an empty stack
  // means that no object is open.
  explicit Handler(std::unique_ptr<Frame> document) : document_(std::move(document)) {}

  void null() { scalar(Scalar{Scalar::Kind::Null}); }
  void boolean(bool) { scalar(Scalar{Scalar::Kind::Boolean}); }
  void number_integer(std::int64_t value) {
    // The parser makes this call for numbers with a minus sign, so the value goes on as text and
    // unsigned fields refuse it. The local string outlives the call that views it.
    const std::string text = std::to_string(value);
    scalar(Scalar{Scalar::Kind::Number, 0, text});
  }
  void number_unsigned(std::uint64_t value) { scalar(Scalar{Scalar::Kind::Unsigned, value, {}}); }
  void number_float(std::string_view text) { scalar(Scalar{Scalar::Kind::Number, 0, text}); }
  void number_out_of_range(std::string_view text) {
    // Thrown at once, whatever type the field has; child_path names the field or element that the
    // number was meant for.
    const std::string where = stack_.empty() ? "document" : stack_.back()->child_path();
    throw JsonError(fmt::format("{}: number out of range: {}", where, abridged(text)));
  }
  void string(std::string_view value) { scalar(Scalar{Scalar::Kind::String, 0, value}); }
  void start_object() {
    if (stack_.empty()) {
      // document_ is null once it has been moved to the stack, which tells a second top-level
      // object from the first.
      if (!document_) throw JsonError("document: more than one value");
      stack_.push_back(std::move(document_));
    } else {
      // The child is made before it is pushed, so its parent is still on top while open_object
      // runs, and stays there if that throws.
      stack_.push_back(stack_.back()->open_object());
    }
  }
  // The stack needs no check here: the parser sends a key only between an object's start and its
  // end.
  void key(std::string_view name) { stack_.back()->key(name); }
  void end_object() { close(); }
  void start_array() {
    if (stack_.empty()) throw JsonError("document: expected an object, got array");
    stack_.push_back(stack_.back()->open_array());
  }
  void end_array() { close(); }

 private:
  void scalar(const Scalar& value) {
    if (stack_.empty()) throw JsonError("document: expected an object, got " + type_of(value));
    stack_.back()->scalar(value);
  }
  void close() {
    // close runs while the frame still exists; popping then destroys it, and its parent receives
    // the next event.
    stack_.back()->close();
    stack_.pop_back();
  }

  std::unique_ptr<Frame> document_;
  // Outermost first. A child's reference points into what its parent fills, so frames must be
  // popped innermost first.
  std::vector<std::unique_ptr<Frame>> stack_;
};

}  // namespace

template <class Record>
Record read_json_document(const Input& input, const char* format, const char* payload) {
  // A trace is said to be one, not read as far as its first unknown key;
  // any other input is the parser's to judge.
  const auto bytes = input.bytes();
  const bool package = std::is_same_v<Record, zp::Application>;
  // Only content classed as plain JSON is put to refusal; a reason returned there is reported
  // before any parsing.
  if (input.content().kind == zp::ContentKind::Json) {
    if (const char* why =
            zp::refusal(bytes, package ? zp::ContentKind::ApplicationPackage : zp::ContentKind::ProfileReport, true)) {
      fail(input.name(), why);
    }
  }
  // Declared before handler, whose frames write into it by reference, so that it outlives them.
  Record record;
  Handler handler(std::make_unique<DocumentFrame<Record>>(record, format, payload));
  try {
    // Input behind the reported offset can be let go because the frames keep none of the parser's
    // views: strings and keys are copied, and base64 is decoded, during the call.
    JsonParser::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), handler,
                      [&](std::size_t consumed) { input.release_before(consumed); });
  } catch (const JsonError& e) {
    // Malformed text and faults found by the frames both arrive as JsonError, and gain the input's
    // name here.
    fail(input.name(), e.what());
  }
  return record;
}

// The template is defined in this source file, so other sources can link only against the
// instantiations made here; a further record type needs its own line.
template zp::Application read_json_document<zp::Application>(const Input&, const char*, const char*);
template zp::ProfileReport read_json_document<zp::ProfileReport>(const Input&, const char*, const char*);

}  // namespace zebpkg
