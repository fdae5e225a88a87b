// One command-line grammar: --format everywhere (--json its short form),
// what - may mean, and tables that sort and print numbers as numbers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

TEST(ZebpkgGrammar, FormatIsSpelledAlikeEverywhere) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg"), report = dir.path("run.zprof");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  // Each command must exit 0 and give the same output when run again, since the loop reruns it
  // with other options. diff therefore compares the package with itself, as a difference would
  // exit 1, and image writes to a file so that standard output is left for its description.
  const std::vector<std::vector<std::string>> commands = {
      {"info", package},
      {"info", "--segments", package},
      {"validate", package},
      {"diff", package, package},
      {"image", package, "--tile", "0", "-o", dir.path("tile0.bin")},
      {"schema"},
      {"profile", "info", report},
      {"profile", "summary", report},
      {"profile", "diff", report, report},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    const auto plain = run_zebpkg(command);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Copies the command before appending, so the options of one run do not leak into the next.
    auto with = [&](std::vector<std::string> extra) {
      auto args = command;
      args.insert(args.end(), extra.begin(), extra.end());
      return run_zebpkg(args);
    };
    EXPECT_EQ(with({"--format", "text"}).out, plain.out);
    const auto json = with({"--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(with({"--json"}).out, json.out);
    EXPECT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    const auto both = with({"--json", "--format", "text"});
    // Giving both is refused as a usage error, status 2, even though each is accepted alone;
    // neither wins by its place on the line.
    EXPECT_EQ(both.status, 2) << "--json and --format exclude each other";
    const auto unknown = with({"--format", "yaml"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--format"), std::string::npos) << unknown.err;
  }
  // The tables' old spelling still reads.
  EXPECT_EQ(run_zebpkg({"profile", "summary", report, "--format", "table"}).out,
            run_zebpkg({"profile", "summary", report}).out);
  EXPECT_EQ(run_zebpkg({"profile", "summary", report, "--json"}).out,
            run_zebpkg({"profile", "summary", report, "--format", "json"}).out);
}

// Every command that prints a document writes it to -o FILE instead, the
// same bytes and exit status, and never over one of its inputs.
TEST(ZebpkgGrammar, EveryPrintingCommandWritesToAFile) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg"), report = dir.path("run.zprof"), other = dir.path("other.zpkg");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  auto changed = zp::sample();
  changed.compiler_version = "9.9";
  ASSERT_TRUE(changed.write_file(other).has_value());
  const std::vector<std::vector<std::string>> commands = {
      {"info", package},
      {"info", "--sizes", package},
      {"sizes", package, "--by", "tile,binding"},
      {"sizes", "--diff", package, other},
      {"validate", package},
      {"diff", package, other},
      {"schema"},
      {"profile", "info", report},
      {"profile", "summary", report, "--format", "csv"},
      {"profile", "diff", report, report, "--by", "tile"},
  };
  for (const auto& command : commands) {
    for (const std::string format : {"text", "json"}) {
      if (format == "json" && command.back() == "csv") continue;
      auto args = command;
      if (command.back() != "csv") args.insert(args.end(), {"--format", format});
      SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
      const auto printed = run_zebpkg(args);
      ASSERT_FALSE(printed.out.empty());
      const auto file = dir.path("out.txt");
      std::filesystem::remove(file);
      args.insert(args.end(), {"-o", file});
      const auto written = run_zebpkg(args);
      EXPECT_EQ(written.status, printed.status) << written.err;
      EXPECT_EQ(written.out, "");
      EXPECT_EQ(zeb::test::read_text(file), printed.out);
    }
  }
  const auto before = zeb::test::read_text(package);
  const auto over_input = run_zebpkg({"info", package, "-o", package});
  EXPECT_EQ(over_input.status, 1);
  EXPECT_EQ(zeb::test::read_text(package), before) << "an input is never overwritten";
  const auto no_folder = run_zebpkg({"profile", "summary", report, "-o", dir.path("none/summary.txt")});
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path("none")));
}

