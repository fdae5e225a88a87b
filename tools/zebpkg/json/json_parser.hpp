// A strict JSON parser (RFC 8259) that hands each value to a handler as it
// is read, for documents far larger than memory would like: strings are
// found with a byte search and handed over where they lie, so the base64 of a
// segment costs little more than reading it once. Nesting is kept on an
// explicit stack; strings must be UTF-8; nothing may follow the document.
//
// The handler provides:
//   null(), boolean(bool), number_unsigned(std::uint64_t),
//   number_integer(std::int64_t), number_float(std::string_view text),
//   number_out_of_range(std::string_view text), string(std::string_view),
//   key(std::string_view), start_object(), end_object(), start_array(),
//   end_array(); a string_view is valid only during the call.
// Malformed text throws JsonError("malformed JSON at byte N: REASON").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zebpkg {

class JsonParser {
 public:
  // `consumed(offset)` is called now and then with how far parsing has got,
  // so that a caller can let go of what lies behind.
  template <class Handler, class Consumed>
  static void parse(std::string_view text, Handler& handler, Consumed&& consumed);

 private:
  explicit JsonParser(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(std::size_t at, std::string_view reason) const;
  void skip_space();
  // The string starting after the opening quote at pos_; leaves pos_ after
  // the closing quote.
  std::string_view read_string();
  void expect_literal(std::string_view literal);

  template <class Handler>
  void read_number(Handler& handler);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string unescaped_;  // a string with escapes, decoded
};

}  // namespace zebpkg

#include "json/json_parser_impl.hpp"
