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
#include "util/recently_found.hpp"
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

// Writes the profile as it goes: samples tile by tile, then what they refer
// to (functions, locations, the string table). A Profile message's fields
// may come in any order, and its string indices are only resolved once it
// is read whole.
class PprofWriter {
 public:
  PprofWriter(GzipOutput& out, std::uint64_t clock_hz, PprofLabels labels)
      : out_(out), clock_hz_(clock_hz), time_(clock_hz), labels_(labels) {
    add_value_type(field::sample_type, "samples", "count");
    add_value_type(field::sample_type, "cycles", "cycles");
    if (timed()) add_value_type(field::sample_type, "time", "nanoseconds");
  }

  // One tile's samples, aggregated.
  void add_tile(std::uint32_t tile, const std::vector<StackGroup>& groups) {
    for (const auto& [key, totals] : groups) add_sample(tile, key, totals);
  }

  // Whether some time was past what pprof can carry, and was capped.
  [[nodiscard]] bool time_capped() const { return capped_ || time_.capped(); }

  void finish(std::uint64_t span_cycles) {
    for (const ProtoMessage& function : functions_) profile_.message_field(field::function, function);
    for (const ProtoMessage& location : locations_) profile_.message_field(field::location, location);
    add_value_type(field::period_type, "cycles", "cycles");
    profile_.varint_field(field::period, 1);
    if (timed()) profile_.varint_field(field::duration_nanos, cycles_to_nanoseconds(span_cycles, clock_hz_, capped_));
    profile_.varint_field(field::default_sample_type, static_cast<std::uint64_t>(strings_.index("cycles")));
    strings_.write(profile_);
    flush();
  }

 private:
  [[nodiscard]] bool timed() const { return clock_hz_ != 0; }

  void flush() {
    out_.write(profile_.bytes());
    profile_.clear();
  }

  void add_value_type(std::uint32_t number, std::string_view type, std::string_view unit) {
    ProtoMessage value_type;
    value_type.varint_field(field::value_type_type, static_cast<std::uint64_t>(strings_.index(type)));
    value_type.varint_field(field::value_type_unit, static_cast<std::uint64_t>(strings_.index(unit)));
    profile_.message_field(number, value_type);
  }

  // The location of a frame named `name`, one per distinct frame (a kernel
  // and an operation of the same name stay apart), its function named as
  // tables show names (shown_name): an empty one and one spelled
  // "(no kernel)" stay two frames.
  std::uint64_t location(bool is_kernel, std::string_view name) {
    return recent_locations_[is_kernel ? 1 : 0].get(
        name, [&](std::string_view found) { return find_or_add_location(is_kernel, found); });
  }