TEST(ZebpkgGrammar, ImageSaysWhatItNeedsAndWhereDashGoes) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  const auto help = run_zebpkg({"image", "--help"});
  EXPECT_EQ(help.out.find("=0"), std::string::npos) << "no default tile:\n" << help.out;
  EXPECT_NE(help.out.find("this or --all is required"), std::string::npos) << help.out;

  const std::filesystem::path cwd = std::filesystem::current_path();
  // The refused commands run inside the scratch folder, so a - taken for a file or directory name
  // would land there, where the check after the loop looks for it. Only EXPECT checks stand before
  // the old folder is restored: a failing ASSERT would return early and leave the process in the
  // scratch folder for later tests.
  std::filesystem::current_path(dir.path(""));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"image", package, "-o", "x.bin"}, "--tile or --all"},
      {{"image", package, "--all", "-o", "-"}, "--all writes a file per tile into a directory; - is not one"},
      {{"image", package, "--tile", "0", "-o", "-", "--json"}, "the image goes to standard output"},
  };
  for (const auto& c : refused) {
    const auto run = run_zebpkg(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("-")));
  std::filesystem::current_path(cwd);
  // The image alone on standard output; JSON where it has room.
  const auto image = run_zebpkg({"image", package, "--tile", "0", "-o", "-"});
  EXPECT_EQ(image.status, 0);
  // Tile 0 of sample() makes an image of 8 bytes, so this size also shows that no message was
  // mixed into the binary output.
  EXPECT_EQ(image.out.size(), 8u);
  // With the image in a file, standard output is free for the JSON that was refused above with -o
  // -.
  const auto described = run_zebpkg({"image", package, "--tile", "0", "-o", dir.path("t.bin"), "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(described.out)["images"][0]["size"], 8);
}

TEST(ZebpkgGrammar, NumbersSortAndPrintAsNumbers) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 3;  // microseconds that do not round evenly
  // The order 100, 2, 10 is neither numeric nor that of text, which would give 10, 100, 2, so the
  // expected rows need a real sort by number. The samples are alike, so the totals tie and only
  // the tile number decides.
  for (const std::uint32_t tile : {100u, 2u, 10u}) {
    report.tiles.push_back(
        {.physical_tile = tile,
         .samples = {
             {.step = {.operation = "op", .kind = zp::ProfileStepKind::Compute}, .start_cycle = 0, .end_cycle = 7}}});
  }
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  // Equal totals: by tile number, not by its text.
  const auto json = nlohmann::json::parse(run_zebpkg({"profile", "summary", path, "--by", "tile", "--json"}).out);
  ASSERT_EQ(json["rows"].size(), 3u);
  EXPECT_EQ(json["rows"][0]["key"], 2);
  EXPECT_EQ(json["rows"][1]["key"], 10);
  EXPECT_EQ(json["rows"][2]["key"], 100);
  EXPECT_TRUE(json["rows"][0]["key"].is_number());
  const auto by_kind = nlohmann::json::parse(run_zebpkg({"profile", "summary", path, "--json"}).out);
  EXPECT_TRUE(by_kind["rows"][0]["key"].is_string());
  const auto diff = nlohmann::json::parse(run_zebpkg({"profile", "diff", path, path, "--by", "tile", "--json"}).out);
  EXPECT_EQ(diff["rows"][2]["key"], 100);
  // CSV keeps every digit; the table rounds for people.
  const auto csv = run_zebpkg({"profile", "summary", path, "--by", "tile", "--format", "csv"}).out;
  // Seven cycles at 3 Hz last 7/3 s, or 2333333.33 microseconds, and each tile has 7 of the 21
  // cycles, a share of 33.33 percent. The leading line break pins the row's key to exactly 2.
  EXPECT_NE(csv.find("\n2,1,7,7,7,7,7,7,7,2333333.3333333335,2333333.3333333335,2333333.3333333335,"
                     "2333333.3333333335,33.333333333333336\n"),
            std::string::npos)
      << csv;
  const auto table = run_zebpkg({"profile", "summary", path, "--by", "tile"}).out;
  EXPECT_NE(table.find("2333333.333"), std::string::npos) << table;
  // Together the two checks fix the table at three decimals: the number up to .333 must occur, and
  // the same number with one more 3 must not.
  EXPECT_EQ(table.find("2333333.3333"), std::string::npos) << table;
}

