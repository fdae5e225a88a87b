// JSON written as it is produced, laid out byte for byte as the JSON library
// lays out a document (two-space indentation, or compact), so streamed output
// equals what a document in memory would have dumped: keys in the order
// given, strings escaped the same way (bytes that are not UTF-8, as in a file
// name, replaced by U+FFFD), numbers laid out alike with the shortest digits
// that read back exactly (the library's own now and then end differently).
// Every JSON document zebpkg writes goes through it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include <zeb/package/fields.hpp>
#include "io/output.hpp"
#include "json/json_records.hpp"

namespace zebpkg {

// A finite double as the JSON library writes it (the shortest digits that
// read back exactly; "100.0", "0.001", "1e-05", "1.5e+300"), in `buffer`.
[[nodiscard]] std::string_view json_number_text(double number, std::array<char, 64>& buffer);

class JsonWriter {
 public:
  // `indent` spaces per level, or -1 for the compact form.
  JsonWriter(Output& out, int indent) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name) {
    value(name);  // placed as an element of the object
    out_.write(indent_ >= 0 ? std::string_view(": ") : std::string_view(":"));
    after_key_ = true;
  }
  template <std::size_t N>
  void key(const char (&name)[N]) {
    key(std::string_view(name, N - 1));
  }

  void value(std::string_view text);
  template <std::size_t N>
  void value(const char (&text)[N]) {
    value(std::string_view(text, N - 1));
  }
  void value(const char* text) { value(std::string_view(text)); }
  template <class N>
    requires std::integral<N> && (!std::same_as<N, bool>)
  void value(N number) {
    before_value();
    const fmt::format_int text(number);
    out_.write(std::string_view(text.data(), text.size()));
  }
  void value(double number);
  void value(bool flag);
  void null();
  // The value, or null when there is none.
  template <class T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }
  // A member of the object being written: its key, then its value.
  template <class T>
  void member(std::string_view name, const T& member_value) {
    key(name);
    value(member_value);
  }
  // A string holding `bytes` in base64, encoded piece by piece.
  void base64(std::span<const std::uint8_t> bytes);

 private:
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (has_element_.empty()) return;
    if (has_element_.back()) out_.write(",");
    has_element_.back() = true;
    if (indent_ >= 0) newline_and_indent();
  }
  void open(char bracket) {
    before_value();
    out_.write(std::string_view(&bracket, 1));
    has_element_.push_back(false);
  }
  void close(char bracket) {
    const bool any = has_element_.back();
    has_element_.pop_back();
    if (any && indent_ >= 0) newline_and_indent();
    out_.write(std::string_view(&bracket, 1));
  }
  void newline_and_indent();
  void value_utf8(std::string_view text);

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
    writer.value(value);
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

namespace zebpkg {

// The envelope's members, in an object the caller has opened.
inline void write_envelope(JsonWriter& writer, std::string_view format) {
  writer.key(format_key);
  writer.value(format);
  writer.key(version_key);
  writer.value(json_version);
}

// Opens a streamed document of `format`: its object and envelope.
inline void begin_json_document(JsonWriter& writer, std::string_view format) {
  writer.begin_object();
  write_envelope(writer, format);
}

// A versioned document of `format`: its envelope, then the members that
// `write_members(writer)` adds, pretty-printed with a final newline.
template <class WriteMembers>
  requires std::invocable<WriteMembers&, JsonWriter&>
void write_json_document(Output& out, std::string_view format, WriteMembers&& write_members) {
  JsonWriter writer(out, 2);
  begin_json_document(writer, format);
  write_members(writer);
  writer.end_object();
  out.write("\n");
}

// The same, written whole to `path` ("-" is standard output).
template <class WriteMembers>
void write_json_document(const std::string& path, std::string_view format, WriteMembers&& write_members) {
  Output out(path);
  write_json_document(out, format, write_members);
  out.commit();
}

// {"format": FORMAT, "version": 1, PAYLOAD: value}.
template <class Value>
void write_json_document(Output& out, std::string_view format, std::string_view payload, const Value& value) {
  write_json_document(out, format, [&](JsonWriter& writer) {
    writer.key(payload);
    write_json_value(writer, value);
  });
}

}  // namespace zebpkg
