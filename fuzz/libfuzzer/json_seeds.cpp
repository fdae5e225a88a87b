#include <string>

#include "seed_cases.hpp"

namespace zeb::fuzz {
namespace {

// `members` inside a document's braces, after its format and version unless
// `header` is false.
std::string document(bool report, const std::string& members, bool header = true) {
  const std::string format = report ? R"("format": "zebpkg.profile")" : R"("format": "zebpkg.package")";
  return "{" + (header ? format + R"(, "version": 1, )" : std::string()) + members + "}";
}

// The document whose payload (the application or the report) is `inner`.
std::string payload(bool report, const std::string& inner) {
  return document(report, std::string(report ? R"("report": )" : R"("application": )") + inner);
}

}  // namespace

std::vector<std::string> json_seed_cases(bool report) {
  // Where the values go: a text, a 32-bit number and a list (of numbers in
  // a package, of records in a report).
  const std::string text = report ? R"({"tiles": [{"samples": [{"step": {"operation": )" : R"({"compiler_version": )";
  const std::string text_end = report ? "}}]}]}" : "}";
  const std::string number = R"({"tiles": [{"physical_tile": )";
  const std::string number_end = "}]}";
  const std::string list = report ? R"({"tiles": )" : R"({"inputs": [{"shape": )";
  const std::string list_end = report ? "}" : "}]}";
  const auto at_text = [&](const std::string& value) { return payload(report, text + value + text_end); };
  const auto at_number = [&](const std::string& value) { return payload(report, number + value + number_end); };
  const auto at_list = [&](const std::string& value) { return payload(report, list + value + list_end); };

  std::vector<std::string> cases = {
      // Strings: every escape and every width of \u (read), then each way
      // an escaped string is refused.
      at_text(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u00C9\u20ac\ud83d\ude00")"),
      at_text(R"("\x")"),
      at_text(R"("\u12G4")"),
      at_text(R"("\udc00")"),
      at_text(R"("\ud800x")"),
      at_text(R"("\ud800\u0041")"),
      at_text("\"\\n\t\""),
      at_text("\"a\tb\""),
      at_text("\"\\n\xff\""),
      // (the text ends inside the string: after an escaped quote, after a
      // backslash, inside a \u escape)
      R"({"format": "\"})",
      R"({"format": "\"\)",
      R"({"format": "\u12")",
      // Strings where other values belong, and every other value in a text.
      at_text("true"),
      at_text("false"),
      at_text("null"),
      at_text("-1"),
      at_text("1.5"),
      at_text("7"),
      at_text("{}"),
      at_text("[]"),
      // Numbers: fractions and exponents (read as such), numbers past 64
      // bits, negative ones at and past the 64-bit bound, numbers past a
      // double (short and long), and each way a number is refused.
      at_number("1.25e+2"),
      at_number("1E-2"),
      at_number("1e2"),
      at_number("18446744073709551616"),
      at_number("-9223372036854775808"),
      at_number("-9223372036854775809"),
      at_number("1e999"),
      at_number("1" + std::string(400, '0')),
      at_number("4294967296"),
      at_number("\"1\""),
      at_number("null"),
      at_number("true"),
      at_number("{}"),
      at_number("[]"),
      at_number("1."),
      at_number("1e"),
      // Lists where other values belong.
      at_list("{}"),
      at_list("\"x\""),
      at_list("-1"),
      at_list("[[]]"),
      payload(report, R"({"tiles": [[]]})"),
      payload(report, R"({"tiles": [7]})"),
      payload(report, "7"),
      payload(report, "[]"),
      payload(report, "\"x\""),
      // The document's own members.
      document(report, R"("traceEvents": [])", false),
      document(report, R"("format": {})", false),
      document(report, R"("format": [])", false),
      document(report, R"("version": {})", false),
      document(report, R"("version": [])", false),
      document(report, R"("version": 1e999)", false),
      document(report, R"("version": 1.5)", false),
      "1e999",
      "\"x\"",
  };
  if (report) {
    cases.push_back(payload(true, R"({"tiles": [{"samples": [{"step": {"kind": "Bogus"}}]}]})"));
    cases.push_back(payload(true, R"({"clock_hz": 18446744073709551616})"));
  } else {
    // Segment data: base64 without padding or with characters outside the
    // alphabet (decoded by the lenient decoder), and not base64 at all.
    for (const char* data : {"AQI", "AQ\\nID", "!!!!"}) {
      cases.push_back(payload(false, std::string(R"({"tiles": [{"segments": [{"data": ")") + data + "\"}]}]}"));
    }
    cases.push_back(payload(false, R"({"host_exchange": 7})"));
    cases.push_back(payload(false, R"({"host_exchange": {"attach_order": {}}})"));
  }
  return cases;
}

}  // namespace zeb::fuzz
