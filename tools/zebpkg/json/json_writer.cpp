#include "json/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <kj/encoding.h>
#include <zeb/package/text.hpp>

#include "io/failure.hpp"

namespace zebpkg {

void JsonWriter::newline_and_indent() {
  static const std::string spaces(256, ' ');
  out_.write("\n");
  for (std::size_t left = has_element_.size() * static_cast<std::size_t>(indent_); left != 0;) {
    const std::size_t now = std::min(left, spaces.size());
    out_.write(std::string_view(spaces.data(), now));
    left -= now;
  }
}

std::string_view json_number_text(double number, std::array<char, 64>& buffer) {
  // The shortest digits that read back exactly ("1.2345e+02"): the digits,
  // and the power of ten of the first one.
  std::array<char, 32> form{};
  const auto [form_end, error] =
      std::to_chars(form.data(), form.data() + form.size(), std::fabs(number), std::chars_format::scientific);
  std::array<char, 24> digits{};
  int count = 0;
  const char* c = form.data();
  for (; error == std::errc() && c != form_end && *c != 'e'; ++c) {
    if (*c != '.') digits[static_cast<std::size_t>(count++)] = *c;
  }
  int exponent = 0;
  if (c != form_end) std::from_chars(c + (c[1] == '+' ? 2 : 1), form_end, exponent);
  // Laid out as the JSON library lays a double out: plain digits where the
  // point lies from 4 places before the first digit to 15 after it (a whole
  // number ending in ".0"), else d.ddde+XX with at least two exponent digits.
  char* out = buffer.data();
  const auto put = [&out](const char* from, int n) { out = std::copy_n(from, n, out); };
  const auto zeros = [&out](int n) { out = std::fill_n(out, n, '0'); };
  if (std::signbit(number)) *out++ = '-';
  const int point = exponent + 1;  // digits before the decimal point
  if (count == 0 || (count == 1 && digits[0] == '0')) {
    put("0.0", 3);
  } else if (count <= point && point <= 15) {
    put(digits.data(), count), zeros(point - count), put(".0", 2);
  } else if (0 < point && point <= 15) {
    put(digits.data(), point), *out++ = '.', put(digits.data() + point, count - point);
  } else if (-4 < point && point <= 0) {
    put("0.", 2), zeros(-point), put(digits.data(), count);
  } else {
    *out++ = digits[0];
    if (count > 1) *out++ = '.', put(digits.data() + 1, count - 1);
    *out++ = 'e', *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    out = std::to_chars(out, buffer.data() + buffer.size(), magnitude).ptr;
  }
  return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

namespace {

// `text` with U+FFFD for each maximal piece that is not UTF-8: a byte that
// cannot start a sequence, or the valid start of one that breaks off (the
// breaking byte is then read again), as the JSON library replaces them.
std::string replace_invalid_utf8(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size() + 8);
  while (const auto error = zeb::package::find_utf8_error(text)) {
    replaced.append(text.substr(0, error->valid_up_to));
    replaced.append("\xEF\xBF\xBD");
    if (!error->error_len) return replaced;  // it ended inside a sequence
    text.remove_prefix(error->valid_up_to + *error->error_len);
  }
  replaced.append(text);
  return replaced;
}

// What the JSON library escapes: quotes, backslashes and control characters.
constexpr auto needs_escape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

// ASCII below DEL that needs no escape: a text made only of it is written as
// it is, with no UTF-8 check.
constexpr auto plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x7f; ++c) table[static_cast<std::size_t>(c)] = !needs_escape[static_cast<std::size_t>(c)];
  return table;
}();

}  // namespace

void JsonWriter::value(std::string_view text) {
  // Most texts (every key, most names) have nothing to escape and are
  // ASCII: written as they are, without the UTF-8 check or the escaping.
  if (std::all_of(text.begin(), text.end(), [](char c) { return plain_bytes[static_cast<unsigned char>(c)]; })) {
    before_value();
    out_.write("\"");
    out_.write(text);
    out_.write("\"");
    return;
  }
  if (zeb::package::find_utf8_error(text)) {
    value_utf8(replace_invalid_utf8(text));
  } else {
    value_utf8(text);
  }
}

void JsonWriter::value_utf8(std::string_view text) {
  before_value();
  // Runs that need no escape are written as they are.
  out_.write("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape[c]) continue;
    out_.write(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out_.write("\\\"");
        break;
      case '\\':
        out_.write("\\\\");
        break;
      case '\b':
        out_.write("\\b");
        break;
      case '\f':
        out_.write("\\f");
        break;
      case '\n':
        out_.write("\\n");
        break;
      case '\r':
        out_.write("\\r");
        break;
      case '\t':
        out_.write("\\t");
        break;
      default:
        out_.write(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
    }
  }
  out_.write(text.substr(run));
  out_.write("\"");
}

void JsonWriter::value(double number) {
  before_value();
  if (!std::isfinite(number)) {
    out_.write("null");
    return;
  }
  std::array<char, 64> buffer{};
  out_.write(json_number_text(number, buffer));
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
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    const kj::String encoded = kj::encodeBase64(kj::ArrayPtr<const kj::byte>(part.data(), part.size()));
    out_.write(std::string_view(encoded.begin(), encoded.size()));
  }
  out_.write("\"");
}

}  // namespace zebpkg
