// Applications and profile reports as JSON: every record and field under the
// records' own names (as the field descriptions list them), byte arrays in
// base64, step kinds by name. A document made from a package converts back
// to the identical package bytes.
#pragma once

#include <stdexcept>
#include <string>

#include <zeb/package.hpp>

namespace zebpkg {

class Input;

inline constexpr const char* package_format = "zebpkg.package";
inline constexpr const char* profile_format = "zebpkg.profile";
// The version every JSON document this tool writes carries, and the keys
// of its envelope: {"format": "zebpkg.KIND", "version": 1, ...}.
inline constexpr std::uint32_t json_version = 1;
inline constexpr std::string_view format_key = "format";
inline constexpr std::string_view version_key = "version";

// A JSON document that does not describe the records it should.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the versioned document in `input` ({"format": FORMAT, "version": 1,
// PAYLOAD: {...}}) straight into records, as it is parsed: no document is
// built in memory. Fails (with Failure, for the input) naming the path of the
// first fault: "application.tiles[0].segments[0].address: expected an
// unsigned 32-bit integer, got -1". Every field must be known and appear
// once; absent fields take the records' defaults (a host call's
// invocations: 1, as on the wire).
template <class Record>
[[nodiscard]] Record read_json_document(const Input& input, const char* format, const char* payload);

}  // namespace zebpkg
