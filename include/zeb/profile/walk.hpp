// One walk of a report's samples on several threads, feeding any set of
// analyses (sinks) at once, or making one item a tile for an output written
// in tile order. Opt-in, as <zeb/package/raw.hpp> is: it brings the message
// layer's readers, through which a sink reads only the fields it uses.
//
// Tiles are shared out in chunks of consecutive tiles whose bounds depend on
// the report alone; each chunk fills partial results of its own, merged in
// chunk order once every chunk is done. So every thread count gives the same
// results, byte for byte, whatever a merge adds up or keeps first.
//
// A sink S is an analysis:
//   typename S::Partial                       what one chunk of tiles fills
//   S::Partial S::partial() const             an empty one
//   bool S::wants(const TileSamples&) const   whether it is shown the tile's samples
//   void Partial::begin(const TileSamples&)   before the tile's samples,
//   void Partial::sample(const TileSamples&, const PlacedSample&)   each in order,
//   void Partial::end(const TileSamples&)     and after them
//   void Partial::merge(Partial&& later)      takes in the chunk after its own
//   R S::finish(Partial&&) const              the result, from all chunks merged
//     (or finish(Partial&&, unsigned threads), given the walk's threads)
// (SinkPartial gives begin and end that do nothing).
//
// What a sink throws is thrown by the walk once every thread has stopped.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <capnp/serialize.h>

#include <zeb/package/raw.hpp>
#include <zeb/profile/odd_sample_tally.hpp>
#include <zeb/profile/selection.hpp>
#include <zeb/profile/share_out.hpp>
#include <zeb/profile/sink.hpp>
#include <zeb/profile/step_texts.hpp>
#include <zeb/profile/threads.hpp>
#include <zeb/profile/timeline.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// A sample placed on the run's axis, with the message layer's reader of it
// for whatever else is read (each field only when asked).
struct PlacedSample {
  std::uint64_t start = 0, end = 0;  // cycles since the run's start
  std::uint32_t index = 0;           // among the tile's samples
  package::wire::CycleSample::Reader raw = {};

  [[nodiscard]] std::uint32_t cycles() const { return static_cast<std::uint32_t>(end - start); }
  // The sample's step, followed once however many sinks of a walk ask (each
  // following of the pointer is checked again: a fifth of a page's walk).
  // A reference, so that the sinks asking in turn read the one memo rather
  // than copy it (a copy's loads wait on the stores that just made it).
  [[nodiscard]] const package::wire::ProfileStep::Reader& step() const {
    if (!step_read_) {
      step_ = raw.getStep();
      step_read_ = true;
    }
    return step_;
  }
  [[nodiscard]] package::ProfileStepKind kind() const {
    return static_cast<package::ProfileStepKind>(step().getKind());
  }

  mutable package::wire::ProfileStep::Reader step_ = {};
  mutable bool step_read_ = false;
};

// A tile of the report, as a walk meets it.
class TileSamples {
 public:
  // `texts` reads its steps' texts (none: through the message layer); it
  // must outlive the tile.
  TileSamples(package::wire::TileProfile::Reader raw, std::size_t index, std::uint64_t first_start, bool selected,
              OddSampleTally* odd, const StepTexts* texts = nullptr)
      : raw_(raw),
        index_(index),
        physical_tile_(raw.getPhysicalTile()),
        first_start_(first_start),
        selected_(selected),
        odd_(odd),
        texts_(texts != nullptr ? texts : &through_layer) {}

  [[nodiscard]] std::size_t index() const { return index_; }  // in the report
  [[nodiscard]] std::uint32_t physical_tile() const { return physical_tile_; }
  // Whether the walk's selection shows the tile.
  [[nodiscard]] bool selected() const { return selected_; }
  [[nodiscard]] std::size_t size() const { return raw_.getSamples().size(); }
  [[nodiscard]] package::wire::TileProfile::Reader raw() const { return raw_; }
  // Where its first sample starts on the run's axis.
  [[nodiscard]] std::uint64_t first_start() const { return first_start_; }
  // Its steps' kernels and operations.
  [[nodiscard]] const StepTexts& texts() const { return *texts_; }

