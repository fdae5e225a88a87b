// The trace is laid out for Perfetto's trace processor:
// - sequence 1 declares the tracks (a parent, a counter track per kind of
//   step, a track per tile ordered by tile number) and carries the counters;
// - each tile writes on a sequence of its own, interning event names,
//   categories (the kind), argument names and text values on first use
//   (flag 1 on the sequence's first packet, flag 2 on every packet that
//   refers to interned data), one begin/end pair per sample, a sample's end
//   clamped to the next one's start so that slices nest (said once, beside
//   the overlap's own note; each slice keeps its own start_cycle and
//   end_cycle as arguments).
// - a "barriers" track (after the counters, on a sequence of its own, names
//   not interned) has a slice per barrier from its first arrival to its
//   release, named by its last tile and what it cost; a flow runs from the
//   last tile's slice before its arrival to the barrier's slice.
// Metadata entries are arguments under "metadata.", apart from the built-in
// ones (kernel, phase, ...) that an entry may share a name with.
// Counters are averages (fractions of tiles) over at most `max_buckets` buckets of time (a
// power of two cycles wide, doubled as the span grows), so they cost
// nothing per sample in the file and a fixed amount of memory.
#include "profile/exports/perfetto_trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include <zeb/profile/raw_text.hpp>

#include "io/input.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "profile/barriers/run_barriers.hpp"
#include "profile/clock_time.hpp"
#include "profile/exports/protobuf.hpp"
#include "profile/exports/ordered_walk.hpp"
#include "util/text_map.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
using zeb::profile::text_view;

// Field numbers of Perfetto's protos.
namespace trace {
constexpr std::uint32_t packet = 1;
}
namespace packet {
constexpr std::uint32_t timestamp = 8, sequence_id = 10, track_event = 11, interned_data = 12, sequence_flags = 13,
                        track_descriptor = 60;
constexpr std::uint64_t incremental_state_cleared = 1, needs_incremental_state = 2;
}  // namespace packet
namespace track {
constexpr std::uint32_t uuid = 1, name = 2, parent_uuid = 5, counter = 8, child_ordering = 11, sibling_order_rank = 12;
constexpr std::uint64_t explicit_order = 3;
}  // namespace track
namespace event {
constexpr std::uint32_t category_iids = 3, debug_annotations = 4, type = 9, name_iid = 10, track_uuid = 11, name = 23,
                        double_counter_value = 44, flow_ids = 47, terminating_flow_ids = 48;
constexpr std::uint64_t slice_begin = 1, slice_end = 2, counter = 4;
}  // namespace event
namespace annotation {
constexpr std::uint32_t name_iid = 1, uint_value = 3, string_value = 6, name = 10, string_value_iid = 17;
}
namespace interned {
constexpr std::uint32_t event_categories = 1, event_names = 2, debug_annotation_names = 3, string_values = 29;
constexpr std::uint32_t iid = 1, name = 2;
}  // namespace interned

constexpr std::uint64_t root_uuid = 1;
constexpr std::uint64_t first_counter_uuid = 2;  // one per kind
constexpr std::uint64_t barrier_uuid = first_counter_uuid + zp::step_kinds.size();
constexpr std::uint64_t first_tile_uuid = 16;  // then one per tile, by its place in the report
constexpr std::uint64_t counter_sequence = 1;
constexpr std::size_t max_buckets = 4096;
constexpr const auto& kinds = zp::step_kinds;

class PacketStream {
 public:
  explicit PacketStream(Output& out) : out_(out) {}
  // Writes `packet` as the next Trace.packet and clears it for reuse.
  void write(ProtoMessage& packet) {
    header_.clear();
    ProtoMessage::append_varint(header_, (std::uint64_t{trace::packet} << 3) | 2);
    ProtoMessage::append_varint(header_, packet.bytes().size());
    out_.write(header_);
    out_.write(packet.bytes());
    packet.clear();
  }

 private:
  Output& out_;
  std::string header_;
};

// One sequence's interned strings of one kind: an iid per distinct text,
// and the entries added since the last packet, to go into its interned_data.
class Interned {
 public:
  explicit Interned(std::uint32_t field, std::uint32_t text_field = interned::name)
      : field_(field), text_field_(text_field) {}
  std::uint64_t iid(std::string_view text) {
    if (const auto found = iids_.find(text); found != iids_.end()) return found->second;
    const std::uint64_t iid = iids_.size() + 1;
    iids_.emplace(std::string(text), iid);
    ProtoMessage entry;
    entry.varint_field(interned::iid, iid);
    entry.bytes_field(text_field_, text);
    pending_.message_field(field_, entry);
    return iid;
  }
  // Moves the new entries into `interned_data`; whether there were any.
  bool flush(std::string& interned_data) {
    if (pending_.bytes().empty()) return false;
    interned_data += pending_.bytes();
    pending_.clear();
    return true;
  }
  void reset() {
    iids_.clear();
    pending_.clear();
  }

