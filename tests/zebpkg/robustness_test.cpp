// zebpkg under hurried hands and foreign files: every kind of wrong input
// gets one error line, outputs appear whole or not at all, an input is never
// overwritten, and usage mistakes are explained.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "support/builders.hpp"

namespace zp = zeb::package;
using nlohmann::json;
using zeb::test::as_text;
using zeb::test::replaced;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

// Names in the folder, to see that no temporary file was left behind.
std::vector<std::string> entries(const std::string& dir) {
  // The iterator yields names in no particular order, so they are sorted; callers compare the
  // result with a literal list written in alphabetical order. A folder that cannot be opened makes
  // the iterator throw, which fails the test.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Each wrong input is made as a file in one scratch folder, then a table pairs a command line with
// the exact text expected on standard error. The output names in the table are shared between
// cases, so a single check at the end shows that no failing command created one.
TEST(ZebpkgRobustness, EveryKindOfWrongInputGetsOneErrorLine) {
  ScratchDir dir;
  const std::string package = dir.path("app.zpkg");
  ASSERT_TRUE(zeb::test::full_application().write_file(package).has_value());
  const std::string report = dir.path("run.zprof");
  ASSERT_TRUE(zeb::test::full_report().write_file(report).has_value());
  const std::string empty = dir.path("empty");
  zeb::test::write_text(empty, "");
  const std::string image = dir.path("tile.bin");
  // 68 bytes that are neither empty nor the start of a JSON text, so the reader must give up on
  // the kind of file rather than on its contents.
  zeb::test::write_text(image, std::string("\x01\x02\x03\x04", 4) + std::string(64, '\0'));
  const std::string json_file = dir.path("app.json");
  // The JSON variants below are edits of what the tool itself writes. The searched text, such as
  // "version": 1 with one space after the colon, has to match that output exactly; a change in its
  // layout or in the sample's values means changing these strings too.
  ASSERT_EQ(run_zebpkg({"convert", package, "-o", json_file}).status, 0);
  const std::string good_json = zeb::test::read_text(json_file);
  // The name holds a byte that is invalid in UTF-8 (ff) and an escape character that would start a
  // colour change on a terminal. Error messages are expected to spell both out as visible text,
  // which is what the doubled backslashes in the next string stand for.
  const std::string hostile_name = dir.path("bad\xff\x1b[31m.zpkg");
  const std::string hostile_shown = dir.path("bad\\xff\\x1b[31m.zpkg");

  const auto json_case = [&](const std::string& name, const std::string& text) {
    zeb::test::write_text(dir.path(name), text);
    return dir.path(name);
  };
  // 1e999 is well-formed JSON but lies far beyond the largest double, about 1.8e308, so it must be
  // refused as a number and not become infinity.
  const std::string huge = json_case("huge.json", replaced(good_json, "\"version\": 1", "\"version\": 1e999"));
  const std::string digits = json_case("digits.json", replaced(good_json, "\"startup_mark\": 3735928559",
                                                               "\"startup_mark\": " + std::string(100000, '7')));
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit field can hold. A reader that
  // wrapped it would store 0.
  const std::string beyond_u64 = json_case(
      "u64.json", replaced(good_json, "\"command_offset\": 4092", "\"command_offset\": 18446744073709551616"));
  // A negative value must not wrap to a large unsigned one, and in the next case 1.5 must not be
  // cut to 1.
  const std::string negative =
      json_case("negative.json", replaced(good_json, "\"command_page\": 3", "\"command_page\": -7"));
  const std::string fractional =
      json_case("fraction.json", replaced(good_json, "\"command_page\": 3", "\"command_page\": 1.5"));
  // Both values are acceptable by themselves, so the repeated key is the sole reason to refuse.
  // Keeping either one would silently drop the other.
  const std::string duplicate = json_case(
      "duplicate.json", replaced(good_json, "\"command_page\": 3", "\"command_page\": 3, \"command_page\": 2"));

  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole of standard error
  };
  // Ends in the newline and is compared with all of standard error, so a second line or any extra
  // text fails the case.
  const auto error = [](const std::string& file, const std::string& message) {
    return "zebpkg: error: " + file + ": " + message + "\n";
  };
  // A message quotes at most the start of an overlong number: 40 digits and the total length,
  // instead of 100000 digits on the terminal.
  const std::string big_digits = std::string(40, '7') + "... (100000 characters)";
  std::vector<Case> cases = {
      {{"info", dir.path("")}, error(dir.path(""), "Is a directory")},
      {{"convert", dir.path(""), "-o", dir.path("x.json")}, error(dir.path(""), "Is a directory")},
      {{"profile", "convert", dir.path(""), "-o", dir.path("x.json")}, error(dir.path(""), "Is a directory")},
      {{"info", empty}, error(empty, "empty")},
      {{"profile", "summary", empty}, error(empty, "empty")},
      {{"convert", empty, "-o", dir.path("x.json")}, error(empty, "empty")},
      {{"info", report}, error(report, "a profile report, not an application package")},
      {{"image", report, "--tile", "0", "-o", dir.path("x.bin")},
       error(report, "a profile report, not an application package")},
      {{"convert", report, "-o", dir.path("x.json")}, error(report, "a profile report, not an application package")},
      {{"profile", "summary", package}, error(package, "an application package, not a profile report")},
      {{"profile", "trace", package, "-o", dir.path("t.json")},
       error(package, "an application package, not a profile report")},
      {{"profile", "convert", package, "-o", dir.path("x.json")},
       error(package, "an application package, not a profile report")},
      // A JSON document reads where its kind does; of the other kind, it says which it is.
      {{"profile", "summary", json_file},
       error(json_file, "format: expected \"zebpkg.profile\", got \"zebpkg.package\"")},
      {{"info", image}, error(image, "not a package")},
      {{"info", hostile_name}, error(hostile_shown, "No such file or directory")},
      {{"convert", huge, "-o", dir.path("x.zpkg")}, error(huge, "version: number out of range: 1e999")},
      {{"convert", digits, "-o", dir.path("x.zpkg")},
       error(digits, "application.host_exchange.startup_mark: number out of range: " + big_digits)},
      {{"convert", beyond_u64, "-o", dir.path("x.zpkg")},
       error(
           beyond_u64,
           "application.host_exchange.command_offset: expected an unsigned 64-bit integer, got 18446744073709551616")},
      {{"convert", negative, "-o", dir.path("x.zpkg")},
       error(negative, "application.host_exchange.command_page: expected an unsigned 32-bit integer, got -7")},
      {{"convert", fractional, "-o", dir.path("x.zpkg")},
       error(fractional, "application.host_exchange.command_page: expected an unsigned 32-bit integer, got 1.5")},
      {{"convert", duplicate, "-o", dir.path("x.zpkg")},
       error(duplicate, "application.host_exchange.command_page: duplicate key")},
  };
  // A file that cannot be read: without the right to (root has every right),
  // or one whose reads fail.
  if (::geteuid() != 0) {
    const std::string locked = dir.path("locked.zpkg");
    // The file is given a byte so that it cannot be reported as empty; lack of permission is the
    // one thing left to complain about.
    zeb::test::write_text(locked, "x");
    ::chmod(locked.c_str(), 0);
    cases.push_back({{"info", locked}, error(locked, "Permission denied")});
  }
  // On Linux this file opens, but reading from offset 0 fails because no memory is mapped at that
  // address. It reaches the error path of the read itself, after a successful open.
  cases.push_back({{"info", "/proc/self/mem"}, error("/proc/self/mem", "Input/output error")});

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_zebpkg(c.args);
    // Status 1 stands for an input that was refused; mistakes in the command line end with 2, as
    // the usage tests below check.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
  // Covers every output name used in the table, since a command may fail after it has looked at
  // its destination.
  for (const char* name : {"x.json", "x.zpkg", "x.bin", "t.json"})
    EXPECT_FALSE(std::filesystem::exists(dir.path(name))) << name;

  // A file name that is not UTF-8 still gets its JSON description.
  const std::string tile = std::to_string(zeb::test::full_application().tiles[0].physical_tile);
  // The same odd name now serves as an output, so this run creates the file whose absence was
  // tested above.
  const auto described = run_zebpkg({"image", package, "--tile", tile, "-o", hostile_name, "--json"});
  ASSERT_EQ(described.status, 0) << described.err;
  // JSON text has to be valid UTF-8, so the stray ff byte comes back as U+FFFD (ef bf bd). The
  // escape character is valid UTF-8 and survives, because JSON can carry it as an escape.
  EXPECT_EQ(json::parse(described.out)["images"][0]["file"], dir.path("bad\xef\xbf\xbd\x1b[31m.zpkg"));
}