TEST(ZebpkgGrammar, VerboseShowsTheLibrarysEventsEverywhere) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg"), report = dir.path("run.zprof");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  const struct {
    std::vector<std::string> args;
    const char* event;
  } commands[] = {
      {{"info", package}, "application package view opened and checked"},
      {{"validate", package}, "application package view opened and checked"},
      {{"diff", package, package}, "application package view opened and checked"},
      {{"profile", "summary", report}, "profile report view opened and checked"},
      {{"profile", "info", report}, "profile report view opened and checked"},
  };
  for (const auto& c : commands) {
    auto args = c.args;
    // -v goes in front of the subcommand, as an option of zebpkg itself, so the same insertion
    // works for one-word and two-word commands.
    args.insert(args.begin(), "-v");
    const auto verbose = run_zebpkg(args);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(c.event), std::string::npos) << c.args[0] << ":\n" << verbose.err;
    EXPECT_EQ(run_zebpkg(c.args).err, "") << "quiet without -v";
  }
}

TEST(ZebpkgGrammar, JsonDocumentsReadWhereverAPackageOrReportDoes) {
  ScratchDir dir;
  const auto package = dir.path("app.zpkg"), report = dir.path("run.zprof");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  const auto package_json = dir.path("app.json"), report_json = dir.path("run.json");
  ASSERT_EQ(run_zebpkg({"convert", package, "-o", package_json}).status, 0);
  ASSERT_EQ(run_zebpkg({"profile", "convert", report, "-o", report_json}).status, 0);

  // Status 0 from diff stands for equal records, so this shows that the JSON reads back to the
  // same application.
  const auto diff = run_zebpkg({"diff", package_json, package});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(run_zebpkg({"validate", package_json}).out, package_json + ": ok\n");
  const auto info = run_zebpkg({"info", package_json});
  EXPECT_EQ(info.status, 0) << info.err;
  // info names its input, so the comparison starts at the end of the first line. One offset serves
  // both outputs because app.json and app.zpkg are equally long; names of unequal length would
  // need an offset each.
  EXPECT_EQ(info.out.substr(info.out.find('\n')), run_zebpkg({"info", package}).out.substr(info.out.find('\n')));
  EXPECT_EQ(run_zebpkg({"profile", "summary", report_json}).out, run_zebpkg({"profile", "summary", report}).out);
  EXPECT_EQ(run_zebpkg({"profile", "diff", report_json, report}).status, 0);
  // A JSON document of the other kind, or broken JSON, is still refused by name.
  const auto wrong = run_zebpkg({"info", report_json});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find(report_json), std::string::npos) << wrong.err;
  const auto image = run_zebpkg({"image", package_json, "--tile", "0", "-o", "-"});
  EXPECT_EQ(image.out, run_zebpkg({"image", package, "--tile", "0", "-o", "-"}).out);
}

TEST(ZebpkgGrammar, AReadOnlyDestinationIsKeptUnlessForced) {
  ScratchDir dir;
  const auto path = dir.path("kept.zpkg");
  zeb::test::write_text(path, "mine");
  // Only read bits are left, for owner, group and others alike, which is what makes the file count
  // as read-only.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  const auto refused = run_zebpkg({"sample", "-o", path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zebpkg: error: " + path + ": read-only; --force replaces it\n");
  EXPECT_EQ(zeb::test::read_text(path), "mine");
  for (const char* force : {"--force", "-f"}) {
    zeb::test::write_text(dir.path("other.zpkg"), "x");
    std::filesystem::permissions(dir.path("other.zpkg"), std::filesystem::perms::owner_read);
    const auto forced = run_zebpkg({"sample", "-o", dir.path("other.zpkg"), force});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // "x" is not a package, so reading one back proves that the file was really replaced and that
    // the status did not merely claim it.
    EXPECT_TRUE(zp::Application::read_file(dir.path("other.zpkg")).has_value());
  }
}

// A global option's value is no command, wherever the option stands.
TEST(ZebpkgGrammar, GlobalOptionsTakeTheirValuesBeforeOrAfterTheCommand) {
  ScratchDir dir;
  const auto report = dir.path("run.zprof");
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  const std::string expected = run_zebpkg({"profile", "summary", report}).out;
  ASSERT_FALSE(expected.empty());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--threads", "1", "profile", "summary", report},
                                             {"--threads=3", "profile", "summary", report},
                                             {"profile", "--threads", "2", "summary", report},
                                             {"profile", "summary", report, "--threads", "8"}}) {
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0) << fmt::format("{}", fmt::join(args, " ")) << ": " << run.err;
    EXPECT_EQ(run.out, expected) << fmt::format("{}", fmt::join(args, " "));
  }
  const auto wrong = run_zebpkg({"--threads", "1", "profil", "summary", report});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("unknown command 'profil'"), std::string::npos) << wrong.err;
}
