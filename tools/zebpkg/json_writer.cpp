/*
 * Streams JSON text to an Output as the calls come in, holding no document in memory. Its state is
 * a stack of flags, one per open container, and a flag for a key still waiting for its value.
 * Values, keys and opening brackets pass through before_value, which writes the comma and line
 * break their position calls for; closing brackets pop the stack and place themselves. Callers
 * must nest the calls correctly and follow each key with one value, since nothing here checks it.
 */
#include "json_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <kj/encoding.h>
#include <nlohmann/json.hpp>

#include "io.hpp"

namespace zebpkg {

// Depth is the number of open containers: two at an indent of 2 give four spaces. Callers check
// indent_ >= 0 first, because -1 would turn into a huge count in the cast.
void JsonWriter::newline_and_indent() {
  static const std::string spaces(256, ' ');
  out_.write("\n");
  for (std::size_t left = has_element_.size() * static_cast<std::size_t>(indent_); left != 0;) {
    const std::size_t now = std::min(left, spaces.size());
    out_.write(std::string_view(spaces.data(), now));
    left -= now;
  }
}

void JsonWriter::before_value() {
  // The key has already written the comma and indentation, so its value follows on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  if (has_element_.back()) out_.write(",");
  has_element_.back() = true;
  if (indent_ >= 0) newline_and_indent();
}

void JsonWriter::begin_object() {
  before_value();
  out_.write("{");
  has_element_.push_back(false);
}

void JsonWriter::end_object() {
  // Popping before the line break puts the bracket at the parent's depth; an empty container
  // closes at once, as {}.
  const bool any = has_element_.back();
  has_element_.pop_back();
  if (any && indent_ >= 0) newline_and_indent();
  out_.write("}");
}

void JsonWriter::begin_array() {
  before_value();
  out_.write("[");
  has_element_.push_back(false);
}

void JsonWriter::end_array() {
  const bool any = has_element_.back();
  has_element_.pop_back();
  if (any && indent_ >= 0) newline_and_indent();
  out_.write("]");
}

void JsonWriter::key(std::string_view name) {
  value(name);  // placed as an element of the object
  out_.write(indent_ >= 0 ? ": " : ":");
  // Set after the name is written: value(name) runs before_value itself, which would use the flag
  // up.
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  // Escaped as the JSON library escapes (the text is UTF-8: it passed the
  // readers' checks): quotes, backslashes and control characters only.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without the cast.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) <= 0x1f;
  });
  if (plain) {
    out_.write("\"");
    out_.write(text);
    out_.write("\"");
    return;
  }
  std::string escaped = "\"";
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\b': escaped += "\\b"; break;
      case '\f': escaped += "\\f"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) <= 0x1f) {
          escaped += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          escaped += c;
        }
    }
  }
  escaped += '"';
  out_.write(escaped);
}

void JsonWriter::value(std::uint64_t number) {
  before_value();
  const fmt::format_int text(number);
  out_.write(std::string_view(text.data(), text.size()));
}

void JsonWriter::value(int number) {
  before_value();
  const fmt::format_int text(number);
  out_.write(std::string_view(text.data(), text.size()));
}

void JsonWriter::value(double number) {
  before_value();
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(number)) {
    out_.write("null");
    return;
  }
  // The JSON library's own shortest form, so that streamed numbers read
  // exactly as a dumped document's do.
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out_.write(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

void JsonWriter::value(bool flag) {
  before_value();
  out_.write(flag ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.write("null");
}

void JsonWriter::base64(std::span<const std::uint8_t> bytes) {
  before_value();
  out_.write("\"");
  // Whole groups of three bytes encode independently, so pieces concatenate.
  constexpr std::size_t piece = 3 * 16 * 1024;
  // A full piece is 49152 bytes and encodes to 65536 characters without padding, so padding can
  // appear only at the very end.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    const kj::String encoded = kj::encodeBase64(kj::ArrayPtr<const kj::byte>(part.data(), part.size()));
    out_.write(std::string_view(encoded.begin(), encoded.size()));
  }
  out_.write("\"");
}

}  // namespace zebpkg
