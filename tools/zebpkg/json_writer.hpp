// JSON written as it is produced, laid out byte for byte as the JSON library
// lays out a document (two-space indentation, or compact), so streamed output
// equals what a document in memory would have dumped: keys in the order
// given, strings escaped the same way, numbers in the same shortest form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zeb/package.hpp>

#include "internal/record_fields.hpp"

namespace zebpkg {

class Output;

class JsonWriter {
 public:
  // `indent` spaces per level, or -1 for the compact form.
  JsonWriter(Output& out, int indent) : out_(out), indent_(indent) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::uint64_t number);
  void value(std::uint32_t number) { value(std::uint64_t{number}); }
  void value(int number);
  void value(double number);
  void value(bool flag);
  void null();
  // A string holding `bytes` in base64, encoded piece by piece.
  void base64(std::span<const std::uint8_t> bytes);

 private:
  void before_value();
  void newline_and_indent();

  Output& out_;
  int indent_;
  // Per open container: whether it has an element yet.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// Writes a record, a view element or a view (anything with a field
// description) with every field under its name, byte arrays in base64 and
// step kinds by name.
template <class Value>
void write_json_value(JsonWriter& writer, const Value& value) {
  namespace zp = zeb::package;
  using T = std::remove_cvref_t<Value>;
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> || std::is_same_v<T, std::span<const std::uint8_t>>) {
    writer.base64(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    writer.value(std::string_view(value));
  } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
    writer.value(zp::name(value));
  } else if constexpr (std::is_integral_v<T>) {
    writer.value(std::uint64_t{value});
  } else if constexpr (zp::fields::HasShape<T>) {
    writer.begin_object();
    zp::fields::for_each_field(value, [&](std::string_view name, const auto& field) {
      writer.key(name);
      write_json_value(writer, field);
    });
    writer.end_object();
  } else {
    writer.begin_array();
    for (const auto& element : value) write_json_value(writer, element);
    writer.end_array();
  }
}

}  // namespace zebpkg