  // visit(const PlacedSample&) for each sample in order from `from` up to
  // `until` (the sample `from` starting at `start`, placed; from the first
  // by default), the odd ones counted when the walk counts them (from the
  // first only). The one statement of the unwrap: each start the previous
  // one plus the forward difference, each end its start plus the step.
  template <class Visit>
  void for_each(Visit&& visit, std::uint32_t from = 0, std::optional<std::uint64_t> start = {},
                std::uint32_t until = std::numeric_limits<std::uint32_t>::max()) const {
    const auto samples = raw_.getSamples();
    std::uint64_t placed = start.value_or(first_start_);
    std::uint32_t previous_start = 0, previous_end = 0;
    for (std::uint32_t i = from; i < std::min(samples.size(), until); ++i) {
      const auto sample = samples[i];
      const std::uint32_t start_counter = sample.getStartCycle(), end_counter = sample.getEndCycle();
      if (i != from) placed += static_cast<std::uint32_t>(start_counter - previous_start);
      if (odd_ != nullptr && from == 0) {
        odd_->check(physical_tile_, i, previous_start, previous_end, start_counter, end_counter);
      }
      previous_start = start_counter;
      previous_end = end_counter;
      visit(PlacedSample{.start = placed,
                         .end = placed + static_cast<std::uint32_t>(end_counter - start_counter),
                         .index = i,
                         .raw = sample});
    }
  }

 private:
  package::wire::TileProfile::Reader raw_;
  std::size_t index_;
  std::uint32_t physical_tile_;
  std::uint64_t first_start_;
  bool selected_;
  OddSampleTally* odd_;
  const StepTexts* texts_;
  static inline const StepTexts through_layer{};
};

class Walk {
 public:
  // A walk of `report` on `timeline`, its own; both must outlive the walk.
  // Throws std::invalid_argument when the timeline is another report's.
  Walk(const package::ProfileReportView& report, const Timeline& timeline, WalkOptions options)
      : report_(report),
        timeline_(timeline),
        options_(std::move(options)),
        threads_(thread_count(options_.threads)),
        texts_(package::raw_message(report)) {
    if (timeline_.tiles() != report_.tiles().size()) {
      throw std::invalid_argument("the timeline is of another report: it has " + std::to_string(timeline_.tiles()) +
                                  " tiles, the report " + std::to_string(report_.tiles().size()));
    }
  }
  // Not on a timeline that would end before the walk.
  Walk(const package::ProfileReportView& report, Timeline&& timeline, WalkOptions options) = delete;

  [[nodiscard]] const Timeline& timeline() const { return timeline_; }
  [[nodiscard]] const Selection& selection() const { return options_.selection; }
  [[nodiscard]] unsigned threads() const { return threads_; }
  // Reads the report's steps' kernels and operations.
  [[nodiscard]] const StepTexts& texts() const { return texts_; }
  // The odd samples met by the last walk, among the tiles it walked.
  [[nodiscard]] const OddSampleTally& odd_samples() const { return odd_; }

