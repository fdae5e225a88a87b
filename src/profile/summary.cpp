#include <zeb/profile/summary.hpp>

#include <zeb/profile/percentile.hpp>
#include <zeb/profile/span.hpp>
#include <zeb/profile/raw_text.hpp>
#include <zeb/profile/walk.hpp>

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <zeb/package/text_form.hpp>

#include <zeb/profile/catching.hpp>

namespace zeb::profile {

namespace zp = zeb::package;

// In a named namespace: the partials' tables, a type of the public
// header's, hold them.
namespace summary_internal {

// One group's samples: exact figures, and the durations for the
// percentiles. Steps of one kernel on the chip's tiles often take the same
// cycles every time: while a group has met few distinct durations it counts
// each, and only past that keeps the durations themselves, each chunk's
// apart until the row is made.
struct Group {
  static constexpr std::size_t few = 16;

  std::uint64_t count = 0, total = 0;
  std::uint32_t min = std::numeric_limits<std::uint32_t>::max(), max = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> repeats;  // duration and times, until spilled
  std::size_t last = 0;                                          // the repeat met last
  bool spilled = false;
  std::vector<std::uint32_t> durations;
  std::vector<std::vector<std::uint32_t>> later_durations;  // merged chunks'

  void add(std::uint32_t cycles) {
    ++count;
    total += cycles;  // at most 2^32 per sample: no overflow below 2^32 samples
    min = std::min(min, cycles);
    max = std::max(max, cycles);
    if (spilled) {
      durations.push_back(cycles);
    } else if (last < repeats.size() && repeats[last].first == cycles) {
      ++repeats[last].second;
    } else {
      repeat(cycles, 1);
    }
  }
  void merge(Group&& later) {
    count += later.count;
    total += later.total;
    min = std::min(min, later.min);
    max = std::max(max, later.max);
    if (!spilled && !later.spilled) {
      for (const auto& [cycles, times] : later.repeats) repeat(cycles, times);
      return;
    }
    spill();
    later.spill();
    later_durations.push_back(std::move(later.durations));
    for (auto& part : later.later_durations) later_durations.push_back(std::move(part));
    later.later_durations = {};
  }
  // The row, its durations then freed; `scratch` is the thread's.
  [[nodiscard]] SummaryRow row(std::string key, PercentileScratch& scratch) {
    SummaryRow r{.key = std::move(key), .count = count, .total_cycles = total, .min_cycles = min, .max_cycles = max};
    const std::array<unsigned, 3> percents{50, 95, 99};
    std::array<std::uint64_t, 3> found{};
    if (!spilled) {
      if (!repeats.empty()) {
        std::ranges::sort(repeats);
        std::array<std::size_t, 3> place{};
        std::array<std::uint64_t, 3> within{};
        rank_places(count, percents, [&](std::size_t at) { return repeats[at].second; }, place, within);
        for (std::size_t i = 0; i < percents.size(); ++i) found[i] = repeats[place[i]].first;
      }
    } else {
      std::vector<std::span<const std::uint32_t>> pieces{durations};
      for (const auto& part : later_durations) pieces.emplace_back(part);
      found = percentiles_in_pieces(std::span(pieces), count, min, max, percents, scratch);
    }
    r.p50_cycles = found[0];
    r.p95_cycles = found[1];
    r.p99_cycles = found[2];
    repeats = {};
    durations = {};
    later_durations = {};
    return r;
  }

 private:
  // `times` more of `cycles`, counted while few durations are met.
  void repeat(std::uint32_t cycles, std::uint64_t times) {
    if (!spilled) {
      for (std::size_t i = 0; i < repeats.size(); ++i) {
        if (repeats[i].first == cycles) {
          repeats[i].second += times;
          last = i;
          return;
        }
      }
      if (repeats.size() < few) {
        last = repeats.size();
        repeats.emplace_back(cycles, times);
        return;
      }
      spill();
    }
    durations.insert(durations.end(), times, cycles);
  }
  // From counts to the durations themselves.
  void spill() {
    if (spilled) return;
    spilled = true;
    for (const auto& [cycles, times] : repeats) durations.insert(durations.end(), times, cycles);
    repeats = {};
  }
};

template <class Key>
void merge_groups(std::unordered_map<Key, Group>& into, std::unordered_map<Key, Group>&& later) {
  for (auto& [key, group] : later) {
    const auto [place, added] = into.try_emplace(key);
    place->second.merge(std::move(group));
  }
}

// Groups keyed by number: small numbers (kinds, and most phases and
// epochs) found by place, others by lookup with the last one found kept at
// hand (a tile's samples come in a run).
class NumberGroups {
 public:
  Group& at(std::uint32_t key) {
    if (key < small_.size()) {
      Group*& slot = small_[key];
      if (slot == nullptr) slot = &groups_[key];  // nodes stay put
      return *slot;
    }
    if (last_ == nullptr || key != last_key_) {
      last_ = &groups_[key];
      last_key_ = key;
    }
    return *last_;
  }
  void merge(NumberGroups&& later) {
    merge_groups(groups_, std::move(later.groups_));
    small_ = {};
    last_ = nullptr;
  }
  std::unordered_map<std::uint32_t, Group>& groups() { return groups_; }

