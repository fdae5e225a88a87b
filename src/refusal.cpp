// refusal(): what zebpkg and the Python module say of an input that holds
// no message, from what identify() names it and a look at its first bytes.
#include <zeb/package/identify.hpp>

#include <string_view>

namespace zeb::package {
namespace {

// A trace's document: an object whose first key is "traceEvents".
bool is_trace(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view space = " \t\n\r";
  const std::size_t open = text.find_first_not_of(space);
  if (open == std::string_view::npos || text[open] != '{') return false;
  const std::size_t key = text.find_first_not_of(space, open + 1);
  return key != std::string_view::npos && text.substr(key).starts_with("\"traceEvents\"");
}

bool has_byte_order_mark(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

}  // namespace

const char* refusal(std::span<const std::uint8_t> bytes, ContentKind wanted, bool json_taken) {
  const bool package = wanted == ContentKind::ApplicationPackage;
  switch (identify(bytes).kind) {
    case ContentKind::Empty:
      return describe(ContentKind::Empty);
    case ContentKind::Json:
      if (is_trace(bytes)) {
        return package ? "a trace (Trace Event JSON), not an application package"
                       : "a trace (Trace Event JSON), not a profile report";
      }
      if (json_taken) return nullptr;
      return package ? "JSON text; convert it with `zebpkg convert`"
                     : "JSON text; convert it with `zebpkg profile convert`";
    case ContentKind::Unknown:
      if (has_byte_order_mark(bytes)) {
        return "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it";
      }
      return package ? "not a package" : "not a profile report";
    case ContentKind::ApplicationPackage:
    case ContentKind::ProfileReport:
    case ContentKind::TruncatedMessage:
      break;
  }
  return nullptr;
}

}  // namespace zeb::package