  // Feeds every sink one walk of the tiles any of them wants; their results
  // in order.
  template <class... Sinks>
  auto run(const Sinks&... sinks) {
    using Partials = std::tuple<typename Sinks::Partial...>;
    const std::size_t tiles = timeline_.tiles();
    const std::size_t chunk_tiles = std::max<std::size_t>(1, (tiles + max_chunks - 1) / max_chunks);
    const std::size_t chunks = (tiles + chunk_tiles - 1) / chunk_tiles;
    // Each chunk's partials on cache lines of their own: they lie side by
    // side, and a sink may change them with every sample (threads writing
    // one line in turn took twice the time on two cores, more on eight).
    struct alignas(64) Padded {
      Partials partials;
      OddSampleTally odd = {};
    };
    std::vector<Padded> padded;
    padded.reserve(chunks);
    for (std::size_t c = 0; c < chunks; ++c) padded.push_back(Padded{.partials = Partials(sinks.partial()...)});
    share(chunks, [&](package::wire::Profile::Reader root, std::size_t c) {
      Partials& mine = padded[c].partials;
      const std::size_t last = std::min(tiles, (c + 1) * chunk_tiles);
      for (std::size_t index = c * chunk_tiles; index < last; ++index) {
        const TileSamples tile = tile_at(root, index, &padded[c].odd);
        const std::array<bool, sizeof...(Sinks)> wanted{sinks.wants(tile)...};
        if (std::none_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) continue;
        feed(mine, tile, wanted, std::index_sequence_for<Sinks...>{});
      }
    });
    odd_ = {};
    for (const Padded& chunk : padded) odd_.merge(chunk.odd);
    for (std::size_t c = 1; c < chunks; ++c) {
      merge_into(padded[0].partials, std::move(padded[c].partials), std::index_sequence_for<Sinks...>{});
    }
    if (chunks == 0) padded.push_back(Padded{.partials = Partials(sinks.partial()...)});
    return finish_all(std::move(padded[0].partials), std::index_sequence_for<Sinks...>{}, sinks...);
  }

