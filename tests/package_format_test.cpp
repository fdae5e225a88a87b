// The package writer and reader: round trips, header refusals, order of
// failures, framing, absent values, sinks and log events.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "differential.hpp"
#include "support/builders.hpp"
#include "support/evolution.hpp"
#include "support/log_capture.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using zeb::test::invalid_message;
using zeb::test::package_bytes;
using zeb::test::raw_package;

namespace {

// Tells which alternative of the error's variant is set, so a test can require the kind of failure
// without fixing its wording.
template <class Alternative>
bool holds(const zp::PackageError& error) {
  return std::holds_alternative<Alternative>(error.value);
}

}  // namespace

TEST(PackageFormat, RoundTrips) {
  zp::Application empty_lists = zp::sample();
  const std::vector<std::pair<const char*, zp::Application>> apps = {
      {"sample", zp::sample()},
      {"round trip", zeb::test::round_trip_application()},
      {"every field", zeb::test::full_application()},
      {"empty lists", empty_lists},
  };
  for (const auto& [name, app] : apps) {
    SCOPED_TRACE(name);
    // The copy is compared after writing, to show that the writer leaves its input as it was.
    const zp::Application before = app;
    const auto bytes = package_bytes(app);
    EXPECT_EQ(app, before);
    EXPECT_EQ(bytes, package_bytes(app)) << "writing twice gives the same bytes";
    const auto read = zp::Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, app);

    // The same bytes go through the stream reader too, which must give an equal application.
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    const auto streamed = zp::Application::read(stream);
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    EXPECT_EQ(*streamed, app);
  }
}

TEST(PackageFormat, StreamWriterMatchesBufferWriter) {
  const auto app = zeb::test::full_application();
  std::ostringstream out;
  ASSERT_TRUE(app.write(out).has_value());
  const std::string text = out.str();
  // The stream collects chars, so they are copied into unsigned bytes before the comparison with
  // the buffer writer's output.
  EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), package_bytes(app));
}

TEST(PackageFormat, WriteAppendsToExistingBytes) {
  // The two bytes already there must survive, and they also place the package at offset 2, which
  // is not a multiple of the 8-byte word the message layer reads in.
  std::vector<std::uint8_t> bytes{0xaa, 0xbb};
  ASSERT_TRUE(zp::sample().write(bytes).has_value());
  const auto alone = package_bytes(zp::sample());
  ASSERT_EQ(bytes.size(), alone.size() + 2);
  // The appended part must equal a package written alone, so its content may not depend on where
  // in the vector it starts.
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), bytes.begin() + 2));
  // Unaligned input is copied, then read.
  const auto read = zp::Application::read(std::span(bytes).subspan(2));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, zp::sample());
}

