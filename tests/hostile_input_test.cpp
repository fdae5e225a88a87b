// Hostile input: crafted attacks, every single-bit flip, invalid UTF-8 in
// every text field, and the packages our writer makes that must still read.
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "crafted.hpp"
#include "support/builders.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;

namespace {

// The attack and sink tests require this very alternative, so a refusal by validation or by the
// UTF-8 check would not satisfy them.
bool is_capnp(const zp::PackageError& error) { return std::holds_alternative<zp::PackageError::Capnp>(error.value); }

// Reads `bytes` from a buffer and from a stream; both must answer alike.
template <class Record>
std::optional<zp::PackageError> read_error(const std::vector<std::uint8_t>& bytes) {
  auto from_span = Record::read(bytes);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  auto from_stream = Record::read(stream);
  // Success must match, and so must the values when both reads succeed. The two errors are not
  // compared; a caller gets the buffer's.
  EXPECT_EQ(from_span.has_value(), from_stream.has_value());
  if (from_span) {
    // The branch is discarded at compile time for a report, so validate() is called only on an
    // application.
    if constexpr (std::is_same_v<Record, zp::Application>) {
      EXPECT_TRUE(from_span->validate().has_value()) << "every application read has passed validation";
    }
    if (from_stream) {
      EXPECT_EQ(*from_span, *from_stream);
    }
    // No error means the bytes were read: the bit flips count that as an acceptable outcome, while
    // the other callers take it as a failure.
    return std::nullopt;
  }
  return from_span.error();
}

// A flip may leave a readable message, so neither outcome fails by itself; read_error checks that
// buffer and stream agree. Each flip copies and reads the whole message, so the cost grows with
// the square of its size and the originals should stay small.
template <class Record>
void flip_every_bit(const std::vector<std::uint8_t>& original) {
  std::size_t refused = 0;
  for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
    std::vector<std::uint8_t> bytes = original;
    // Bit 13, for example, is bit 13 % 8 = 5 of byte 13 / 8 = 1, so byte 1 is xored with 0x20. The
    // fresh copy keeps flips from adding up.
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (read_error<Record>(bytes)) ++refused;
  }
  // A reader that accepted everything would pass the loop, so at least one flip has to be refused.
  EXPECT_GT(refused, 0u);
}

}  // namespace

TEST(HostileInput, CraftedAttacksEndInMessageLayerErrors) {
  for (const auto& input : zeb::testing::crafted_inputs()) {
    SCOPED_TRACE(input.name);
    const auto error =
        input.is_report ? read_error<zp::ProfileReport>(input.bytes) : read_error<zp::Application>(input.bytes);
    // Fatal because the next check dereferences the optional; the first input that reads therefore
    // ends the loop.
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(is_capnp(*error)) << *error;
  }
}

TEST(HostileInput, EverySingleBitFlipReadsOrFails) {
  flip_every_bit<zp::Application>(zeb::test::package_bytes(zeb::test::round_trip_application()));
  flip_every_bit<zp::ProfileReport>(zeb::test::report_bytes(zeb::test::full_report()));
}

