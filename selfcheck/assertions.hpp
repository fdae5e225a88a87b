// Assertions of the self-check program. A failed condition reports
// "assertion failed: " and the condition's documented text (the same for
// every build of the library, whatever C++ spelling the check uses); a failed
// equality reports both values in their diagnostic text form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <zeb/package/text_form.hpp>

namespace zeb::selfcheck {

inline ::testing::AssertionResult condition_holds(const char* /*text_expression*/, const char* /*condition_expression*/,
                                                  const char* text, bool value) {
  if (value) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "assertion failed: " << text;
}

template <class T>
void describe(std::ostream& out, const T& value) {
  out << value;
}

inline void describe(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  out << '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) out << (i == 0 ? "" : " ") << fmt::format("{:02x}", bytes[i]);
  out << ']';
}

template <class T>
::testing::AssertionResult values_equal(const char* left_text, const char* right_text, const T& left, const T& right) {
  if (left == right) return ::testing::AssertionSuccess();
  std::ostringstream message;
  message << "assertion failed: " << left_text << " == " << right_text << "\n  left: ";
  describe(message, left);
  message << "\n right: ";
  describe(message, right);
  // The text forms show only the head of long byte arrays: say where they differ.
  if constexpr (requires { zeb::package::first_difference(left, right); }) {
    message << "\n first difference: " << zeb::package::first_difference(left, right);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    const auto at = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    message << "\n first difference: at byte " << (at.first - left.begin());
  }
  return ::testing::AssertionFailure() << message.str();
}

}  // namespace zeb::selfcheck

#define CHECK_THAT(condition, text) ASSERT_PRED_FORMAT2(::zeb::selfcheck::condition_holds, text, condition)
#define CHECK_EQUAL(left, right) ASSERT_PRED_FORMAT2(::zeb::selfcheck::values_equal, left, right)
// An operation the check needs: its error ends the check and is reported.
#define CHECK_OK(result) ASSERT_TRUE((result).has_value()) << "operation failed: " #result ": " << (result).error()