// Validation comes first and its error unchanged, also before what only the
// writer refuses (a step kind that is none of the four).
TEST(PackageFormat, InvalidApplicationWritesNothing) {
  zp::ProfileStep unknown_kind;
  unknown_kind.kind = static_cast<zp::ProfileStepKind>(9);
  // A default application has no tiles, so this one breaks two rules at once and the error shows
  // which is checked first.
  zp::Application no_tiles_and_unknown_kind;
  no_tiles_and_unknown_kind.profile_tiles.push_back({.physical_tile = 0, .steps = {unknown_kind}});
  const std::vector<std::pair<const char*, zp::Application>> cases = {
      {"nothing", zp::Application{}},
      {"no tiles and a step kind 9", no_tiles_and_unknown_kind},
  };
  for (const auto& [name, app] : cases) {
    SCOPED_TRACE(name);
    // A new capture for each case, made before the first write, so the check at the end covers
    // both the buffer and the stream writer.
    zeb::test::LogCapture log;
    std::vector<std::uint8_t> bytes;
    const auto written = app.write(bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(invalid_message(written.error()), "application has no tiles");
    EXPECT_TRUE(bytes.empty());
    std::ostringstream out;
    const auto streamed = app.write(out);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(invalid_message(streamed.error()), "application has no tiles");
    EXPECT_TRUE(out.str().empty());
    // No event at all means that validation runs before the writer logs its start; a sink that
    // fails later does leave that first event, as FailingSinkIsACapnpError shows.
    EXPECT_TRUE(log.events().empty());
  }
}

// The stream reader must take exactly one message and leave the position at its end. If it read
// ahead, the second package would lose its beginning.
TEST(PackageFormat, BackToBackPackagesReadFromOneStream) {
  auto bytes = package_bytes(zp::sample());
  const auto second = package_bytes(zeb::test::full_application());
  bytes.insert(bytes.end(), second.begin(), second.end());
  // One byte after the second package shows that the second read stops at its own end too; it must
  // still be there for get() below.
  bytes.push_back(0x42);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const auto first_read = zp::Application::read(stream);
  ASSERT_TRUE(first_read.has_value()) << first_read.error();
  EXPECT_EQ(*first_read, zp::sample());
  const auto second_read = zp::Application::read(stream);
  ASSERT_TRUE(second_read.has_value()) << second_read.error();
  EXPECT_EQ(*second_read, zeb::test::full_application());
  EXPECT_EQ(stream.get(), 0x42);
}

TEST(PackageFormat, TrailingBytesIgnored) {
  auto bytes = package_bytes(zp::sample());
  // Nine bytes are one whole word and one byte more, so the rest is not a whole number of words
  // either.
  bytes.insert(bytes.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  const auto read = zp::Application::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, zp::sample());
}

TEST(PackageFormat, EveryTruncationIsACapnpError) {
  const auto bytes = package_bytes(zeb::test::round_trip_application());
  // Runs from the empty input to one byte short of the package; the full length is left out
  // because it must read. Each prefix is read again from the start, so a larger package makes this
  // slow quickly.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const auto read = zp::Application::read(std::span(bytes).first(length));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(holds<zp::PackageError::Capnp>(read.error())) << read.error();
    // The stream holds just the prefix, so its reader meets the end of input where the buffer
    // reader meets the end of the span.
    std::istringstream stream(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    const auto streamed = zp::Application::read(stream);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_TRUE(holds<zp::PackageError::Capnp>(streamed.error())) << streamed.error();
  }
}

TEST(PackageFormat, ForeignHeadersAreRefused) {
  using Root = zp::wire::Application::Builder;
  // raw_package() with an edit that does nothing reads successfully, as
  // AbsentPointersReadAsDefaults shows, so each refusal here comes from the edit alone.
  const std::vector<std::pair<const char*, std::function<void(Root)>>> cases = {
      {"schema version 2", [](Root r) { r.setSchemaVersion(2); }},
      {"schema version 4", [](Root r) { r.setSchemaVersion(4); }},
      {"target case", [](Root r) { r.setTarget("ZEB40"); }},
      {"target trailing space", [](Root r) { r.setTarget("zeb40 "); }},
      {"target absent", [](Root r) { r.disownTarget(); }},
      {"memory base", [](Root r) { r.setTileMemoryBase(0x4c004); }},
      {"memory size", [](Root r) { r.setTileMemorySize(0x9c004); }},
      {"wrong version beats bad target",
       [](Root r) {
         // The target is also invalid UTF-8, which would give a Utf8 error if it were read first.
         // The header error shows that the version is checked before the target is decoded.
         r.setSchemaVersion(4);
         r.setTarget("zeb4\xff");
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    const auto read = zp::Application::read(raw_package(edit));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(invalid_message(read.error()), "incompatible package header");
  }
  // A message whose root pointer is absent reads schema version 0.
  const std::vector<std::uint8_t> empty_root{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The first word frames one segment of one word: the count is stored less one, so 0 means one,
  // and the size is 1. The second word is the null root pointer, and version 0 is not the 3 the
  // header needs.
  const auto read = zp::Application::read(empty_root);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(invalid_message(read.error()), "incompatible package header");
}

// The header is checked first, whatever the rest of the root holds; only a
// header that fails names a root of a report's shape a report, and a root
// whose header is ours is a package, whose fields fail as the message layer
// says. Views open exactly as the reads do.
TEST(PackageFormat, HeaderIsCheckedBeforeTheRootsShape) {
  using Root = zp::wire::Application::Builder;
  // Puts a list of structs in the root's first pointer, where the compiler version belongs. The
  // version passed in decides which error comes out: 2 fails on the header, while 3 passes it and
  // then fails when the field is read as text.
  const auto version_and_structs_for_compiler = [](std::uint32_t version) {
    return raw_package([&](Root r) {
      r.setSchemaVersion(version);
      // One element of one data word and no pointers, which the message layer cannot read as text.
      capnp::toAny(r).getPointerSection()[0].initAsListOfAnyStruct(1, 0, 1);
    });
  };
  auto stray_compiler = raw_package([](Root r) {
    r.setSchemaVersion(2);
    r.setCompilerVersion("zebcc");
  });
  // The pointer is overwritten in the finished message, since the builder's setters only make
  // pointers to objects it holds. The version is 2, so the read must refuse the header without
  // failing on this pointer.
  zeb::test::set_root_pointer(stray_compiler, 0, zeb::test::list_past_segment(2, 6));
  capnp::MallocMessageBuilder old_report;
  auto old_root = old_report.initRoot<zp::wire::Profile>();
  old_root.setSchemaVersion(2);
  // One empty tile is enough to give the root a list of structs, the shape by which a report is
  // told apart once the header has failed.
  old_root.initTiles(1);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: the message layer's
  };
  const std::vector<Case> cases = {
      {"version 2, compiler version out of its segment", stray_compiler, "incompatible package header"},
      {"version 2, compiler version a list of structs", version_and_structs_for_compiler(2),
       "incompatible package header"},
      {"our header, compiler version a list of structs", version_and_structs_for_compiler(3), ""},
      {"a report of version 2", zeb::test::framed(old_report), "a profile report, not an application package"},
      // Its second pointer is a text, but not our target.
      {"a newer writer's report", zeb::test::newer_report(zeb::testing::full_report()),
       "a profile report, not an application package"},
  };
  for (const auto& [name, bytes, error] : cases) {
    SCOPED_TRACE(name);
    const auto read = zp::Application::read(bytes);
    ASSERT_FALSE(read.has_value());
    // An empty text stands for a message-layer error, of which only the kind is checked; the other
    // cases fix the exact words.
    if (error.empty()) {
      EXPECT_TRUE(holds<zp::PackageError::Capnp>(read.error())) << read.error();
    } else {
      EXPECT_EQ(invalid_message(read.error()), error);
    }
    EXPECT_EQ(zeb::testing::application_view_disagreement(bytes), "");
  }
}

TEST(PackageFormat, FirstFailureInReadingOrderWins) {
  using Root = zp::wire::Application::Builder;
  // Bad UTF-8 in target is found before the wrong memory base.
  auto bytes = raw_package([](Root r) {
    // The placeholder has as many bytes as its replacement, so the patch after building changes no
    // size or pointer.
    r.setTarget("zeb4#");
    r.setTileMemoryBase(0);
  });
  zeb::test::patch_bytes(bytes, "zeb4#", "zeb4\xff");
  auto read = zp::Application::read(bytes);
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(holds<zp::PackageError::Utf8>(read.error())) << read.error();
  // The bytes "zeb4" are valid and take offsets 0 to 3, so the bad byte is at 4.
  EXPECT_EQ(std::get<zp::PackageError::Utf8>(read.error().value).valid_up_to, 4u);

  // A step with bad UTF-8 in its operation and an unknown kind: Utf8 first.
  bytes = raw_package([](Root r) {
    auto plan = r.initProfileTiles(1)[0];
    auto step = plan.initSteps(1)[0];
    step.setOperation("o#");
    step.setKind(9);
  });
  zeb::test::patch_bytes(bytes, "o#", "o\xc3");
  read = zp::Application::read(bytes);
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(holds<zp::PackageError::Utf8>(read.error())) << read.error();
  // 0xc3 starts a two-byte sequence, but the text ends right after it. The sequence is incomplete
  // rather than wrong, so the error has no length to give.
  EXPECT_FALSE(std::get<zp::PackageError::Utf8>(read.error().value).error_len.has_value());

  // A decoding failure beats a validation failure elsewhere.
  bytes = raw_package([](Root r) {
    // This offset breaks a validation rule but decodes without trouble. Validation runs on the
    // decoded application, so the bad name in the entry point has to be reported instead.
    r.initDeviceConfigWrites(1)[0].setOffset(3);
    r.initEntryPoints(1)[0].setName("e#");
  });
  // 0x80 is a continuation byte with no lead byte before it, so the name is invalid at that point.
  zeb::test::patch_bytes(bytes, "e#", "e\x80");
  read = zp::Application::read(bytes);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(holds<zp::PackageError::Utf8>(read.error())) << read.error();
}

TEST(PackageFormat, StepKindsMapAndUnknownKindsAreInvalid) {
  // Covers the four known kinds, the first unknown one and the largest value a 16-bit field holds.
  for (std::uint16_t kind : std::initializer_list<std::uint16_t>{0, 1, 2, 3, 4, 65535}) {
    SCOPED_TRACE(kind);
    const auto read = zp::Application::read(
        raw_package([&](zp::wire::Application::Builder r) { r.initProfileTiles(1)[0].initSteps(1)[0].setKind(kind); }));
    if (kind <= 3) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->profile_tiles[0].steps[0].kind, static_cast<zp::ProfileStepKind>(kind));
    } else {
      ASSERT_FALSE(read.has_value());
      // The message gives the number as it was stored, so 65535 must come through without being
      // narrowed or wrapped.
      EXPECT_EQ(invalid_message(read.error()), "unknown profile step kind " + std::to_string(kind));
    }
  }
}

TEST(PackageFormat, AbsentPointersReadAsDefaults) {
  // The edit does nothing, so what reads here is the bare package that raw_package() makes: a good
  // header and a tile with a segment, but no data in it.
  const auto read = zp::Application::read(raw_package([](zp::wire::Application::Builder) {}));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->compiler_version, "");
  EXPECT_EQ(read->host_exchange, zp::HostExchange{});
  EXPECT_TRUE(read->inputs.empty() && read->entry_points.empty() && read->profile_tiles.empty());
  EXPECT_TRUE(read->tiles[0].segments[0].data.empty());

  // Validation applies to an absent exchange like to any other: a read that
  // decodes but breaks a rule fails with that rule.
  zeb::test::LogCapture log;
  const auto no_tiles = zp::Application::read(raw_package([](zp::wire::Application::Builder r) { r.disownTiles(); }));
  ASSERT_FALSE(no_tiles.has_value());
  EXPECT_EQ(invalid_message(no_tiles.error()), "application has no tiles");
  // The capture starts after the first read, so the only event is from the read that failed: the
  // start is logged, the success is not.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"reading application package"});
}

