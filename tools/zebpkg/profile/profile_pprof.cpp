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

#include "profile/clock_time.hpp"
#include "cli/commands.hpp"
#include "profile/odd_samples.hpp"
#include "io/gzip.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/profile_summary.hpp"
#include "profile/sample_walk.hpp"
#include "util/work_sharing.hpp"
#include "profile/protobuf.hpp"
#include "util/recently_found.hpp"
#include "util/text_map.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// What a pprof sample of one tile is made of: its stack and its labels
// (the tile is the same for all of them).
struct StackKey {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  zp::ProfileStepKind kind = zp::ProfileStepKind::Exchange;
  std::string_view kernel = {};  // into the report, which outlives the key
  std::string_view operation = {};

  bool operator==(const StackKey&) const = default;
};

struct StackKeyHash {
  std::size_t operator()(const StackKey& key) const {
    std::size_t hash = std::hash<std::string_view>{}(key.kernel);
    const auto mix = [&](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(std::hash<std::string_view>{}(key.operation));
    mix((std::size_t{key.phase} << 32) | key.epoch);
    mix(static_cast<std::size_t>(key.kind));
    return hash;
  }
};

struct Totals {
  std::uint64_t samples = 0;
  std::uint64_t cycles = 0;
};

// The labels a profile's samples carry.
struct Labels {
  bool tile = true, kind = true, phase = false, epoch = false;
};

// The names --labels takes, and "all" and "none".
Labels labels_named(const std::vector<std::string>& names) {
  Labels labels{.tile = false, .kind = false};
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
  PprofWriter(GzipOutput& out, std::uint64_t clock_hz, Labels labels)
      : out_(out), clock_hz_(clock_hz), time_(clock_hz), labels_(labels) {
    add_value_type(field::sample_type, "samples", "count");
    add_value_type(field::sample_type, "cycles", "cycles");
    if (timed()) add_value_type(field::sample_type, "time", "nanoseconds");
  }

  // One tile's samples, aggregated.
  void add_tile(std::uint32_t tile, const std::vector<std::pair<StackKey, Totals>>& groups) {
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
        static_cast<std::uint64_t>(strings_.index(shown_name(name, is_kernel ? "kernel" : "operation")));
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

  void add_sample(std::uint32_t tile, const StackKey& key, const Totals& totals) {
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
  Labels labels_;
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

// Samples grouped by stack and labels, in the order first met (so the
// profile comes out the same on every run, and nothing is sorted).
class Groups {
 public:
  Totals& operator[](const StackKey& key) {
    if ((ordered_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
      std::uint32_t& entry = slots_[slot];
      if (entry == 0) {
        ordered_.emplace_back(key, Totals{});
        entry = static_cast<std::uint32_t>(ordered_.size());
        return ordered_.back().second;
      }
      if (ordered_[entry - 1].first == key) return ordered_[entry - 1].second;
    }
  }
  void clear() {
    std::fill(slots_.begin(), slots_.end(), 0);
    ordered_.clear();
  }
  [[nodiscard]] const std::vector<std::pair<StackKey, Totals>>& ordered() const { return ordered_; }
  // The groups, leaving none (the table keeps its size for the next tile).
  [[nodiscard]] std::vector<std::pair<StackKey, Totals>> take() {
    std::vector<std::pair<StackKey, Totals>> taken = std::exchange(ordered_, {});
    clear();
    return taken;
  }

 private:
  // Open addressing: each slot holds a group's place in ordered_ plus one
  // (0: empty), and stays at most half full.
  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < ordered_.size(); ++i) {
      std::size_t slot = slot_of(ordered_[i].first);
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  // The hash's high bits after a multiplication that spreads every bit
  // into them, as the hash's own low bits need not vary.
  [[nodiscard]] std::size_t slot_of(const StackKey& key) const {
    return static_cast<std::size_t>((StackKeyHash{}(key) * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 64;
  std::vector<std::pair<StackKey, Totals>> ordered_;
};

// A tile's samples aggregated by stack and labels.
struct TileGroups {
  std::uint32_t tile = 0;
  std::vector<std::pair<StackKey, Totals>> groups = {};
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max(), last = 0;
};

// A tile's samples, grouped by what tells the profile's samples apart: the
// stack and the labels chosen.
void aggregate(zp::wire::Profile::Reader root, std::size_t index, const Labels& labels, Groups& groups, TileGroups& out,
               OddSamples& odd) {
  groups.clear();
  out.tile = root.getTiles()[static_cast<capnp::uint>(index)].getPhysicalTile();
  walk_sample_times(
      root, index,
      [&](const SampleTimes& sample) {
        out.first = std::min(out.first, sample.start);
        out.last = std::max(out.last, sample.end);
        const auto step = sample.sample.getStep();
        Totals& totals = groups[StackKey{
            labels.phase ? step.getPhase() : 0U, labels.epoch ? step.getEpoch() : 0U,
            labels.kind ? static_cast<zp::ProfileStepKind>(step.getKind()) : zp::ProfileStepKind::Exchange,
            text_of(step.getKernel()), text_of(step.getOperation())}];
        ++totals.samples;
        totals.cycles += sample.end - sample.start;
      },
      &odd);
  out.groups = groups.take();
}

void write_pprof(const std::string& report_path, const std::string& output, const Labels& labels) {
  const Input input = open_message(report_path, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  if (report.clock_hz() == 0) warn(input.name(), "clock_hz is 0: the profile has samples and cycles, not time");
  Output out(output);
  // The fastest level: the profile's labels repeat, so it still shrinks
  // several times, and compression would otherwise take most of the time;
  // on both cores, as gzip members of their own.
  GzipOutput gzip(out, 1, 2);
  PprofWriter writer(gzip, report.clock_hz(), labels);
  WorkerReaders readers(report);
  std::array<Groups, 2> groups;  // each worker's
  Groups across_tiles;           // without the tile label: the tiles' groups added up, written at the end
  OddSamples odd;
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max(), last = 0;
  const auto consume = [&](const TileGroups& tile) {
    first = std::min(first, tile.first);
    last = std::max(last, tile.last);
    if (labels.tile) {
      writer.add_tile(tile.tile, tile.groups);
      return;
    }
    for (const auto& [key, totals] : tile.groups) {
      Totals& sum = across_tiles[key];
      sum.samples += totals.samples;
      sum.cycles += totals.cycles;
    }
  };
  // Tile by tile (a tile's samples share its label, so they aggregate alone),
  // so that memory follows a few tiles' variety, not the report's. Where
  // phases or epochs are labels, nearly every step is a sample of its own
  // and writing them takes longest: tiles are aggregated on the second thread
  // while this one writes those before. Otherwise the profile is small and
  // both cores aggregate, a few tiles at a time.
  const std::size_t tiles = report.tiles().size();
  if (labels.phase || labels.epoch) {
    constexpr std::size_t tiles_ahead = 8;
    ordered_pipeline(
        tiles, tiles_ahead,
        [&](int worker, std::size_t index) {
          TileGroups tile;
          aggregate(readers.root(worker), index, labels, groups[1], tile, odd);  // one thread makes them all
          return tile;
        },
        consume);
  } else {
    constexpr std::size_t tiles_at_once = 16;
    std::vector<TileGroups> made;
    for (std::size_t from = 0; from < tiles; from += tiles_at_once) {
      made.assign(std::min(tiles_at_once, tiles - from), TileGroups{});
      share_out(made.size(), [&](int worker, std::size_t i) {
        aggregate(readers.root(worker), from + i, labels, groups[static_cast<std::size_t>(worker)], made[i], odd);
      });
      for (const TileGroups& tile : made) consume(tile);
    }
  }
  if (!labels.tile) writer.add_tile(0, across_tiles.ordered());
  writer.finish(last > first ? last - first : 0);
  odd.warn(input.name());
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
