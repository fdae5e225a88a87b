/*
 * Judges a JSON text by reading it into records, writing them back to JSON, reading that and
 * comparing the two results; an exception on the way becomes the verdict instead. Family ties each
 * record type to the format and payload names that writer and reader must agree on, so the same
 * templates serve packages and reports. The writing half also turns fixtures into the starting
 * corpus, whose texts the mutator edits in place by seeded random draws.
 */
#include "json_oracle.hpp"

#include <fmt/format.h>

#include "campaign.hpp"
#include "fixtures.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"

namespace zeb::testing {
namespace {

namespace zp = zeb::package;

// Has no general definition, so a record type without a specialization below fails to compile.
template <class Record>
struct Family;
template <>
struct Family<zp::Application> {
  static constexpr const char* format = zebpkg::package_format;
  static constexpr const char* payload = "application";
};
template <>
struct Family<zp::ProfileReport> {
  static constexpr const char* format = zebpkg::profile_format;
  static constexpr const char* payload = "report";
};

template <class Record>
std::string document(const Record& record) {
  std::string text;
  zebpkg::Output out(&text);
  zebpkg::write_json_document(out, Family<Record>::format, Family<Record>::payload, record);
  return text;
}

template <class Record>
Record read(std::string_view text) {
  const auto input = zebpkg::Input::from_bytes("<fuzz>", std::vector<std::uint8_t>(text.begin(), text.end()));
  return zebpkg::read_json_document<Record>(input, Family<Record>::format, Family<Record>::payload);
}

// Outcomes group by message, numbers and quoted text left out.
std::string shape_of(const std::string& message) {
  // Drops everything through the first ": ", so "a: b: c" becomes "b: c". The campaign adds an
  // input to its corpus for each new outcome, so details left in here would make many similar
  // refusals look new.
  const std::size_t after_path = message.find(": ");
  // The slice is taken from a view because std::string::substr would return a temporary and leave
  // `text` dangling.
  const std::string_view text =
      after_path == std::string::npos ? std::string_view(message) : std::string_view(message).substr(after_path + 2);
  return zeb::testing::without_numbers(text, 60);
}

template <class Record>
Verdict check(std::string_view text) {
  try {
    const Record record = read<Record>(text);
    const Record again = read<Record>(document(record));
    if (!(again == record)) return {"read", "the records do not survive a JSON round trip"};
    return {"read", {}};
  } catch (const zebpkg::Failure& failure) {
    // The empty second field means no failure. This handler comes before the one for
    // std::exception, so a Failure ends here even if it derives from that.
    return {"refused: " + shape_of(failure.message), {}};
  } catch (const std::exception& e) {
    return {"exception", fmt::format("an exception escaped: {}", e.what())};
  }
}

}  // namespace

Verdict check_json(bool report, std::string_view text) {
  return report ? check<zp::ProfileReport>(text) : check<zp::Application>(text);
}

std::vector<std::string> json_corpus(bool report) {
  if (report) return {document(full_report()), document(zp::ProfileReport{})};
  return {document(zp::sample()), document(round_trip_application()), document(full_application())};
}

void JsonMutator::mutate(std::string& text, const std::string& other) {
  const int rounds = 1 + static_cast<int>(below(3));
  for (int i = 0; i < rounds; ++i) mutate_once(text, other);
}

void JsonMutator::mutate_once(std::string& text, const std::string& other) {
  // Some tokens lie just past a limit: 4294967296 is 2^32, 18446744073709551616 is 2^64, and 1e999
  // overflows a double. The escapes d800 and dc00 are lone surrogate halves, and byte ff never
  // occurs in UTF-8. The NUL needs the count constructor, since a "\0" literal would give an empty
  // string.
  static const std::vector<std::string> tokens = {"{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  "\"",
                                                  ":",
                                                  ",",
                                                  "\\",
                                                  "\\u",
                                                  "\\ud800",
                                                  "\\udc00",
                                                  "\\u0000",
                                                  "0",
                                                  "-1",
                                                  "1.5",
                                                  "1e999",
                                                  "18446744073709551616",
                                                  "4294967296",
                                                  "null",
                                                  "true",
                                                  "\"x\"",
                                                  "\"x\":1,",
                                                  "\"AAAA\"",
                                                  "\"format\"",
                                                  "\"version\"",
                                                  "\"tiles\"",
                                                  "\"data\"",
                                                  "\"kind\"",
                                                  "\"Idle\"",
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  "\t",
                                                  "\n",
                                                  std::string(1, '\0')};
  // Runs from 0 to size() inclusive, so an empty text works too. At size() insert appends, erase
  // removes nothing and substr is empty; one further and each would throw.
  const std::size_t at = below(text.size() + 1);
  switch (below(6)) {
    case 0:
      if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
      break;
    case 1:
      text.insert(at, tokens[below(tokens.size())]);
      break;
    case 2:
      text.erase(at, below(16) + 1);
      break;
    case 3: {
      const std::size_t length = below(64) + 1;
      // Repeats a stretch: "abcd" with `at` 1 and length 2 becomes "abcbcd". substr copies the
      // piece first and stops at the end of the text.
      text.insert(at, text.substr(at, length));
      break;
    }
    case 4: {  // splice a piece of another document in
      // For an empty `other` this is 0, so the piece is empty and nothing is inserted.
      const std::size_t from = below(other.size());
      text.insert(at, other.substr(from, below(256) + 1));
      break;
    }
    // Only 5 lands here. A single byte is replaced by a token's first byte, often a quote or
    // backslash, and the length stays the same.
    default:
      if (!text.empty()) text[below(text.size())] = tokens[below(tokens.size())][0];
  }
}

}  // namespace zeb::testing
