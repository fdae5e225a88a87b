// zebpkg sizes: what fills each tile's memory window (every byte under one
// label: code, data, zero fill, a binding's slice, free), by tile fullest
// first or by any nesting of tile, label, binding, kind and segment; with
// --diff, what grew between two packages, paired by physical tile and
// binding name. The figures are the library's, as `info --sizes` and the
// memory map give them.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/selection_options.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/table.hpp"
#include "io/warnings.hpp"
#include "json/json_writer.hpp"
#include "json/message_input.hpp"
#include "package/size_breakdown.hpp"
#include "package/size_diff.hpp"
#include "package/size_gates.hpp"
#include "package/size_tables.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Rows a text table keeps by default at each level; CSV and JSON keep all.
constexpr std::size_t text_top = 20;

// Option values as the command line gives them. `by`, `tiles` and the two gates stay text, and an
// empty string means the option was not given. The checks in add_sizes_command have already
// accepted the text by the time the run parses it again.
struct SizesOptions {
  std::string package = {};
  // Optional so that the run can tell a missing NEW from a given one. print_diff dereferences it
  // unchecked, relying on the run having matched it with `diff`.
  std::optional<std::string> new_package = {};
  bool diff = false;
  std::string by = {};
  std::optional<std::size_t> top = {};
  std::string tiles = {};
  std::string format = "text";
  std::string output = "-";
  std::string fail_above = {};
  std::string fail_fullness = {};

  // An explicit --top wins, even 0, which means no limit. Without one, text keeps 20 rows, while
  // CSV and JSON get 0 and so keep them all.
  [[nodiscard]] std::size_t rows() const { return top ? *top : format == "text" ? text_top : 0; }
  // `otherwise` is the caller's default for a missing --by. print_diff passes tile and label;
  // print_sizes calls this only when --by is set, so its empty default is not used.
  [[nodiscard]] std::vector<SizeLevel> levels(std::vector<SizeLevel> otherwise) const {
    if (by.empty()) return otherwise;
    std::vector<SizeLevel> parsed;
    (void)parse_size_levels(by, &parsed);  // checked as the option parsed
    return parsed;
  }
};

// Keeps the input and the view beside the figures taken from them. Members are destroyed in
// reverse order, so the input that the view was opened on goes last; keep `input` declared first.
struct Opened {
  Input input;
  zp::ApplicationView view;
  PackageMemory memory;
};
// `gated`: a gate reads the tiles, and a gate on no tile would pass
// whatever the package holds, so choosing none is trouble there.
Opened open_sizes(const std::string& path, const zeb::profile::Selection& selection, bool gated) {
  Input input = open_message(path, Expect::Package);
  zp::ApplicationView view = open_package_view(input);
  PackageMemory memory = selected_tiles(zp::package_memory(view), selection);
  // True only when the choice itself left nothing: --tiles was given, no tile matched, and the
  // package does have tiles. A package with no tiles at all is let through without a message,
  // gated or not.
  if (!selection.tiles.empty() && memory.tiles.empty() && view.tiles().size() != 0) {
    if (gated)
      fail(input.name(), "no tile of the package is among --tiles: a gate on none would pass whatever it holds");
    warn(input.name(), "no tile of the package is among --tiles: the sizes show none");
  }
  // The view was opened on the local `input`, so moving that into the result has to leave its
  // bytes where they are.
  return {.input = std::move(input), .view = std::move(view), .memory = std::move(memory)};
}

std::string labels_text(const PackageMemory& m) {
  std::string out;
  // The label's number is also its index in `labelled`, so the labels must run from 0 without
  // gaps. Labels holding 0 bytes are printed too, and so is free.
  for (std::size_t l = 0; l < zp::memory_labels; ++l) {
    out += fmt::format("{}{} {}", l == 0 ? "" : ", ", zp::name(static_cast<zp::MemoryLabel>(l)), m.labelled[l]);
  }
  return fmt::format("{} (of {} bytes of windows)", out, m.window_bytes);
}