 private:
  std::unordered_map<std::uint32_t, Group> groups_;
  std::array<Group*, 64> small_{};
  Group* last_ = nullptr;
  std::uint32_t last_key_ = 0;
};

// Groups keyed by a name in the report's bytes, the last few found compared
// before the lookup: samples cycle through a few kernels and operations,
// and comparing a few short texts costs less than hashing one.
class TextGroups {
 public:
  Group& at(std::string_view key) {
    const std::uint64_t head = head_of(key);
    const std::size_t filled = std::min(next_, recent_.size());
    for (std::size_t i = 0; i < filled; ++i) {
      const Recent& r = recent_[i];
      if (r.head == head && r.key.size() == key.size() &&
          (key.size() <= sizeof head || std::memcmp(r.key.data(), key.data(), key.size()) == 0)) {
        return *r.group;
      }
    }
    Group* group = &groups_[key];
    recent_[next_++ % recent_.size()] = {key, head, group};
    return *group;
  }
  void merge(TextGroups&& later) {
    merge_groups(groups_, std::move(later.groups_));
    next_ = 0;
  }
  std::unordered_map<std::string_view, Group>& groups() { return groups_; }

 private:
  // A key's first bytes as a number: most keys differ there, and numbers
  // compare without a call.
  static std::uint64_t head_of(std::string_view key) {
    std::uint64_t head = 0;
    if (!key.empty()) std::memcpy(&head, key.data(), std::min(key.size(), sizeof head));
    return head;
  }
  struct Recent {
    std::string_view key;
    std::uint64_t head = 0;
    summary_internal::Group* group = nullptr;
  };
  std::unordered_map<std::string_view, Group> groups_;
  std::array<Recent, 8> recent_{};
  std::size_t next_ = 0;
};

}  // namespace summary_internal

struct SummarySink::Partial::Tables {
  struct Table {
    Grouping grouping;
    summary_internal::NumberGroups numbers = {};  // kind (by value), tile, phase, epoch
    summary_internal::TextGroups texts = {};      // operation, kernel
  };
  std::vector<Table> tables;
  std::uint32_t tile = 0;
};

SummarySink::SummarySink(std::vector<Grouping> chosen, Selection selection)
    : groupings_(std::move(chosen)), selection_(std::move(selection)) {}

SummarySink::Partial::Partial(const SummarySink& sink) : sink_(&sink), tables_(std::make_unique<Tables>()) {
  for (const Grouping g : sink.groupings_) tables_->tables.push_back({.grouping = g});
}
SummarySink::Partial::Partial(Partial&&) noexcept = default;
SummarySink::Partial& SummarySink::Partial::operator=(Partial&&) noexcept = default;
SummarySink::Partial::~Partial() = default;

void SummarySink::Partial::begin(const TileSamples& tile) { tables_->tile = tile.physical_tile(); }

// Flattened: the message layer's accessors of every field, inlined into the
// one call a sample makes (called out of line, they cost a tenth of the walk).
[[gnu::flatten]] void SummarySink::Partial::sample(const TileSamples& tile, const PlacedSample& sample) {
  if (!sink_->selection_.shows(sample.start, sample.end)) return;
  const std::uint32_t cycles = sample.cycles();
  for (Tables::Table& table : tables_->tables) {
    summary_internal::Group* group = nullptr;
    switch (table.grouping) {
      case Grouping::Kind:
        group = &table.numbers.at(static_cast<std::uint32_t>(sample.step().getKind()));
        break;
      case Grouping::Tile:
        group = &table.numbers.at(tables_->tile);
        break;
      case Grouping::Operation:
        group = &table.texts.at(tile.texts().operation(sample.step()));
        break;
      case Grouping::Kernel:
        group = &table.texts.at(tile.texts().kernel(sample.step()));
        break;
      case Grouping::Phase:
        group = &table.numbers.at(sample.step().getPhase());
        break;
      case Grouping::Epoch:
        group = &table.numbers.at(sample.step().getEpoch());
        break;
    }
    group->add(cycles);
  }
}

void SummarySink::Partial::merge(Partial&& later) {
  for (std::size_t t = 0; t < tables_->tables.size(); ++t) {
    tables_->tables[t].numbers.merge(std::move(later.tables_->tables[t].numbers));
    tables_->tables[t].texts.merge(std::move(later.tables_->tables[t].texts));
  }
}

std::vector<GroupedSummary> SummarySink::finish(Partial&& all, unsigned threads) const {
  // Every group's row made in its place, the largest groups first (the
  // percentiles' work is the groups' sizes), then each table sorted.
  struct Job {
    summary_internal::Group* group;
    std::string key;
    SummaryRow* row;
  };
  std::vector<GroupedSummary> summaries;
  std::vector<Job> jobs;
  std::vector<std::map<std::string, summary_internal::Group>> kinds;  // kept until the rows are made
  kinds.reserve(all.tables_->tables.size());
  for (Partial::Tables::Table& table : all.tables_->tables) {
    summaries.push_back(GroupedSummary{.grouping = table.grouping});
    const std::size_t first = jobs.size();
    if (table.grouping == Grouping::Kind) {
      // Kinds by name: values this build does not know share one.
      std::map<std::string, summary_internal::Group>& named = kinds.emplace_back();
      for (auto& [value, group] : table.numbers.groups()) {
        named[zp::name(static_cast<zp::ProfileStepKind>(value))].merge(std::move(group));
      }
      for (auto& [name, group] : named) jobs.push_back({&group, name, nullptr});
    } else if (table.grouping == Grouping::Operation || table.grouping == Grouping::Kernel) {
      for (auto& [key, group] : table.texts.groups()) jobs.push_back({&group, std::string(key), nullptr});
    } else {
      for (auto& [number, group] : table.numbers.groups()) jobs.push_back({&group, std::to_string(number), nullptr});
    }
    summaries.back().rows.resize(jobs.size() - first);
    for (std::size_t j = first; j < jobs.size(); ++j) jobs[j].row = &summaries.back().rows[j - first];
  }
  std::vector<Job*> order;
  order.reserve(jobs.size());
  for (Job& job : jobs) order.push_back(&job);
  // Equal sizes in the jobs' order (they lie in one vector): std::stable_sort's
  // buffer helper is deprecated, and clang says so through its template.
  std::ranges::sort(order, [](const Job* a, const Job* b) {
    return a->group->count != b->group->count ? a->group->count > b->group->count : a < b;
  });
  detail::share_out(
      order.size(), threads, [] { return PercentileScratch{}; },
      [&](PercentileScratch& scratch, std::size_t j) {
        *order[j]->row = order[j]->group->row(std::move(order[j]->key), scratch);
      });

  for (GroupedSummary& summary : summaries) {
    const bool numeric = info(summary.grouping).numeric;
    std::sort(summary.rows.begin(), summary.rows.end(), [numeric](const SummaryRow& a, const SummaryRow& b) {
      return a.total_cycles != b.total_cycles ? a.total_cycles > b.total_cycles : key_less(a.key, b.key, numeric);
    });
    for (const SummaryRow& row : summary.rows) summary.total_cycles += row.total_cycles;
  }
  return summaries;
}

zp::Result<RunSummary> summarize(const zp::ProfileReportView& report, const Timeline& timeline,
                                 std::span<const Grouping> by, const WalkOptions& options) {
  return detail::catching([&]() -> zp::Result<RunSummary> {
    Walk walk(report, timeline, options);
    RunSummary summary{.repeated_tile = timeline.repeated_tile()};
    if (by.empty()) {
      std::tie(summary.span) = walk.run(SpanSink(options.selection));
    } else {
      std::tie(summary.groups, summary.span) =
          walk.run(SummarySink({by.begin(), by.end()}, options.selection), SpanSink(options.selection));
    }
    if (zp::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
    summary.odd_samples = walk.odd_samples();
    return summary;
  });
}

zp::Result<RunSummary> summarize(const zp::ProfileReportView& report, std::span<const Grouping> by,
                                 const WalkOptions& options) {
  zp::Result<Timeline> timeline = Timeline::of(report);
  if (!timeline) return std::unexpected(std::move(timeline.error()));
  return summarize(report, *timeline, by, options);
}

bool SummarySink::wants(const TileSamples& tile) const { return tile.selected(); }

}  // namespace zeb::profile
