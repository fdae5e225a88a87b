// Reading records from JSON with errors that name the path of the fault
// ("tiles[0].segments[2].address: expected an unsigned 32-bit integer").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zebpkg {

// A JSON document that does not describe the records it should.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Input;

// The document in `input`, parsed strictly: a key repeated in one object is
// refused with its path, as is a number beyond the range of a double. The
// source text of every number that is not an unsigned 64-bit integer is kept,
// so that errors quote it as written ("got 18446744073709551616"). Reading
// the records of a document (JsonObject) uses these texts, so parse, read
// and convert one document at a time.
[[nodiscard]] nlohmann::ordered_json parse_json(const Input& input);

// One JSON object being read at `path`; every field must be known.
class JsonObject {
 public:
  JsonObject(const nlohmann::ordered_json& value, std::string path, std::initializer_list<const char*> known_fields);

  // Each getter returns `fallback` when the field is absent.
  [[nodiscard]] std::uint32_t u32(const char* field, std::uint32_t fallback = 0) const;
  [[nodiscard]] std::uint64_t u64(const char* field, std::uint64_t fallback = 0) const;
  [[nodiscard]] std::string text(const char* field, std::string fallback = {}) const;
  [[nodiscard]] std::vector<std::uint8_t> base64(const char* field) const;
  [[nodiscard]] std::vector<std::uint32_t> u32_list(const char* field) const;

  // Calls read(element, element_path) for each element of an array field.
  template <class T, class Read>
  [[nodiscard]] std::vector<T> list(const char* field, Read&& read) const {
    std::vector<T> values;
    const nlohmann::ordered_json* array = find(field);
    if (array == nullptr) return values;
    const std::string where = child(field);
    if (!array->is_array()) throw JsonError(where + ": expected an array");
    values.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      values.push_back(read((*array)[i], where + "[" + std::to_string(i) + "]"));
    }
    return values;
  }

  // The nested object of a field (an empty object when absent).
  [[nodiscard]] const nlohmann::ordered_json& object(const char* field) const;
  [[nodiscard]] std::string child(const char* field) const;

 private:
  [[nodiscard]] const nlohmann::ordered_json* find(const char* field) const;
  [[nodiscard]] std::uint64_t unsigned_number(const nlohmann::ordered_json& value, const std::string& where,
                                              std::uint64_t max, const char* what) const;

  const nlohmann::ordered_json& value_;
  std::string path_;
};

// The versioned root of a document this tool wrote: checks "format" and
// "version" and returns the object under `payload`.
const nlohmann::ordered_json& versioned_payload(const nlohmann::ordered_json& document, const std::string& format, const char* payload);

}  // namespace zebpkg