// Bytes read from a FIFO are gone. A command that opened its input once to find its kind and again
// to read it would lose data or wait for a writer that has already left.
TEST(ZebpkgRobustness, FifosAreOpenedOnce) {
  ScratchDir dir;
  const std::string fifo = dir.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto bytes = zeb::test::package_bytes(zeb::test::full_application());
  // Reader and writer meet in a different order from run to run, so one success would prove
  // little; ten rounds give a second open more chances to show.
  for (int round = 0; round < 10; ++round) {
    bool delivered = false;
    std::thread writer = zeb::test::feed_fifo(fifo, bytes, delivered);
    const auto run = run_zebpkg({"info", fifo});
    // The join comes before the assertion on purpose: returning from the test with a joinable
    // thread would terminate the whole program. It also orders the writer's last access to the
    // plain bool before the check of it.
    writer.join();
    ASSERT_EQ(run.status, 0) << "round " << round << ": " << run.err;
    EXPECT_TRUE(delivered);
  }
}

TEST(ZebpkgRobustness, AnInputIsNeverOverwritten) {
  ScratchDir dir;
  const std::string package = dir.path("app.zpkg");
  ASSERT_TRUE(zp::sample().write_file(package).has_value());
  const std::string original = zeb::test::read_text(package);
  const std::string alias = dir.path("alias.zpkg");
  // A hard link gives the same file a second path. Comparing path strings would miss it; the files
  // themselves have to be compared.
  ASSERT_EQ(::link(package.c_str(), alias.c_str()), 0);
  const std::string refusal = ": is also an input; refusing to overwrite it\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // The four ways to hit the input are the same path, another link to it, a different command, and
  // standard input redirected from the file, where no input path appears in the arguments at all.
  for (const Case& c : std::vector<Case>{{{"convert", package, "-o", package, "--to", "json"}, package},
                                         {{"convert", package, "-o", alias, "--to", "json"}, alias},
                                         {{"image", package, "--tile", "0", "-o", package}, package},
                                         {{"convert", "-", "-o", package, "--to", "json"}, package}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Standard input is the package itself in the last case.
    const auto run = c.args[1] == "-" ? zeb::test::run_zebpkg_reading(c.args, package) : run_zebpkg(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zebpkg: error: " + c.output + refusal);
    // The refusal must come before the destination is touched, so the contents are compared and
    // not just the message.
    EXPECT_EQ(zeb::test::read_text(package), original);
  }
}

TEST(ZebpkgRobustness, OutputsAppearWholeOrNotAtAll) {
  ScratchDir dir;
  const std::string package = dir.path("app.zpkg");
  ASSERT_TRUE(zeb::test::full_application().write_file(package).has_value());
  const std::string out = dir.path("out.json");
  zeb::test::write_text(out, "previous\n");
  const std::string broken = dir.path("broken.zpkg");
  // Keeps the first 40 bytes only, so the input starts like a real package and fails while it is
  // being read.
  zeb::test::write_text(broken, zeb::test::read_text(package).substr(0, 40));

  // A failure leaves the destination as it was, and nothing beside it.
  EXPECT_EQ(run_zebpkg({"convert", broken, "-o", out}).status, 1);
  EXPECT_EQ(zeb::test::read_text(out), "previous\n");
  // The list is complete: a temporary file left by the failed run would show up as an extra name.
  EXPECT_EQ(entries(dir.path("")), (std::vector<std::string>{"app.zpkg", "broken.zpkg", "out.json"}));

  // A device is written in place, never replaced: a full one fails cleanly.
  ASSERT_EQ(run_zebpkg({"convert", package, "-o", dir.path("app.json")}).status, 0);
  // Tries a package and its JSON form as inputs. /dev/full accepts being opened and fails each
  // write with "no space", so the error arises while writing.
  for (const std::string& input : {package, dir.path("app.json")}) {
    const auto full = run_zebpkg({"convert", input, "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zebpkg: error: /dev/full: No space left on device\n");
  }
  // Renaming a finished temporary file over the destination would turn the device into a regular
  // file, which a test run as root could really do.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  // Later checks expect exactly three names in the folder, so this extra one has to go first.
  std::filesystem::remove(dir.path("app.json"));

  // Stopped at any moment, a conversion leaves the old file or the whole new
  // one, and no temporary file.
  zp::Application big = zeb::test::full_application();
  big.tiles[0].segments[0].data.assign(big.tiles[0].segments[0].memory_size, 0x5a);
  // Forty tiles of 0x9c000 (638976) bytes add about 25.6 million bytes, which makes the conversion
  // last long enough to be stopped halfway.
  for (std::uint32_t tile = 100; tile < 140; ++tile) {
    big.tiles.push_back(zp::TileImage{
        .physical_tile = tile,
        .segments = {{.address = 0x4c000, .memory_size = 0x9c000, .data = std::vector<std::uint8_t>(0x9c000, 0x33)}}});
  }
  ASSERT_TRUE(big.write_file(package).has_value());
  // Run to its end once, the conversion gives the complete text against which a finished output
  // file is recognised below.
  const auto expected = run_zebpkg({"convert", package, "-o", "-"});
  ASSERT_EQ(expected.status, 0);
  // Stopped while the temporary file is being written (delay -1: as soon as
  // it appears), or at fixed moments.
  for (int delay_ms : {-1, -1, 5, 60, 300}) {
    // The delay also picks the signal through its remainder by 2: -1 and 5 send SIGTERM, 60 and
    // 300 send SIGINT, so both are tried early and late.
    SCOPED_TRACE(delay_ms);
    zeb::test::write_text(out, "previous\n");
    const std::string binary = zeb::test::zebpkg_binary();
    // These strings own the text that argv points into. They must stay alive and unchanged until
    // the process is spawned, and the array must end in a null pointer.
    std::vector<std::string> argv_strings{binary, "convert", package, "-o", out};
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), nullptr), 0);
    bool caught_writing = false;
    if (delay_ms < 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // waitpid returns 0 while the child still runs, so the loop ends when the temporary file is
      // seen, when the child has finished, or after 60 seconds. There is no sleep in it, because
      // the file may exist only briefly.
      while (!caught_writing && std::chrono::steady_clock::now() < deadline && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        for (const std::string& name : entries(dir.path(""))) caught_writing = caught_writing || name.ends_with(".tmp");
      }
      EXPECT_TRUE(caught_writing) << "the temporary file was never seen";
    } else {
      // At a fixed moment the child may not have begun, may be writing or may be done; the checks
      // below therefore accept either content.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    ::kill(pid, delay_ms % 2 == 0 ? SIGINT : SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = zeb::test::read_text(out);
    // Seen in the middle of writing, the outcome is certain: the process must die of the signal
    // itself, not exit with a code, and the old text must still be there.
    if (caught_writing) {
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(now, "previous\n");
    }
    // Anything else, such as a partial or empty file, means that the destination was written
    // directly. The size is printed because the full text would be millions of characters.
    EXPECT_TRUE(now == "previous\n" || now == expected.out) << now.size() << " bytes";
    EXPECT_EQ(entries(dir.path("")), (std::vector<std::string>{"app.zpkg", "broken.zpkg", "out.json"}));
  }
}

// Runs one file through four forms of validate. By default extra bytes are a warning on standard
// error with status 0; --strict turns them into the verdict on standard output with status 1.
TEST(ZebpkgRobustness, ValidateWarnsOfBytesAfterTheMessage) {
  ScratchDir dir;
  const std::string package = dir.path("app.zpkg");
  const auto bytes = zeb::test::package_bytes(zp::sample());
  // "garbage!" is 8 bytes long, the number that the messages and the JSON result must report.
  zeb::test::write_text(package, as_text(bytes) + "garbage!");
  const std::string warning = "zebpkg: warning: " + package + ": 8 bytes follow the message\n";

  const auto lenient = run_zebpkg({"validate", package});
  EXPECT_EQ(lenient.status, 0);
  EXPECT_EQ(lenient.out, package + ": ok\n");
  EXPECT_EQ(lenient.err, warning);

  const auto quiet = run_zebpkg({"validate", package, "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  const auto strict = run_zebpkg({"validate", "--strict", package});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, package + ": 8 bytes follow the message\n");

  // The global -q stands before the command here. It silences warnings but must not remove the
  // JSON result, which is the answer asked for.
  const auto as_json = run_zebpkg({"-q", "validate", "--strict", "--json", package});
  EXPECT_EQ(as_json.status, 1);
  const json verdict = json::parse(as_json.out)["results"][0];
  EXPECT_EQ(verdict["error"]["kind"], "Trailing");
  EXPECT_EQ(verdict["trailing_bytes"], 8);
}

TEST(ZebpkgRobustness, UsageMistakesAreExplained) {
  struct Case {
    std::vector<std::string> args;
    // Just the first line is compared, since the help hint that follows it has its own test at the
    // end.
    std::string first_line;
  };
  // A close misspelling gets a suggestion, while 'frobnicate' must get none: the whole first line
  // is compared, so an added guess would fail. Control characters in a mistyped command are shown
  // as text, as in file names.
  const std::vector<Case> cases = {
      {{"infp", "x"}, "zebpkg: error: unknown command 'infp'; did you mean 'info'?"},
      {{"profile", "sumary", "x"}, "zebpkg: error: unknown command 'sumary'; did you mean 'summary'?"},
      {{"frobnicate"}, "zebpkg: error: unknown command 'frobnicate'"},
      {{"info"}, "zebpkg: error: PKG is required"},
      {{"profile", "summary", "r", "--by", "colour"},
       "zebpkg: error: --by: colour not in {kind,tile,operation,kernel,phase,epoch}"},
      {{"\x1b[2J"}, "zebpkg: error: unknown command '\\x1b[2J'"},
      // A global option's value is not a command; the word after it is.
      {{"--threads", "2", "infp", "x"}, "zebpkg: error: unknown command 'infp'; did you mean 'info'?"},
      {{"--threads", "2", "info"}, "zebpkg: error: PKG is required"},
      {{"-q", "infp", "x"}, "zebpkg: error: unknown command 'infp'; did you mean 'info'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_zebpkg(c.args);
    EXPECT_EQ(run.status, 2);
    // When there is no newline, find gives npos and substr returns the whole text, so a one-line
    // message is handled as well.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
  }

  // Global options after the subcommand, and defaults in the help.
  ScratchDir dir;
  ASSERT_TRUE(zp::sample().write_file(dir.path("app.zpkg")).has_value());
  EXPECT_EQ(run_zebpkg({"info", dir.path("app.zpkg"), "-v"}).status, 0);
  const auto help = run_zebpkg({"profile", "summary", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("=kind"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("text (a table, the default), csv or json"), std::string::npos) << help.out;
}

TEST(ZebpkgRobustness, MalformedJsonIsRefusedWhereItBreaks) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message after "<stdin>: "
  };
  // Positions count from 1 and name the offending character: in {"format":} the closing brace is
  // the 11th. An unclosed string is reported at its opening quote, a leading zero at the digit
  // after it. Columns count characters and bytes count bytes, so after a two-byte é the same place
  // is column 84 and byte 85. The bracket cases at the end check that deep nesting cannot exhaust
  // the stack, and that an unknown field is reported before its unfinished value is.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"  \n", "not a package"},
      {"{\"format\":}", "malformed JSON at line 1, column 11 (byte 11): expected a value"},
      {"{\"format\": \"zebpkg.package\",}", "malformed JSON at line 1, column 29 (byte 29): expected a key"},
      {"{\"format\" \"zebpkg.package\"}", "malformed JSON at line 1, column 11 (byte 11): expected ':'"},
      {"{\"format\": \"zebpkg.package\" \"version\": 1}",
       "malformed JSON at line 1, column 29 (byte 29): expected ',' or '}'"},
      {"{\"format\": \"zebpkg.pack", "malformed JSON at line 1, column 12 (byte 12): string without its closing quote"},
      {"{\"format\": \"a\tb\"}", "malformed JSON at line 1, column 14 (byte 14): control character in a string"},
      {"{\"format\": \"a\\qb\"}", "malformed JSON at line 1, column 14 (byte 14): invalid escape"},
      {"{\"format\": \"\\udc00\"}", "malformed JSON at line 1, column 13 (byte 13): lone low surrogate"},
      {"{\"format\": \"\\ud800x\"}",
       "malformed JSON at line 1, column 19 (byte 19): high surrogate without its low half"},
      {"{\"format\": \"\xff\"}", "malformed JSON at line 1, column 13 (byte 13): invalid UTF-8"},
      {"{\"version\": 01}", "malformed JSON at line 1, column 14 (byte 14): leading zero in a number"},
      {"{\"version\": -}", "malformed JSON at line 1, column 14 (byte 14): expected a digit"},
      {"{\"version\": 1.}", "malformed JSON at line 1, column 15 (byte 15): expected a digit after the decimal point"},
      {"{\"version\": 1e}", "malformed JSON at line 1, column 15 (byte 15): expected a digit in the exponent"},
      {"{\"version\": tru}", "malformed JSON at line 1, column 13 (byte 13): expected a value"},
      {"{\"format\": \"zebpkg.package\", \"version\": 1, \"application\": {}} x",
       "malformed JSON at line 1, column 63 (byte 63): text after the document"},
      {"{\n  \"format\":\n}", "malformed JSON at line 3, column 1 (byte 15): expected a value"},
      {"{\"format\": \"zebpkg.package\", \"version\": 1, \"application\": {\"compiler_version\": \"\xc3\xa9\" x}}",
       "malformed JSON at line 1, column 84 (byte 85): expected ',' or '}'"},
      {"\xef\xbb\xbf{}", "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it"},
      {"[1, 2]", "document: expected an object, got array"},
      {"[\"text\"]", "document: expected an object, got array"},
      {std::string(100000, '[') + std::string(100000, ']'), "document: expected an object, got array"},
      {"{\"a\": " + std::string(100000, '['), "a: unknown field"},
  };
  for (const Case& c : cases) {
    // Some texts are 100000 characters or longer, so the trace shows their start alone.
    SCOPED_TRACE(c.text.substr(0, 60));
    // The text goes in through standard input, which messages call <stdin>.
    const auto run = run_zebpkg({"convert", "-", "-o", "-", "--to", "package"}, c.text);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "zebpkg: error: <stdin>: " + c.error);
    EXPECT_EQ(run.out, "");
  }

  // Escapes decode to the text they stand for, surrogate pairs included.
  zp::Application app = zp::sample();
  // Contains a two-byte character, a four-byte one beyond U+FFFF, and the quote, backslash and
  // tab, which JSON has to escape.
  app.compiler_version = "\xc3\xbc \xf0\x9f\x98\x80 \"\\\t";
  const auto document = run_zebpkg({"convert", "-", "-o", "-"}, as_text(zeb::test::package_bytes(app)));
  const std::string escaped = replaced(document.out, "\"compiler_version\": \"\xc3\xbc \xf0\x9f\x98\x80 \\\"\\\\\\t\"",
                                       "\"compiler_version\": \"\\u00fc \\ud83d\\ude00 \\\"\\\\\\t\"");
  const auto back = run_zebpkg({"convert", "-", "-o", "-", "--to", "package"}, escaped);
  ASSERT_EQ(back.status, 0) << back.err;
  // Equal bytes show that the escaped and the raw spelling mean the same string, and that nothing
  // else changed on the way to JSON and back.
  EXPECT_EQ(back.out, as_text(zeb::test::package_bytes(app)));
}

namespace {

// Starts `zebpkg ARGS`, waits until its temporary output beside `out`
// appears (the input is mapped and being read by then), stops it, runs
// `meanwhile`, lets it go on and returns its wait status.
int interrupted_run(const std::string& dir, std::vector<std::string> args,
                    const std::function<void(pid_t)>& meanwhile) {
  const std::string binary = zeb::test::zebpkg_binary();
  // The program's own name must be argv[0]. It is inserted before any pointer is taken, because
  // inserting can move the strings and leave earlier pointers dangling.
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Lies one level above the watched folder, so that it does not appear among the names that the
  // callers compare.
  const std::string err = dir + "/../stderr.txt";
  // Truncated at each start, so a caller reads the messages of the latest run alone.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), nullptr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly. The -1 given here is neither a normal exit nor
  // a death by signal, so the callers' checks fail on it.
  if (spawned != 0) return -1;
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && std::chrono::steady_clock::now() < deadline && ::waitpid(pid, nullptr, WNOHANG) == 0) {
    for (const std::string& name : entries(dir)) writing = writing || name.ends_with(".tmp");
  }
  ::kill(pid, SIGSTOP);
  // The child is stopped during this call, so the change falls in the middle of its work and is
  // complete before it reads on.
  meanwhile(pid);
  ::kill(pid, SIGCONT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A status counts only if the temporary file was seen; -2 tells the caller that the child ended,
  // or the wait ran out, before there was anything to interrupt.
  return writing ? status : -2;
}

}  // namespace

// An input that shrinks or is rewritten while a command reads it ends the
// command with an error (never a signal), leaves the destination as it was
// and no temporary file; a fatal signal also takes the temporary file along.
TEST(ZebpkgRobustness, InputsChangedWhileReadAreErrors) {
  ScratchDir scratch;
  // The command works in a subfolder, which leaves the scratch folder itself free for the captured
  // standard error.
  const std::string dir = scratch.path("work");
  std::filesystem::create_directory(dir);
  const std::string package = dir + "/app.zpkg", out = dir + "/out.json";
  zp::Application big = zeb::test::full_application();
  for (std::uint32_t tile = 100; tile < 140; ++tile) {
    big.tiles.push_back(zp::TileImage{
        .physical_tile = tile,
        .segments = {{.address = 0x4c000, .memory_size = 0x9c000, .data = std::vector<std::uint8_t>(0x9c000, 0x33)}}});
  }
  // The package is kept in memory so that each round can put the undamaged file back.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(big.write(bytes).has_value());
  const auto size = static_cast<off_t>(bytes.size());

  // The changes get the process id because the signal test below needs it; these ignore it. An
  // ASSERT inside a lambda leaves the lambda only, so the child is still continued and waited for.
  const std::vector<std::pair<std::string, std::function<void(pid_t)>>> changes{
      {"truncated to half", [&](pid_t) { ASSERT_EQ(::truncate(package.c_str(), size / 2), 0); }},
      {"truncated to nothing", [&](pid_t) { ASSERT_EQ(::truncate(package.c_str(), 0), 0); }},
      {"rewritten in place",
       [&](pid_t) {
         // Opened for reading and writing so that the file is not truncated. Its size stays the
         // same, which means that a check of the length alone would miss this change. The stream
         // is flushed and closed when the lambda ends, before the child goes on.
         std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(size / 2);
         file.write("garbage!", 8);
       }},
  };
  for (const auto& [what, change] : changes) {
    {
      SCOPED_TRACE(what);
      const std::vector<std::string> command{"convert", package, "-o", out};
      // Undoes the change made by the round before.
      zeb::test::write_text(package, std::string(bytes.begin(), bytes.end()));
      zeb::test::write_text(out, "previous\n");
      const int status = interrupted_run(dir, command, change);
      ASSERT_NE(status, -2) << "done before it could be stopped";
      // Touching a mapped page beyond the new end of a file raises SIGBUS. The command has to turn
      // that into an ordinary error and exit by itself.
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(zeb::test::read_text(scratch.path("stderr.txt")),
                "zebpkg: error: " + package + ": changed while being read\n");
      EXPECT_EQ(zeb::test::read_text(out), "previous\n");
      EXPECT_EQ(entries(dir), (std::vector<std::string>{"app.zpkg", "out.json"}));
    }
  }

  // Faults and aborts end the command, and the temporary file goes with it.
  zeb::test::write_text(package, std::string(bytes.begin(), bytes.end()));
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) {
    SCOPED_TRACE(signal);
    zeb::test::write_text(out, "previous\n");
    // The signal arrives while the child is stopped and stays pending; it takes effect once
    // interrupted_run sends SIGCONT.
    const int status = interrupted_run(dir, {"convert", package, "-o", out}, [&](pid_t pid) { ::kill(pid, signal); });
    // The parent must see the original signal as the cause of death, so cleaning up may not turn
    // the fault into a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(zeb::test::read_text(out), "previous\n");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"app.zpkg", "out.json"}));
  }
}

// A usage error points to the help of the command it belongs to.
TEST(ZebpkgRobustness, UsageErrorsPointToTheirCommandsHelp) {
  // The hint names the deepest command that was recognised: a mistake inside "profile trace" names
  // both words, "profile" without a subcommand names itself, and an unknown first word leaves just
  // the program.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"diff", "a.zpkg"}, "zebpkg diff"},
      {{"profile", "trace", "r.zprof", "-o", "-", "--from-cycle", "-1"}, "zebpkg profile trace"},
      {{"info", "--bogus", "app.zpkg"}, "zebpkg info"},
      {{"profile"}, "zebpkg profile"},
      {{"frob"}, "zebpkg"},
  };
  for (const auto& [args, command] : cases) {
    SCOPED_TRACE(command);
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 2);
    // The leading newline requires the hint to be a line of its own, after the error, and
    // ends_with requires it to be the last one.
    EXPECT_TRUE(run.err.ends_with("\nRun '" + command + " --help' for more information.\n")) << run.err;
  }
}
