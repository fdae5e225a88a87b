// zebpkg info: what a package holds, at a glance or as data.
#include <map>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "internal/escape.hpp"
#include "io.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
using json = nlohmann::ordered_json;

// Text listings longer than this end with a count; --json lists everything.
constexpr std::size_t listed_items = 32;

// Walks the segments twice: once for the address span, once for the byte totals. A tile with 100
// bytes of segment memory and 60 bytes of data reports 60 loaded and 40 zero-filled.
json tile_summary(const zp::TileImage& tile) {
  std::uint64_t loaded = 0;
  std::uint64_t zero_filled = 0;
  // Stays null for a tile without segments, and range_text tests for exactly that. Running the
  // loop below on no segments would leave low at UINT64_MAX and high at 0.
  json range = nullptr;
  if (!tile.segments.empty()) {
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    for (const zp::Segment& s : tile.segments) {
      low = std::min<std::uint64_t>(low, s.address);
      // The end is exclusive, and the address is widened first so that the sum is done in 64 bits.
      // Segments 0x100..0x108 and 0x200..0x210 give 0x100..0x210; the gap between them is not
      // recorded.
      high = std::max<std::uint64_t>(high, std::uint64_t{s.address} + s.memory_size);
    }
    range = json{{"low", low}, {"high", high}};
  }
  for (const zp::Segment& s : tile.segments) {
    loaded += s.data.size();
    zero_filled += s.memory_size - s.data.size();  // data never exceeds memory_size in a read package
  }
  return json{{"physical_tile", tile.physical_tile}, {"segments", tile.segments.size()}, {"loaded_bytes", loaded},
              {"zero_filled_bytes", zero_filled}, {"address_range", range}};
}

// Flattens the three lists into one array, inputs first, then outputs, then weights. The kind
// strings are also keys: text_form counts bindings by them, so a change here must be made there
// too.
json bindings_summary(const zp::Application& app) {
  json out = json::array();
  const std::pair<const char*, const std::vector<zp::Binding>*> groups[] = {
      {"input", &app.inputs}, {"output", &app.outputs}, {"weight", &app.weights}};
  for (const auto& [kind, bindings] : groups) {
    for (const zp::Binding& b : *bindings) {
      out.push_back(json{{"kind", kind}, {"name", b.name}, {"dtype", b.dtype}, {"shape", b.shape}, {"slices", b.slices.size()}});
    }
  }
  return out;
}

// Builds the one document behind both output forms: --json prints it whole and text_form reads it
// back by key. Renaming or dropping a key therefore means changing text_form as well, because its
// lookups on a const json require the key to exist.
json summary(const std::string& path, const zp::Application& app) {
  json tiles = json::array();
  std::uint64_t segments = 0, loaded = 0, zero_filled = 0;
  for (const zp::TileImage& tile : app.tiles) {
    json t = tile_summary(tile);
    // The totals are taken from the tile's own summary, so they agree with the per_tile entries.
    // They must be read before t is moved into the array.
    segments += t["segments"].get<std::uint64_t>();
    loaded += t["loaded_bytes"].get<std::uint64_t>();
    zero_filled += t["zero_filled_bytes"].get<std::uint64_t>();
    tiles.push_back(std::move(t));
  }
  const zp::HostExchange& x = app.host_exchange;
  std::uint64_t page_bytes = 0;
  for (const zp::HostPage& p : x.pages) {
    // Tests the room left before adding, because an unsigned sum would wrap to a small number.
    // With page_bytes at UINT64_MAX - 5 and a page of 10, 10 > 5 holds and the total becomes
    // UINT64_MAX, where it then stays.
    page_bytes = p.size > UINT64_MAX - page_bytes ? UINT64_MAX : page_bytes + p.size;  // saturates
  }
  json calls = json::array();
  for (const zp::HostCall& c : x.calls) {
    calls.push_back(json{{"name", c.name}, {"command", c.command}, {"phases", c.phases}, {"invocations", c.invocations},
                         {"inputs", c.inputs.size()}, {"input_batches", c.input_batch_ends.size()},
                         {"outputs", c.outputs.size()}, {"output_batches", c.output_batch_ends.size()}});
  }
  json entry_points = json::array();
  for (const zp::EntryPoint& e : app.entry_points) {
    entry_points.push_back(json{{"name", e.name}, {"command", e.command}, {"external_syncs", e.external_syncs}});
  }
  json writes = json::array();
  for (const zp::DeviceConfigWrite& w : app.device_config_writes) writes.push_back(json{{"offset", w.offset}, {"value", w.value}});
  // Seeded with zeros so that all four keys exist even when no step has that kind; text_form looks
  // each of them up without checking. Being a std::map, it reaches the JSON in alphabetical order.
  std::map<std::string, std::uint64_t> by_kind{{"Exchange", 0}, {"Compute", 0}, {"Synchronization", 0}, {"Idle", 0}};
  std::uint64_t steps = 0;
  for (const zp::TileProfilePlan& plan : app.profile_tiles) {
    for (const zp::ProfileStep& step : plan.steps) {
      ++by_kind[zp::name(step.kind)];
      ++steps;
    }
  }
  // ordered_json keeps insertion order, so the fields print in the order written here, with the
  // format name and version first.
  return json{
      {"format", "zebpkg.info"},
      {"version", 1},
      {"file", path},
      {"compiler_version", app.compiler_version},
      {"tiles", json{{"count", app.tiles.size()}, {"segments", segments}, {"loaded_bytes", loaded},
                     {"zero_filled_bytes", zero_filled}, {"per_tile", tiles}}},
      {"bindings", bindings_summary(app)},
      {"host_exchange", json{{"startup_mark", x.startup_mark}, {"command_page", x.command_page},
                             {"command_offset", x.command_offset}, {"pages", x.pages.size()}, {"page_bytes", page_bytes},
                             {"attach_order", x.attach_order}, {"calls", calls}}},
      {"entry_points", entry_points},
      {"device_config_writes", writes},
      {"profiling_plan", json{{"tiles", app.profile_tiles.size()}, {"steps", steps}, {"steps_by_kind", by_kind}}},
  };
}

