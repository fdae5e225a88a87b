// zebpkg info: what a package holds, at a glance or as data.
#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output_format.hpp"
#include "package/memory_map.hpp"
#include "package/info_tables.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "json/message_input.hpp"
#include "json/json_writer.hpp"
#include "package/info_columns.hpp"
#include "package/package_summary.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

// Text listings longer than this end with a count; --json lists everything.
constexpr std::size_t listed_items = 32;

// Folds the tile's segments into counts and one address range running from the lowest start to the
// highest end. Gaps between segments are included: segments at 0x50000 (0x100 bytes) and 0x60000
// (0x10 bytes) give 0x50000 to 0x60010. The starting values of low and high are the extremes, so
// the first segment replaces both.
TileSummary summarize_tile(const zp::TileRef& tile) {
  TileSummary out{.physical_tile = tile.physical_tile};
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t high = 0;
  for (const zp::SegmentRef& s : tile.segments) {
    ++out.segments;
    out.loaded_bytes += s.data.size();
    out.zero_filled_bytes += s.memory_size - s.data.size();  // data never exceeds memory_size in a valid package
    low = std::min<std::uint64_t>(low, s.address);
    // The sum is made in 64 bits, so that an end past 0xffffffff does not wrap: 0xffffff00 + 0x200
    // gives 0x100000100. The result is one past the segment's last byte.
    high = std::max<std::uint64_t>(high, std::uint64_t{s.address} + s.memory_size);
  }
  // Without segments low would still be the largest 64-bit value, so the range stays unset;
  // tile_text tests for that to say "no segments".
  if (out.segments != 0) out.address_range = std::pair(low, high);
  return out;
}

// Exactly 1 takes the singular; 0 takes the plural, as in "0 segments".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// print_tiles also compares these strings to decide which tiles share a line, so a detail added
// here that differs from tile to tile would split its groups.
std::string tile_text(const TileSummary& tile) {
  if (!tile.address_range) return "no segments";
  return fmt::format("{}, {}", range_text(*tile.address_range), plural(tile.segments, "segment", "segments"));
}

// Consecutive tiles with the same range and segment count print as one line.
void print_tiles(std::string& out, const std::vector<TileSummary>& tiles) {
  // Each pass handles one run: i is its first tile and j ends one past its last. Alike tiles
  // numbered 0, 1, 2 and 5 print as "tiles 0..2 (3 tiles)" and then "tile 5".
  std::size_t i = 0;
  std::size_t lines = 0;
  while (i < tiles.size()) {
    std::size_t j = i + 1;
    const std::string text = tile_text(tiles[i]);
    // Numbers must rise by one in package order, so alike tiles stored in another order are not
    // merged. The addition is in 64 bits, so that the highest 32-bit tile number is not taken to
    // be followed by tile 0.
    while (j < tiles.size() && tile_text(tiles[j]) == text &&
           std::uint64_t{tiles[j].physical_tile} == std::uint64_t{tiles[j - 1].physical_tile} + 1) {
      ++j;
    }
    // The limit counts printed lines, not tiles, while the closing note counts the tiles left from
    // i on. With 40 tiles that all differ, 32 lines print and the note says 8 more; exactly 32
    // runs end the loop without a note.
    if (lines++ == listed_items) {
      out += fmt::format("  ... ({} more tiles; --json lists all)\n", tiles.size() - i);
      return;
    }
    if (j - i == 1) {
      out += fmt::format("  tile {}: {}\n", tiles[i].physical_tile, text);
    } else {
      out += fmt::format("  tiles {}..{} ({} tiles): {} each\n", tiles[i].physical_tile, tiles[j - 1].physical_tile,
                         j - i, text);
    }
    i = j;
  }
}

}  // namespace

