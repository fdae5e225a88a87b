/*
 * Assembles one HTML document around a body collected in memory. The section, table and picture
 * methods append to out_, which writes into body_; finish() then sends the head, the recorded
 * warnings, that body and the script to destination_, so a warning issued while a late section was
 * made still appears above the first. finish() comes last, as what is added after it stays in
 * body_. Cell values go out twice, exact in data-v and readable as the text.
 */
#include "page/html.hpp"

#include <kj/encoding.h>

#include <array>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "page/page_assets.hpp"
#include "page/page_text.hpp"

namespace zebpkg {
namespace {

// The base64 of a SHA-256 given in hexadecimal, as a Content-Security-Policy names a hash.
std::string hash_source(std::string_view hex) {
  std::array<kj::byte, 32> digest{};
  for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i) {
    // Digits come before letters in ASCII, so one comparison tells them apart, and | 0x20 folds
    // upper case to lower: '7' gives 7, 'B' gives 11. The pair "3f" becomes 3 << 4 | 15 = 63.
    // Expects hexadecimal digits only.
    const auto nibble = [](char c) { return static_cast<kj::byte>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    digest[i] = static_cast<kj::byte>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  const kj::String encoded = kj::encodeBase64(kj::ArrayPtr<const kj::byte>(digest.data(), digest.size()));
  return fmt::format("'sha256-{}'", std::string_view(encoded.begin(), encoded.size()));
}

}  // namespace

std::string html_escaped(std::string_view text) {
  // Control characters are replaced first and markup escaped after, so whatever escape_controls
  // puts in is escaped for HTML as well.
  const std::string shown = zeb::package::escape_controls(text);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so none reads "0 tiles".
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string shell_quoted(std::string_view word) {
  // An empty word has to be quoted as well, or it would vanish from the command line.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%+=:,./_-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each quote in the word closes the string, adds
  // an escaped quote and opens the string again: it's becomes 'it'\''s'.
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The output is kept by reference and must outlive the page; nothing is written to it before
// finish().
HtmlPage::HtmlPage(Output& out) : destination_(out) {}

void HtmlPage::title(std::string_view title, std::string_view subtitle) {
  title_ = title;
  subtitle_ = subtitle;
}

void HtmlPage::finish() {
  Output& out = destination_;
  out.write(fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src {}; "
      "script-src {}; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"zebpkg " ZEBPKG_VERSION "\">\n<title>{}</title>\n<style>",
      hash_source(page_assets::style_sha256), hash_source(page_assets::script_sha256), html_escaped(title_)));
  // A hash in the policy covers the element's exact text, so the style follows its tag with not
  // even a newline added; one byte more and the browser would ignore it. The same holds for the
  // script below.
  out.write(page_assets::style);
  out.write(fmt::format("</style>\n</head>\n<body>\n<header>\n<h1>{}</h1>\n<p class=\"generated\">{}</p>\n</header>\n",
                        html_escaped(title_), html_escaped(subtitle_)));
  // What standard error said, in its words, before anything they qualify.
  const std::vector<std::string> said = said_.lines();
  if (!said.empty()) {
    out.write(
        fmt::format("<aside class=\"warnings\" id=\"warnings\">\n<h2>{}</h2>\n"
                    "<p>The same as zebpkg prints on standard error (unless -q). The figures below are "
                    "computed regardless: read them with these in mind.</p>\n<ul>\n",
                    counted(said.size(), "warning", "warnings")));
    for (const std::string& line : said) out.write(fmt::format("<li>{}</li>\n", html_escaped(line)));
    out.write("</ul>\n</aside>\n");
  }
  // Already HTML, escaped piece by piece as it was added; escaping it here would show its tags as
  // text.
  out.write(body_);
  out.write("<script>");
  out.write(page_assets::script);
  out.write("</script>\n</body>\n</html>\n");
}

void HtmlPage::contents(const std::vector<std::pair<std::string, std::string>>& sections) {
  out_.write("<nav>");
  for (const auto& [id, title] : sections) {
    // The link finds its section by id, so the ids must be the ones given to begin_section.
    out_.write(fmt::format("<a href=\"#{}\">{}</a>", html_escaped(id), html_escaped(title)));
  }
  out_.write("</nav>\n");
}

void HtmlPage::begin_section(std::string_view id, std::string_view title) {
  out_.write(fmt::format("<section id=\"{}\">\n<h2>{}</h2>\n", html_escaped(id), html_escaped(title)));
}

void HtmlPage::begin_block(std::string_view css_class) {
  out_.write(css_class.empty() ? std::string("<div>\n") : fmt::format("<div class=\"{}\">\n", html_escaped(css_class)));
}

void HtmlPage::paragraph(std::string_view text, std::string_view css_class) {
  if (css_class.empty()) {
    element("p", text);
  } else {
    out_.write(fmt::format("<p class=\"{}\">{}</p>\n", html_escaped(css_class), html_escaped(text)));
  }
}

void HtmlPage::element(std::string_view name, std::string_view text) {
  // Only the text is escaped; the name is written as it stands and must be a tag name.
  out_.write(fmt::format("<{0}>{1}</{0}>\n", name, html_escaped(text)));
}

void HtmlPage::preformatted(std::string_view text) {
  out_.write("<pre>");
  for (std::size_t at = 0; at < text.size();) {
    // On a last line without a newline find gives npos, which min turns into the text's end. For
    // "a\nb" the lines are 0 to 1 and 2 to 3, then at is 4 and the loop ends. The newlines are
    // written raw, since html_escaped shows control characters as escapes.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out_.write(html_escaped(text.substr(at, end - at)));
    if (end < text.size()) out_.write("\n");
    at = end + 1;
  }
  out_.write("</pre>\n");
}

void HtmlPage::picture(std::string_view alt, std::string_view caption, const std::function<void(Output&)>& draw) {
  std::string png;
  Output memory(&png);
  // Drawn in full before the figure is begun, so a draw that throws leaves no half-written tag in
  // the body.
  draw(memory);
  const std::string_view bytes = png;
  out_.write(fmt::format("<figure>\n<img alt=\"{}\" src=\"data:image/png;base64,", html_escaped(alt)));
  // Whole groups of three bytes encode independently, so pieces concatenate.
  constexpr std::size_t piece = 3 * 16 * 1024;
  // A piece of 49152 bytes encodes to 65536 characters without padding; only the last can be
  // shorter and end in = signs, which must not occur midway. 100000 bytes go as 49152, 49152 and
  // 1696.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    const kj::String encoded =
        kj::encodeBase64(kj::ArrayPtr<const kj::byte>(reinterpret_cast<const kj::byte*>(part.data()), part.size()));
    out_.write(std::string_view(encoded.begin(), encoded.size()));
  }
  out_.write(fmt::format("\">\n<figcaption>{}</figcaption>\n</figure>\n", html_escaped(caption)));
}

void HtmlPage::member(std::string_view name, const Cell& cell) {
  const std::string shown = cell_text(cell, false);
  // A number has its digits grouped unless names_things holds for the member; then it is printed
  // like other text. data-v keeps the exact form either way.
  out_.write(fmt::format("<dt>{}</dt><dd data-name=\"{}\" data-v=\"{}\">{}</dd>\n",
                         html_escaped(page_heading(name, {})), html_escaped(name), html_escaped(cell_text(cell, true)),
                         numeric_cell(cell) && !names_things(name) ? grouped_number_html(shown) : html_escaped(shown)));
}

void HtmlPage::head(std::string_view name, std::string_view heading, bool numeric) {
  // The column's own name stays in data-name and title, whatever words the heading shows.
  out_.write(fmt::format("<th data-name=\"{0}\" title=\"{0}\"{1}>{2}</th>", html_escaped(name),
                         numeric ? " class=\"n\"" : "", html_escaped(page_heading(name, heading))));
}

void HtmlPage::cell(const Cell& cell, std::string_view column) {
  const std::string exact = html_escaped(cell_text(cell, true)), shown = cell_text(cell, false);
  if (numeric_cell(cell)) {
    out_.write(fmt::format("<td class=\"n\" data-v=\"{}\">{}</td>", exact,
                           names_things(column) ? html_escaped(shown) : grouped_number_html(shown)));
  } else if (std::holds_alternative<Word>(cell)) {
    // Cut to the column's width by the style; the whole name on hover (and in a copy).
    out_.write(fmt::format("<td class=\"t\" data-v=\"{}\" title=\"{}\">{}</td>", exact, html_escaped(shown),
                           html_escaped(shown)));
  } else {
    out_.write(fmt::format("<td data-v=\"{}\">{}</td>", exact, html_escaped(shown)));
  }
}

void HtmlPage::list(std::string_view id, const std::vector<std::string>& lines, std::string_view css_class) {
  out_.write(css_class.empty()
                 ? fmt::format("<ul id=\"{}\">\n", html_escaped(id))
                 : fmt::format("<ul id=\"{}\" class=\"{}\">\n", html_escaped(id), html_escaped(css_class)));
  // What text_line_html returns is written as HTML with no further escaping here.
  for (const std::string& line : lines) out_.write(fmt::format("<li>{}</li>\n", text_line_html(line)));
  out_.write("</ul>\n");
}

bool HtmlPage::numeric_cell(const Cell& cell) {
  // The same three alternatives that sum_of adds up: another numeric kind of Cell would have to
  // join both places to be grouped and totalled.
  return std::holds_alternative<std::uint64_t>(cell) || std::holds_alternative<Change>(cell) ||
         std::holds_alternative<Real>(cell);
}

}  // namespace zebpkg
