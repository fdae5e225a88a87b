// zebpkg profile pprof: a report as a pprof profile (gzipped profile.proto)
// for go tool pprof's top lists, flame graphs and -diff_base. Samples are
// aggregated by stack and labels, so the profile's size follows the report's
// variety (tiles, kernels, operations, phases), not its length.
//
// Each stack is kernel above operation: a flame graph shows kernels, then
// their operations. Labels, those chosen with --labels: tile, phase and
// epoch (numbers, with units, as pprof drops a unitless numeric label of 0)
// and kind; samples differ only by the labels chosen, so fewer labels make a
// smaller profile. Times carry their rounding from sample to sample, so that
// they add up to the report's total.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include <zeb/profile/pprof_groups.hpp>

#include "cli/commands.hpp"
#include "io/gzip.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/clock_time.hpp"
#include "profile/exports/protobuf.hpp"
#include "profile/exports/ordered_walk.hpp"
#include "util/text_map.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

using zeb::profile::PprofLabels;
using zeb::profile::StackGroup;
using zeb::profile::StackKey;
using zeb::profile::StackTotals;

// The names --labels takes, and "all" and "none".
PprofLabels labels_named(const std::vector<std::string>& names) {
  PprofLabels labels{.tile = false, .kind = false};
  for (const std::string& name : names) {
    const bool all = name == "all";
    if (name == "none") continue;
    labels.tile |= all || name == "tile";
    labels.kind |= all || name == "kind";
    labels.phase |= all || name == "phase";
    labels.epoch |= all || name == "epoch";
  }
  return labels;
}

// pprof's string table: every string once, "" first.
class StringTable {
 public:
  StringTable() { index(""); }
  std::int64_t index(std::string_view text) {
    if (const auto found = indices_.find(text); found != indices_.end()) return found->second;
    const auto [it, added] = indices_.emplace(std::string(text), static_cast<std::int64_t>(strings_.size()));
    strings_.push_back(&it->first);
    return it->second;
  }
  void write(ProtoMessage& profile) const {
    for (const std::string* text : strings_) profile.bytes_field(6, *text);
  }

 private:
  TextMap<std::int64_t> indices_;  // nodes stay put: strings_ points into them
  std::vector<const std::string*> strings_;
};

// profile.proto's field numbers.
namespace field {
constexpr std::uint32_t sample_type = 1, sample = 2, location = 4, function = 5, duration_nanos = 10, period_type = 11,
                        period = 12, default_sample_type = 14;
constexpr std::uint32_t value_type_type = 1, value_type_unit = 2;
constexpr std::uint32_t sample_location_id = 1, sample_value = 2, sample_label = 3;
constexpr std::uint32_t label_key = 1, label_str = 2, label_num = 3, label_num_unit = 4;
constexpr std::uint32_t location_id = 1, location_line = 4;
constexpr std::uint32_t line_function_id = 1;
constexpr std::uint32_t function_id = 1, function_name = 2, function_system_name = 3;
}  // namespace field

// A tile's groups, with each group's operation and kernel as places in the
// tile's own lists of the names it uses: made on any thread, so that only
// a tile's few names are looked up in the profile's tables, on one.
struct NamedTile {
  zeb::profile::TileStackGroups tile = {};
  std::array<std::vector<std::string_view>, 2> names = {};  // operations, kernels: each once, first met first
  std::vector<std::array<std::uint32_t, 2>> places = {};    // each group's operation's and kernel's
  std::uint64_t cycles = 0;                                 // all its groups'
};

constexpr std::size_t operation_frame = 0, kernel_frame = 1;

NamedTile named(zeb::profile::TileStackGroups&& tile) {
  NamedTile out{.tile = std::move(tile)};
  std::array<std::unordered_map<std::string_view, std::uint32_t>, 2> seen;
  out.places.reserve(out.tile.groups.size());
  for (const auto& [key, totals] : out.tile.groups) {
    const std::array<std::string_view, 2> frames = {key.operation, key.kernel};
    std::array<std::uint32_t, 2> place{};
    for (std::size_t f = 0; f < 2; ++f) {
      const auto [it, added] = seen[f].try_emplace(frames[f], static_cast<std::uint32_t>(out.names[f].size()));
      if (added) out.names[f].push_back(frames[f]);
      place[f] = it->second;
    }
    out.places.push_back(place);
    out.cycles += totals.cycles;
  }
  return out;
}