// Walks the view once per list and gathers what both renderers need; render_text and render_json
// work from this result and do not go back to the package.
PackageSummary summarize(const std::string& file, const zp::ApplicationView& app) {
  PackageSummary s{.file = file, .compiler_version = app.compiler_version()};
  for (const zp::TileRef& tile : app.tiles()) {
    TileSummary t = summarize_tile(tile);
    s.segments += t.segments;
    s.loaded_bytes += t.loaded_bytes;
    s.zero_filled_bytes += t.zero_filled_bytes;
    // Moved last, because the package totals above are still read from t.
    s.tiles.push_back(std::move(t));
  }
  // This order is the order bindings are listed in. render_text matches the kind strings and
  // counts anything but "input" and "output" as a weight, so a further group here needs a counter
  // there.
  const std::pair<const char*, zp::ListView<zp::BindingRef>> groups[] = {
      {"input", app.inputs()}, {"output", app.outputs()}, {"weight", app.weights()}};
  for (const auto& [kind, bindings] : groups) {
    for (const zp::BindingRef& b : bindings) {
      s.bindings.push_back(BindingSummary{.kind = kind,
                                          .name = b.name,
                                          .dtype = b.dtype,
                                          .shape = {b.shape.begin(), b.shape.end()},
                                          .slices = b.slices.size()});
    }
  }
  s.host_exchange = app.host_exchange();
  for (const zp::HostPage& p : s.host_exchange.pages) {
    // The sum stops at the 64-bit maximum instead of wrapping. The test subtracts so that it
    // cannot overflow itself: with 10 left below the maximum, a page of 20 sets the maximum, and
    // later pages leave it there.
    s.page_bytes = p.size > std::numeric_limits<std::uint64_t>::max() - s.page_bytes
                       ? std::numeric_limits<std::uint64_t>::max()
                       : s.page_bytes + p.size;
  }
  // Reduces a call to the sizes of its lists; a batch is counted by its entry in the list of batch
  // ends.
  for (const zp::HostCallRef& c : s.host_exchange.calls) {
    s.calls.push_back(CallSummary{.name = c.name,
                                  .command = c.command,
                                  .phases = c.phases,
                                  .invocations = c.invocations,
                                  .inputs = c.inputs.size(),
                                  .input_batches = c.input_batch_ends.size(),
                                  .outputs = c.outputs.size(),
                                  .output_batches = c.output_batch_ends.size()});
  }
  s.entry_points = app.entry_points();
  s.device_config_writes = app.device_config_writes();
  for (const zp::TileProfilePlanRef& plan : app.profile_tiles()) {
    // Counted before the steps are looked at, so a tile whose plan has no steps still counts.
    ++s.plan_tiles;
    for (const zp::ProfileStepRef& step : plan.steps) {
      // The kind's numeric value is the index, and render_text reads the counts back the same way,
      // so the array needs a slot for each kind.
      ++s.plan_steps_by_kind[static_cast<std::size_t>(step.kind)];
      ++s.plan_steps;
    }
  }
  return s;
}

// Builds the whole text in memory. The heading counts are taken from the full lists, whatever
// listed_items cuts from the lines beneath them.
std::string render_text(const PackageSummary& s) {
  std::string out;
  out += fmt::format("package: {}\ncompiler version: {}\n", shown(s.file), shown(s.compiler_version));
  out += fmt::format("tiles: {} ({}, {} bytes loaded, {} bytes zero-filled)\n", s.tiles.size(),
                     plural(s.segments, "segment", "segments"), s.loaded_bytes, s.zero_filled_bytes);
  print_tiles(out, s.tiles);

  std::uint64_t inputs = 0, outputs = 0, weights = 0;
  for (const BindingSummary& b : s.bindings) {
    // As a string_view, == compares characters, which it would not do between bare C strings.
    const std::string_view kind = b.kind;
    // The conditional yields one of the three variables itself, so the increment lands on the
    // chosen counter; that works because all three have the same type.
    ++(kind == "input" ? inputs : kind == "output" ? outputs : weights);
  }
  out += fmt::format("bindings: {}, {}, {}\n", plural(inputs, "input", "inputs"), plural(outputs, "output", "outputs"),
                     plural(weights, "weight", "weights"));
  for (std::size_t i = 0; i < s.bindings.size(); ++i) {
    // With 40 bindings, 32 are printed and the note says 8 more; with exactly 32 the loop ends
    // first and there is no note.
    if (i == listed_items) {
      out += fmt::format("  ... ({} more; --json lists all)\n", s.bindings.size() - i);
      break;
    }
    const BindingSummary& b = s.bindings[i];
    // Kinds are padded to six characters, the length of "output" and "weight", so that the names
    // line up after the shorter "input".
    out += fmt::format("  {:<6} {} {}[{}], {}\n", b.kind, shown(b.name), shown(b.dtype), fmt::join(b.shape, ","),
                       plural(b.slices, "slice", "slices"));
  }

  const zp::HostExchangeRef& x = s.host_exchange;
  out += fmt::format("host exchange: {} ({} bytes), {}, startup mark {}, command word in page {} at offset {:#x}\n",
                     plural(x.pages.size(), "page", "pages"), s.page_bytes, plural(s.calls.size(), "call", "calls"),
                     x.startup_mark, x.command_page, x.command_offset);
  for (std::size_t i = 0; i < s.calls.size() && i < listed_items; ++i) {
    const CallSummary& c = s.calls[i];
    out += fmt::format("  call {}: command {}, {}, {}, {} in {}, {} in {}\n", shown(c.name), c.command,
                       plural(c.phases, "phase", "phases"), plural(c.invocations, "invocation", "invocations"),
                       plural(c.inputs, "input", "inputs"), plural(c.input_batches, "batch", "batches"),
                       plural(c.outputs, "output", "outputs"), plural(c.output_batches, "batch", "batches"));
  }
  out += fmt::format("entry points: {}\n", s.entry_points.size());
  for (std::size_t i = 0; i < s.entry_points.size() && i < listed_items; ++i) {
    const zp::EntryPointRef e = s.entry_points[i];
    out += fmt::format("  {}: command {}, {}\n", shown(e.name), e.command,
                       plural(e.external_syncs, "external sync", "external syncs"));
  }
  out += fmt::format("device configuration writes: {}\n", s.device_config_writes.size());
  for (std::size_t i = 0; i < s.device_config_writes.size() && i < listed_items; ++i) {
    const zp::DeviceConfigWrite w = s.device_config_writes[i];
    out += fmt::format("  {:#x} = {:#x}\n", w.offset, w.value);
  }
  std::string by_kind;
  // Goes through the library's list of kinds rather than the counts, so a kind without steps is
  // still shown, with 0.
  for (const zp::ProfileStepKind kind : zp::step_kinds) {
    std::string name = zp::name(kind);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    by_kind +=
        fmt::format("{}{} {}", by_kind.empty() ? "" : ", ", name, s.plan_steps_by_kind[static_cast<std::size_t>(kind)]);
  }
  out += fmt::format("profiling plan: {}, {} ({})\n", plural(s.plan_tiles, "tile", "tiles"),
                     plural(s.plan_steps, "step", "steps"), by_kind);
  return out;
}