  std::uint64_t find_or_add_location(bool is_kernel, std::string_view name) {
    auto& ids = is_kernel ? kernel_locations_ : operation_locations_;
    if (const auto found = ids.find(name); found != ids.end()) return found->second;
    const std::uint64_t id = locations_.size() + 1;
    ids.emplace(std::string(name), id);
    const auto name_index =
        static_cast<std::uint64_t>(strings_.index(zp::shown_name(name, is_kernel ? "kernel" : "operation")));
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

  // A label's bytes: a text one, or a number with its key as its unit.
  static std::string text_label(std::int64_t key, std::int64_t text) {
    ProtoMessage label;
    label.varint_field(field::label_key, static_cast<std::uint64_t>(key));
    label.varint_field(field::label_str, static_cast<std::uint64_t>(text));
    return label.bytes();
  }
  static std::string number_label(std::int64_t key, std::uint64_t number) {
    ProtoMessage label;
    label.varint_field(field::label_key, static_cast<std::uint64_t>(key));
    label.varint_field(field::label_num, number);
    label.varint_field(field::label_num_unit, static_cast<std::uint64_t>(key));
    return label.bytes();
  }

  // A label that runs of samples share (the tile, a kind, a phase, an epoch), made
  // again only when its value changes.
  struct RepeatedLabel {
    std::uint64_t value = std::numeric_limits<std::uint64_t>::max();
    std::string bytes = {};
  };
  template <class Make>
  const std::string& repeated(RepeatedLabel& label, std::uint64_t value, const Make& make) {
    if (label.bytes.empty() || label.value != value) {
      label.bytes = make();
      label.value = value;
    }
    return label.bytes;
  }

  void add_sample(std::uint32_t tile, const StackKey& key, const StackTotals& totals) {
    // Leaf first: the operation, called from its kernel.
    const std::uint64_t stack[] = {location(false, key.operation), location(true, key.kernel)};
    // The times carry their rounding from sample to sample, so that they
    // add up to the report's total time as the summary gives it, however
    // short the steps and however they aggregate.
    const std::uint64_t all_values[] = {totals.samples, totals.cycles, timed() ? time_.next(totals.cycles) : 0};
    const std::span<const std::uint64_t> values(all_values, timed() ? 3 : 2);
    // Strings are looked up in this order on first use, which is the string table's.
    std::array<std::string_view, 4> labels;
    std::size_t label_count = 0;
    if (labels_.tile) {
      labels[label_count++] = repeated(tile_label_, tile, [&] { return number_label(once(tile_key_, "tile"), tile); });
    }
    if (labels_.kind) {
      const auto kind = static_cast<std::size_t>(key.kind);
      labels[label_count++] = repeated(kind_labels_.at(kind), kind, [&] {
        const std::int64_t kind_key = once(kind_key_, "kind");
        return text_label(kind_key, strings_.index(zp::name(key.kind)));
      });
    }
    if (labels_.phase) {
      labels[label_count++] =
          repeated(phase_label_, key.phase, [&] { return number_label(once(phase_key_, "phase"), key.phase); });
    }
    if (labels_.epoch) {
      labels[label_count++] =
          repeated(epoch_label_, key.epoch, [&] { return number_label(once(epoch_key_, "epoch"), key.epoch); });
    }
    // Written in place: its size first, then its fields.
    std::size_t size = ProtoMessage::packed_varints_size(field::sample_location_id, stack) +
                       ProtoMessage::packed_varints_size(field::sample_value, values);
    for (std::size_t i = 0; i < label_count; ++i) {
      size += ProtoMessage::bytes_field_size(field::sample_label, labels[i].size());
    }
    profile_.append_in_place(ProtoMessage::bytes_field_size(field::sample, size), [&](char* out) {
      out = ProtoMessage::put_length_delimited(out, field::sample, size);
      out = ProtoMessage::put_packed_varints(out, field::sample_location_id, stack);
      out = ProtoMessage::put_packed_varints(out, field::sample_value, values);
      for (std::size_t i = 0; i < label_count; ++i) {
        out = ProtoMessage::put_bytes_field(out, field::sample_label, labels[i]);
      }
      return out;
    });
    if (profile_.bytes().size() >= flush_bytes) flush();
  }

  // The string index of a text that every sample uses, looked up once, when
  // first used (so that the string table's order stays that of first use).
  std::int64_t once(std::int64_t& slot, std::string_view text) {
    if (slot < 0) slot = strings_.index(text);
    return slot;
  }

  static constexpr std::size_t flush_bytes = std::size_t{1} << 20;
  GzipOutput& out_;
  std::uint64_t clock_hz_;
  NanosecondCarry time_;
  PprofLabels labels_;
  bool capped_ = false;
  ProtoMessage profile_;
  StringTable strings_;
  std::int64_t tile_key_ = -1, kind_key_ = -1, phase_key_ = -1, epoch_key_ = -1;
  RepeatedLabel tile_label_, phase_label_, epoch_label_;
  std::array<RepeatedLabel, zp::step_kinds.size()> kind_labels_;
  TextMap<std::uint64_t> kernel_locations_, operation_locations_;
  std::array<RecentlyFound<std::uint64_t>, 2> recent_locations_;  // operations, kernels
  std::vector<ProtoMessage> functions_, locations_;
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
  PprofWriter writer(gzip, report.clock_hz(), labels);
  std::uint64_t span_cycles = 0;
  if (stream) {
    // Nearly every step is a sample of its own: the groups are too many to
    // keep, and writing them takes longest. Tiles are grouped on the other
    // threads while this one writes those before, in tile order.
    zeb::profile::SampleBounds bounds;
    zeb::profile::StackGroups across_tiles;  // without the tile label: written at the end
    struct Grouped {
      zeb::profile::TileStackGroups tile;
      zeb::profile::SampleBounds bounds;
    };
    walk.in_order(
        [&](const zeb::profile::TileSamples& tile) {
          thread_local zeb::profile::StackGroups scratch;
          Grouped grouped;
          grouped.tile = zeb::profile::group_tile(tile, labels, scratch, grouped.bounds);
          return grouped;
        },
        [&](Grouped&& grouped) {
          bounds.merge(grouped.bounds);
          if (labels.tile) {
            writer.add_tile(grouped.tile.tile, grouped.tile.groups);
          } else {
            across_tiles.add(grouped.tile.groups);
          }
        });
    if (!labels.tile) writer.add_tile(0, across_tiles.ordered());
    span_cycles = bounds.span();
  } else {
    // The groups are few: all tiles are grouped on every thread, then written.
    const zeb::profile::PprofGroups groups = std::get<0>(walk.run(zeb::profile::PprofGroupsSink(labels)));
    for (const zeb::profile::TileStackGroups& tile : groups.tiles) writer.add_tile(tile.tile, tile.groups);
    span_cycles = groups.span_cycles;
  }
  writer.finish(span_cycles);
  warn_odd_samples(input.name(), walk.odd_samples());
  if (writer.time_capped()) {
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