// What a tile's samples refer to, once its names are in the profile's tables.
struct ResolvedTile {
  std::array<std::vector<std::uint64_t>, 2> ids = {};  // the location of each of the tile's names
  std::uint64_t cycles_before = 0;                     // of the tiles written before it
};

// The string indices of the labels' keys and of the kinds' names (-1: not
// used yet).
struct LabelStrings {
  std::int64_t tile = -1, kind = -1, phase = -1, epoch = -1;
  std::array<std::int64_t, zp::step_kinds.size()> kind_names = {};
};

// The profile's tables (functions, locations, strings), filled tile by tile
// in tile order as names are first used, so that the profile is the same
// however many threads encode its samples; and its first and last bytes. A
// Profile message's fields may come in any order, and its string indices
// are only resolved once it is read whole.
class PprofTables {
 public:
  PprofTables(std::uint64_t clock_hz, PprofLabels labels) : clock_hz_(clock_hz), labels_(labels) {
    strings_.kind_names.fill(-1);
    add_value_type(field::sample_type, "samples", "count");
    add_value_type(field::sample_type, "cycles", "cycles");
    if (clock_hz_ != 0) add_value_type(field::sample_type, "time", "nanoseconds");
  }

  // The sample types, to be written first.
  [[nodiscard]] std::string start() { return take(); }

  // Gives the tile's names new to the profile their locations, and the
  // labels' strings their indices, in the order the tile's samples first
  // use them.
  [[nodiscard]] ResolvedTile resolve(const NamedTile& tile) {
    ResolvedTile resolved{.cycles_before = cycles_};
    cycles_ += tile.cycles;
    for (std::size_t f = 0; f < 2; ++f) resolved.ids[f].assign(tile.names[f].size(), 0);
    for (std::size_t g = 0; g < tile.places.size(); ++g) {
      for (std::size_t f = 0; f < 2; ++f) {  // leaf first: the operation, called from its kernel
        std::uint64_t& id = resolved.ids[f][tile.places[g][f]];
        if (id == 0) id = location(f == kernel_frame, tile.names[f][tile.places[g][f]]);
      }
      if (labels_.tile) once(strings_.tile, "tile");
      if (labels_.kind) {
        once(strings_.kind, "kind");
        const zp::ProfileStepKind kind = tile.tile.groups[g].first.kind;
        once(strings_.kind_names.at(static_cast<std::size_t>(kind)), zp::name(kind));
      }
      if (labels_.phase) once(strings_.phase, "phase");
      if (labels_.epoch) once(strings_.epoch, "epoch");
    }
    return resolved;
  }

  [[nodiscard]] const LabelStrings& label_strings() const { return strings_; }

  // What the samples refer to, and the profile's last fields.
  [[nodiscard]] std::string finish(std::uint64_t span_cycles, bool& capped) {
    for (const ProtoMessage& function : functions_) profile_.message_field(field::function, function);
    for (const ProtoMessage& location : locations_) profile_.message_field(field::location, location);
    add_value_type(field::period_type, "cycles", "cycles");
    profile_.varint_field(field::period, 1);
    if (clock_hz_ != 0) {
      profile_.varint_field(field::duration_nanos, cycles_to_nanoseconds(span_cycles, clock_hz_, capped));
    }
    profile_.varint_field(field::default_sample_type, static_cast<std::uint64_t>(table_.index("cycles")));
    table_.write(profile_);
    return take();
  }

 private:
  std::string take() {
    std::string bytes = profile_.bytes();
    profile_.clear();
    return bytes;
  }

