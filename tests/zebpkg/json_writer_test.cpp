// The streaming writer against the JSON library's dump of the same document:
// zebpkg's documents must read byte for byte as they did when they were
// built in memory, invalid UTF-8 in file names included.
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "io/output.hpp"
#include "json/json_writer.hpp"

namespace {

using json = nlohmann::ordered_json;

// Builds the expected text for the string and nesting tests. An indent of -1 gives the compact
// one-line form, 0 or more a line per element.
std::string dumped(const json& document, int indent) {
  // With ensure_ascii false, valid UTF-8 passes through unescaped. The replace handler turns
  // invalid bytes into U+FFFD, where the default strict one would throw on the malformed cases
  // below.
  return document.dump(indent, ' ', false, json::error_handler_t::replace);
}

TEST(JsonWriter, WritesStringsAsTheJsonLibraryDumpsThem) {
  // The string with a NUL inside needs its length, 30, spelled out: built from the bare literal it
  // would stop at the NUL, after 25 bytes. The malformed cases differ in where decoding fails: at
  // a first byte, at a continuation byte, or at the end of the text with a sequence still open.
  const std::string cases[] = {
      "",
      "plain",
      " !#[]~ printable ASCII at its edges",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\b\f\n\r\t\x1f and NUL \0 end", 30),
      "\x7f delete and \xc2\x85 next line stay",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "bad \xff byte",
      "lone continuation \x80\x80",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "above U+10FFFF \xf4\x90\x80\x80",
      "broken off \xe2\x82 then ascii",
      "broken off at the end \xf0\x9f\x98",
      "\xe2\x82",
  };
  for (const std::string& text : cases) {
    for (const int indent : {-1, 2}) {
      // Declared before the Output that points to it, so that it outlives it.
      std::string written;
      zebpkg::Output out(&written);
      zebpkg::JsonWriter writer(out, indent);
      writer.begin_array();
      writer.value(text);
      writer.end_array();
      // Read while out and writer are still alive, so the text has to be complete once the
      // outermost array is closed. PrintToString keeps control and invalid bytes legible in a
      // failure message.
      EXPECT_EQ(written, dumped(json::array({text}), indent)) << testing::PrintToString(text);
    }
  }
}

// ordered_json keeps insertion order, so the calls below and the expected document must list the
// same members in the same order.
TEST(JsonWriter, WritesNumbersNullsAndNestingAsTheJsonLibraryDumpsThem) {
  const std::optional<std::uint64_t> none;
  for (const int indent : {-1, 2}) {
    std::string written;
    zebpkg::Output out(&written);
    zebpkg::JsonWriter writer(out, indent);
    writer.begin_object();
    writer.member("u64", std::numeric_limits<std::uint64_t>::max());
    writer.member("i64", std::numeric_limits<std::int64_t>::min());
    writer.member("negative", -3);
    writer.member("u32", std::uint32_t{7});
    writer.member("size", std::size_t{12});
    writer.member("double", 0.1);
    writer.member("whole double", 100.0);
    writer.member("tiny", 1e-300);
    // JSON has no infinity; the library dumps it as null, as it does the empty optional below.
    writer.member("infinite", std::numeric_limits<double>::infinity());
    writer.member("yes", true);
    writer.member("absent", none);
    writer.member("present", std::optional<std::int64_t>(-1));
    // A key followed by a begin call makes the container that member's value. Empty containers
    // stay {} and [] even when indenting.
    writer.key("empty object");
    writer.begin_object();
    writer.end_object();
    writer.key("nested");
    writer.begin_array();
    writer.begin_array();
    writer.value(std::uint64_t{1});
    writer.value(std::uint64_t{2});
    writer.end_array();
    writer.begin_array();
    writer.end_array();
    writer.end_array();
    writer.end_object();

    // A braced list whose elements are all pairs starting with a string becomes an object; the
    // arrays are spelled json::array to leave no doubt.
    const json expected{{"u64", std::numeric_limits<std::uint64_t>::max()},
                        {"i64", std::numeric_limits<std::int64_t>::min()},
                        {"negative", -3},
                        {"u32", 7},
                        {"size", 12},
                        {"double", 0.1},
                        {"whole double", 100.0},
                        {"tiny", 1e-300},
                        {"infinite", std::numeric_limits<double>::infinity()},
                        {"yes", true},
                        {"absent", nullptr},
                        {"present", -1},
                        {"empty object", json::object()},
                        {"nested", json::array({json::array({1, 2}), json::array()})}};
    EXPECT_EQ(written, dumped(expected, indent));
  }
}

// Doubles laid out as the JSON library dumps them, over the layouts' edges
// (whole numbers up to 1e15 and past, 4 zeros after the point and 5,
// exponents of one and three digits, subnormals, negatives) and a sweep of
// bit patterns. The digits are the shortest that read back exactly; the
// library's are now and then longer or end differently, and only then do
// the texts differ.
TEST(JsonWriter, WritesEveryDoubleAsTheJsonLibraryDoes) {
  std::vector<double> numbers{0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.5,
                              0.1,
                              1.0 / 3,
                              100.0,
                              123.456,
                              1e14,
                              1e15,
                              1e16,
                              1.5e15,
                              123456789012345.6,
                              0.001,
                              0.0001,
                              0.00012,
                              1e-5,
                              1.2e-5,
                              1e-300,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(),
                              9007199254740993.0,
                              2.5e-7,
                              1e21,
                              1e100,
                              -4.2e-42};
  // A xorshift generator: the fixed seed makes each run test the same numbers, and it must not be
  // zero, since zero would only yield zero again.
  std::uint64_t bits = 0x9e3779b97f4a7c15;
  for (int i = 0; i < 200000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    // Infinities and NaNs have no number text to compare, and a NaN would not equal itself when
    // read back.
    if (std::isfinite(number)) numbers.push_back(number);
    // Random bit patterns mostly have extreme exponents, so this adds everyday values from 0 to
    // 999.999: a remainder of 123456 gives 123.456.
    numbers.push_back(static_cast<double>(bits % 1000000) / 1000.0);
  }
  // Counts every text that differs from the library's, those of equal length included.
  std::size_t longer = 0;
  for (const double number : numbers) {
    std::array<char, 64> buffer{};
    const std::string written(zebpkg::json_number_text(number, buffer)), dumped = json(number).dump();
    if (written == dumped) continue;
    ++longer;
    EXPECT_LE(written.size(), dumped.size()) << written << " for " << dumped;
    // ASSERT rather than EXPECT, so that a systematic error stops at its first number instead of
    // reporting hundreds of thousands.
    ASSERT_EQ(json::parse(written).get<double>(), number) << written << " for " << dumped;
    // Digits may differ but the layout may not: both texts have an exponent or neither does.
    ASSERT_EQ(written.find('e') == std::string::npos, dumped.find('e') == std::string::npos) << written;
  }
  // Keeps the exceptions rare. The list holds 200028 to 400028 numbers, depending on how many
  // patterns are finite, so the bound lies between 2000 and 4000.
  EXPECT_LT(longer, numbers.size() / 100);
}

}  // namespace
