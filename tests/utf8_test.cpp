// UTF-8 checking: which bytes are valid and what the error says.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/text.hpp>

#include "support/builders.hpp"

using zeb::package::find_utf8_error;

// The short texts sit on the edges of the valid ranges: C2 80 is U+0080, E0 A0 80 is U+0800, ED 9F
// BF is U+D7FF just below the surrogates, and F4 8F BF BF is U+10FFFF, the last code point.
TEST(Utf8, ValidTextPasses) {
  for (std::string_view text :
       {"", "plain ascii text longer than eight", "\xc2\x80", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xef\xbf\xbf",
        "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "mixed \xc3\xbc and \xf0\x9f\x98\x80!"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(find_utf8_error(text).has_value());
  }
  // The length is given because a string_view made from a plain literal ends at the first NUL and
  // would check just "nul".
  EXPECT_FALSE(find_utf8_error(std::string_view("nul\0inside", 10)).has_value());
}

TEST(Utf8, InvalidTextReportsPositionAndLength) {
  // valid_up_to counts the good bytes before the fault. error_len is how many bytes the broken
  // sequence spans, or nullopt when the text ends where more bytes could still complete it.
  struct Case {
    std::string_view text;
    std::size_t valid_up_to;
    std::optional<std::uint8_t> error_len;
  };
  // A lead byte followed by a byte it does not permit counts alone: E0 80 gives 1. E2 82 is a good
  // start broken by "a", so it gives 2. The literals are split before "a" because a hex escape
  // would take it as another digit.
  const Case cases[] = {
      {"ab\x80", 2, 1},    // lone continuation byte
      {"\xc0\xaf", 0, 1},  // overlong two-byte form
      {"\xc1\xbf", 0, 1},
      {"\xe0\x80\xaf", 0, 1},      // overlong three-byte form
      {"\xf0\x80\x80\xaf", 0, 1},  // overlong four-byte form
      {"x\xed\xa0\x80", 1, 1},     // surrogate U+D800
      {"\xf4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 1},
      {"\xff", 0, 1},
      {"\xe2\x82"
       "a",
       0, 2},  // broken by an ASCII byte
      {"\xf0\x9f\x98"
       "a",
       0, 3},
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

// Text that is not UTF-8 is never written, and both the writer's and the
// reader's errors name the field.
TEST(Utf8, WritersRefuseAndReadersNameTheField) {
  namespace zp = zeb::package;
  // Eight ASCII bytes, so the writer accepts them and the search below can find them in the
  // output.
  const std::string mark = "@@mark@@";
  struct Case {
    std::string field;
    std::function<void(zp::Application&, const std::string&)> set;
  };
  const std::vector<Case> cases = {
      {"compiler_version", [](zp::Application& a, const std::string& t) { a.compiler_version = t; }},
      {"weights[2].name", [](zp::Application& a, const std::string& t) { a.weights[2].name = t; }},
      {"inputs[0].dtype", [](zp::Application& a, const std::string& t) { a.inputs[0].dtype = t; }},
      {"host_exchange.calls[0].name",
       [](zp::Application& a, const std::string& t) { a.host_exchange.calls[0].name = t; }},
      {"entry_points[1].name", [](zp::Application& a, const std::string& t) { a.entry_points[1].name = t; }},
      {"profile_tiles[0].steps[1].metadata[0].value",
       [](zp::Application& a, const std::string& t) { a.profile_tiles[0].steps[1].metadata[0].value = t; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A fresh application for each case, grown until the indices in the field paths exist. Names
    // stay distinct and local indices run 0, 1, as validate() demands, so these additions bring no
    // fault of their own.
    zp::Application app = zeb::test::full_application();
    app.weights.resize(3);
    app.weights[1].name = "w1";
    app.weights[2].name = "w2";
    app.entry_points.resize(2);
    app.entry_points[1].name = "second";
    app.profile_tiles[0].steps.resize(2);
    app.profile_tiles[0].steps[1].local_index = 1;
    app.profile_tiles[0].steps[1].metadata = {{"key", "value"}};

    // The writer: the field named, nothing written.
    zp::Application broken = app;
    // Four good bytes, then FF, which no UTF-8 text contains: hence index 4 in the message.
    c.set(broken, "0.1.\xff");
    std::vector<std::uint8_t> out;
    const auto written = broken.write(out);
    ASSERT_FALSE(written.has_value());
    ASSERT_TRUE(std::holds_alternative<zp::PackageError::Utf8>(written.error().value)) << written.error();
    EXPECT_EQ(written.error().message(), c.field + ": invalid utf-8 sequence of 1 bytes from index 4");
    EXPECT_TRUE(out.empty());

    // The reader: the same text, broken in the bytes.
    c.set(app, mark);
    auto bytes = zeb::test::package_bytes(app);
    const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    ASSERT_NE(at, bytes.end());
    // Overwrites the "r" of the mark in place. "@@ma" stays valid before it, so the reader reports
    // index 4 just as the writer did.
    at[4] = 0xff;
    const auto read = zp::Application::read(bytes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.field + ": invalid utf-8 sequence of 1 bytes from index 4");
    const auto view = zp::ApplicationView::open(bytes);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().message(), read.error().message());
  }

  zp::ProfileReport report = zeb::test::full_report();
  // C3 opens a two-byte sequence and the text ends there, so the message says "incomplete" and
  // gives no length.
  report.tiles[0].samples[0].step.kernel = "k\xc3";
  std::vector<std::uint8_t> out;
  const auto written = report.write(out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "tiles[0].samples[0].step.kernel: incomplete utf-8 byte sequence from index 1");
}
