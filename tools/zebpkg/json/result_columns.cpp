/*
 * Renders one table cell by visiting its variant, either as text for CSV or display, or as a JSON
 * value. CSV and JSON take the underlying values, while display text rounds reals and escapes
 * control characters in words.
 */
#include "json/result_columns.hpp"

#include <string>

namespace zebpkg {

namespace {
// Joins the lambdas' call operators into one overload set, so std::visit picks the branch by the
// type the cell holds; an alternative that no branch accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string cell_text(const Cell& cell, bool csv) {
  return std::visit(Overloaded{
                        [csv](const Missing& m) { return csv ? std::string() : std::string(m.shown); },
                        [](std::uint64_t n) { return fmt::format("{}", n); },
                        [](const Change& c) { return fmt::format("{:+}", c.value); },
                        [csv](const Real& r) {
                          // CSV ignores places and prints the shortest digits that read back
                          // exactly: 2.5 with places 2 gives 2.5 here, but 2.50 on display, or
                          // +2.50 with sign set.
                          if (csv) return r.sign ? fmt::format("{:+}", r.value) : fmt::format("{}", r.value);
                          return r.sign ? fmt::format("{:+.{}f}", r.value, r.places)
                                        : fmt::format("{:.{}f}", r.value, r.places);
                        },
                        [csv](const Flag& f) {
                          return csv ? std::string(f.value ? "true" : "false") : std::string(f.value ? "yes" : "");
                        },
                        [csv](const Word& w) {
                          return csv ? w.raw : zeb::package::escape_controls(w.shown.empty() ? w.raw : w.shown);
                        },
                        [](const Absent&) { return std::string(); },
                        [](const Nested&) { return std::string(); },
                    },
                    cell);
}

void write_cell(JsonWriter& w, const Cell& cell) {
  std::visit(Overloaded{
                 [&w](const Missing&) { w.null(); },
                 [&w](std::uint64_t n) { w.value(n); },
                 [&w](const Change& c) { w.value(c.value); },
                 [&w](const Real& r) { w.value(r.value); },
                 [&w](const Flag& f) { w.value(f.value); },
                 [&w](const Word& word) {
                   // A raw of 42 is written unquoted as 42. std::stoull throws on text without
                   // leading digits or beyond 64 bits, so number must be set only for unsigned
                   // decimals.
                   if (word.number) {
                     w.value(std::stoull(word.raw));
                   } else {
                     w.value(std::string_view(word.raw));
                   }
                 },
                 [&w](const Absent&) { w.null(); },  // write_members leaves the member out instead
                 [&w](const Nested& nested) { nested.write(w); },
             },
             cell);
}

}  // namespace zebpkg
