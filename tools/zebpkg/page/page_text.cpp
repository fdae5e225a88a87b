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
bool is_name_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

}  // namespace

std::string page_heading(std::string_view name, std::string_view heading) {
  if (!heading.empty() && heading != name) return std::string(heading);
  std::string words(name);
  std::string_view unit;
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
  return name == "key" || name == "tile" || ends_with("_tile") || name == "barrier" || name == "epoch" ||
         name == "phase" || ends_with("index") || ends_with("_id");
}

std::string grouped_number_html(std::string_view shown) {
  std::size_t begin = 0;
  while (begin < shown.size() && !is_digit(shown[begin])) ++begin;
  std::size_t end = begin;
  while (end < shown.size() && is_digit(shown[end])) ++end;
  std::string out = html_escaped(shown.substr(0, begin));
  const std::size_t digits = end - begin;
  const std::size_t first = digits % 3 == 0 ? std::min<std::size_t>(3, digits) : digits % 3;
  out += shown.substr(begin, first);
  for (std::size_t at = begin + first; at < end; at += 3) {
    out += "<span class=\"g\">";
    out += shown.substr(at, 3);
    out += "</span>";
  }
  out += html_escaped(shown.substr(end));
  return out;
}

namespace {

std::string numbers_grouped(std::string_view text);

}  // namespace

std::string grouped_text_html(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, space - at);
    if (word.size() > longest_word) {
      // Cut where a UTF-8 sequence begins, not inside one.
      std::size_t cut = longest_word - 1;
      while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xc0) == 0x80) --cut;
      out += "<span class=\"cut\" title=\"" + html_escaped(word) + "\">" + html_escaped(word.substr(0, cut)) +
             "\u2026</span>";
    } else {
      out += numbers_grouped(word);
    }
    if (space < text.size()) out += ' ';
    at = space + 1;
  }
  return out;
}

namespace {

std::string numbers_grouped(std::string_view text) {
  std::string out;
  std::size_t plain = 0;  // where the text not yet written begins
  for (std::size_t at = 0; at < text.size();) {
    // Not inside a name, nor a fraction's digits (a dot after a digit).
    const bool inside = at > 0 && (text[at - 1] == '.' ? at > 1 && is_digit(text[at - 2]) : is_name_char(text[at - 1]));
    if (!is_digit(text[at]) || inside) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    const bool whole = end == text.size() || !is_name_char(text[end]) ||
                       (text[end] == '.' && end + 1 < text.size() && is_digit(text[end + 1]));
    if (whole && end - at >= 4) {
      out += html_escaped(text.substr(plain, at - plain));
      out += grouped_number_html(text.substr(at, end - at));
      plain = end;
    }
    at = end;
  }
  return out + html_escaped(text.substr(plain));
}

}  // namespace

}  // namespace zebpkg
