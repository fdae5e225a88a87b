// The library under careless callers and foreign files: streams that throw,
// records no reader would accept, messages of thousands of segments, files
// that are FIFOs, outputs that must appear whole, errors that name their file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <capnp/serialize.h>
#include <spdlog/spdlog.h>
#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "support/builders.hpp"
#include "support/files.hpp"
#include "read_oracle.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using zeb::test::package_bytes;
using zeb::test::report_bytes;
using zeb::test::ScratchDir;

namespace {

// Tells faults of the message layer apart from the other alternatives of the error, such as Io,
// SchemaEnum and Utf8.
bool is_capnp(const zp::PackageError& error) { return std::holds_alternative<zp::PackageError::Capnp>(error.value); }

// Accepts `limit` bytes, then fails every write.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t limit) : limit_(limit) {}

 protected:
  // Takes what still fits and reports the short count, which makes an unformatted write on the
  // stream set badbit. With a limit of 100, two writes of 60 bytes take 60 and then 40, and a
  // third takes 0.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const auto taken = std::min(static_cast<std::streamsize>(limit_ - accepted_), count);
    accepted_ += static_cast<std::size_t>(taken);
    return taken;
  }
  // No put area is ever set, so a write of a single character arrives here and fails whatever room
  // is left.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  std::size_t limit_;
  // Never exceeds limit_, because each write adds at most the difference; the unsigned subtraction
  // in xsputn relies on that.
  std::size_t accepted_ = 0;
};

// Hands out its bytes a few at a time and cannot seek: a pipe, as a stream.
class TrickleBuffer : public std::streambuf {
 public:
  // The buffer keeps its own copy of the bytes, since the get area set by underflow points
  // straight into them.
  explicit TrickleBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

 protected:
  // Exposes the next window of up to 7 bytes, so 20 bytes arrive as 7, 7 and 6. Seven is one less
  // than a Cap'n Proto word, so a reader cannot count on getting whole words at a time. Seeking
  // fails because the base class versions of the seek functions are left in place, and they report
  // failure.
  int_type underflow() override {
    if (at_ == bytes_.size()) return traits_type::eof();
    char* begin = reinterpret_cast<char*>(bytes_.data() + at_);
    const std::size_t step = std::min<std::size_t>(7, bytes_.size() - at_);
    at_ += step;
    setg(begin, begin, begin + step);
    // The conversion keeps a data byte of 0xff distinct from the end-of-file value, which a plain
    // signed char would collide with.
    return traits_type::to_int_type(*begin);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  // Marks the end of the window already handed out, not the next character to be read, which the
  // get area tracks.
  std::size_t at_ = 0;
};

// A pipe-like stream whose seeks throw something that is not an exception,
// as a caller's stream buffer may: the readers take it as "not seekable".
class ThrowingSeekBuffer : public TrickleBuffer {
 public:
  using TrickleBuffer::TrickleBuffer;

 protected:
  // An int does not match a handler for std::exception, so only a catch-all stops it.
  pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { throw 42; }
  pos_type seekpos(pos_type, std::ios::openmode) override { throw 42; }
};

// Starts from the valid sample and replaces its tiles with the given number of small ones. Each
// has its own physical_tile, counted from 0, and its own segment and data, so the number of
// objects in the message grows with the count.
zp::Application many_tiles(std::uint32_t count) {
  zp::Application app = zp::sample();
  app.tiles.clear();
  for (std::uint32_t tile = 0; tile < count; ++tile) {
    app.tiles.push_back(
        zp::TileImage{.physical_tile = tile, .segments = {{.address = 0x4c000, .memory_size = 16, .data = {1, 2, 3}}}});
  }
  return app;
}

}  // namespace