// Names come from the package: control bytes are escaped before they reach a terminal.
std::string shown(const json& text) { return zeb::package::internal::escape_controls(text.get<std::string>()); }

// One takes the singular and everything else, zero included, the plural: "1 tile", "0 tiles".
std::string plural(std::uint64_t n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

// Also serves as the grouping key in print_tiles: tiles are merged when this text is equal.
// Whatever is added to or left out of the text changes which tiles share a line.
std::string range_text(const json& tile) {
  const json& range = tile["address_range"];
  if (range.is_null()) return "no segments";
  return fmt::format("{:#x}..{:#x}, {}", range["low"].get<std::uint64_t>(), range["high"].get<std::uint64_t>(),
                     plural(tile["segments"].get<std::uint64_t>(), "segment", "segments"));
}

// Consecutive tiles with the same range and segment count print as one line.
void print_tiles(std::string& out, const json& per_tile) {
  std::size_t i = 0;
  std::size_t lines = 0;
  while (i < per_tile.size()) {
    // j is the exclusive end of the group that starts at i. It begins one past i, so each round
    // takes at least one tile and the outer loop ends.
    std::size_t j = i + 1;
    const std::string text = range_text(per_tile[i]);
    // Each tile is compared with its predecessor's number, so a gap ends the group. Tiles 0, 1, 2
    // and 5 with equal text print as "tiles 0..2 (3 tiles)" and then "tile 5".
    while (j < per_tile.size() && range_text(per_tile[j]) == text &&
           per_tile[j]["physical_tile"].get<std::uint64_t>() == per_tile[j - 1]["physical_tile"].get<std::uint64_t>() + 1) {
      ++j;
    }
    // Counts printed lines, not tiles: 32 groups are printed and a 33rd triggers the closing
    // count. That count is in tiles, from i onward, since i is the first one not printed.
    if (lines++ == listed_items) {
      out += fmt::format("  ... ({} more tiles; --json lists all)\n", per_tile.size() - i);
      return;
    }
    const auto first = per_tile[i]["physical_tile"].get<std::uint64_t>();
    if (j - i == 1) {
      out += fmt::format("  tile {}: {}\n", first, text);
    } else {
      out += fmt::format("  tiles {}..{} ({} tiles): {} each\n", first, per_tile[j - 1]["physical_tile"].get<std::uint64_t>(), j - i, text);
    }
    i = j;
  }
}

// Renders the document from summary section by section and returns the text without writing it.
// Strings taken from the path or the package go through shown; numbers are read as unsigned 64-bit
// values.
std::string text_form(const json& s) {
  std::string out;
  const json& tiles = s["tiles"];
  out += fmt::format("package: {}\ncompiler version: {}\n", shown(s["file"]), shown(s["compiler_version"]));
  out += fmt::format("tiles: {} ({}, {} bytes loaded, {} bytes zero-filled)\n", tiles["count"].get<std::uint64_t>(),
                     plural(tiles["segments"].get<std::uint64_t>(), "segment", "segments"),
                     tiles["loaded_bytes"].get<std::uint64_t>(), tiles["zero_filled_bytes"].get<std::uint64_t>());
  print_tiles(out, tiles["per_tile"]);

  const json& bindings = s["bindings"];
  // A kind with no bindings has no entry, and operator[] then creates one at zero, so the line
  // below can print "0 weights" without a special case.
  std::map<std::string, std::uint64_t> counts;
  for (const json& b : bindings) ++counts[b["kind"].get<std::string>()];
  out += fmt::format("bindings: {}, {}, {}\n", plural(counts["input"], "input", "inputs"),
                     plural(counts["output"], "output", "outputs"), plural(counts["weight"], "weight", "weights"));
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    // With 40 bindings, indexes 0 to 31 are printed and the loop stops at 32, reporting 8 more.
    if (i == listed_items) {
      out += fmt::format("  ... ({} more; --json lists all)\n", bindings.size() - i);
      break;
    }
    const json& b = bindings[i];
    std::string shape;
    // The comma goes in front of every dimension but the first, so 2, 3 and 4 become "2,3,4". A
    // binding without dimensions leaves the string empty and prints as "[]".
    for (const json& d : b["shape"]) shape += (shape.empty() ? "" : ",") + std::to_string(d.get<std::uint64_t>());
    // The kind is padded to six characters, the length of "output" and "weight", so that names
    // line up after "input".
    out += fmt::format("  {:<6} {} {}[{}], {}\n", b["kind"].get<std::string>(), shown(b["name"]),
                       shown(b["dtype"]), shape, plural(b["slices"].get<std::uint64_t>(), "slice", "slices"));
  }

  const json& x = s["host_exchange"];
  out += fmt::format("host exchange: {} ({} bytes), {}, startup mark {}, command word in page {} at offset {:#x}\n",
                     plural(x["pages"].get<std::uint64_t>(), "page", "pages"), x["page_bytes"].get<std::uint64_t>(),
                     plural(x["calls"].size(), "call", "calls"), x["startup_mark"].get<std::uint64_t>(),
                     x["command_page"].get<std::uint64_t>(), x["command_offset"].get<std::uint64_t>());
  for (std::size_t i = 0; i < x["calls"].size() && i < listed_items; ++i) {
    const json& c = x["calls"][i];
    out += fmt::format("  call {}: command {}, {}, {}, {} in {}, {} in {}\n", shown(c["name"]),
                       c["command"].get<std::uint64_t>(), plural(c["phases"].get<std::uint64_t>(), "phase", "phases"),
                       plural(c["invocations"].get<std::uint64_t>(), "invocation", "invocations"),
                       plural(c["inputs"].get<std::uint64_t>(), "input", "inputs"),
                       plural(c["input_batches"].get<std::uint64_t>(), "batch", "batches"),
                       plural(c["outputs"].get<std::uint64_t>(), "output", "outputs"),
                       plural(c["output_batches"].get<std::uint64_t>(), "batch", "batches"));
  }
  out += fmt::format("entry points: {}\n", s["entry_points"].size());
  for (std::size_t i = 0; i < s["entry_points"].size() && i < listed_items; ++i) {
    const json& e = s["entry_points"][i];
    out += fmt::format("  {}: command {}, {}\n", shown(e["name"]), e["command"].get<std::uint64_t>(),
                       plural(e["external_syncs"].get<std::uint64_t>(), "external sync", "external syncs"));
  }
  out += fmt::format("device configuration writes: {}\n", s["device_config_writes"].size());
  for (std::size_t i = 0; i < s["device_config_writes"].size() && i < listed_items; ++i) {
    const json& w = s["device_config_writes"][i];
    out += fmt::format("  {:#x} = {:#x}\n", w["offset"].get<std::uint64_t>(), w["value"].get<std::uint64_t>());
  }
  const json& plan = s["profiling_plan"];
  const json& kinds = plan["steps_by_kind"];
  // These lookups rely on the four zero entries that summary puts in by_kind. A step whose kind
  // has another name would count in the step total but not appear among the four figures.
  out += fmt::format("profiling plan: {}, {} (exchange {}, compute {}, synchronization {}, idle {})\n",
                     plural(plan["tiles"].get<std::uint64_t>(), "tile", "tiles"), plural(plan["steps"].get<std::uint64_t>(), "step", "steps"),
                     kinds["Exchange"].get<std::uint64_t>(), kinds["Compute"].get<std::uint64_t>(),
                     kinds["Synchronization"].get<std::uint64_t>(), kinds["Idle"].get<std::uint64_t>());
  return out;
}

}  // namespace

void add_info_command(CLI::App& parent, int& /*status*/) {
  auto* command = parent.add_subcommand("info", "Summarise what a package holds");
  // The options are filled in during parsing, after this function has returned, so their targets
  // cannot be locals. The callback captures both pointers by value, which keeps the strings and
  // flags alive as long as the callback itself.
  auto path = std::make_shared<std::string>();
  auto as_json = std::make_shared<bool>(false);
  command->add_option("PKG", *path, "Package file, or - for standard input")->required();
  command->add_flag("--json", *as_json, "Print the summary as JSON (format zebpkg.info)");
  command->callback([path, as_json] {
    const Input input = Input::open(*path);
    // The document is complete before anything is written, so a package that cannot be read fails
    // without partial output.
    const json s = summary(input.name(), read_package(input));
    if (*as_json) {
      write_json("-", s);
    } else {
      write_text("-", text_form(s));
    }
  });
}

}  // namespace zebpkg