  void add_value_type(std::uint32_t number, std::string_view type, std::string_view unit) {
    ProtoMessage value_type;
    value_type.varint_field(field::value_type_type, static_cast<std::uint64_t>(table_.index(type)));
    value_type.varint_field(field::value_type_unit, static_cast<std::uint64_t>(table_.index(unit)));
    profile_.message_field(number, value_type);
  }

  // The string index of a text, looked up when first used (so that the
  // string table's order stays that of first use).
  void once(std::int64_t& slot, std::string_view text) {
    if (slot < 0) slot = table_.index(text);
  }

  // The location of a frame named `name`, one per distinct frame (a kernel
  // and an operation of the same name stay apart), its function named as
  // tables show names (shown_name): an empty one and one spelled
  // "(no kernel)" stay two frames.
  std::uint64_t location(bool is_kernel, std::string_view name) {
    auto& ids = is_kernel ? kernel_locations_ : operation_locations_;
    if (const auto found = ids.find(name); found != ids.end()) return found->second;
    const std::uint64_t id = locations_.size() + 1;
    ids.emplace(std::string(name), id);
    const auto name_index =
        static_cast<std::uint64_t>(table_.index(zp::shown_name(name, is_kernel ? "kernel" : "operation")));
    ProtoMessage function;
    function.varint_field(field::function_id, id);
    function.varint_field(field::function_name, name_index);
    function.varint_field(field::function_system_name, name_index);
    functions_.push_back(std::move(function));
    ProtoMessage line;
    line.varint_field(field::line_function_id, id);
    ProtoMessage location;
    location.varint_field(field::location_id, id);
    location.message_field(field::location_line, line);
    locations_.push_back(std::move(location));
    return id;
  }

  std::uint64_t clock_hz_;
  PprofLabels labels_;
  std::uint64_t cycles_ = 0;
  ProtoMessage profile_;
  StringTable table_;
  LabelStrings strings_;
  TextMap<std::uint64_t> kernel_locations_, operation_locations_;
  std::vector<ProtoMessage> functions_, locations_;
};

// A label's bytes: a text one, or a number with its key as its unit.
std::string text_label(std::int64_t key, std::int64_t text) {
  ProtoMessage label;
  label.varint_field(field::label_key, static_cast<std::uint64_t>(key));
  label.varint_field(field::label_str, static_cast<std::uint64_t>(text));
  return label.bytes();
}
std::string number_label(std::int64_t key, std::uint64_t number) {
  ProtoMessage label;
  label.varint_field(field::label_key, static_cast<std::uint64_t>(key));
  label.varint_field(field::label_num, number);
  label.varint_field(field::label_num_unit, static_cast<std::uint64_t>(key));
  return label.bytes();
}

// A label that runs of samples share (the tile, a kind, a phase, an epoch),
// made again only when its value changes.
struct RepeatedLabel {
  std::uint64_t value = std::numeric_limits<std::uint64_t>::max();
  std::string bytes = {};

  template <class Make>
  const std::string& get(std::uint64_t wanted, const Make& make) {
    if (bytes.empty() || value != wanted) {
      bytes = make();
      value = wanted;
    }
    return bytes;
  }
};