// A breakdown for people: each group under the one it is in, indented.
void tree_rows(const std::vector<SizeGroup>& groups, std::size_t depth, bool diff, std::uint64_t window, Table& table) {
  for (const SizeGroup& g : groups) {
    // This reference is good only until the recursive call below, which appends to the same table
    // and may move its rows. Finish the row before recursing.
    std::vector<std::string>& row = table.emplace_back();
    // Two spaces for each level, so a key at depth 2 is indented by four. Keys can be names out of
    // the package, hence the escaping of control characters.
    row.push_back(std::string(2 * depth, ' ') + zp::escape_controls(g.key));
    if (diff) {
      row.push_back(std::to_string(g.old_bytes));
      row.push_back(std::to_string(g.new_bytes));
      // The sign is always printed: 512 gives +512, and no change gives +0.
      row.push_back(fmt::format("{:+}", g.change()));
    } else {
      row.push_back(std::to_string(g.new_bytes));
      // The share is of the whole window total at each depth, not of the parent group: 2048 bytes
      // of 8192 print as 25.00% however deep the group lies.
      row.push_back(fmt::format("{:.2f}%", percent_of(g.new_bytes, window)));
    }
    tree_rows(g.groups, depth + 1, diff, window, table);
  }
}

// All levels share the first column, so their names are joined in its heading, as "tile / label";
// the indentation of the rows tells them apart.
std::string tree_table(const std::vector<SizeGroup>& groups, const std::vector<SizeLevel>& levels, bool diff,
                       std::uint64_t window) {
  std::string heading;
  for (const SizeLevel level : levels) heading += (heading.empty() ? "" : " / ") + std::string(name(level));
  Table table{diff ? std::vector<std::string>{heading, "old_bytes", "new_bytes", "change"}
                   : std::vector<std::string>{heading, "bytes", "percent"}};
  tree_rows(groups, 0, diff, window, table);
  return render_table(table, false);
}

// A breakdown as its format writes it.
void write_breakdown(Output& out, const SizesOptions& options, const std::vector<SizeLevel>& levels,
                     const std::vector<SizeGroup>& groups, std::uint64_t window, bool diff,
                     const std::function<void(JsonWriter&)>& totals) {
  std::vector<SizeRow> rows;
  std::vector<const SizeGroup*> path;
  // Only leaves become rows, so the byte columns of CSV and JSON can be summed without counting a
  // group twice. The rows point into `groups`, which must outlive them.
  leaf_rows(groups, path, window, rows);
  const Columns<SizeRow> columns = size_row_columns(levels, diff);
  if (options.format == "json") {
    write_json_document(out, diff ? "zebpkg.size-diff" : "zebpkg.size-breakdown", [&](JsonWriter& w) {
      w.key("by");
      w.begin_array();
      for (const SizeLevel level : levels) w.value(name(level));
      w.end_array();
      w.key("rows");
      write_rows(w, columns, rows);
      // The callback writes its own keys into the still open document object, after the rows. It
      // is called for JSON alone; in text the callers add their totals after the table.
      totals(w);
    });
  } else if (options.format == "csv") {
    // CSV gets no totals, so that each line after the heading is a row of the same columns.
    out.write(rows_table(columns, rows, true));
  } else {
    out.write(tree_table(groups, levels, diff, window));
  }
}

std::vector<std::string> fullness_lines(const SizesOptions& options, const PackageMemory& memory) {
  if (options.fail_fullness.empty()) return {};
  double percent = 0;
  (void)parse_fullness(options.fail_fullness, &percent);  // checked as the option parsed
  return too_full(memory, percent);
}

// A gate's failures on standard error, the first few of them named.
ExitStatus gated(const std::vector<std::string>& lines) {
  // With 13 failing tiles, ten are named and the last line says "and 3 more". Standard error keeps
  // these lines out of a report written to standard output.
  constexpr std::size_t named = 10;
  for (std::size_t i = 0; i < lines.size() && i < named; ++i) fmt::print(stderr, "zebpkg: sizes: {}\n", lines[i]);
  if (lines.size() > named) fmt::print(stderr, "zebpkg: sizes: and {} more\n", lines.size() - named);
  return lines.empty() ? ExitStatus::ok : ExitStatus::differ;
}

ExitStatus print_sizes(const SizesOptions& options, const zeb::profile::Selection& selection) {
  const Opened package = open_sizes(options.package, selection, !options.fail_fullness.empty());
  const PackageMemory& memory = package.memory;
  // Made after the package has been read, so a package that cannot be read ends the run before the
  // output is touched.
  Output out(options.output);
  const auto totals = [&](JsonWriter& w) {
    w.key("total");
    w.begin_object();
    write_members(w, size_total_members(), memory);
    w.end_object();
  };
  // --by selects the breakdown in whichever format; without it each format shows the tile table.
  if (!options.by.empty()) {
    const std::vector<SizeLevel> levels = options.levels({});
    write_breakdown(out, options, levels, roll_up(size_items(memory), levels, options.rows(), false),
                    memory.window_bytes, false, totals);
  } else if (options.format == "json") {
    // These rows hold pointers into `memory`, which `package` keeps alive to the end of the
    // function.
    const std::vector<TileSizeRow> rows = tile_rows(memory, options.rows());
    write_json_document(out, "zebpkg.size-tiles", [&](JsonWriter& w) {
      w.key("tiles");
      write_rows(w, tile_size_row_columns(), rows);
      totals(w);
    });
  } else {
    out.write(rows_table(tile_size_row_columns(), tile_rows(memory, options.rows()), options.format == "csv"));
  }
  if (options.format == "text") out.write(fmt::format("\n{}\n{}\n", labels_text(memory), used_text(memory)));
  // Committed before the gate is judged, so a run that fails its gate still leaves the whole
  // report.
  out.commit();
  return gated(fullness_lines(options, memory));
}

