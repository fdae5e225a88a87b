// The templated half of JsonParser: the value loop and numbers.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zebpkg {

// Checks the grammar character by character first, then picks the handler call that keeps the
// value exact where 64 bits can hold it. parse calls this only at a minus sign or a digit, so the
// first character is read without a bounds check.
template <class Handler>
void JsonParser::read_number(Handler& handler) {
  const std::size_t start = pos_;
  const auto digit = [&](std::size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (!digit(pos_)) fail(pos_, "expected a digit");
  // A leading zero must be the whole integer part: 0.5 passes, 05 fails.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) fail(pos_, "leading zero in a number");
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit(pos_)) fail(pos_, "expected a digit after the decimal point");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) fail(pos_, "expected a digit in the exponent");
    while (digit(pos_)) ++pos_;
  }
  const std::string_view number = text_.substr(start, pos_ - start);
  if (integral) {
    // Whole numbers within 64 bits keep their value; larger ones are read as
    // real numbers, as the JSON library does.
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (char c : number.substr(negative ? 1 : 0)) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying whether magnitude * 10 + d would pass 2^64 - 1. With magnitude
      // 1844674407370955161, a next digit of 5 gives exactly the maximum and fits, while a 6
      // lowers the bound to 1844674407370955160 and ends the loop.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (fits && !negative) return handler.number_unsigned(magnitude);
    if (fits && magnitude <= std::uint64_t{1} << 63) {
      // 2^63 has no positive counterpart in std::int64_t, so it is mapped straight to the minimum;
      // negating it after the cast would overflow.
      return handler.number_integer(magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                                        : -static_cast<std::int64_t>(magnitude));
    }
  }
  const std::string copy(number);  // strtod wants it terminated
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // The value serves only this test: 1e400 becomes infinite and is out of range, while a number
  // too small for a double still gives a finite result. The handler receives the source text, not
  // the rounded value.
  if (!std::isfinite(value)) return handler.number_out_of_range(number);
  handler.number_float(number);
}

// Alternates between reading one value and working out what follows it, until the outermost value
// is complete. Nesting lives in the vector open, so depth costs heap memory rather than call
// stack.
template <class Handler, class Consumed>
void JsonParser::parse(std::string_view text, Handler& handler, Consumed&& consumed) {
  JsonParser p(text);
  // What is open: '{' or '['; and whether a value (or key) is awaited next.
  std::vector<char> open;
  constexpr std::size_t report_every = std::size_t{16} << 20;
  std::size_t next_report = report_every;
  p.skip_space();
  for (bool first_value = true;; first_value = false) {
    // One value.
    if (p.pos_ >= p.text_.size()) p.fail(p.pos_, first_value ? "empty document" : "unexpected end of text");
    const char c = p.text_[p.pos_];
    bool container_opened = false;
    if (c == '{') {
      ++p.pos_;
      handler.start_object();
      open.push_back('{');
      container_opened = true;
    } else if (c == '[') {
      ++p.pos_;
      handler.start_array();
      open.push_back('[');
      container_opened = true;
    } else if (c == '"') {
      ++p.pos_;
      handler.string(p.read_string());
    } else if (c == 't') {
      p.expect_literal("true");
      handler.boolean(true);
    } else if (c == 'f') {
      p.expect_literal("false");
      handler.boolean(false);
    } else if (c == 'n') {
      p.expect_literal("null");
      handler.null();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      p.read_number(handler);
    } else {
      p.fail(p.pos_, "expected a value");
    }
    // Reached only after the handler has returned, so no string view it was given is still in use
    // behind the reported offset. The next mark counts from here: a single string of 40 MiB brings
    // one report, not two.
    if (p.pos_ >= next_report) {
      consumed(p.pos_);
      next_report = p.pos_ + report_every;
    }

    // What follows: a key of a new object, or the end or next element of
    // the innermost container.
    p.skip_space();
    bool need_value = false;
    // Closes as many containers as end at this point, and leaves the loop when another value is
    // due or the document is complete.
    while (!need_value) {
      if (open.empty()) {
        if (p.pos_ != p.text_.size()) p.fail(p.pos_, "text after the document");
        return;
      }
      if (p.pos_ >= p.text_.size()) p.fail(p.pos_, "unexpected end of text");
      const char next = p.text_[p.pos_];
      const bool in_object = open.back() == '{';
      if (next == (in_object ? '}' : ']')) {
        ++p.pos_;
        open.pop_back();
        in_object ? handler.end_object() : handler.end_array();
        // The closed container counts as a finished value of its parent, so a comma or another
        // closing bracket must follow it.
        container_opened = false;
        p.skip_space();
        continue;
      }
      // A container just opened may start its first element without a comma. After a comma the
      // closing bracket is no longer accepted, so [1,] fails with "expected a value" and {"a":1,}
      // with "expected a key".
      if (!container_opened) {
        if (next != ',') p.fail(p.pos_, in_object ? "expected ',' or '}'" : "expected ',' or ']'");
        ++p.pos_;
        p.skip_space();
      }
      if (in_object) {
        if (p.pos_ >= p.text_.size() || p.text_[p.pos_] != '"') p.fail(p.pos_, "expected a key");
        ++p.pos_;
        handler.key(p.read_string());
        p.skip_space();
        if (p.pos_ >= p.text_.size() || p.text_[p.pos_] != ':') p.fail(p.pos_, "expected ':'");
        ++p.pos_;
        p.skip_space();
      }
      need_value = true;
    }
  }
}

}  // namespace zebpkg