 private:
  std::uint32_t field_, text_field_;
  TextMap<std::uint64_t> iids_;
  ProtoMessage pending_;
};

// Cycles spent in each kind per bucket of time, for the counter tracks.
class KindBuckets {
 public:
  void add(std::uint64_t start, std::uint64_t end, zp::ProfileStepKind kind) {
    if (end <= start) return;
    end_ = std::max(end_, end);
    while ((end - 1) / width_ >= max_buckets) widen();
    const std::size_t first = start / width_, last = (end - 1) / width_;
    if (buckets_.size() <= last) buckets_.resize(last + 1);
    for (std::size_t b = first; b <= last; ++b) {
      const std::uint64_t from = std::max<std::uint64_t>(start, b * width_);
      const std::uint64_t to = std::min<std::uint64_t>(end, (b + 1) * width_);
      buckets_[b][static_cast<std::size_t>(kind)] += to - from;
    }
  }
  // Adds `other`'s cycles (a bucket as wide as the wider's holds the same
  // cycles whichever order they came in).
  void merge(KindBuckets&& other) {
    if (other.buckets_.empty()) return;
    while (width_ < other.width_) widen();
    while (other.width_ < width_) other.widen();
    end_ = std::max(end_, other.end_);
    if (buckets_.size() < other.buckets_.size()) buckets_.resize(other.buckets_.size());
    for (std::size_t b = 0; b < other.buckets_.size(); ++b) {
      for (std::size_t k = 0; k < kinds.size(); ++k) buckets_[b][k] += other.buckets_[b][k];
    }
  }
  [[nodiscard]] std::uint64_t width() const { return width_; }
  // The cycles of bucket `b` within the run: the last one may end early.
  [[nodiscard]] std::uint64_t cycles_in(std::size_t b) const {
    return std::min<std::uint64_t>(width_, end_ - b * width_);
  }
  [[nodiscard]] const std::vector<std::array<std::uint64_t, kinds.size()>>& buckets() const { return buckets_; }

 private:
  void widen() {
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      auto& into = buckets_[b / 2];
      if (b % 2 == 0) {
        into = buckets_[b];
      } else {
        for (std::size_t k = 0; k < kinds.size(); ++k) into[k] += buckets_[b][k];
      }
    }
    buckets_.resize((buckets_.size() + 1) / 2);
    width_ *= 2;
  }
  std::uint64_t width_ = 1;
  std::uint64_t end_ = 0;
  std::vector<std::array<std::uint64_t, kinds.size()>> buckets_;
};

class PerfettoWriter {
 public:
  PerfettoWriter(Output& out, std::uint64_t clock_hz) : stream_(out), clock_hz_(clock_hz) {}

