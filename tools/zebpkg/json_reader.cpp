#include "json_reader.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <kj/encoding.h>

#include "io.hpp"

namespace zebpkg {
namespace {

using json = nlohmann::ordered_json;

// Source texts of the numbers of the document being read, by path.
std::unordered_map<std::string, std::string>& number_texts() {
  static std::unordered_map<std::string, std::string> texts;
  return texts;
}

// Long numbers are quoted by their first digits.
std::string abridged(const std::string& text) {
  constexpr std::size_t shown_digits = 40;
  if (text.size() <= shown_digits) return text;
  return fmt::format("{}... ({} characters)", text.substr(0, shown_digits), text.size());
}

// Builds the document as nlohmann's own DOM builder does, keeping the path
// of the value being read so that refusals can name it.
class StrictBuilder {
 public:
  explicit StrictBuilder(json& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) {
    number_texts()[path()] = std::to_string(value);
    return place(value);
  }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const std::string& text) {
    number_texts()[path()] = text;
    return place(value);
  }
  bool string(std::string& value) { return place(std::move(value)); }
  bool binary(json::binary_t& value) { return place(std::move(value)); }
  bool start_object(std::size_t) {
    json* object = place_container(json::object());
    frames_.push_back(Frame{object, false});
    return true;
  }
  bool key(std::string& key) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(key).second) throw JsonError(child_path(key) + ": duplicate key");
    frame.key = std::move(key);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* array = place_container(json::array());
    frames_.push_back(Frame{array, true});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& error) {
    if (error.id == 406) throw JsonError(fmt::format("{}: number out of range: {}", path_or_document(), abridged(token)));
    throw JsonError(fmt::format("malformed JSON at byte {}: {}", position, error.what()));
  }

 private:
  struct Frame {
    json* container;
    bool is_array;
    std::size_t count = 0;  // elements placed, for an array
    std::string key;
    std::unordered_set<std::string> keys;
  };

  // How one container extends a path: by the key or the index of its child,
  // the one still open (`open`) or the next to be placed.
  static std::string step(const Frame& frame, bool open) {
    if (frame.is_array) return fmt::format("[{}]", open ? frame.count - 1 : frame.count);
    return "." + frame.key;
  }
  static std::string trimmed(std::string path) {
    if (!path.empty() && path.front() == '.') path.erase(0, 1);
    return path;
  }

  // The path of the value about to be placed.
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i < frames_.size(); ++i) out += step(frames_[i], i + 1 < frames_.size());
    return trimmed(out);
  }
  // The path of `key` in the innermost object.
  std::string child_path(const std::string& key) const {
    std::string out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) out += step(frames_[i], true);
    return trimmed(out + "." + key);
  }
  std::string path_or_document() const {
    const std::string where = path();
    return where.empty() ? "document" : where;
  }

  template <class Value>
  bool place(Value&& value) {
    (void)place_container(json(std::forward<Value>(value)));
    return true;
  }
  json* place_container(json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.is_array) {
      ++frame.count;
      frame.container->push_back(std::move(value));
      return &frame.container->back();
    }
    json& slot = (*frame.container)[frame.key];
    slot = std::move(value);
    return &slot;
  }

  json& root_;
  std::vector<Frame> frames_;
};

const nlohmann::ordered_json& empty_object() {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  return empty;
}

std::string type_name(const nlohmann::ordered_json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return "a negative number";
  if (value.is_number_float()) return "a fractional number";
  return std::string(value.type_name());
}

}  // namespace

nlohmann::ordered_json parse_json(const Input& input) {
  number_texts().clear();
  json document;
  StrictBuilder builder(document);
  try {
    const auto bytes = input.bytes();
    json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const JsonError& e) {
    fail(input.name(), e.what());
  }
  return document;
}

JsonObject::JsonObject(const nlohmann::ordered_json& value, std::string path, std::initializer_list<const char*> known_fields)
    : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) throw JsonError((path_.empty() ? "document" : path_) + ": expected an object, got " + type_name(value_));
  for (const auto& [key, unused] : value_.items()) {
    bool known = false;
    for (const char* field : known_fields) known = known || key == field;
    if (!known) throw JsonError(child(key.c_str()) + ": unknown field");
  }
}

std::string JsonObject::child(const char* field) const { return path_.empty() ? field : path_ + "." + field; }

const nlohmann::ordered_json* JsonObject::find(const char* field) const {
  const auto it = value_.find(field);
  return it == value_.end() ? nullptr : &*it;
}

// A number field's value within [0, max]; anything else is refused with the
// number as it was written: "expected an unsigned 32-bit integer, got -1".
std::uint64_t JsonObject::unsigned_number(const nlohmann::ordered_json& value, const std::string& where,
                                          std::uint64_t max, const char* what) const {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
  std::string got;
  if (value.is_number_unsigned()) {
    got = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number()) {
    const auto text = number_texts().find(where);
    got = text != number_texts().end() ? abridged(text->second) : value.dump();
  } else {
    got = type_name(value);
  }
  throw JsonError(where + ": expected " + what + ", got " + got);
}

std::uint32_t JsonObject::u32(const char* field, std::uint32_t fallback) const {
  const nlohmann::ordered_json* value = find(field);
  if (value == nullptr) return fallback;
  return static_cast<std::uint32_t>(
      unsigned_number(*value, child(field), std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
}

std::uint64_t JsonObject::u64(const char* field, std::uint64_t fallback) const {
  const nlohmann::ordered_json* value = find(field);
  if (value == nullptr) return fallback;
  return unsigned_number(*value, child(field), std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

std::string JsonObject::text(const char* field, std::string fallback) const {
  const nlohmann::ordered_json* value = find(field);
  if (value == nullptr) return fallback;
  if (!value->is_string()) throw JsonError(child(field) + ": expected a string, got " + type_name(*value));
  return value->get<std::string>();
}

std::vector<std::uint8_t> JsonObject::base64(const char* field) const {
  const std::string encoded = text(field);
  auto decoded = kj::decodeBase64(kj::ArrayPtr<const char>(encoded.data(), encoded.size()));
  if (decoded.hadErrors) throw JsonError(child(field) + ": not valid base64");
  return {decoded.begin(), decoded.end()};
}

std::vector<std::uint32_t> JsonObject::u32_list(const char* field) const {
  const nlohmann::ordered_json* array = find(field);
  std::vector<std::uint32_t> values;
  if (array == nullptr) return values;
  if (!array->is_array()) throw JsonError(child(field) + ": expected an array, got " + type_name(*array));
  values.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    values.push_back(static_cast<std::uint32_t>(unsigned_number((*array)[i], child(field) + "[" + std::to_string(i) + "]",
                                                                std::numeric_limits<std::uint32_t>::max(),
                                                                "an unsigned 32-bit integer")));
  }
  return values;
}

const nlohmann::ordered_json& JsonObject::object(const char* field) const {
  const nlohmann::ordered_json* value = find(field);
  return value == nullptr ? empty_object() : *value;
}

const nlohmann::ordered_json& versioned_payload(const nlohmann::ordered_json& document, const std::string& format, const char* payload) {
  const JsonObject root(document, "", {"format", "version", payload});
  const std::string found = root.text("format");
  if (found != format) throw JsonError("format: expected \"" + format + "\", got \"" + found + "\"");
  if (root.u32("version") != 1) throw JsonError("version: expected 1");
  const auto it = document.find(payload);
  if (it == document.end()) throw JsonError(std::string(payload) + ": missing");
  return *it;
}

}  // namespace zebpkg