TEST(Robustness, StreamsThatThrowNeverLetAnExceptionThrough) {
  const auto package = package_bytes(zp::sample());
  const auto report = report_bytes(zeb::test::full_report());
  struct Case {
    const char* name;
    std::string bytes;
    bool report;
  };
  // The cuts differ in depth: the package keeps only its first 20 bytes, while the report loses
  // just its last one.
  const std::vector<Case> cases = {
      {"empty package stream", "", false},
      {"truncated package", std::string(package.begin(), package.begin() + 20), false},
      {"empty report stream", "", true},
      {"truncated report", std::string(report.begin(), report.end() - 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    // With eofbit in the mask, even reaching the end of the input makes the stream throw in the
    // middle of a read.
    const auto mask = std::ios::failbit | std::ios::eofbit | std::ios::badbit;
    in.exceptions(mask);
    // The error is copied out because the result itself lives only inside the macro's block.
    std::optional<zp::PackageError> error;
    ASSERT_NO_THROW({
      if (c.report) {
        if (auto read = zp::ProfileReport::read(in); !read) error = read.error();
      } else {
        if (auto read = zp::Application::read(in); !read) error = read.error();
      }
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(is_capnp(*error)) << *error;
    EXPECT_EQ(in.exceptions(), mask) << "the caller's choice is given back";
  }

  // Seeks that throw anything at all: the stream is read as a pipe, and left
  // right after the message.
  for (const bool of_report : {false, true}) {
    SCOPED_TRACE(of_report);
    auto bytes = of_report ? report : package;
    const std::size_t message = bytes.size();
    bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
    // The buffer gets the message with the tail already attached, so a reader that took even one
    // byte too many would leave less than "tail" behind.
    ThrowingSeekBuffer buffer(bytes);
    std::istream in(&buffer);
    bool read = false;
    ASSERT_NO_THROW(read = of_report ? zp::ProfileReport::read(in).has_value() : zp::Application::read(in).has_value());
    EXPECT_TRUE(read);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "tail") << "after " << message << " bytes";
  }

  // A stream with exceptions on still reads a good message and stops after it.
  std::istringstream good(std::string(package.begin(), package.end()) + "tail");
  // eofbit is left out of this mask: extracting "tail" below runs into the end of the input, which
  // would otherwise throw in the test itself.
  good.exceptions(std::ios::failbit | std::ios::badbit);
  ASSERT_TRUE(zp::Application::read(good).has_value());
  std::string rest;
  good >> rest;
  EXPECT_EQ(rest, "tail");

  // A limit of 0 fails the very first write; 100 lets some bytes through, so the failure comes
  // when output has already begun.
  for (std::size_t limit : {std::size_t{0}, std::size_t{100}}) {
    // Each writer gets its own sink, since the count of accepted bytes is never reset.
    FailingBuffer package_sink(limit), report_sink(limit);
    std::ostream package_out(&package_sink), report_out(&report_sink);
    package_out.exceptions(std::ios::badbit);
    report_out.exceptions(std::ios::badbit);
    std::optional<zp::PackageError> package_error, report_error;
    ASSERT_NO_THROW({
      if (auto w = zeb::test::full_application().write(package_out); !w) package_error = w.error();
      if (auto w = zeb::test::full_report().write(report_out); !w) report_error = w.error();
    });
    ASSERT_TRUE(package_error && report_error);
    EXPECT_TRUE(is_capnp(*package_error)) << *package_error;
    EXPECT_TRUE(is_capnp(*report_error)) << *report_error;
  }
}

TEST(Robustness, WritersRefuseStepKindsTheReadersRefuse) {
  ScratchDir dir;
  zp::Application app = zeb::test::full_application();
  app.profile_tiles[0].steps[0].kind = static_cast<zp::ProfileStepKind>(7);
  // The marker byte would disappear if a refused write cleared the caller's vector or wrote part
  // of a message into it. The same vector serves the report below.
  std::vector<std::uint8_t> out{0xaa};
  const auto written = app.write(out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(zeb::test::invalid_message(written.error()), "unknown profile step kind 7");
  EXPECT_EQ(out, std::vector<std::uint8_t>{0xaa});
  EXPECT_FALSE(app.write_file(dir.path("app.zpkg")).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path("app.zpkg")));

  zp::ProfileReport report = zeb::test::full_report();
  report.tiles[1].samples[2].step.kind = static_cast<zp::ProfileStepKind>(9);
  const auto report_written = report.write(out);
  ASSERT_FALSE(report_written.has_value());
  // The two writers refuse in different ways: the application gives an invalid-package message,
  // the report a SchemaEnum error with the raw value.
  ASSERT_TRUE(std::holds_alternative<zp::PackageError::SchemaEnum>(report_written.error().value));
  EXPECT_EQ(std::get<zp::PackageError::SchemaEnum>(report_written.error().value).value, 9);
  EXPECT_EQ(out, std::vector<std::uint8_t>{0xaa});
  std::ostringstream stream;
  EXPECT_FALSE(report.write(stream).has_value());
  EXPECT_TRUE(stream.str().empty());
}

TEST(Robustness, MessagesOfThousandsOfSegmentsRead) {
  ScratchDir dir;
  const zp::Application app = many_tiles(2000);
  // Every tile brings a segment list and a data blob, so 2000 tiles make at least 4000 objects,
  // each to be placed in a segment of its own.
  const auto bytes = zeb::testing::one_segment_per_object(package_bytes(app));
  // The framing opens with the segment count less one, as a little-endian 32-bit number. The low
  // two bytes are enough here: 0xa4 and 0x0f, for example, give 0x0fa4, or 4004. The shift binds
  // tighter than the bitwise or.
  ASSERT_GT(std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8, 4000u) << "segment count less one";

  const auto from_buffer = zp::Application::read(bytes);
  ASSERT_TRUE(from_buffer.has_value()) << from_buffer.error();
  EXPECT_EQ(*from_buffer, app);

  std::istringstream seekable(std::string(bytes.begin(), bytes.end()));
  const auto from_stream = zp::Application::read(seekable);
  ASSERT_TRUE(from_stream.has_value()) << from_stream.error();
  EXPECT_EQ(*from_stream, app);

  TrickleBuffer trickle(bytes);
  std::istream pipe(&trickle);
  const auto from_pipe = zp::Application::read(pipe);
  ASSERT_TRUE(from_pipe.has_value()) << from_pipe.error();
  EXPECT_EQ(*from_pipe, app);

  zeb::test::write_text(dir.path("many.zpkg"), std::string(bytes.begin(), bytes.end()));
  const auto from_file = zp::Application::read_file(dir.path("many.zpkg"));
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  EXPECT_EQ(*from_file, app);

  // A table that announces more segments than the bytes hold is still refused
  // at once, from a buffer and from a pipe alike.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 64);
  // The table needs four bytes for each segment, over 16000 in all, so a cut at 64 bytes falls
  // well inside it.
  const auto short_buffer = zp::Application::read(cut);
  TrickleBuffer short_trickle(cut);
  std::istream short_pipe(&short_trickle);
  const auto short_stream = zp::Application::read(short_pipe);
  for (const auto* result : {&short_buffer, &short_stream}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().message().find("ends prematurely in segment table"), std::string::npos)
        << result->error();
  }
}

TEST(Robustness, FilesAreOpenedOnceAndWrittenWhole) {
  ScratchDir dir;
  const zp::Application app = zeb::test::full_application();

  // A FIFO is read through the one descriptor opened: a writer never sees
  // its reader vanish and reopen.
  const std::string fifo = dir.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto bytes = package_bytes(app);
  // Whether a second open would be noticed depends on how the two threads interleave, so the
  // exchange is repeated to give such a race many chances.
  for (int round = 0; round < 20; ++round) {
    bool delivered = false;
    std::thread writer = zeb::test::feed_fifo(fifo, bytes, delivered);
    const auto read = zp::Application::read_file(fifo);
    // The join has to come before the assertions. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process; the delivered flag, too, is
    // read only once the writer has finished.
    writer.join();
    ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
    EXPECT_EQ(*read, app);
    EXPECT_TRUE(delivered);
  }

  // A failed write leaves the previous file as it was, and nothing beside it.
  const std::string path = dir.path("app.zpkg");
  ASSERT_TRUE(zp::sample().write_file(path).has_value());
  const std::string before = zeb::test::read_text(path);
  zp::Application invalid = zp::sample();
  // Repeating the first tile makes the application one that the writer refuses, while a good file
  // already stands at the path.
  invalid.tiles.push_back(invalid.tiles[0]);
  EXPECT_FALSE(invalid.write_file(path).has_value());
  EXPECT_EQ(zeb::test::read_text(path), before);
  // The same path then takes a valid write, which shows that an existing file is replaced when
  // nothing is wrong.
  ASSERT_TRUE(app.write_file(path).has_value());
  EXPECT_EQ(*zp::Application::read_file(path), app);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path(""))) ++files;
  EXPECT_EQ(files, 2u) << "the FIFO and the package, no temporary file";

  // A device is written in place, never replaced.
  EXPECT_TRUE(app.write_file("/dev/null").has_value());
  // Had the output been renamed into place, the path would now be a regular file.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // On Linux this device answers every write with "no space left", so a failing disk can be tested
  // without filling one.
  const auto full = zeb::test::full_report().write_file("/dev/full");
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST(Robustness, IoErrorsNameTheirFile) {
  ScratchDir dir;
  // The name contains a raw escape character. The error keeps the path exactly as given, so a
  // caller can still use it, while both printed forms show the character as \x1b, so that a
  // terminal does not act on it.
  const std::string missing = dir.path("missing\x1b[31m.zpkg");
  const auto read = zp::Application::read_file(missing);
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(std::holds_alternative<zp::PackageError::Io>(read.error().value));
  EXPECT_EQ(std::get<zp::PackageError::Io>(read.error().value).path, missing);
  const std::string shown = dir.path("missing\\x1b[31m.zpkg");
  EXPECT_EQ(read.error().message(), shown + ": No such file or directory");
  EXPECT_EQ(fmt::format("{}", read.error()),
            "Io { code: 2, message: \"No such file or directory\", path: \"" + shown + "\" }");

  // A full disk is the operating system's error, with its file.
  const auto full = zp::sample().write_file("/dev/full");
  ASSERT_FALSE(full.has_value());
  ASSERT_TRUE(std::holds_alternative<zp::PackageError::Io>(full.error().value)) << full.error();
  // The code is compared with the portable errc value, so the test does not depend on the
  // platform's number for it.
  EXPECT_EQ(std::get<zp::PackageError::Io>(full.error().value).code, std::errc::no_space_on_device);
  EXPECT_EQ(full.error().message(), "/dev/full: No space left on device");

  // The parent folder is missing, and the message must name the path the caller asked for, not
  // that of any temporary file.
  const auto written = zp::sample().write_file(dir.path("no-such-folder/app.zpkg"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), dir.path("no-such-folder/app.zpkg") + ": No such file or directory");
}

TEST(Robustness, DefaultLoggerReportsWarningsOnly) {
  const std::string name(zp::logger_name);
  // Any logger already registered under this name is removed first, so the next call has to supply
  // the library's default.
  spdlog::drop(name);
  EXPECT_EQ(zp::logger()->level(), spdlog::level::warn);

  auto own = std::make_shared<spdlog::logger>(name);
  own->set_level(spdlog::level::trace);
  // spdlog throws when a name is registered twice, so the default fetched above must go before the
  // caller's logger can take its place.
  spdlog::drop(name);
  spdlog::register_logger(own);
  EXPECT_EQ(zp::logger(), own) << "a caller's logger is used as it is";
  // The registry is shared by the whole process; dropping the logger keeps its trace level from
  // reaching later tests.
  spdlog::drop(name);
}
