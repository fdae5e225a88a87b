/*
 * Turns a JSON input into the binary message by parsing it into records and serialising those,
 * then hands the bytes on as a new input under the old name; content of another kind passes
 * through unchanged.
 */
#include "json/message_input.hpp"

#include <vector>

#include <zeb/package.hpp>

#include "json/json_records.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/refused_segment.hpp"

namespace zebpkg {

namespace zp = zeb::package;

Input open_message(const std::string& path, Expect expect) { return as_message(Input::open(path), expect); }

Input as_message(Input input, Expect expect) {
  if (input.content().kind != zp::ContentKind::Json) return input;
  std::vector<std::uint8_t> bytes;
  // Anything but Package is read as a profile report, so a new Expect value needs its own branch.
  if (expect == Expect::Package) {
    const auto package = read_json_document<zp::Application>(input, package_format, "application");
    value_or_fail(input.name(), package.write(bytes),
                  [&](const zp::PackageError& error) { return refusal_detail(package, error); });
  } else {
    value_or_fail(input.name(), read_json_document<zp::ProfileReport>(input, profile_format, "report").write(bytes));
  }
  return Input::from_bytes(input.name(), std::move(bytes));
}

}  // namespace zebpkg
