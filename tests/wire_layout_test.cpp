// The wire layout, checked byte by byte and against the reference capnp
// tool, an implementation independent of ours: what we write decodes to the
// expected values, and what the tool encodes reads into the expected records.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;

namespace {

// The process id keeps test processes that run at the same time from sharing a file. Within one
// process the same name gives the same path, so callers that need two files at once must pass two
// names.
std::filesystem::path scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("zeb-wire-" + std::to_string(::getpid()) + "-" + name);
}

// The stream is a temporary, so it is flushed and closed when the statement ends; the tool can
// then open the file and find all of it.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators copy raw bytes and skip no whitespace, which formatted extraction would
// do. A file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the capnp tool with stdin and stdout redirected to files.
void run_tool(const std::string& verb, const std::string& schema, const std::string& root,
              const std::filesystem::path& in, const std::filesystem::path& out) {
  // The tool and schema directory are macros that must expand to something a string can be built
  // from. The shell splits the line, so verb may carry options, as in "decode --short", and it
  // also does the redirections.
  const std::string command = std::string(ZEB_CAPNP_TOOL) + " " + verb + " " + std::string(ZEB_SCHEMA_DIR) + "/" +
                              schema + " " + root + " < " + in.string() + " > " + out.string();
  // A fatal assertion needs a function returning void, so results come back through the out file.
  // It leaves only this function: decode and encode carry on after a failure with whatever the
  // output file holds.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string decode(const std::vector<std::uint8_t>& bytes, const std::string& schema, const std::string& root) {
  const auto in = scratch("in.bin");
  const auto out = scratch("out.txt");
  write_bytes(in, bytes);
  run_tool("decode --short", schema, root, in, out);
  const auto text = read_bytes(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  // The tool ends its output with a newline; trailing ones are stripped so that expected texts can
  // be written without them.
  std::string result(text.begin(), text.end());
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

std::vector<std::uint8_t> encode(const std::string& text, const std::string& schema, const std::string& root) {
  const auto in = scratch("in.txt");
  const auto out = scratch("out.bin");
  // As in write_bytes, the temporary stream closes at the end of this statement, before the tool
  // reads the file.
  std::ofstream(in) << text;
  run_tool("encode", schema, root, in, out);
  auto bytes = read_bytes(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return bytes;
}

// The data section of a struct, as stored.
template <class Reader>
kj::ArrayPtr<const kj::byte> data_section(Reader reader) {
  // This is a view into the message, not a copy, so the message and its bytes must outlive it.
  // Pointers to text, lists and structs lie in a separate section and don't show up here.
  return capnp::toAny(reader).getDataSection();
}

}  // namespace

TEST(WireLayout, HeaderAndInvocationsBytes) {
  const zp::Application app = zeb::test::round_trip_application();
  const auto bytes = zeb::test::package_bytes(app);
  // Cap'n Proto counts in words of 8 bytes, hence the division. The words alias bytes, which must
  // stay alive as long as the reader.
  kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8);
  capnp::FlatArrayMessageReader reader(words);
  auto root = reader.getRoot<zp::wire::Application>();
  const auto header = data_section(root);
  ASSERT_EQ(header.size(), 16u);
  // Numbers are little-endian: 00 c0 04 00 is 0x4c000 = 311296, the tile memory base, and 00 c0 09
  // 00 is 0x9c000 = 638976, its size. The values fill 12 bytes, and a data section is made of
  // whole words, so four zero bytes follow.
  const std::uint8_t expected_header[16] = {3, 0, 0, 0, 0x00, 0xc0, 0x04, 0x00, 0x00, 0xc0, 0x09, 0x00, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), expected_header));
  EXPECT_EQ(std::string(root.getTarget().cStr()), "zeb40");

  const auto call = data_section(root.getHostExchange().getCalls()[0]);
  ASSERT_EQ(call.size(), 16u);
  EXPECT_EQ(call[0], 2);  // command
  EXPECT_EQ(call[4], 4);  // phases
  for (int i = 8; i < 12; ++i) EXPECT_EQ(call[i], 0) << "invocations 1 is stored as 1 XOR 1";

  // Zero invocations never pass validation; the schema accessor stores it as 1.
  capnp::MallocMessageBuilder message;
  auto zero = message.initRoot<zp::wire::HostCall>();
  // A field is stored XORed with its schema default, here 1, so 0 becomes 0 XOR 1 = 1. Setting it
  // on a bare builder shows the encoding without going through the package writer.
  zero.setInvocations(0);
  const auto zero_data = capnp::toAny(zero.asReader()).getDataSection();
  EXPECT_EQ(zero_data[8], 1);

  // Each kind gets a package of its own with one tile and one step, so the step to inspect is at
  // index 0 of both lists.
  const auto step_bytes = [](zp::ProfileStepKind kind) {
    zp::Application with_plan = zp::sample();
    with_plan.profile_tiles = {{.physical_tile = 0, .steps = {{.local_index = 0, .kind = kind}}}};
    return zeb::test::package_bytes(with_plan);
  };
  for (auto kind : {zp::ProfileStepKind::Exchange, zp::ProfileStepKind::Idle}) {
    const auto plan_bytes = step_bytes(kind);
    kj::ArrayPtr<const capnp::word> plan_words(reinterpret_cast<const capnp::word*>(plan_bytes.data()),
                                               plan_bytes.size() / 8);
    capnp::FlatArrayMessageReader plan_reader(plan_words);
    const auto step = data_section(plan_reader.getRoot<zp::wire::Application>().getProfileTiles()[0].getSteps()[0]);
    // The kind takes two bytes, low byte first. Comparing with the cast enumerator ties the C++
    // numbering to the stored one: renumbering only one side fails here.
    EXPECT_EQ(step[12], static_cast<std::uint8_t>(kind));
    EXPECT_EQ(step[13], 0);
  }
}