// The tiles that changed, those that changed alike on one line ("tiles
// 0-255 (256 tiles): used +512 (code +512) each"), the first `top` (0: all).
std::string tile_changes_text(const std::vector<TileChange>& changes, std::size_t top) {
  std::string out;
  std::uint64_t tiles_left = 0;
  std::int64_t used_left = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const TileChange& c = changes[i];
    // `top` counts lines, not tiles. With a top of 20, 21 changes are all shown, since [other]
    // would replace just one line; with 22, the last two are summed.
    if (top != 0 && i >= top && changes.size() > top + 1) {
      tiles_left += c.tiles.size();
      // `used` is the change of one tile, so it is multiplied by the tiles on the line: 256 tiles
      // at +512 add 131072. The cast keeps the product signed, as tiles can shrink.
      used_left += c.used * static_cast<std::int64_t>(c.tiles.size());
      continue;
    }
    const std::size_t n = c.tiles.size();
    out += n == 1 ? fmt::format("  tile {}: {}\n", c.tiles.front(), c.text())
                  : fmt::format("  tiles {} ({} tiles): {} each\n", tile_list(c.tiles), n, c.text());
  }
  // Growth and shrinkage cancel in this sum, so +0 here does not mean that those tiles stayed the
  // same.
  if (tiles_left != 0) out += fmt::format("  [other] {} tiles: used {:+} in all\n", tiles_left, used_left);
  return out.empty() ? "  none\n" : out;
}

ExitStatus print_diff(const SizesOptions& options, const zeb::profile::Selection& selection) {
  // Either gate makes an empty choice of tiles trouble, in the old package as well as the new.
  const bool has_gate = !options.fail_above.empty() || !options.fail_fullness.empty();
  const Opened a = open_sizes(options.package, selection, has_gate);
  const Opened b = open_sizes(*options.new_package, selection, has_gate);
  const SizeDiff diff = size_diff(a.memory, b.memory, options.rows());
  Output out(options.output);
  // Plain text has a layout of its own, printed from the diff's ready labels, tiles and bindings.
  // CSV, JSON and --by need uniform rows, so they roll up `diff.items` by the levels instead.
  if (options.format != "text" || !options.by.empty()) {
    const std::vector<SizeLevel> levels = options.levels({SizeLevel::tile, SizeLevel::label});
    const auto totals = [&](JsonWriter& w) {
      w.key("added_tiles");
      write_json_value(w, diff.added);
      w.key("removed_tiles");
      write_json_value(w, diff.removed);
      w.key("total");
      w.begin_object();
      w.key("old_used_bytes");
      w.value(a.memory.used_bytes());
      w.key("new_used_bytes");
      w.value(b.memory.used_bytes());
      w.key("change");
      w.value(diff.used_change());
      w.key("old_window_bytes");
      w.value(a.memory.window_bytes);
      w.key("new_window_bytes");
      w.value(b.memory.window_bytes);
      w.end_object();
    };
    // The window is 0 because a diff has no percent column and nothing reads it.
    write_breakdown(out, options, levels, roll_up(diff.items, levels, options.rows(), true), 0, true, totals);
    if (options.format == "text") out.write(fmt::format("\n{}\n", diff.total_text()));
  } else {
    std::string text =
        fmt::format("{} -> {}: {}\n\nby label:\n", shown(a.input.name()), shown(b.input.name()), diff.total_text());
    const std::vector<SizeLevel> label{SizeLevel::label}, binding{SizeLevel::binding};
    text += diff.labels.empty() ? "  none\n" : tree_table(diff.labels, label, true, 0);
    text += "\nby tile:\n" + tile_changes_text(diff.tiles, options.rows());
    text += "\nby binding:\n" +
            (diff.bindings.empty() ? std::string("  none\n") : tree_table(diff.bindings, binding, true, 0));
    if (!diff.removed.empty()) {
      text += fmt::format("\ntiles only in {}: {}\n", shown(a.input.name()), tile_list(diff.removed));
    }
    if (!diff.added.empty())
      text += fmt::format("\ntiles only in {}: {}\n", shown(b.input.name()), tile_list(diff.added));
    out.write(text);
  }
  out.commit();
  // Both gates add to one list, growth first, so the limit on named lines and the exit status
  // cover them together.
  std::vector<std::string> lines;
  if (!options.fail_above.empty()) {
    GrowthLimit limit;
    (void)parse_growth_limit(options.fail_above, &limit);  // checked as the option parsed
    lines = grown_too_much(a.memory, b.memory, limit);
  }
  // Only the new package is held to the fullness limit; an old tile above it does not fail the
  // run.
  for (std::string& line : fullness_lines(options, b.memory)) lines.push_back(std::move(line));
  return gated(lines);
}

}  // namespace