// A host_call written against a smaller layout (one data word) reads
// invocations as its default, 1.
TEST(PackageFormat, ShortHostCallReadsDefaultInvocations) {
  const auto read = zp::Application::read(raw_package([](zp::wire::Application::Builder root) {
    auto exchange = root.initHostExchange();
    exchange.initPages(1)[0].setSize(0x1000);
    // A struct list whose elements have 1 data word and 1 pointer: name only.
    auto orphanage = capnp::Orphanage::getForMessageContaining(root);
    // An entry point has the smaller layout wanted here, so a list of them plays the part of the
    // short host calls. It is built as an orphan because the typed field accepts only a list of
    // its own type.
    auto orphan = orphanage.newOrphan<capnp::List<zp::wire::EntryPoint>>(1);
    orphan.get()[0].setName("short");
    // The value goes into the element's one data word, at the place where a host call keeps its
    // own command, so it reads back as 6 below.
    orphan.get()[0].setCommand(6);
    // The untyped view of the exchange's pointers lets the third one, which holds the calls, take
    // a list of another struct type.
    capnp::AnyPointer::Builder calls = capnp::toAny(exchange).getPointerSection()[2];
    // Adopting moves the list into the message and leaves the orphan empty, so the element has to
    // be filled in before this.
    calls.adopt(kj::mv(orphan));
  }));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->host_exchange.calls.size(), 1u);
  EXPECT_EQ(read->host_exchange.calls[0].name, "short");
  EXPECT_EQ(read->host_exchange.calls[0].command, 6u);
  EXPECT_EQ(read->host_exchange.calls[0].phases, 0u);
  // The field lies beyond the element's single data word, so the reader supplies the schema's
  // default of 1 and not a zero.
  EXPECT_EQ(read->host_exchange.calls[0].invocations, 1u);
}