TEST(WireLayout, EmptyListsArePresent) {
  const auto bytes = zeb::test::package_bytes(zp::sample());
  kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8);
  capnp::FlatArrayMessageReader reader(words);
  auto root = reader.getRoot<zp::wire::Application>();
  // A getter returns an empty list for a null pointer too, so sizes could not tell an absent list
  // from an empty one. Only the has methods look at the pointer itself.
  EXPECT_TRUE(root.hasInputs() && root.hasOutputs() && root.hasWeights() && root.hasEntryPoints() &&
              root.hasDeviceConfigWrites() && root.hasProfileTiles() && root.hasHostExchange());
  auto exchange = root.getHostExchange();
  EXPECT_TRUE(exchange.hasPages() && exchange.hasAttachOrder() && exchange.hasCalls());
}

TEST(WireLayout, ReferenceToolDecodesOurPackage) {
  const auto text =
      decode(zeb::test::package_bytes(zeb::test::round_trip_application()), "application.capnp", "Application");
  // The whole text is compared, so an added, renamed or reordered schema field changes it. Empty
  // lists print as [] because their pointers are set, and invocations prints as 1 though its
  // stored bytes are zero, since the tool undoes the XOR with the default.
  EXPECT_EQ(text,
            "(schemaVersion = 3, compilerVersion = \"0.1.0\", target = \"zeb40\", tileMemoryBase = 311296, "
            "tileMemorySize = 638976, tiles = [(physicalTile = 0, entryPoint = 311296, segments = [(address = 311296, "
            "memorySize = 8, data = \"\\001\\002\\003\\004\", flags = 5)], commandAddress = 311552, "
            "diagnosticAddress = 311808)], inputs = [], outputs = [], weights = [], hostExchange = (startupMark = 1, "
            "commandPage = 0, commandOffset = 0, pages = [(index = 0, size = 4096), (index = 1, size = 8192)], "
            "attachOrder = [0, 1], calls = [(name = \"batched\", command = 2, phases = 4, inputs = [(page = 1, "
            "pageOffset = 0, fileOffset = 0, size = 16), (page = 1, pageOffset = 4096, fileOffset = 16, size = 16)], "
            "outputs = [(page = 1, pageOffset = 0, fileOffset = 0, size = 32)], invocations = 1, inputBatchEnds = [2], "
            "outputBatchEnds = [1])]), entryPoints = [], deviceConfigWrites = [(offset = 16408, value = 3221225485)], "
            "profileTiles = [])");
}

TEST(WireLayout, ReferenceToolEncodingReads) {
  // Many fields are left out on purpose, among them entryPoint, phases, invocations and the
  // outputs, so the reader has to supply their defaults. Named fields may come in any order, as
  // commandPage does here after calls.
  const auto bytes = encode(
      "(schemaVersion = 3, compilerVersion = \"hand\", target = \"zeb40\", tileMemoryBase = 311296, "
      "tileMemorySize = 638976, tiles = [(physicalTile = 2, segments = [(address = 311296, memorySize = 4, "
      "data = \"\\x05\\x06\", flags = 1)])], weights = [(name = \"w\", dtype = \"u8\", shape = [2, 3], "
      "slices = [(tile = 2, tileAddress = 311296, fileOffset = 7, size = 4)])], "
      "hostExchange = (pages = [(index = 4, size = 64)], calls = [(name = \"c\", inputs = [(page = 4, size = 8)], "
      "inputBatchEnds = [1])], commandPage = 4), "
      "profileTiles = [(physicalTile = 2, steps = [(localIndex = 0, kind = 2, operation = \"op\", "
      "metadata = [(name = \"k\", value = \"v\")])])])",
      "application.capnp", "Application");
  const auto read = zp::Application::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The target and the tile memory range are not set below, so the comparison relies on the
  // defaults of Application agreeing with the values in the text.
  zp::Application expected;
  expected.compiler_version = "hand";
  expected.tiles = {
      {.physical_tile = 2, .segments = {{.address = 0x4c000, .memory_size = 4, .data = {5, 6}, .flags = 1}}}};
  expected.weights = {{.name = "w",
                       .dtype = "u8",
                       .shape = {2, 3},
                       .slices = {{.tile = 2, .tile_address = 0x4c000, .file_offset = 7, .size = 4}}}};
  // The text never mentions invocations; the field is stored as zeros and must read as 1, the
  // schema default.
  expected.host_exchange = {
      .command_page = 4,
      .pages = {{.index = 4, .size = 64}},
      .calls = {{.name = "c", .inputs = {{.page = 4, .size = 8}}, .invocations = 1, .input_batch_ends = {1}}}};
  // The text gives the kind as the number 2, which has to read as Synchronization.
  expected.profile_tiles = {{.physical_tile = 2,
                             .steps = {{.local_index = 0,
                                        .operation = "op",
                                        .kind = zp::ProfileStepKind::Synchronization,
                                        .metadata = {{.name = "k", .value = "v"}}}}}};
  EXPECT_EQ(*read, expected);
}