  // make(const TileSamples&) -> Item for every tile the selection shows, on
  // every thread, and consume(Item&&) for each on this thread in tile order,
  // at most `ahead` items made before they are consumed.
  template <class Make, class Consume>
  void in_order(const Make& make, const Consume& consume, std::size_t ahead = 0) {
    if (ahead == 0) ahead = 4 * static_cast<std::size_t>(threads_);
    using Item = decltype(make(std::declval<const TileSamples&>()));
    struct Made {
      std::optional<Item> item;
      OddSampleTally odd;
    };
    const std::size_t tiles = timeline_.tiles();
    std::vector<std::optional<Made>> ring(ahead);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t consumed = 0;  // tiles taken by this thread
    bool stop = false;
    std::exception_ptr thrown;
    const auto work = [&](package::wire::Profile::Reader root, std::size_t index) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || index < consumed + ahead; });
        if (stop) return;
      }
      Made made;
      try {
        const TileSamples tile = tile_at(root, index, &made.odd);
        if (tile.selected()) made.item.emplace(make(tile));
      } catch (...) {
        // Said at once, so that makers waiting for room and the consumer
        // waiting for this tile stop; share() then stops handing out tiles.
        {
          const std::lock_guard lock(mutex);
          if (!thrown) thrown = std::current_exception();
          stop = true;
        }
        changed.notify_all();
        throw;
      }
      const std::lock_guard lock(mutex);
      ring[index % ahead].emplace(std::move(made));
      changed.notify_all();
    };
    odd_ = {};
    const auto serially = [&] {
      Readers readers(report_);
      for (std::size_t index = 0; index < tiles; ++index) {
        Made made;
        const TileSamples tile = tile_at(readers.root(), index, &made.odd);
        odd_.merge(made.odd);
        if (tile.selected()) consume(make(tile));
      }
    };
    if (threads_ < 2 || tiles < 2) return serially();
    std::thread producer;
    try {
      producer = std::thread([&]() noexcept {
        try {
          share(tiles, work, threads_ - 1);
        } catch (...) {
          const std::lock_guard lock(mutex);
          if (!thrown) thrown = std::current_exception();
          stop = true;
        }
        changed.notify_all();
      });
    } catch (const std::system_error&) {
      return serially();  // no thread to be had
    }
    // Stops and joins the producers however this thread leaves.
    struct Joiner {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& stop;
      std::thread& producer;
      ~Joiner() {
        {
          const std::lock_guard lock(mutex);
          stop = true;
        }
        changed.notify_all();
        producer.join();
      }
    } joiner{mutex, changed, stop, producer};
    for (std::size_t index = 0; index < tiles; ++index) {
      Made made = [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ring[index % ahead].has_value() || thrown; });
        if (!ring[index % ahead]) std::rethrow_exception(thrown);
        Made front = std::move(*ring[index % ahead]);
        ring[index % ahead].reset();
        ++consumed;
        changed.notify_all();
        return front;
      }();
      odd_.merge(made.odd);
      if (made.item) consume(std::move(*made.item));
    }
  }

  // work(root, unit) for every unit below `units` on the walk's threads, each
  // unit once, with a reader of the message for each thread; for analyses'
  // later passes (a barrier's intervals, say).
  template <class Work>
  void share(std::size_t units, const Work& work) {
    share(units, work, threads_);
  }

 private:
  // Enough chunks to share out unequal tiles evenly on many cores.
  static constexpr std::size_t max_chunks = 256;

  // A reader of the message for one thread: a reader counts what it reads.
  class Readers {
   public:
    explicit Readers(const package::ProfileReportView& report)
        : message_(package::raw_message(report), {.traversalLimitInWords = kj::maxValue, .nestingLimit = 64}) {}
    [[nodiscard]] package::wire::Profile::Reader root() { return message_.getRoot<package::wire::Profile>(); }

   private:
    capnp::FlatArrayMessageReader message_;
  };

  [[nodiscard]] TileSamples tile_at(package::wire::Profile::Reader root, std::size_t index, OddSampleTally* odd) const {
    const auto raw = root.getTiles()[static_cast<capnp::uint>(index)];
    return TileSamples(raw, index, timeline_.first_start(index), options_.selection.shows_tile(raw.getPhysicalTile()),
                       odd, &texts_);
  }

  template <class Work>
  void share(std::size_t units, const Work& work, unsigned threads) {
    // A reader of the message for each thread: a reader counts what it reads.
    struct Worker {
      Readers readers;
      package::wire::Profile::Reader root = readers.root();
    };
    detail::share_out(
        units, threads, [this] { return Worker{Readers(report_)}; },
        [&work](Worker& worker, std::size_t unit) { work(worker.root, unit); });
  }

  template <class Partials, std::size_t N, std::size_t... I>
  static void feed(Partials& partials, const TileSamples& tile, const std::array<bool, N>& wanted,
                   std::index_sequence<I...>) {
    ((wanted[I] ? std::get<I>(partials).begin(tile) : void()), ...);
    tile.for_each(
        [&](const PlacedSample& sample) { ((wanted[I] ? std::get<I>(partials).sample(tile, sample) : void()), ...); });
    ((wanted[I] ? std::get<I>(partials).end(tile) : void()), ...);
  }

  template <class Partials, std::size_t... I>
  static void merge_into(Partials& into, Partials&& later, std::index_sequence<I...>) {
    (std::get<I>(into).merge(std::move(std::get<I>(later))), ...);
  }

  template <class Sink>
  auto finish(const Sink& sink, typename Sink::Partial&& partial) const {
    if constexpr (requires { sink.finish(std::move(partial), 1U); }) {
      return sink.finish(std::move(partial), threads_);
    } else {
      return sink.finish(std::move(partial));
    }
  }

  template <class Partials, std::size_t... I, class... Sinks>
  auto finish_all(Partials&& partials, std::index_sequence<I...>, const Sinks&... sinks) const {
    return std::make_tuple(finish(sinks, std::move(std::get<I>(partials)))...);
  }

  const package::ProfileReportView& report_;
  const Timeline& timeline_;
  WalkOptions options_;
  unsigned threads_;
  StepTexts texts_;  // over the report's words
  OddSampleTally odd_;
};

}  // namespace zeb::profile
#pragma GCC visibility pop