  void declare_root() {
    ProtoMessage descriptor;
    descriptor.varint_field(track::uuid, root_uuid);
    descriptor.bytes_field(track::name, "zeb40 profile");
    descriptor.varint_field(track::child_ordering, track::explicit_order);
    write_descriptor(descriptor);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      descriptor.varint_field(track::uuid, first_counter_uuid + k);
      descriptor.bytes_field(track::name, fmt::format("tiles in {}", zp::name(kinds[k])));
      descriptor.varint_field(track::parent_uuid, root_uuid);
      descriptor.bytes_field(track::counter, "");  // an empty CounterDescriptor
      descriptor.varint_field(track::sibling_order_rank, k);
      write_descriptor(descriptor);
    }
  }

  void declare_barriers() {
    ProtoMessage descriptor;
    descriptor.varint_field(track::uuid, barrier_uuid);
    descriptor.bytes_field(track::name, "barriers");
    descriptor.varint_field(track::parent_uuid, root_uuid);
    descriptor.varint_field(track::sibling_order_rank, kinds.size());
    write_descriptor(descriptor);
  }

  void declare_tile(std::uint64_t uuid, std::uint32_t tile, std::uint64_t rank) {
    ProtoMessage descriptor;
    descriptor.varint_field(track::uuid, uuid);
    descriptor.bytes_field(track::name, fmt::format("tile {}", tile));
    descriptor.varint_field(track::parent_uuid, root_uuid);
    descriptor.varint_field(track::sibling_order_rank, kinds.size() + 1 + rank);
    write_descriptor(descriptor);
  }

  // The next slice begun on this tile is the last before it arrived late at
  // `barrier`: it starts the barrier's flow and says so.
  void mark_late(std::uint64_t barrier, std::uint64_t late_cycles) {
    event_.fixed64_field(event::flow_ids, flow_id(barrier));
    number_annotation("late_at_barrier", barrier);
    number_annotation("late_cycles", late_cycles);
  }

  // A barrier's slice on the barrier track, on `sequence` (names inline:
  // nothing interned there), ending its last tile's flow.
  void barrier_slice(std::uint64_t sequence, std::uint64_t begin, std::uint64_t end, const Barrier& barrier) {
    const LateTile* last = barrier.released_by();
    event_.varint_field(event::type, event::slice_begin);
    event_.varint_field(event::track_uuid, barrier_uuid);
    // Without a shown last tile, either every tile arrived on one cycle or
    // the one waited for is not among --tiles.
    const std::string who = last != nullptr                            ? fmt::format("tile {} last", last->tile)
                            : barrier.first_arrival == barrier.release ? std::string("no tile last")
                                                                       : std::string("last tile not shown");
    event_.bytes_field(event::name, fmt::format("{}, {} cycles lost", who, barrier.lost_cycles));
    if (last != nullptr && last->late_cycles != 0)
      event_.fixed64_field(event::terminating_flow_ids, flow_id(barrier.index));
    const auto inline_number = [&](std::string_view name, std::uint64_t value) {
      ProtoMessage annotation;
      annotation.bytes_field(annotation::name, name);
      annotation.varint_field(annotation::uint_value, value);
      event_.message_field(event::debug_annotations, annotation);
    };
    inline_number("barrier", barrier.index);
    inline_number("tiles", barrier.tiles);
    inline_number("lost_cycles", barrier.lost_cycles);
    inline_number("spread_cycles", barrier.spread());
    if (barrier.cause) {
      for (const auto& [name, value] : {std::pair{"cause_kernel", &barrier.cause->kernel},
                                        std::pair{"cause_operation", &barrier.cause->operation}}) {
        ProtoMessage annotation;
        annotation.bytes_field(annotation::name, name);
        annotation.bytes_field(annotation::string_value, *value);
        event_.message_field(event::debug_annotations, annotation);
      }
    }
    write_event(sequence, begin);
    event_.varint_field(event::type, event::slice_end);
    event_.varint_field(event::track_uuid, barrier_uuid);
    write_event(sequence, end);
  }

  // Starts the sequence of a tile: its interned state begins afresh.
  void begin_tile(std::uint64_t sequence, std::uint64_t uuid) {
    sequence_ = sequence;
    track_ = uuid;
    first_packet_ = true;
    names_.reset();
    categories_.reset();
    annotation_names_.reset();
    values_.reset();
  }

  // Begins a sample's slice (after mark_late, when it is the late one's).
  void begin_slice(std::uint64_t time, const zeb::profile::PlacedSample& sample) {
    const auto& step = sample.step();
    ProtoMessage& event = event_;
    event.varint_field(event::type, event::slice_begin);
    event.varint_field(event::track_uuid, track_);
    event.varint_field(event::name_iid, names_.iid(text_view(step.getOperation())));
    event.varint_field(event::category_iids, categories_.iid(zp::name(sample.kind())));
    text_annotation("kernel", text_view(step.getKernel()));
    number_annotation("local_index", step.getLocalIndex());
    number_annotation("phase", step.getPhase());
    number_annotation("epoch", step.getEpoch());
    number_annotation("start_cycle", sample.raw.getStartCycle());
    number_annotation("end_cycle", sample.raw.getEndCycle());
    for (const auto entry : step.getMetadata()) {
      metadata_name_.assign("metadata.").append(text_view(entry.getName()));
      text_annotation(metadata_name_, text_view(entry.getValue()));
    }

    std::string interned_data;
    bool any = names_.flush(interned_data);
    any = categories_.flush(interned_data) || any;
    any = annotation_names_.flush(interned_data) || any;
    any = values_.flush(interned_data) || any;
    packet_.varint_field(packet::timestamp, nanoseconds(time));
    packet_.varint_field(packet::sequence_id, sequence_);
    packet_.varint_field(packet::sequence_flags,
                         (first_packet_ ? packet::incremental_state_cleared : 0) | packet::needs_incremental_state);
    first_packet_ = false;
    if (any) packet_.bytes_field(packet::interned_data, interned_data);
    packet_.message_field(packet::track_event, event);
    event.clear();
    stream_.write(packet_);
  }

  void end_slice(std::uint64_t time) {
    event_.varint_field(event::type, event::slice_end);
    event_.varint_field(event::track_uuid, track_);
    write_event(sequence_, time);
  }

  // The counters: per bucket, the average number of tiles in each kind (a
  // fraction: one tile in Compute for 40% of a bucket is 0.4, not 0),
  // written where it changes, and 0 at the end.
  void write_counters(const KindBuckets& buckets) {
    std::array<std::optional<double>, kinds.size()> last;
    const auto& all = buckets.buckets();
    for (std::size_t b = 0; b <= all.size(); ++b) {
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        const double tiles =
            b == all.size() ? 0.0 : static_cast<double>(all[b][k]) / static_cast<double>(buckets.cycles_in(b));
        if (last[k] == tiles) continue;
        last[k] = tiles;
        event_.varint_field(event::type, event::counter);
        event_.varint_field(event::track_uuid, first_counter_uuid + k);
        event_.double_field(event::double_counter_value, tiles);
        packet_.varint_field(packet::timestamp, nanoseconds(b * buckets.width()));
        packet_.varint_field(packet::sequence_id, counter_sequence);
        packet_.message_field(packet::track_event, event_);
        event_.clear();
        stream_.write(packet_);
      }
    }
  }

 private:
  void write_descriptor(ProtoMessage& descriptor) {
    packet_.varint_field(packet::sequence_id, counter_sequence);
    packet_.message_field(packet::track_descriptor, descriptor);
    descriptor.clear();
    stream_.write(packet_);
  }

  void text_annotation(std::string_view name, std::string_view value) {
    ProtoMessage annotation;
    annotation.varint_field(annotation::name_iid, annotation_names_.iid(name));
    annotation.varint_field(annotation::string_value_iid, values_.iid(value));
    event_.message_field(event::debug_annotations, annotation);
  }
  void number_annotation(std::string_view name, std::uint64_t value) {
    ProtoMessage annotation;
    annotation.varint_field(annotation::name_iid, annotation_names_.iid(name));
    annotation.varint_field(annotation::uint_value, value);
    event_.message_field(event::debug_annotations, annotation);
  }

  // The event being built, as a packet of `sequence` at `time`.
  void write_event(std::uint64_t sequence, std::uint64_t time) {
    packet_.varint_field(packet::timestamp, nanoseconds(time));
    packet_.varint_field(packet::sequence_id, sequence);
    packet_.message_field(packet::track_event, event_);
    event_.clear();
    stream_.write(packet_);
  }

  // One flow per barrier, unique in the trace.
  static std::uint64_t flow_id(std::uint64_t barrier) { return barrier + 1; }

  // Cycles since the trace's start in nanoseconds (cycles as they are when
  // the clock is unknown).
  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) {
    return cycles_to_nanoseconds(cycles, clock_hz_, time_capped_);
  }

 public:
  // Whether some time was past what the trace can carry, and was capped.
  [[nodiscard]] bool time_capped() const { return time_capped_; }

 private:
  PacketStream stream_;
  std::uint64_t clock_hz_;
  bool time_capped_ = false;
  std::string metadata_name_;
  ProtoMessage packet_, event_;
  std::uint64_t sequence_ = 0, track_ = 0;
  bool first_packet_ = true;
  Interned names_{interned::event_names};
  Interned categories_{interned::event_categories};
  Interned annotation_names_{interned::debug_annotation_names};
  Interned values_{interned::string_values};
};