TEST(WireLayout, ReferenceToolAndProfileReports) {
  // The clock is 2^64 - 1, the largest 64-bit value, so narrowing it or passing it through a
  // double would show in the decoded text.
  zp::ProfileReport report{.clock_hz = 18446744073709551615u, .tiles = {{.physical_tile = 17, .samples = {}}}};
  // The end lies below the start, as when a 32-bit counter wraps: from 4294967285 = 2^32 - 11 to 7
  // is 11 + 7 = 18 cycles. Both numbers must be stored as they are, neither reordered nor widened.
  report.tiles[0].samples.push_back({.step = {.local_index = 1,
                                              .phase = 5,
                                              .epoch = 8,
                                              .operation = "acc",
                                              .kind = zp::ProfileStepKind::Idle,
                                              .kernel = "k",
                                              .metadata = {{.name = "n", .value = "v"}}},
                                     .start_cycle = 4294967285u,
                                     .end_cycle = 7});
  EXPECT_EQ(decode(zeb::test::report_bytes(report), "profile.capnp", "Profile"),
            "(schemaVersion = 3, clockHz = 18446744073709551615, tiles = [(physicalTile = 17, samples = [(step = "
            "(localIndex = 1, phase = 5, epoch = 8, operation = \"acc\", kind = idle, kernel = \"k\", metadata = "
            "[(name = \"n\", value = \"v\")]), startCycle = 4294967285, endCycle = 7)])])");

  // This report is marked version 1, while the writer marks 3, and it must still read. Its second
  // sample has no step and no endCycle.
  const auto bytes = encode(
      "(schemaVersion = 1, clockHz = 1000, tiles = [(physicalTile = 3, samples = [(step = "
      "(kind = compute, kernel = \"gemm\"), startCycle = 10, endCycle = 2), (startCycle = 1)])])",
      "profile.capnp", "Profile");
  const auto read = zp::ProfileReport::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The missing step reads as a default one and the missing end as 0. The first sample keeps its
  // end of 2 below its start of 10.
  const zp::ProfileReport expected{
      .clock_hz = 1000,
      .tiles = {
          {.physical_tile = 3,
           .samples = {
               {.step = {.kind = zp::ProfileStepKind::Compute, .kernel = "gemm"}, .start_cycle = 10, .end_cycle = 2},
               {.step = {}, .start_cycle = 1, .end_cycle = 0}}}}};
  EXPECT_EQ(*read, expected);
}

// The exact bytes of a package that sets every field to a value of its own,
// and of a report, fixed in the test tree when the layout was last changed on
// purpose: a field moved to another ordinal, slot or type changes them.
TEST(WireLayout, GoldenBytesOfEveryField) {
  // A missing file yields an empty vector, which is why each use first asserts that the bytes are
  // not empty.
  const auto golden = [](const char* name) {
    std::ifstream in(std::string(ZEB_GOLDEN_DIR) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const auto package = golden("full.zpkg");
  ASSERT_FALSE(package.empty());
  // Equality of bytes also fixes the order in which the writer lays out objects in the message,
  // not just the field values.
  EXPECT_EQ(zeb::test::package_bytes(zeb::test::full_application()), package);
  // Reading the stored file rather than fresh output catches a change made alike in writer and
  // reader, which a round trip would let through.
  const auto read = zp::Application::read(package);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, zeb::test::full_application());

  const auto report = golden("full.zprof");
  ASSERT_FALSE(report.empty());
  // The report is held to the same two checks, writing and then reading, because it has a schema
  // of its own.
  EXPECT_EQ(zeb::test::report_bytes(zeb::test::full_report()), report);
  const auto read_report = zp::ProfileReport::read(report);
  ASSERT_TRUE(read_report.has_value()) << read_report.error();
  EXPECT_EQ(*read_report, zeb::test::full_report());
}