TEST(HostileInput, InvalidUtf8InEveryTextField) {
  using Edit = std::function<void(zp::Application&, const std::string&)>;
  // The indexes need a full_application() with at least two host calls, two entry points, two
  // steps in its first profile tile and two metadata entries in the first of those steps.
  const std::vector<std::pair<const char*, Edit>> fields = {
      {"compiler_version", [](auto& a, auto& t) { a.compiler_version = t; }},
      {"input name", [](auto& a, auto& t) { a.inputs[0].name = t; }},
      {"input dtype", [](auto& a, auto& t) { a.inputs[0].dtype = t; }},
      {"output name", [](auto& a, auto& t) { a.outputs[0].name = t; }},
      {"weight dtype", [](auto& a, auto& t) { a.weights[0].dtype = t; }},
      {"host call name", [](auto& a, auto& t) { a.host_exchange.calls[1].name = t; }},
      {"entry point name", [](auto& a, auto& t) { a.entry_points[1].name = t; }},
      {"step operation", [](auto& a, auto& t) { a.profile_tiles[0].steps[1].operation = t; }},
      {"step kernel", [](auto& a, auto& t) { a.profile_tiles[0].steps[0].kernel = t; }},
      {"metadata name", [](auto& a, auto& t) { a.profile_tiles[0].steps[0].metadata[1].name = t; }},
      {"metadata value", [](auto& a, auto& t) { a.profile_tiles[0].steps[0].metadata[0].value = t; }},
  };
  for (const auto& [name, edit] : fields) {
    SCOPED_TRACE(name);
    zp::Application app = zeb::test::full_application();
    edit(app, "MARKER#");
    auto bytes = zeb::test::package_bytes(app);
    // The text is broken in the finished bytes, so the writer sees only valid text. Both strings
    // are seven bytes long, which leaves sizes and pointers as they were, and 0xf8 cannot occur in
    // UTF-8.
    zeb::test::patch_bytes(bytes, "MARKER#", "MARKER\xf8");
    const auto error = read_error<zp::Application>(bytes);
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(std::holds_alternative<zp::PackageError::Utf8>(error->value)) << *error;
    // The six letters of MARKER take offsets 0 to 5, so the valid part ends at 6, where the bad
    // byte is.
    EXPECT_EQ(std::get<zp::PackageError::Utf8>(error->value).valid_up_to, 6u);
  }
  using ReportEdit = std::function<void(zp::ProfileStep&, const std::string&)>;
  const std::vector<std::pair<const char*, ReportEdit>> step_fields = {
      {"operation", [](auto& s, auto& t) { s.operation = t; }},
      {"kernel", [](auto& s, auto& t) { s.kernel = t; }},
      {"metadata name", [](auto& s, auto& t) { s.metadata[0].name = t; }},
      {"metadata value", [](auto& s, auto& t) { s.metadata[0].value = t; }},
  };
  for (const auto& [name, edit] : step_fields) {
    SCOPED_TRACE(name);
    zp::ProfileReport report = zeb::test::full_report();
    // Needs a second tile with at least four samples, the fourth having a metadata entry in its
    // step.
    edit(report.tiles[1].samples[3].step, "MARKER#");
    auto bytes = zeb::test::report_bytes(report);
    zeb::test::patch_bytes(bytes, "MARKER#", "MARKER\xf8");
    const auto error = read_error<zp::ProfileReport>(bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(std::holds_alternative<zp::PackageError::Utf8>(error->value)) << *error;
  }
}

// The traversal allowance never refuses what the writer makes: a package far
// over the message layer's usual 64 MiB limit, and one of many tiny records.
TEST(HostileInput, WriterPackagesAlwaysRead) {
  zp::Application large = zp::sample();
  large.tiles.clear();
  for (std::uint32_t t = 0; t < 112; ++t) {
    // Each tile holds 0x9c000 = 638,976 bytes, so 112 of them make 71,565,312, or 68.25 MiB,
    // before any framing. The tile number fills the data, so a mix-up between tiles shows in the
    // comparison.
    large.tiles.push_back({.physical_tile = t,
                           .segments = {{.address = 0x4c000,
                                         .memory_size = 0x9c000,
                                         .data = std::vector<std::uint8_t>(0x9c000, static_cast<std::uint8_t>(t)),
                                         .flags = 0}}});
  }
  const auto large_bytes = zeb::test::package_bytes(large);
  ASSERT_GT(large_bytes.size(), 64u << 20);
  const auto large_read = zp::Application::read(large_bytes);
  ASSERT_TRUE(large_read.has_value()) << large_read.error();
  EXPECT_EQ(*large_read, large);

  zp::Application tiny = zp::sample();
  zp::TileProfilePlan plan{.physical_tile = 0, .steps = {}};
  // Here the records are many and small: 100,000 weights, and as many steps with one metadata
  // entry of two empty texts each.
  for (std::uint32_t i = 0; i < 100000; ++i) {
    tiny.weights.push_back({.name = std::to_string(i), .dtype = "", .shape = {}, .slices = {}});
    plan.steps.push_back({.local_index = i, .metadata = {{"", ""}}});
  }
  tiny.profile_tiles.push_back(std::move(plan));
  const auto tiny_bytes = zeb::test::package_bytes(tiny);
  const auto tiny_read = zp::Application::read(tiny_bytes);
  ASSERT_TRUE(tiny_read.has_value()) << tiny_read.error();
  EXPECT_EQ(*tiny_read, tiny);

  zp::ProfileReport report{.clock_hz = 1, .tiles = {{.physical_tile = 0, .samples = {}}}};
  report.tiles[0].samples.resize(200000);
  // The written bytes are a temporary that ends with this statement, so the report compared below
  // must not refer to them.
  const auto report_read = zp::ProfileReport::read(zeb::test::report_bytes(report));
  ASSERT_TRUE(report_read.has_value()) << report_read.error();
  EXPECT_EQ(*report_read, report);
}

namespace {

// Accepts `limit` bytes, then fails every write.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t limit) : limit_(limit) {}
  // Stays at or below limit_, since xsputn adds no more than the room left; the subtraction there
  // cannot wrap.
  std::size_t accepted = 0;

 protected:
  // Takes what fits and returns the short count, which the stream treats as a failed write. With a
  // limit of 10, two blocks of 8 bytes give 8 and then 2.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const auto room = static_cast<std::streamsize>(limit_ - accepted);
    const std::streamsize taken = std::min(room, count);
    accepted += static_cast<std::size_t>(taken);
    return taken;
  }
  // The buffer sets up no put area, so single characters arrive here and are refused even while
  // there is room; only block writes count as accepted.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  std::size_t limit_;
};

}  // namespace

TEST(HostileInput, SinkFailingPartWay) {
  const std::size_t package_size = zeb::test::package_bytes(zeb::test::full_application()).size();
  const std::size_t report_size = zeb::test::report_bytes(zeb::test::full_report()).size();
  // Each part is below 1, so the limit falls short of the full size: 0.0 refuses the first byte,
  // and 0.99 of 1,000 bytes would stop at 990.
  for (double part : {0.0, 0.01, 0.5, 0.99}) {
    SCOPED_TRACE(part);
    const auto limit = static_cast<std::size_t>(part * static_cast<double>(package_size));
    FailingBuffer buffer(limit);
    std::ostream out(&buffer);
    const auto written = zeb::test::full_application().write(out);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(is_capnp(written.error())) << written.error();
    // A sink filled exactly to its limit shows that the sink caused the failure, not an earlier
    // refusal of the application.
    EXPECT_EQ(buffer.accepted, limit);

    FailingBuffer report_buffer(static_cast<std::size_t>(part * static_cast<double>(report_size)));
    std::ostream report_out(&report_buffer);
    const auto report_written = zeb::test::full_report().write(report_out);
    ASSERT_FALSE(report_written.has_value());
    EXPECT_TRUE(is_capnp(report_written.error())) << report_written.error();
  }
}
