// Safe display of text from hostile input.
#include <zeb/package/text.hpp>

#include <fmt/format.h>

namespace zeb::package {

namespace {

// Walks the text one character at a time. Quoting changes only how a backslash and a double quote
// come out; everything else is treated alike in both modes.
std::string escape(std::string_view text, bool quoting) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t width = utf8_sequence_length(text.substr(i));
      if (width == 0) {
        // A byte that starts no valid sequence is shown alone, and the scan resumes at the very
        // next byte, so valid text after it is kept.
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        ++i;
      } else if (width == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        // C1 control characters (U+0080..U+009F) include terminal escapes.
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
        i += 2;
      } else {
        out.append(text.substr(i, width));
        i += width;
      }
      continue;
    }
    switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        // Unquoted output is for display only: a real newline and a backslash followed by n look
        // the same in it.
        out += quoting ? "\\\\" : "\\";
        break;
      case '"':
        out += quoting ? "\\\"" : "\"";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) { return escape(text, false); }

std::string quote_text(std::string_view text) {
  std::string out = escape(text, true);
  out.insert(out.begin(), '"');
  out.push_back('"');
  return out;
}

}  // namespace zeb::package
