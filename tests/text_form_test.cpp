// The diagnostic text form of records, step kinds and errors.
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/capnp.hpp>

#include "assertions.hpp"

namespace zp = zeb::package;

// Pins the exact strings that records, enums and errors print, and the messages built on them when
// two values differ. streamed() renders through operator<< alone, so its result can be set against
// a literal or against what fmt::format gives for the same value. Later tests turn to what must
// not show in the output, such as raw control bytes, and to differences that the abridged form
// hides. Each test builds its own values, so their order does not matter.
template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(TextForm, RecordsShowNameFieldsInOrder) {
  const zp::Segment segment{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 0xab}, .flags = 5};
  // Integers print in decimal, so 0x4c000 becomes 311296, while data bytes print as two hex digits
  // without a prefix.
  EXPECT_EQ(streamed(segment), "Segment { address: 311296, memory_size: 8, data: [01 02 ab], flags: 5 }");
  EXPECT_EQ(fmt::format("{}", segment), streamed(segment));
  EXPECT_EQ(streamed(zp::ProfileStepKind::Synchronization), "Synchronization");
  // Quotes and newlines are escaped, so a text value can neither end its own quotes early nor
  // split the output over two lines.
  EXPECT_EQ(streamed(zp::ProfileMetadata{.name = "a\"b", .value = "line\nbreak"}),
            "ProfileMetadata { name: \"a\\\"b\", value: \"line\\nbreak\" }");
  EXPECT_EQ(streamed(zp::TileProfile{.physical_tile = 1, .samples = {}}),
            "TileProfile { physical_tile: 1, samples: [] }");

  const std::string app = streamed(zp::sample());
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(app.rfind("Application { compiler_version: \"0.1.0\", tiles: [TileImage { physical_tile: 0,", 0), 0u)
      << app;
  EXPECT_NE(app.find("host_exchange: HostExchange { startup_mark: 0,"), std::string::npos) << app;
}

// fmt formats the text form as a string: its specifications apply.
TEST(TextForm, FmtTakesStringSpecifications) {
  const zp::PackageError invalid{zp::PackageError::Invalid{"x"}};
  // The width is a minimum: this text has 24 characters, so a width of 20 adds no padding and cuts
  // nothing.
  EXPECT_EQ(fmt::format("[{:>20}]", invalid), "[Invalid { message: \"x\" }]");
  EXPECT_EQ(fmt::format("[{:<10}]", zp::ProfileStepKind::Idle), "[Idle      ]");
  // The precision cuts first, to the 4 characters "Comp"; centring them in 9 leaves 5 spaces, 2
  // before and 3 after.
  EXPECT_EQ(fmt::format("[{:^9.4}]", zp::ProfileStepKind::Compute), "[  Comp   ]");
  EXPECT_EQ(fmt::format("{}", zp::HostPage{.index = 2, .size = 4096}), "HostPage { index: 2, size: 4096 }");
}

TEST(TextForm, LongByteArraysAreAbridged) {
  const zp::Segment segment{.address = 0, .memory_size = 0, .data = std::vector<std::uint8_t>(1000, 7), .flags = 0};
  const std::string text = streamed(segment);
  EXPECT_NE(text.find("07 07 ... (1000 bytes)]"), std::string::npos) << text;
  // In full, 1000 bytes at about three characters each would take some 3000 characters.
  EXPECT_LT(text.size(), 300u);
}

TEST(TextForm, Errors) {
  const zp::PackageError invalid{zp::PackageError::Invalid{"unknown tile 7"}};
  EXPECT_EQ(streamed(invalid), "Invalid { message: \"unknown tile 7\" }");
  EXPECT_EQ(invalid.message(), "unknown tile 7");

  const zp::PackageError utf8{zp::PackageError::Utf8{.valid_up_to = 3, .error_len = 1}};
  EXPECT_EQ(streamed(utf8), "Utf8 { valid_up_to: 3, error_len: 1 }");
  EXPECT_EQ(utf8.message(), "invalid utf-8 sequence of 1 bytes from index 3");
  const zp::PackageError incomplete{zp::PackageError::Utf8{.valid_up_to = 2, .error_len = std::nullopt}};
  EXPECT_EQ(streamed(incomplete), "Utf8 { valid_up_to: 2, error_len: none }");

  const zp::PackageError kind{zp::PackageError::SchemaEnum{7}};
  EXPECT_EQ(streamed(kind), "SchemaEnum { value: 7 }");
  EXPECT_EQ(fmt::format("{}", kind), "SchemaEnum { value: 7 }");

  // Each kind's name is the one its text form starts with.
  const zp::PackageError io{zp::PackageError::Io{std::make_error_code(std::errc::no_such_file_or_directory), "x"}};
  for (const zp::PackageError* error : {&invalid, &utf8, &kind, &io}) {
    // The " {" after the name makes the whole name match, not just the beginning of a longer one.
    EXPECT_EQ(streamed(*error).rfind(std::string(error->kind_name()) + " {", 0), 0u) << streamed(*error);
  }
}