void add_sizes_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "sizes",
      "What fills each tile's memory window: every byte under one label (code: segments with the execute flag; "
      "data; zero_filled; slice: a binding's, by name and kind; free), by tile fullest first or --by any nesting "
      "of levels; with --diff, what grew (exit 0; 1 when a gate fails; 2 trouble; without --diff or a gate, a "
      "package that cannot be read is 1, as for info)");
  // Parsing happens after this function returns, and the options write into these fields then. The
  // run callback holds a copy of the shared pointer, which keeps them alive.
  auto options = std::make_shared<SizesOptions>();
  command->add_option("PACKAGE", options->package, "The package (with --diff, the old one), or - for standard input")
      ->required();
  command->add_option("NEW", options->new_package, "With --diff: the new package");
  command->add_flag("--diff", options->diff,
                    "Compare OLD and NEW: the used bytes that changed by label, tile and binding, the largest first, "
                    "paired by physical tile and binding name (a moved segment is no change); text, or with --by "
                    "(default tile,label in CSV and JSON) a breakdown of the changes");
  command
      ->add_option("--by", options->by,
                   "Sum by these levels, outermost first, as tile,binding: " + size_levels_listed() +
                       " (a binding's name, else [label]; a kind is input, output or weight, else the label)")
      ->check([](const std::string& text) { return parse_size_levels(text, nullptr); });
  command
      ->add_option("--top", options->top,
                   fmt::format("Keep the N largest rows of each level, the rest summed as [other] (a single row "
                               "left is shown itself; default {} in text, all in CSV and JSON; 0: all)",
                               text_top))
      ->check(unsigned_number(1'000'000'000));
  add_tiles_option(*command, options->tiles);
  add_table_format_options(*command, options->format, "zebpkg.size-tiles, zebpkg.size-breakdown or zebpkg.size-diff");
  add_output_option(*command, options->output);
  command
      ->add_option("--fail-above", options->fail_above,
                   "With --diff: exit 1 when a tile's used bytes grew by more than N bytes, or N% of what it used "
                   "(a new tile grew from 0)")
      ->check([](const std::string& text) { return parse_growth_limit(text, nullptr); });
  command
      ->add_option("--fail-fullness", options->fail_fullness,
                   "Exit 1 when a tile (of NEW, with --diff) uses more than P% of its window")
      ->check([](const std::string& text) { return parse_fullness(text, nullptr); });
  on_run(command, [options] {
    // Fails in both mismatched cases: --diff with one package, and two packages without --diff.
    if (options->diff != options->new_package.has_value()) {
      usage_failure(options->diff ? "--diff compares two packages: give OLD and NEW"
                                  : "sizes reads one package; --diff compares two");
    }
    // print_sizes never reads this limit, so without the refusal the gate would be silently
    // ignored.
    if (!options->diff && !options->fail_above.empty()) usage_failure("--fail-above is a gate on --diff's growth");
    // A missing NEW compares unequal to "-", so a single package may still come from standard
    // input.
    if (options->package == "-" && options->new_package == "-") {
      usage_failure("standard input is read once: give - for OLD or NEW, not both");
    }
    const zeb::profile::Selection selection{.tiles = parsed_tiles(options->tiles)};
    try {
      return options->diff ? print_diff(*options, selection) : print_sizes(*options, selection);
    } catch (Failure& failure) {
      // 1 keeps meaning "a gate failed" where there is one.
      if (options->diff || !options->fail_fullness.empty()) failure.status = ExitStatus::trouble;
      // The failure was caught by reference, so the rethrown one carries the status set above.
      // Without --diff or a gate it keeps its own.
      throw;
    }
  });
}

}  // namespace zebpkg
