/*
 * Turns names, numbers and lines of text into what a page shows. Two paths meet in
 * grouped_number_html: a number can be passed to it directly, while a count inside a sentence is
 * first wrapped by marked_count or marked_change and later found again by text_line_html. That
 * function drops the marks, groups what stood between them and hands the text around them to
 * words_html for escaping and cutting. No state is kept between calls.
 */
#include "page/page_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "page/html.hpp"

namespace zebpkg {
namespace {

// The last word of a name that is its unit, and how a heading writes it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> units{{
    {"cycles", "cycles"},
    {"us", "\u00b5s"},
    {"ms", "ms"},
    {"ns", "ns"},
    {"seconds", "s"},
    {"percent", "%"},
    {"bytes", "bytes"},
    {"hz", "Hz"},
    {"mib", "MiB"},
    {"kib", "KiB"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string page_heading(std::string_view name, std::string_view heading) {
  if (!heading.empty() && heading != name) return std::string(heading);
  std::string words(name);
  std::string_view unit;
  // A unit needs an underscore before it, so span_us becomes "span (µs)" while a column named just
  // "cycles" keeps its name as the heading.
  if (const std::size_t last = name.rfind('_'); last != std::string_view::npos) {
    for (const auto& [word, shown] : units) {
      if (name.substr(last + 1) == word) {
        unit = shown;
        words.resize(last);
        break;
      }
    }
  }
  for (char& c : words) c = c == '_' ? ' ' : c;
  return unit.empty() ? words : words + " (" + std::string(unit) + ")";
}

bool names_things(std::string_view name) {
  const auto ends_with = [name](std::string_view end) {
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
  };
  // "index" is matched without an underscore, so a column named plainly "index" counts too; "_id"
  // and "_page" need something joined before them.
  return name == "key" || name == "tile" || ends_with("_tile") || name == "barrier" || name == "epoch" ||
         name == "phase" || name == "command" || ends_with("_page") || ends_with("index") || ends_with("_id");
}

std::string grouped_number_html(std::string_view shown) {
  std::size_t begin = 0;
  while (begin < shown.size() && !is_digit(shown[begin])) ++begin;
  std::size_t end = begin;
  while (end < shown.size() && is_digit(shown[end])) ++end;
  std::string out = html_escaped(shown.substr(0, begin));
  const std::size_t digits = end - begin;
  // The first group takes the one or two digits left over, or three when none are: 1234567 splits
  // as 1, 234, 567. With no digits at all it is 0, and the text has already been written whole as
  // the prefix.
  const std::size_t first = digits % 3 == 0 ? std::min<std::size_t>(3, digits) : digits % 3;
  out += shown.substr(begin, first);
  for (std::size_t at = begin + first; at < end; at += 3) {
    out += "<span class=\"g\">";
    out += shown.substr(at, 3);
    out += "</span>";
  }
  // Decimals land here ungrouped, as only the first run of digits is split: -1234.5678 ends in
  // ".5678".
  out += html_escaped(shown.substr(end));
  return out;
}

namespace {

constexpr char count_begins = '\x1e', count_ends = '\x1f';

// Plain text as HTML, each overlong word cut.
std::string words_html(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, space - at);
    // Lengths are in bytes; an ASCII word of 49 keeps its first 47 and gains the ellipsis.
    if (word.size() > longest_word) {
      // Cut where a UTF-8 sequence begins, not inside one.
      std::size_t cut = longest_word - 1;
      while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xc0) == 0x80) --cut;
      out += "<span class=\"cut\" title=\"" + html_escaped(word) + "\">" + html_escaped(word.substr(0, cut)) +
             "\u2026</span>";
    } else {
      out += html_escaped(word);
    }
    // Only a space that was found is written back, so repeated spaces survive as empty words
    // between them.
    if (space < text.size()) out += ' ';
    at = space + 1;
  }
  return out;
}

}  // namespace

std::string marked_count(std::uint64_t count) { return count_begins + std::to_string(count) + count_ends; }

std::string marked_change(std::int64_t change) {
  // Negated as unsigned, since the lowest int64_t has no positive counterpart and negating it
  // signed would overflow.
  const std::uint64_t size = change < 0 ? 0 - static_cast<std::uint64_t>(change) : static_cast<std::uint64_t>(change);
  return (change < 0 ? "-" : "+") + marked_count(size);
}

std::string text_line_html(std::string_view line) {
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t begins = std::min(line.find(count_begins, at), line.size());
    out += words_html(line.substr(at, begins - at));
    if (begins == line.size()) break;
    // A count whose end mark is absent runs to the end of the line, and the loop then stops.
    const std::size_t ends = std::min(line.find(count_ends, begins), line.size());
    out += grouped_number_html(line.substr(begins + 1, ends - begins - 1));
    at = ends + 1;
  }
  return out;
}

}  // namespace zebpkg