// Each tile's late arrivals: the sample before its Synchronization step,
// the barrier, and how late it was; in sample order.
using LateArrivals =
    std::unordered_map<std::size_t, std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>>;

// A tile's packets, on its own sequence, and what they add to the counters.
struct TilePackets {
  std::string bytes = {};
  KindBuckets buckets = {};
  std::uint64_t shown_samples = 0;
  bool clamped = false;  // a slice ended early, at the next sample's start
  bool time_capped = false;
};

TilePackets tile_packets(const zeb::profile::TileSamples& tile, const TraceFilter& selection,
                         const LateArrivals& late_at, std::uint64_t clock_hz) {
  TilePackets made;
  Output out(&made.bytes);
  PerfettoWriter writer(out, clock_hz);
  const std::size_t i = tile.index();
  writer.begin_tile(counter_sequence + 1 + i, first_tile_uuid + i);
  bool open = false;  // a slice is begun and not yet ended
  std::uint64_t open_end = 0;
  const auto late = late_at.find(i);
  std::size_t next_late = 0;  // into the tile's late arrivals
  tile.for_each([&](const zeb::profile::PlacedSample& sample) {
    const std::uint64_t start = sample.start, end = sample.end;
    if (open) {
      made.clamped = made.clamped || open_end > start;
      writer.end_slice(std::min(open_end, start));
      open = false;
    }
    if (!selection.shows(start, end)) return;
    ++made.shown_samples;
    if (late != late_at.end()) {
      const auto& marks = late->second;
      while (next_late < marks.size() && std::get<0>(marks[next_late]) < sample.index) ++next_late;
      if (next_late < marks.size() && std::get<0>(marks[next_late]) == sample.index) {
        writer.mark_late(std::get<1>(marks[next_late]), std::get<2>(marks[next_late]));
      }
    }
    writer.begin_slice(start, sample);
    made.buckets.add(start, end, sample.kind());
    open = true;
    open_end = end;
  });
  if (open) writer.end_slice(open_end);
  made.time_capped = writer.time_capped();
  return made;
}

}  // namespace

