/*
 * Steps over the tokens of JSON text, decodes strings, and turns a fault into a JsonError that
 * carries its position. These are the untemplated helpers of parse; they share the read position
 * pos_ and move it past what they accept. A string without escapes is returned as a view of the
 * text itself, one with escapes as a view of the shared buffer unescaped_, which the next such
 * string overwrites.
 */
#include "json/json_parser.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "json/json_records.hpp"

namespace zebpkg {

void JsonParser::fail(std::size_t at, std::string_view reason) const {
  // Where an editor shows it: the line, and the column in characters (UTF-8
  // lead bytes) from the line's start; the byte for tools.
  const std::string_view before = text_.substr(0, std::min(at, text_.size()));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column = 1 + static_cast<std::size_t>(std::count_if(
                                     before.begin() + static_cast<std::ptrdiff_t>(line_start), before.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  throw JsonError(fmt::format("malformed JSON at line {}, column {} (byte {}): {}", line, column, at + 1, reason));
}

void JsonParser::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

void JsonParser::expect_literal(std::string_view literal) {
  // Only the literal's own bytes are compared, so truex passes here and is refused by parse at the
  // x.
  if (text_.substr(pos_, literal.size()) != literal) fail(pos_, "expected a value");
  pos_ += literal.size();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte tells the length and each later byte carries six bits: 0x20AC takes the three-byte
// form and gives E2 82 AC. Surrogate halves are not checked here, since read_string has paired or
// refused them before the call.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::string_view JsonParser::read_string() {
  const std::size_t start = pos_;
  // The closing quote, found by a byte search; the run before it is taken
  // as it is unless it holds an escape or a control character.
  const void* quote = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
  // start - 1 is the opening quote, the most useful place to point at when the end is missing.
  if (quote == nullptr) fail(start - 1, "string without its closing quote");
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
  std::string_view run = text_.substr(start, end - start);
  // Without a backslash the first quote must be the closing one. With a backslash it may be an
  // escaped quote, as in a\"b, so end is then left unused and the loop below finds the real end
  // itself.
  bool plain = run.find('\\') == std::string_view::npos;
  // The smallest byte tells in one pass whether a control character is present; where it lies is
  // looked up only when the fault has to be reported.
  unsigned char lowest = 0xff;
  for (char c : run) lowest = std::min(lowest, static_cast<unsigned char>(c));
  if (plain && lowest < 0x20) {
    fail(start + static_cast<std::size_t>(
                     std::find_if(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }) -
                     run.begin()),
         "control character in a string");
  }
  if (plain) {
    if (auto error = zeb::package::find_utf8_error(run)) fail(start + error->valid_up_to, "invalid UTF-8");
    pos_ = end + 1;
    return run;
  }
  // With escapes: decoded piece by piece.
  unescaped_.clear();
  pos_ = start;
  for (;;) {
    if (pos_ >= text_.size()) fail(start - 1, "string without its closing quote");
    const char c = text_[pos_];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) fail(pos_, "control character in a string");
    if (c != '\\') {
      unescaped_ += c;
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= text_.size()) fail(pos_, "unfinished escape");
    const char kind = text_[pos_ + 1];
    pos_ += 2;
    switch (kind) {
      case '"':
        unescaped_ += '"';
        break;
      case '\\':
        unescaped_ += '\\';
        break;
      case '/':
        unescaped_ += '/';
        break;
      case 'b':
        unescaped_ += '\b';
        break;
      case 'f':
        unescaped_ += '\f';
        break;
      case 'n':
        unescaped_ += '\n';
        break;
      case 'r':
        unescaped_ += '\r';
        break;
      case 't':
        unescaped_ += '\t';
        break;
      case 'u': {
        // Reads exactly four hex digits at pos_ and steps over them, so that pos_ - 6 is
        // afterwards the backslash of the same escape.
        const auto code_unit = [&]() -> std::uint32_t {
          if (pos_ + 4 > text_.size()) fail(pos_, "unfinished \\u escape");
          std::uint32_t value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
            if (digit < 0) fail(pos_, "invalid \\u escape");
            value = value << 4 | static_cast<std::uint32_t>(digit);
          }
          pos_ += 4;
          return value;
        };
        std::uint32_t code_point = code_unit();
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) fail(pos_ - 6, "lone low surrogate");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail(pos_, "high surrogate without its low half");
          pos_ += 2;
          const std::uint32_t low = code_unit();
          if (low < 0xDC00 || low > 0xDFFF) fail(pos_ - 6, "high surrogate without its low half");
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(unescaped_, code_point);
        break;
      }
      default:
        fail(pos_ - 2, "invalid escape");
    }
  }
  // Raw bytes were copied unchecked, so the whole result is checked here. The fault is placed at
  // the string's start, because offsets in the decoded text no longer match those in the source.
  if (auto error = zeb::package::find_utf8_error(unescaped_)) fail(start, "invalid UTF-8");
  ++pos_;
  return unescaped_;
}

}  // namespace zebpkg
