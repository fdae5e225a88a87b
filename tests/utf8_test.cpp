// UTF-8 checking: which bytes are valid and what the error says.
#include <gtest/gtest.h>

#include "internal/utf8.hpp"

using zeb::package::internal::find_utf8_error;

TEST(Utf8, ValidTextPasses) {
  for (std::string_view text : {"", "plain ascii text longer than eight", "\xc2\x80", "\xe0\xa0\x80", "\xed\x9f\xbf",
                                "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "mixed \xc3\xbc and \xf0\x9f\x98\x80!"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(find_utf8_error(text).has_value());
  }
  EXPECT_FALSE(find_utf8_error(std::string_view("nul\0inside", 10)).has_value());
}

TEST(Utf8, InvalidTextReportsPositionAndLength) {
  struct Case {
    std::string_view text;
    std::size_t valid_up_to;
    std::optional<std::uint8_t> error_len;
  };
  const Case cases[] = {
      {"ab\x80", 2, 1},                  // lone continuation byte
      {"\xc0\xaf", 0, 1},                // overlong two-byte form
      {"\xc1\xbf", 0, 1},
      {"\xe0\x80\xaf", 0, 1},            // overlong three-byte form
      {"\xf0\x80\x80\xaf", 0, 1},        // overlong four-byte form
      {"x\xed\xa0\x80", 1, 1},           // surrogate U+D800
      {"\xf4\x90\x80\x80", 0, 1},        // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 1},
      {"\xff", 0, 1},
      {"\xe2\x82" "a", 0, 2},            // broken by an ASCII byte
      {"\xf0\x9f\x98" "a", 0, 3},
      {"abcdefgh\xc3", 8, std::nullopt},  // ends inside a sequence
      {"\xf0\x9f\x98", 0, std::nullopt},
      {"\xe2", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const auto error = find_utf8_error(c.text);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->valid_up_to, c.valid_up_to);
    EXPECT_EQ(error->error_len, c.error_len);
  }
}
