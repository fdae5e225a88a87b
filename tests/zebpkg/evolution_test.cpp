// zebpkg and messages of newer writers: each command reads its input as what
// it expects, and an output that cannot carry what a newer writer added says so.
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "fixtures.hpp"
#include "support/evolution.hpp"
#include "support/files.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The root's first data word of a one-segment message: both kinds' version.
void set_version(std::vector<std::uint8_t>& bytes, std::uint32_t version) {
  constexpr std::size_t table_bytes = 8;
  std::uint64_t root = 0;
  std::memcpy(&root, bytes.data() + table_bytes, sizeof root);
  const auto offset = static_cast<std::int32_t>(root & 0xffffffff) >> 2;
  std::memcpy(bytes.data() + table_bytes + 8 * (1 + offset), &version, sizeof version);
}

}  // namespace

TEST(ZebpkgEvolution, NewerMessagesAreReadAndTheirExtrasNamed) {
  ScratchDir dir;
  const auto report = dir.path("newer.zprof"), package = dir.path("newer.zpkg");
  zeb::test::write_text(report, text(zeb::test::newer_report(zeb::testing::full_report())));
  zeb::test::write_text(package, text(zeb::test::newer_package(zeb::testing::full_application())));

  // The fixture's samples overlap, which the commands that read them say;
  // nothing else is said but the newer fields where an output leaves them out.
  const std::string overlapping = "zebpkg: warning: " + report +
                                  ": tile 3, sample 1: starts at cycle 4294967281, 15 cycles before the previous "
                                  "sample's end 0; read as overlapping it, those cycles counted in both (6 such "
                                  "samples in all)\n";
  const auto left_out = [](const std::string& input) {
    return "zebpkg: warning: " + input +
           ": carries fields this version does not know (first in the root); the output leaves them out\n";
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"profile", "summary", report}, overlapping},
      {{"profile", "info", report}, overlapping},
      {{"info", package}, ""},
      {{"validate", package}, ""},
      {{"convert", package, "-o", dir.path("out.json")}, left_out(package)},
      {{"profile", "convert", report, "-o", dir.path("out.json")}, left_out(report)},
      {{"profile", "trace", report, "-o", dir.path("trace.json")}, left_out(report) + overlapping},
  };
  for (const auto& [command, said] : runs) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const auto run = run_zebpkg(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, said);
  }
  // A page, which shows what the views show, says so too: on standard error
  // and near its top, in the same words.
  const std::string disagreeing = "zebpkg: warning: " + report +
                                  ": the tiles' steps disagree on the phase or epoch of 1 barrier (first: barrier 0); "
                                  "rows show the first tile's\n";
  const std::vector<std::pair<std::string, std::string>> pages = {
      {package, left_out(package)}, {report, left_out(report) + overlapping + disagreeing}};
  for (const auto& [input, said] : pages) {
    SCOPED_TRACE(input);
    const auto run = run_zebpkg({"report", input, "-o", dir.path("page.html")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, said);
    const std::string page = zeb::test::read_text(dir.path("page.html"));
    const auto box = page.find("<aside class=\"warnings\"");
    ASSERT_NE(box, std::string::npos);
    EXPECT_LT(box, page.find("<section"));
    for (std::size_t at = 0; at < said.size();) {
      const std::size_t end = said.find('\n', at);
      std::string line;  // as HTML text: the words have no <, > or & but apostrophes
      for (const char c : said.substr(at, end - at).substr(std::strlen("zebpkg: warning: "))) {
        line += c == '\'' ? std::string("&#39;") : std::string(1, c);
      }
      EXPECT_NE(page.find("<li>" + line + "</li>"), std::string::npos) << line;
      at = end + 1;
    }
  }
  // A package is still no report, and a report no package.
  ASSERT_TRUE(zp::sample().write_file(dir.path("app.zpkg")).has_value());
  const auto wrong = run_zebpkg({"profile", "summary", dir.path("app.zpkg")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "zebpkg: error: " + dir.path("app.zpkg") + ": an application package, not a profile report\n");
  EXPECT_EQ(run_zebpkg({"info", report}).err,
            "zebpkg: error: " + report + ": a profile report, not an application package\n");
}

// Where the first pointers look like the other kind's, the reader of the kind
// asked for has the last word, as for the library's callers: the header
// first, and the other kind named only where the header fails.
TEST(ZebpkgEvolution, TheHeaderDecidesBeforeTheFirstPointersLooks) {
  ScratchDir dir;
  constexpr std::uint64_t empty_struct_list = 1 | std::uint64_t{7} << 32;  // inline composite, no words
  constexpr std::uint64_t empty_byte_list = 1 | std::uint64_t{2} << 32;
  std::vector<std::uint8_t> old_package;
  ASSERT_TRUE(zp::sample().write(old_package).has_value());
  set_version(old_package, 2);
  zeb::test::set_root_pointer(old_package, 0, empty_struct_list);
  std::vector<std::uint8_t> future_report;
  ASSERT_TRUE(zeb::testing::full_report().write(future_report).has_value());
  set_version(future_report, 9);
  zeb::test::set_root_pointer(future_report, 0, empty_byte_list);
  const auto package = dir.path("old.zpkg"), report = dir.path("future.zprof");
  zeb::test::write_text(package, text(old_package));
  zeb::test::write_text(report, text(future_report));

  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"info", package}, package + ": incompatible package header"},
      {{"validate", package}, package + ": incompatible package header"},
      {{"profile", "summary", report}, report + ": unsupported profile schema version 9"},
  };
  for (const auto& [command, error] : cases) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const auto run = run_zebpkg(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE((run.out + run.err).find(error), std::string::npos) << run.out << run.err;
  }
}

// JSON of an older writer, without a host call's invocations: it reads as 1,
// as on the wire, and as the JSON Schema's default says.
TEST(ZebpkgEvolution, JsonWithoutInvocationsMakesOne) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg"), json_path = dir.path("app.json");
  ASSERT_TRUE(zeb::testing::full_application().write_file(package).has_value());
  ASSERT_EQ(run_zebpkg({"convert", package, "-o", json_path}).status, 0);
  auto document = nlohmann::json::parse(zeb::test::read_text(json_path));
  auto& calls = document["application"]["host_exchange"]["calls"];
  ASSERT_FALSE(calls.empty());
  for (auto& call : calls) call.erase("invocations");
  zeb::test::write_text(json_path, document.dump());
  const auto back = dir.path("back.zpkg");
  const auto run = run_zebpkg({"convert", json_path, "-o", back});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto read = zp::Application::read_file(back);
  ASSERT_TRUE(read.has_value());
  for (const auto& call : read->host_exchange.calls) EXPECT_EQ(call.invocations, 1u);

  const auto schema = nlohmann::json::parse(zeb::test::read_text(ZEB_SCHEMA_DIR "/zebpkg.schema.json"));
  EXPECT_EQ(schema["$defs"]["host_call"]["properties"]["invocations"]["default"], 1);
}