// Message-layer texts can quote input bytes: no raw control byte may pass.
TEST(TextForm, ErrorsNeverCarryRawControlBytes) {
  // The length 14 is given because the literal holds a NUL, where a plain conversion would stop.
  // The three endings differ: a lone 0x9b, the same code point properly encoded as c2 9b, and
  // 0xff, which UTF-8 never uses.
  const std::string hostile = std::string("bad\x1b[31m\0tail\x9b", 14) + "\xc2\x9b" + "\xff";
  const zp::PackageError capnp = zp::capnp_error(
      kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::heapString(hostile.data(), hostile.size())));
  const zp::PackageError invalid{zp::PackageError::Invalid{hostile}};
  for (const std::string& text : {streamed(capnp), capnp.message(), streamed(invalid), invalid.message()}) {
    SCOPED_TRACE(text);
    // The bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative
    // and count as below 0x20.
    for (unsigned char c : text) {
      EXPECT_FALSE(c < 0x20 || c == 0x7f) << int{c};
    }
    // U+009B is a control character too, but both of its bytes lie above 0x7f, so the loop cannot
    // catch it.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(text.find("\\x1b[31m\\x00tail\\x9b\\u{9b}\\xff"), std::string::npos);
  }
}

// The message layer's exception is read through our own accessors, whole
// (NUL bytes included), and copies share it.
TEST(TextForm, CapnpErrorsTellTheirParts) {
  const int line = __LINE__ + 1;
  // The view's own length would stop at the NUL; only its data() is used, and the explicit 3
  // brings the "b" along.
  const zp::PackageError error = zp::capnp_error(kj::Exception(kj::Exception::Type::OVERLOADED, "where.c++", line,
                                                               kj::heapString(std::string_view("a\0b").data(), 3)));
  const zp::PackageError copy = error;
  const auto& capnp = std::get<zp::PackageError::Capnp>(copy.value);
  EXPECT_EQ(capnp.kind(), zp::PackageError::Capnp::Kind::overloaded);
  EXPECT_EQ(capnp.description(), std::string_view("a\0b", 3));
  EXPECT_EQ(capnp.file(), "where.c++");
  EXPECT_EQ(capnp.line(), line);
  EXPECT_EQ(capnp.exception, std::get<zp::PackageError::Capnp>(error.value).exception);
  EXPECT_EQ(capnp.exception->exception.getType(), kj::Exception::Type::OVERLOADED);
  EXPECT_EQ(streamed(copy), "Capnp { type: OVERLOADED, description: \"a\\x00b\" }");
  EXPECT_EQ(zp::PackageError::Capnp{}.description(), "") << "an empty one reads as empty";
}

// A failed equality shows where the values differ, also past the head of a
// byte array that the text form cuts.
TEST(TextForm, FirstDifferenceIsShownInFull) {
  zp::Application a = zp::sample();
  a.tiles[0].segments[0].data.assign(100, 5);
  a.tiles[0].segments[0].memory_size = 100;
  zp::Application b = a;
  // Index 70 lies in the part that the text form leaves out, so both texts still agree below.
  b.tiles[0].segments[0].data[70] = 6;
  EXPECT_EQ(fmt::format("{}", a), fmt::format("{}", b)) << "the text forms alone cannot tell them apart";
  EXPECT_EQ(zp::first_difference(a, b), "tiles[0].segments[0].data[70]: 05 vs 06");
  EXPECT_EQ(zp::first_difference(a, a), "");
  b = a;
  b.tiles[0].segments.push_back({});
  EXPECT_EQ(zp::first_difference(a, b), "tiles[0].segments: 1 elements vs 2");
  b = a;
  b.host_exchange.calls.push_back({.name = "x"});
  // Both lists grow by one call, so their lengths agree and the comparison goes down to the names.
  a.host_exchange.calls.push_back({.name = "y\n"});
  EXPECT_EQ(zp::first_difference(a, b), "host_exchange.calls[0].name: \"y\\n\" vs \"x\"");

  // Called directly instead of through an assertion macro, so the failure is a value whose message
  // can be read without failing this test.
  const auto failure = zeb::selfcheck::values_equal("a", "b", a, b);
  ASSERT_FALSE(failure);
  EXPECT_NE(std::string(failure.message()).find("\n first difference: host_exchange.calls[0].name"), std::string::npos)
      << failure.message();
}
