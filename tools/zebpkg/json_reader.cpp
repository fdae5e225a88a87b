#include "json_reader.hpp"

#include <limits>

#include <kj/encoding.h>

namespace zebpkg {
namespace {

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

std::uint64_t JsonObject::unsigned_number(const char* field, std::uint64_t max, const char* what,
                                          std::uint64_t fallback) const {
  const nlohmann::ordered_json* value = find(field);
  if (value == nullptr) return fallback;
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    throw JsonError(child(field) + ": expected " + what + ", got " + type_name(*value));
  }
  const auto number = value->get<std::uint64_t>();
  if (number > max) throw JsonError(child(field) + ": " + std::to_string(number) + " does not fit in " + what);
  return number;
}

std::uint32_t JsonObject::u32(const char* field, std::uint32_t fallback) const {
  return static_cast<std::uint32_t>(
      unsigned_number(field, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer", fallback));
}

std::uint64_t JsonObject::u64(const char* field, std::uint64_t fallback) const {
  return unsigned_number(field, std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer", fallback);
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
    const auto& item = (*array)[i];
    const std::string where = child(field) + "[" + std::to_string(i) + "]";
    if (!item.is_number_unsigned() && !(item.is_number_integer() && item.get<std::int64_t>() >= 0)) {
      throw JsonError(where + ": expected an unsigned 32-bit integer, got " + type_name(item));
    }
    const auto number = item.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      throw JsonError(where + ": " + std::to_string(number) + " does not fit in an unsigned 32-bit integer");
    }
    values.push_back(static_cast<std::uint32_t>(number));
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