void write_perfetto_trace(const Input& input, const zp::ProfileReportView& report,
                          const zeb::profile::Timeline& timeline, const TraceFilter& filter, Output& out) {
  if (report.clock_hz() == 0) warn(input.name(), "clock_hz is 0: the trace's times are cycles, shown as nanoseconds");

  // The barriers, where the report's can be told apart; a report without
  // any simply has no barrier track.
  const auto barriers = barriers_of(input.name(), report, filter, 1, true);
  if (!barriers && !barriers.error().none) warn(input.name(), "no barrier track: " + barriers.error().message);
  LateArrivals late_at;
  if (barriers) {
    for (const Barrier& barrier : barriers->barriers) {
      const LateTile* released = barrier.released_by();
      if (released == nullptr) continue;
      const LateTile& last = *released;
      if (last.late_cycles != 0 && last.sample != 0) {
        late_at[last.report_index].emplace_back(last.sample - 1, barrier.index, last.late_cycles);
      }
    }
  }

  PerfettoWriter writer(out, report.clock_hz());
  writer.declare_root();
  if (barriers) writer.declare_barriers();
  // Tiles are ranked by number, whatever their order in the report.
  std::vector<std::pair<std::uint32_t, std::size_t>> shown;  // tile number, place in the report
  ShownCounts counts;
  const auto tiles = report.tiles();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    counts.report_samples += tiles[i].samples.size();
    if (filter.shows_tile(tiles[i].physical_tile)) shown.emplace_back(tiles[i].physical_tile, i);
  }
  std::sort(shown.begin(), shown.end());
  for (std::size_t rank = 0; rank < shown.size(); ++rank) {
    writer.declare_tile(first_tile_uuid + shown[rank].second, shown[rank].first, rank);
  }
  counts.shown_tiles = shown.size();

  KindBuckets buckets;
  bool clamped = false, time_capped = false;
  zeb::profile::Walk walk(report, timeline, ordered_walk_options(filter));
  walk.in_order(
      [&](const zeb::profile::TileSamples& tile) { return tile_packets(tile, filter, late_at, report.clock_hz()); },
      [&](TilePackets&& tile) {
        out.write(tile.bytes);
        buckets.merge(std::move(tile.buckets));
        counts.shown_samples += tile.shown_samples;
        clamped = clamped || tile.clamped;
        time_capped = time_capped || tile.time_capped;
      });
  if (barriers) {
    // In time order, each from its first arrival (or the previous release,
    // where a tile arrived before it: slices on a track must nest) to its release.
    std::uint64_t previous_end = 0;
    for (const Barrier& barrier : barriers->barriers) {
      const std::uint64_t begin = std::max(barrier.first_arrival, previous_end), end = barrier.release;
      writer.barrier_slice(counter_sequence + 1 + tiles.size(), begin, end, barrier);
      previous_end = end;
    }
  }
  writer.write_counters(buckets);
  warn_if_nothing_shown(input.name(), filter, counts, "trace");
  warn_odd_samples(input.name(), walk.odd_samples());
  // The overlap itself is said with the other odd samples, this only of how
  // the trace draws it.
  if (clamped) {
    warn(input.name(),
         "in the trace, a slice that the next sample on its tile overlaps ends where that sample "
         "begins (its start_cycle and end_cycle arguments keep its own)");
  }
  if (time_capped || writer.time_capped()) {
    warn(input.name(), fmt::format("at a clock of {} Hz the times pass the trace's largest ({} ns): they stop there",
                                   report.clock_hz(), max_nanoseconds));
  }
}

}  // namespace zebpkg
