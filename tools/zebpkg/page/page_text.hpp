// How a page words what the commands name for machines: a column's heading
// in words with its unit ("p95 (cycles)" for p95_cycles), and numbers with
// their thousands marked but the digits alone in the text (what is copied
// from a page is the exact value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zebpkg {

// The heading of column `name`: `heading` where a table gives one other
// than the name (a grouping's "kernel"), else the name's words, its unit
// last in parentheses.
[[nodiscard]] std::string page_heading(std::string_view name, std::string_view heading);

// Whether the numbers of column `name` name things (a tile, a barrier, an
// epoch) rather than count them: those are shown without grouping.
[[nodiscard]] bool names_things(std::string_view name);

// `shown` (a number as a table shows it, with its sign and decimals) as
// HTML whose digits before the point go in groups of three, each group but
// the first in a span that the style marks with a comma drawn before it:
// the comma is not in the text, so a copy reads the number back. Other
// text is escaped and otherwise kept.
[[nodiscard]] std::string grouped_number_html(std::string_view shown);

// A count written into a line of text for a page to group: its digits
// between two marks that no shown name holds (names have their control
// characters escaped), so that only counts are grouped, never the numbers
// of tiles, barriers or names. `marked_change` gives the sign outside.
[[nodiscard]] std::string marked_count(std::uint64_t count);
[[nodiscard]] std::string marked_change(std::int64_t change);

// A line of text as HTML: its marked counts grouped (grouped_number_html),
// each word longer than `longest_word` cut, whole on hover, the rest escaped.
[[nodiscard]] std::string text_line_html(std::string_view line);
inline constexpr std::size_t longest_word = 48;

}  // namespace zebpkg
