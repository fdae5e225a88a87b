// One self-contained HTML page, written to an Output whole: a head whose
// Content-Security-Policy lets nothing load from anywhere (pictures are
// data inline, the style and the one script are allowed by their hashes),
// the warnings zebpkg printed while making it, then sections of tables,
// members and pictures made from the same result descriptions as the
// commands' text, CSV and JSON.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/result_columns.hpp"

namespace zebpkg {

// `text` safe inside HTML text and attribute values: &, <, >, " and '
// escaped, control characters and bytes that are not UTF-8 shown escaped.
[[nodiscard]] std::string html_escaped(std::string_view text);
// `word` as a POSIX shell reads it back: as it is when it holds nothing the
// shell treats specially, else in single quotes.
[[nodiscard]] std::string shell_quoted(std::string_view word);

// "1 tile", "2 tiles": a count and its noun.
[[nodiscard]] std::string counted(std::uint64_t n, std::string_view one, std::string_view many);

// A table's rows past this many are left out, with a note saying how many
// and which command lists them all: a page must open whatever the report's size.
inline constexpr std::size_t page_table_rows = 1000;

class HtmlPage {
 public:
  // Records every warning issued from now on, to show them near the page's
  // top: make the page before the results it shows. The body is kept until
  // finish() writes the whole document to `out`.
  explicit HtmlPage(Output& out);
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // The page's title and the line under it, before finish().
  void title(std::string_view title, std::string_view subtitle);

  // Links to the sections, by id and title.
  void contents(const std::vector<std::pair<std::string, std::string>>& sections);
  void begin_section(std::string_view id, std::string_view title);
  void end_section() { out_.write("</section>\n"); }
  // A block of the page laid out by `css_class` (a `pair` shows its blocks side by side).
  void begin_block(std::string_view css_class = {});
  void end_block() { out_.write("</div>\n"); }
  void heading(std::string_view text) { element("h3", text); }
  void paragraph(std::string_view text, std::string_view css_class = {});
  // Lines of text, kept as they are laid out.
  void preformatted(std::string_view text);
  // A PNG picture that `draw` writes into the output it is given, inline as base64 data.
  void picture(std::string_view alt, std::string_view caption, const std::function<void(Output&)>& draw);

  // The scalar members of `value` (nested ones are left out) as a list of
  // names and values; `id` names the list.
  template <class Value>
  void members(std::string_view id, const Columns<Value>& columns, const Value& value) {
    out_.write(fmt::format("<dl class=\"members\" id=\"{}\">\n", id));
    for (const Column<Value>& column : columns) {
      if (!column.in_json) continue;
      const Cell cell = column.cell(value);
      if (std::holds_alternative<Nested>(cell) || std::holds_alternative<Absent>(cell)) continue;
      member(column.name, cell);
    }
    out_.write("</dl>\n");
  }

  // The rows as a sortable table, its columns as a text table shows them
  // (headed in words with their units, the name for machines kept), each
  // cell's exact value (as CSV writes it) kept for sorting and for
  // machines; `marked` rows are highlighted. At most page_table_rows rows;
  // `all_rows` names the command that lists every one. Columns that add up
  // (Column::summed) get a totals row, of every row.
  template <class Row>
  void table(std::string_view id, const Columns<Row>& columns, const std::vector<Row>& rows,
             std::string_view all_rows = {}, const std::type_identity_t<std::function<bool(const Row&)>>& marked = {}) {
    const auto shown = table_columns(columns);
    out_.write(fmt::format("<div class=\"scroll\"><table class=\"sortable\" id=\"{}\">\n<thead><tr>", id));
    for (const Column<Row>* column : shown) {
      const bool numeric = !rows.empty() && numeric_cell(column->cell(rows.front()));
      head(column->name, column->heading, numeric);
    }
    out_.write("</tr></thead>\n<tbody>\n");
    const std::size_t count = std::min(rows.size(), page_table_rows);
    for (std::size_t i = 0; i < count; ++i) {
      out_.write(marked && marked(rows[i]) ? "<tr class=\"over\">" : "<tr>");
      for (const Column<Row>* column : shown) cell(column->cell(rows[i]), column->name);
      out_.write("</tr>\n");
    }
    out_.write("</tbody>");
    if (rows.size() > 1 && std::any_of(shown.begin(), shown.end(), [](const Column<Row>* c) { return c->summed; })) {
      out_.write("\n<tfoot><tr class=\"total\">");
      for (std::size_t c = 0; c < shown.size(); ++c) {
        if (shown[c]->summed) {
          cell(sum_of(*shown[c], rows), shown[c]->name);
        } else {
          out_.write(c == 0 ? (rows.size() > count ? "<td>total of all rows</td>" : "<td>total</td>") : "<td></td>");
        }
      }
      out_.write("</tr></tfoot>");
    }
    out_.write("</table></div>\n");
    if (rows.size() > count) {
      paragraph(fmt::format("The first {} of {} rows; {} lists them all.", count, rows.size(), all_rows), "note");
    } else if (rows.empty()) {
      paragraph("No rows.", "note");
    }
  }

  // Lines of a list, `id` naming it: their marked counts grouped
  // (page_text.hpp), overlong words cut.
  void list(std::string_view id, const std::vector<std::string>& lines, std::string_view css_class = {});

  // Writes the document: its head, heading, the warnings issued since the
  // page was made, the body, and the script.
  void finish();

 private:
  void element(std::string_view name, std::string_view text);
  void member(std::string_view name, const Cell& cell);
  void head(std::string_view name, std::string_view heading, bool numeric);
  void cell(const Cell& cell, std::string_view column);
  [[nodiscard]] static bool numeric_cell(const Cell& cell);

  // A summed column's cells added up: numbers and changes exactly, measured
  // numbers at the column's places.
  template <class Row>
  [[nodiscard]] static Cell sum_of(const Column<Row>& column, const std::vector<Row>& rows) {
    std::uint64_t whole = 0;
    std::int64_t change = 0;
    Real real;
    enum { none, wholes, changes, reals } kind = none;
    for (const Row& row : rows) {
      const Cell cell = column.cell(row);
      if (const auto* n = std::get_if<std::uint64_t>(&cell)) {
        whole += *n, kind = wholes;
      } else if (const auto* d = std::get_if<Change>(&cell)) {
        change += d->value, kind = changes;
      } else if (const auto* r = std::get_if<Real>(&cell)) {
        real.value += r->value, real.places = r->places, real.sign = r->sign, kind = reals;
      }
    }
    if (kind == wholes) return whole;
    if (kind == changes) return Change{change};
    if (kind == reals) {
      // Twelve digits: what the rows' roundings add (100.00000000000001 for
      // shares) is not a figure.
      real.value = std::stod(fmt::format("{:.12g}", real.value));
      return real;
    }
    return Missing{""};
  }

  // First, to hear the warnings of everything that follows.
  WarningsRecorded said_;
  Output& destination_;
  std::string title_ = {}, subtitle_ = {};
  std::string body_ = {};
  Output out_{&body_};  // the sections, until finish()
};

}  // namespace zebpkg
