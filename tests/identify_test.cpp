// identify(): what a file holds, from its framing and root pointer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "fixtures.hpp"
#include "support/files.hpp"
#include "read_oracle.hpp"

namespace zp = zeb::package;

namespace {

std::vector<std::uint8_t> words(std::initializer_list<std::uint64_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t value : values) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

template <class Record>
std::vector<std::uint8_t> bytes_of(const Record& record) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(record.write(bytes).has_value());
  return bytes;
}

}  // namespace

TEST(Identify, NamesEachKindWithTheMessageSize) {
  const auto package = bytes_of(zeb::testing::full_application());
  const auto report = bytes_of(zeb::testing::full_report());
  auto trailing = package;
  trailing.resize(package.size() + 8, 0);
  const std::string json = "  {\"format\": 1}";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    zp::ContentKind kind;
    std::uint64_t message_bytes;
  } cases[] = {
      {"package", package, zp::ContentKind::ApplicationPackage, package.size()},
      {"report", report, zp::ContentKind::ProfileReport, report.size()},
      {"bytes after a package", trailing, zp::ContentKind::ApplicationPackage, package.size()},
      {"cut package", {package.begin(), package.end() - 8}, zp::ContentKind::TruncatedMessage, 0},
      {"json", {json.begin(), json.end()}, zp::ContentKind::Json, 0},
      {"empty", {}, zp::ContentKind::Empty, 0},
      {"text", {'h', 'e', 'l', 'l', 'o'}, zp::ContentKind::Unknown, 0},
      // Found by fuzzing: the root's texts behind far pointers still make a package.
      {"package, one segment per object", zeb::testing::one_segment_per_object(package),
       zp::ContentKind::ApplicationPackage, zeb::testing::one_segment_per_object(package).size()},
      {"report, one segment per object", zeb::testing::one_segment_per_object(report), zp::ContentKind::ProfileReport,
       zeb::testing::one_segment_per_object(report).size()},
      // Found by fuzzing: a root pointing back past the bytes' start, by as
      // many words as its pointer count, was taken for a struct inside and
      // its pointers read from before the bytes. Named by its size now.
      {"root before the message", words({0x0000000200000000, 0x00050000ffffffec, 0}),
       zp::ContentKind::ApplicationPackage, 24},
      // A two-word landing pad (segment 2) for a root struct in an earlier
      // segment (1), whose one pointer is a package's text: the struct's
      // bounds are its own segment's, not the pad's.
      {"root behind a two-word pad, in an earlier segment",
       words({
           0x0000000100000002,  // three segments: one word,
           0x0000000200000002,  // two words, two words
           0x0000000200000006,  // segment 0: far pointer to a two-word pad at segment 2's start
           0x0000003200000001,  // segment 1: the struct's one pointer, a list of 6 bytes after it
           0x000000303462657a,  // "zeb40"
           0x0000000100000002,  // segment 2: far pointer to segment 1's start
           0x0001000000000000,  // the tag: a struct of no data words and one pointer
       }),
       zp::ContentKind::ApplicationPackage, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto identified = zp::identify(c.bytes);
    EXPECT_EQ(identified.kind, c.kind) << zp::describe(identified.kind);
    EXPECT_EQ(identified.message_bytes, c.message_bytes);
  }
}

// Found by fuzzing: a report whose root struct carries no pointer (no tiles,
// the null pointer left out) reads, and was named "not a package".
TEST(Identify, AReportRootWithoutPointersIsAReport) {
  const auto bytes = words({
      0x0000000300000000,  // one segment of three words
      0x0000000200000000,  // root: a struct of two data words, no pointers
      0x0000000000000003,  // version 3
      0x0000000000000001,  // clock 1 Hz
  });
  const auto read = zp::ProfileReport::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->tiles.empty());
  const auto identified = zp::identify(bytes);
  EXPECT_EQ(identified.kind, zp::ContentKind::ProfileReport) << zp::describe(identified.kind);
  EXPECT_EQ(identified.message_bytes, bytes.size());
}

// Each reader and view refuses the other kind of message by name, as zebpkg
// does, instead of reading a package's texts as a list of tiles (or failing
// a report on its header); far pointers to the root's objects change nothing.
TEST(Identify, ReadersRefuseTheOtherKindByName) {
  const auto package = bytes_of(zeb::testing::full_application());
  const auto report = bytes_of(zeb::testing::full_report());
  const std::string not_report = "an application package, not a profile report";
  const std::string not_package = "a profile report, not an application package";
  const auto message = [](const auto& result) {
    return result.has_value() ? std::string("(read)") : result.error().message();
  };
  for (const auto& bytes : {package, zeb::testing::one_segment_per_object(package)}) {
    EXPECT_EQ(message(zp::ProfileReport::read(bytes)), not_report);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(message(zp::ProfileReport::read(in)), not_report);
    EXPECT_EQ(message(zp::ProfileReportView::open(bytes)), not_report);
  }
  for (const auto& bytes : {report, zeb::testing::one_segment_per_object(report)}) {
    EXPECT_EQ(message(zp::Application::read(bytes)), not_package);
    EXPECT_EQ(message(zp::ApplicationView::open(bytes)), not_package);
  }
  // Each still reads its own kind.
  EXPECT_TRUE(zp::ProfileReport::read(report).has_value());
  EXPECT_TRUE(zp::Application::read(package).has_value());
}