// A tile's samples as the profile's Sample fields; any thread, once the
// tile is resolved. `capped` is set when a time passed pprof's largest.
std::string encode(const NamedTile& named_tile, const ResolvedTile& resolved, const LabelStrings& strings,
                   const PprofLabels& labels, std::uint64_t clock_hz, bool& capped) {
  ProtoMessage samples;
  const bool timed = clock_hz != 0;
  // The times carry their rounding from sample to sample (from the tiles
  // before), so that they add up to the report's total time as the summary
  // gives it, however short the steps and however they aggregate.
  NanosecondCarry time(clock_hz, resolved.cycles_before);
  RepeatedLabel tile_label, phase_label, epoch_label;
  std::array<RepeatedLabel, zp::step_kinds.size()> kind_labels;
  const std::uint32_t tile = named_tile.tile.tile;
  for (std::size_t g = 0; g < named_tile.places.size(); ++g) {
    const auto& [key, totals] = named_tile.tile.groups[g];
    const std::uint64_t stack[] = {resolved.ids[operation_frame][named_tile.places[g][operation_frame]],
                                   resolved.ids[kernel_frame][named_tile.places[g][kernel_frame]]};
    const std::uint64_t all_values[] = {totals.samples, totals.cycles, timed ? time.next(totals.cycles) : 0};
    const std::span<const std::uint64_t> values(all_values, timed ? 3 : 2);
    std::array<std::string_view, 4> label_bytes;
    std::size_t label_count = 0;
    if (labels.tile)
      label_bytes[label_count++] = tile_label.get(tile, [&] { return number_label(strings.tile, tile); });
    if (labels.kind) {
      const auto kind = static_cast<std::size_t>(key.kind);
      label_bytes[label_count++] =
          kind_labels.at(kind).get(kind, [&] { return text_label(strings.kind, strings.kind_names.at(kind)); });
    }
    if (labels.phase) {
      label_bytes[label_count++] = phase_label.get(key.phase, [&] { return number_label(strings.phase, key.phase); });
    }
    if (labels.epoch) {
      label_bytes[label_count++] = epoch_label.get(key.epoch, [&] { return number_label(strings.epoch, key.epoch); });
    }
    // Written in place: its size first, then its fields.
    std::size_t size = ProtoMessage::packed_varints_size(field::sample_location_id, stack) +
                       ProtoMessage::packed_varints_size(field::sample_value, values);
    for (std::size_t i = 0; i < label_count; ++i) {
      size += ProtoMessage::bytes_field_size(field::sample_label, label_bytes[i].size());
    }
    samples.append_in_place(ProtoMessage::bytes_field_size(field::sample, size), [&](char* out) {
      out = ProtoMessage::put_length_delimited(out, field::sample, size);
      out = ProtoMessage::put_packed_varints(out, field::sample_location_id, stack);
      out = ProtoMessage::put_packed_varints(out, field::sample_value, values);
      for (std::size_t i = 0; i < label_count; ++i) {
        out = ProtoMessage::put_bytes_field(out, field::sample_label, label_bytes[i]);
      }
      return out;
    });
  }
  capped = capped || time.capped();
  return samples.bytes();
}

// Writes tiles' samples into the profile: their names resolved in tile
// order here, their bytes encoded on the walk's threads, then written in
// tile order.
class SampleWriter {
 public:
  SampleWriter(zeb::profile::Walk& walk, GzipOutput& out, PprofTables& tables, const PprofLabels& labels,
               std::uint64_t clock_hz)
      : walk_(walk), out_(out), tables_(tables), labels_(labels), clock_hz_(clock_hz) {}

  void write(std::vector<NamedTile>& tiles) {
    std::vector<ResolvedTile> resolved;
    resolved.reserve(tiles.size());
    for (const NamedTile& tile : tiles) resolved.push_back(tables_.resolve(tile));
    std::vector<std::string> bytes(tiles.size());
    std::vector<char> capped(tiles.size(), 0);
    walk_.share(tiles.size(), [&](zp::wire::Profile::Reader, std::size_t t) {
      bool tile_capped = false;
      bytes[t] = encode(tiles[t], resolved[t], tables_.label_strings(), labels_, clock_hz_, tile_capped);
      capped[t] = tile_capped ? 1 : 0;
    });
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      out_.write(bytes[t]);
      capped_ = capped_ || capped[t] != 0;
    }
    tiles.clear();
  }
  [[nodiscard]] bool capped() const { return capped_; }

 private:
  zeb::profile::Walk& walk_;
  GzipOutput& out_;
  PprofTables& tables_;
  const PprofLabels& labels_;
  std::uint64_t clock_hz_;
  bool capped_ = false;
};