// The member table decides what is written, and listed_items plays no part here. Committing the
// output is left to the caller.
void render_json(const PackageSummary& s, Output& out) {
  write_json_document(out, "zebpkg.info", [&](JsonWriter& w) { write_members(w, info_document_members(), s); });
}

// Option values live in shared pointers because the parser writes to them, and the callback reads
// them, after this function has returned. The callback captures the pointers by value, which keeps
// the values alive.
void add_info_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("info", "Summarise what a package holds");
  auto path = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>("text");
  auto segments = std::make_shared<bool>(false);
  auto sizes = std::make_shared<bool>(false);
  auto output = std::make_shared<std::string>("-");
  command->add_option("PKG", *path, "Package file, or - for standard input")->required();
  auto* format_option =
      command
          ->add_option("--format", *format,
                       "text (the default) or json (format zebpkg.info, zebpkg.segments or zebpkg.sizes); csv for "
                       "--sizes")
          ->check(CLI::IsMember({"text", "json", "csv"}));
  // Writes to the same string as --format, so the two exclude each other; otherwise one would
  // silently overwrite the other.
  command->add_flag_callback(
             "--json", [format] { *format = "json"; }, "Short for --format json")
      ->excludes(format_option);
  add_output_option(*command, *output);
  auto* segments_flag = command->add_flag("--segments", *segments, "List every segment of every tile");
  auto* sizes_flag =
      command
          ->add_flag("--sizes", *sizes,
                     "Tile memory used by each tile (segments and binding slices, each byte once; the fullest "
                     "first) and bytes by binding")
          ->excludes(segments_flag);
  auto memory_map = std::make_shared<bool>(false);
  // Together with the exclusion on --sizes, these two leave at most one of the three modes set, so
  // the order in which the callback tests them does not matter.
  command
      ->add_flag("--memory-map", *memory_map,
                 "Draw every tile's memory window, each segment and binding slice where it lies (PNG or SVG, from "
                 "the output's name)")
      ->excludes(segments_flag)
      ->excludes(sizes_flag);
  on_run(command, [path, format, segments, sizes, memory_map, output] {
    const bool as_json = *format == "json";
    // The parser accepts csv in any mode, so the pairing with --sizes is checked here. It also
    // rules out csv for --memory-map, which excludes --sizes.
    if (*format == "csv" && !*sizes) usage_failure("--format csv is for the tables of --sizes");
    std::string picture;
    if (*memory_map) {
      if (as_json) usage_failure("--memory-map draws a picture: name it with -o as .png or .svg, not --json");
      picture = output_format(*output, {}, {{{".png", "png"}, {".svg", "svg"}}, "png"});
    }
    // Declared before the view so that it is destroyed after it, as the view reads from the input.
    const Input input = open_message(*path, Expect::Package);
    const zp::ApplicationView view = open_package_view(input);
    // Made after the package has been opened, so a package that is refused fails before the output
    // is set up. Each mode below commits after its renderer returns; an exception on the way skips
    // the commit.
    Output out(*output);
    if (*memory_map) {
      draw_memory_map(input.name(), view, picture == "svg" ? PictureFormat::Svg : PictureFormat::Png, out);
      out.commit();
      return;
    }
    if (*segments) {
      // Works straight from the view, without building the summary first.
      render_segments(view, out, as_json);
      out.commit();
      return;
    }
    if (*sizes) {
      render_sizes(zp::package_memory(view), out,
                   as_json            ? SizesFormat::Json
                   : *format == "csv" ? SizesFormat::Csv
                                      : SizesFormat::Text);
      out.commit();
      return;
    }
    // Reached when none of the three modes was chosen.
    const PackageSummary summary = summarize(input.name(), view);
    if (as_json) {
      render_json(summary, out);
    } else {
      out.write(render_text(summary));
    }
    out.commit();
  });
}

}  // namespace zebpkg