TEST(PackageFormat, FailingSinkIsACapnpError) {
  zeb::test::LogCapture log;
  std::ostringstream out;
  // The stream is already bad before the write starts, so no byte can reach it.
  out.setstate(std::ios::badbit);
  const auto written = zeb::test::full_application().write(out);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(holds<zp::PackageError::Capnp>(written.error())) << written.error();
  // Validation passed and the start was logged, but the event for a finished package must not
  // follow a failed write.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"writing application package tiles=2"});
}

TEST(PackageFormat, LogEvents) {
  zeb::test::LogCapture log;
  const auto bytes = package_bytes(zeb::test::full_application());
  ASSERT_TRUE(zp::Application::read(bytes).has_value());
  const auto events = log.events();
  // Fatal because the loop below uses each event's index to look up the expected text; a further
  // event would run past that list.
  ASSERT_EQ(events.size(), 4u);
  // Writing and reading log two events each, one at the start and one on success, in this order.
  // The compiler version must keep its non-ASCII letter.
  const std::vector<std::string> expected = {"writing application package tiles=2", "application package written",
                                             "reading application package",
                                             "application package read tiles=2 compiler=zebcc 4.2.0-ü"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].text, expected[i]);
    EXPECT_EQ(events[i].level, spdlog::level::info);
    EXPECT_EQ(events[i].logger, "zeb_package");
  }
}

TEST(PackageFormat, FilesRoundTrip) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zeb-format-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "app.zpkg";
  const auto app = zeb::test::full_application();
  ASSERT_TRUE(app.write_file(path).has_value());
  const auto read = zp::Application::read_file(path);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, app);

  const auto missing = zp::Application::read_file(dir / "missing.zpkg");
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(holds<zp::PackageError::Io>(missing.error()));
  // The system's error code must be kept, so a caller can tell a missing file from other failures.
  EXPECT_EQ(std::get<zp::PackageError::Io>(missing.error().value).code, std::errc::no_such_file_or_directory);
  // Only the kind of error is checked for a directory, not its code.
  const auto directory = zp::Application::read_file(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(holds<zp::PackageError::Io>(directory.error()));
  std::filesystem::remove_all(dir);
}