void write_pprof(const std::string& report_path, const std::string& output, const PprofLabels& labels) {
  const Input input = open_message(report_path, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  if (report.clock_hz() == 0) warn(input.name(), "clock_hz is 0: the profile has samples and cycles, not time");
  const zeb::profile::Timeline timeline = open_timeline(input, report);
  const bool stream = labels.phase || labels.epoch;
  zeb::profile::Walk walk(report, timeline, stream ? ordered_walk_options() : walk_options());
  Output out(output);
  // The fastest level: the profile's labels repeat, so it still shrinks
  // several times, and compression would otherwise take most of the time.
  // Always as gzip members of their own, compressed side by side: their
  // bytes do not depend on how many threads compress them, so every
  // --threads gives the same file.
  GzipOutput gzip(out, 1, std::max(2U, walk.threads()));
  PprofTables tables(report.clock_hz(), labels);
  gzip.write(tables.start());
  SampleWriter samples(walk, gzip, tables, labels, report.clock_hz());
  std::vector<NamedTile> batch;
  std::uint64_t span_cycles = 0;
  if (stream) {
    // Nearly every step is a sample of its own: the groups are too many to
    // keep. Tiles are grouped on every thread, a batch at a time taken in
    // tile order, its samples encoded on every thread while the next is grouped.
    const std::size_t batch_tiles = 8 * static_cast<std::size_t>(walk.threads());
    zeb::profile::SampleBounds bounds;
    zeb::profile::StackGroups across_tiles;  // without the tile label: written at the end
    struct Grouped {
      NamedTile tile;
      zeb::profile::SampleBounds bounds;
    };
    walk.in_order(
        [&](const zeb::profile::TileSamples& tile) {
          thread_local zeb::profile::StackGroups scratch;
          Grouped grouped;
          zeb::profile::TileStackGroups groups = zeb::profile::group_tile(tile, labels, scratch, grouped.bounds);
          if (labels.tile) {
            grouped.tile = named(std::move(groups));
          } else {
            grouped.tile.tile = std::move(groups);
          }
          return grouped;
        },
        [&](Grouped&& grouped) {
          bounds.merge(grouped.bounds);
          if (!labels.tile) {
            across_tiles.add(grouped.tile.tile.groups);
            return;
          }
          batch.push_back(std::move(grouped.tile));
          if (batch.size() == batch_tiles) samples.write(batch);
        },
        2 * batch_tiles);
    if (!labels.tile) batch.push_back(named({.tile = 0, .groups = across_tiles.take()}));
    span_cycles = bounds.span();
  } else {
    // The groups are few: all tiles are grouped on every thread, then written.
    zeb::profile::PprofGroups groups = std::get<0>(walk.run(zeb::profile::PprofGroupsSink(labels)));
    for (zeb::profile::TileStackGroups& tile : groups.tiles) batch.push_back(named(std::move(tile)));
    span_cycles = groups.span_cycles;
  }
  samples.write(batch);
  bool capped = samples.capped();
  gzip.write(tables.finish(span_cycles, capped));
  warn_odd_samples(input.name(), walk.odd_samples());
  if (capped) {
    warn(input.name(), fmt::format("at a clock of {} Hz the times pass pprof's largest ({} ns): they stop there",
                                   report.clock_hz(), max_nanoseconds));
  }
  gzip.finish();
  out.commit();
}

}  // namespace

void add_profile_pprof_command(CLI::App& profile) {
  auto* command = profile.add_subcommand(
      "pprof", "Write a gzipped pprof profile (go tool pprof): samples, cycles and time by kernel and operation");
  auto report = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  command->add_option("REPORT", *report, "Profile report, or - for standard input")->required();
  command->add_option("-o,--output", *output, "Profile file (.pb.gz), or - for standard output")->required();
  auto labels = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"tile", "kind"});
  command
      ->add_option("--labels", *labels,
                   "The labels samples carry, comma-separated: tile, kind, phase, epoch, all or none (default "
                   "tile,kind: phase and epoch change every few steps and keep samples from adding up)")
      ->delimiter(',')
      ->check(CLI::IsMember({"tile", "kind", "phase", "epoch", "all", "none"}));
  on_run(command, [report, output, labels] { write_pprof(*report, *output, labels_named(*labels)); });
}

}  // namespace zebpkg