// An input without a byte is "empty" to every reader and view, as it is to
// identify() and so to zebpkg: a message-layer error (there is no message),
// in the same words. A byte more is a message cut short.
TEST(Identify, AnEmptyInputIsEmptyToEveryReaderAndView) {
  const std::string empty = zp::describe(zp::ContentKind::Empty);
  const zeb::test::ScratchDir dir;
  const std::string file = dir.path("empty");
  zeb::test::write_text(file, "");
  const std::vector<std::uint8_t> nothing;
  std::istringstream package_stream, report_stream;
  const auto error_of = [](const auto& result) -> zp::PackageError {
    if (result.has_value()) return zp::PackageError{zp::PackageError::Invalid{"(read)"}};
    return result.error();
  };
  const std::vector<std::pair<const char*, zp::PackageError>> errors = {
      {"package from bytes", error_of(zp::Application::read(nothing))},
      {"package from a stream", error_of(zp::Application::read(package_stream))},
      {"package from a file", error_of(zp::Application::read_file(file))},
      {"package view of bytes", error_of(zp::ApplicationView::open(nothing))},
      {"package view of a file", error_of(zp::ApplicationView::open_file(file))},
      {"report from bytes", error_of(zp::ProfileReport::read(nothing))},
      {"report from a stream", error_of(zp::ProfileReport::read(report_stream))},
      {"report from a file", error_of(zp::ProfileReport::read_file(file))},
      {"report view of bytes", error_of(zp::ProfileReportView::open(nothing))},
      {"report view of a file", error_of(zp::ProfileReportView::open_file(file))},
  };
  for (const auto& [name, error] : errors) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::holds_alternative<zp::PackageError::Capnp>(error.value)) << error;
    EXPECT_EQ(error.message(), empty);
  }
  EXPECT_EQ(empty, "empty");
  const std::vector<std::uint8_t> one_byte{0};
  EXPECT_EQ(zp::Application::read(one_byte).error().message(),
            "malformed message: message ends prematurely in segment table");
  std::istringstream one(std::string(1, '\0'));
  EXPECT_EQ(zp::ProfileReport::read(one).error().message(),
            "malformed message: message ends prematurely in segment table");
}

// What zebpkg and the Python module say of an input that holds no message,
// for each kind wanted; a message, whole or cut short, is left to its reader.
TEST(Identify, RefusalNamesWhatAnInputThatIsNoMessageIs) {
  const auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const auto report = bytes_of(zeb::testing::full_report());
  const auto cut = std::vector<std::uint8_t>(report.begin(), report.begin() + static_cast<long>(report.size() / 2));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* as_package;
    const char* as_report;
    const char* as_json_report;  // where zebpkg's JSON document is read next
  };
  const std::vector<Case> cases = {
      {"empty", {}, "empty", "empty", "empty"},
      {"a JSON document", text(" {\"format\": \"zebpkg.profile-report\""),
       "JSON text; convert it with `zebpkg convert`", "JSON text; convert it with `zebpkg profile convert`", nullptr},
      {"a trace", text("\n{ \"traceEvents\": []}"), "a trace (Trace Event JSON), not an application package",
       "a trace (Trace Event JSON), not a profile report", "a trace (Trace Event JSON), not a profile report"},
      {"a text", text("hello, world\n"), "not a package", "not a profile report", "not a profile report"},
      {"a byte-order mark", text("\xEF\xBB\xBF{}"),
       "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it",
       "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it",
       "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it"},
      {"a report", report, nullptr, nullptr, nullptr},
      {"a report cut short", cut, nullptr, nullptr, nullptr},
  };
  const auto shown = [](const char* why) { return std::string(why != nullptr ? why : "(left to the reader)"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(zp::refusal(c.bytes, zp::ContentKind::ApplicationPackage)), shown(c.as_package));
    EXPECT_EQ(shown(zp::refusal(c.bytes, zp::ContentKind::ProfileReport)), shown(c.as_report));
    EXPECT_EQ(shown(zp::refusal(c.bytes, zp::ContentKind::ProfileReport, true)), shown(c.as_json_report));
  }
}
