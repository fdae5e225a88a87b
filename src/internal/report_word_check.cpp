#include "internal/report_word_check.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <vector>

#include <capnp/schema.h>
#include <capnp/serialize.h>

#include <zeb/package/fields.hpp>
#include <zeb/package/format.hpp>

#include "internal/message_io.hpp"
#include "internal/parallel_check.hpp"
#include "internal/read_pass.hpp"
#include "internal/report_reader.hpp"
#include "internal/step_kind.hpp"
#include "internal/word_reader.hpp"
#include "profile.capnp.h"

namespace zeb::package::internal {
namespace {

// What the check pass reads, field by field: when a record gains a field,
// this walk must learn it too.
template <class Record>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(fields::Shape<Record>::fields)>>;
static_assert(field_count<ProfileReport> == 2 && field_count<TileProfile> == 2 && field_count<CycleSample> == 3 &&
                  field_count<ProfileStep> == 7 && field_count<ProfileMetadata> == 2,
              "a report record's fields changed: check_report_words must read the same as the check pass");
// Root, tiles, a tile, its samples, a sample, its step, its metadata, an entry.
static_assert(format::reader_nesting_limit > 8, "the walk does not count nesting");

// A struct type's sections, as the compiled-in schema has them.
struct Sections {
  std::uint32_t data_words = 0, pointers = 0;
  [[nodiscard]] bool holds(std::uint32_t data, std::uint32_t pointer_count) const {
    return data <= data_words && pointer_count <= pointers;
  }
};

// Where the fields lie, from the compiled-in schema.
struct Layout {
  std::uint32_t tiles, samples, step, operation, kind, kernel, metadata, name, value;
  Sections tile, sample, step_sections, entry;
};

template <class Wire>
Sections sections_of() {
  const auto node = capnp::Schema::from<Wire>().getProto().getStruct();
  return {node.getDataWordCount(), node.getPointerCount()};
}

std::uint32_t offset_of(capnp::StructSchema schema, kj::StringPtr field) {
  return schema.getFieldByName(field).getProto().getSlot().getOffset();
}

const Layout* layout() noexcept {
  static const Layout* const found = []() noexcept -> const Layout* {
    try {
      static const Layout layout{
          .tiles = offset_of(capnp::Schema::from<wire::Profile>(), "tiles"),
          .samples = offset_of(capnp::Schema::from<wire::TileProfile>(), "samples"),
          .step = offset_of(capnp::Schema::from<wire::CycleSample>(), "step"),
          .operation = offset_of(capnp::Schema::from<wire::ProfileStep>(), "operation"),
          .kind = offset_of(capnp::Schema::from<wire::ProfileStep>(), "kind"),
          .kernel = offset_of(capnp::Schema::from<wire::ProfileStep>(), "kernel"),
          .metadata = offset_of(capnp::Schema::from<wire::ProfileStep>(), "metadata"),
          .name = offset_of(capnp::Schema::from<wire::MetadataEntry>(), "name"),
          .value = offset_of(capnp::Schema::from<wire::MetadataEntry>(), "value"),
          .tile = sections_of<wire::TileProfile>(),
          .sample = sections_of<wire::CycleSample>(),
          .step_sections = sections_of<wire::ProfileStep>(),
          .entry = sections_of<wire::MetadataEntry>(),
      };
      // The header's shape test reads the root's first pointer as a list:
      // it is counted again below as the tiles'.
      return layout.tiles == 0 ? &layout : nullptr;
    } catch (...) {
      return nullptr;
    }
  }();
  return found;
}

// The check pass's text verdict.
bool text_passes(WordReader& reader, const Word* ref, std::uint32_t segment) {
  std::string_view text;
  return reader.read_text(ref, segment, text) &&
         read_text<ReadPass::Check>(capnp::Text::Reader(text.data(), text.size()));
}

// `fits` is cleared where a struct is larger than the schema's.
bool step_passes(WordReader& reader, const Layout& at, const WordStruct& step, bool& fits) {
  if (!is_step_kind(step.u16(at.kind))) return false;
  fits = fits && at.step_sections.holds(step.data_words, step.pointer_count);
  if (!text_passes(reader, step.pointer(at.operation), step.segment)) return false;
  if (!text_passes(reader, step.pointer(at.kernel), step.segment)) return false;
  WordStructList metadata;
  if (!reader.read_struct_list(step.pointer(at.metadata), step.segment, metadata)) return false;
  fits = fits && (metadata.count == 0 || at.entry.holds(metadata.data_words, metadata.pointer_count));
  for (std::uint32_t i = 0; i < metadata.count; ++i) {
    const WordStruct entry = metadata[i];
    if (!text_passes(reader, entry.pointer(at.name), entry.segment) ||
        !text_passes(reader, entry.pointer(at.value), entry.segment)) {
      return false;
    }
  }
  return true;
}

bool tile_passes(WordReader& reader, const Layout& at, const WordStruct& tile, bool& fits) {
  WordStructList samples;
  if (!reader.read_struct_list(tile.pointer(at.samples), tile.segment, samples)) return false;
  fits = fits && (samples.count == 0 || at.sample.holds(samples.data_words, samples.pointer_count));
  for (std::uint32_t i = 0; i < samples.count; ++i) {
    const WordStruct sample = samples[i];
    WordStruct step;
    if (!reader.read_struct(sample.pointer(at.step), sample.segment, step) || !step_passes(reader, at, step, fits)) {
      return false;
    }
  }
  return true;
}

// How many consecutive tiles a thread claims at once. A mapped report is
// read in as the check touches it, and the kernel maps each 2 MiB of it
// under one lock: threads that take single neighbouring tiles fault under
// the same locks and wait for each other (a tenth of the check's time on 8
// cores). A claim of about 4 MiB keeps them apart, while leaving each
// thread several claims for the slower tiles to even out.
std::uint32_t tiles_per_claim(std::size_t words, std::uint32_t tiles, unsigned threads) {
  constexpr std::size_t claim_words = (std::size_t{4} << 20) / sizeof(capnp::word);
  constexpr std::size_t claims_per_thread = 8;
  if (tiles == 0 || threads <= 1) return 1;
  const std::size_t average_words = std::max<std::size_t>(1, words / tiles);
  const std::size_t for_locality = (claim_words + average_words - 1) / average_words;
  const std::size_t for_balance = std::max<std::size_t>(1, tiles / (std::size_t{threads} * claims_per_thread));
  return static_cast<std::uint32_t>(std::min(for_locality, for_balance));
}

}  // namespace

ReportWordCheck check_report_words(kj::ArrayPtr<const capnp::word> words, unsigned threads) noexcept {
  ReportWordCheck result;
  const Layout* at = layout();
  if (at == nullptr || words.size() == 0) return result;
  const capnp::ReaderOptions options = bounded_reader_options(words.size());
  std::vector<WordSegment> segments;
  try {
    // The message layer's framing, so that the segments are the ones it reads.
    capnp::FlatArrayMessageReader framed(words, options);
    if (!check_report_header(framed.getRoot<wire::Profile>())) return result;
    std::uint32_t count_less_one;  // the segment table's first word, which the framing has checked
    std::memcpy(&count_less_one, words.begin(), sizeof count_less_one);
    segments.reserve(std::size_t{count_less_one} + 1);
    for (std::uint64_t id = 0; id <= count_less_one; ++id) {
      const kj::ArrayPtr<const capnp::word> segment = framed.getSegment(static_cast<capnp::uint>(id));
      const auto* begin = reinterpret_cast<const Word*>(segment.begin());
      segments.push_back({begin, begin + segment.size()});
    }
  } catch (...) {
    return result;
  }
  if (segments.empty() || segments[0].begin == segments[0].end) return result;

  const std::uint64_t allowance = options.traversalLimitInWords;
  WordReader reader(segments, allowance);
  if (!reader.charge(1)) return result;  // the root pointer
  WordStruct root;
  WordStructList tiles;
  if (!reader.read_struct(segments[0].begin, 0, root) ||
      !reader.read_struct_list(root.pointer(at->tiles), root.segment, tiles) || tiles.elements == nullptr) {
    return result;
  }
  // The header is looked at through the layer too, which follows the root's
  // and the tiles' pointers again (and their landing pads more than once):
  // all of that is charged twice more, with room to spare.
  constexpr std::uint64_t header_spare_words = 8;
  if (!reader.charge(2 * reader.counted_words() + header_spare_words)) return result;

  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> larger{tiles.count != 0 && !at->tile.holds(tiles.data_words, tiles.pointer_count)};
  std::atomic<std::uint64_t> counted{reader.counted_words()}, far{reader.far_pointers()},
      double_far{reader.double_far_pointers()};
  const std::uint32_t batch = tiles_per_claim(words.size(), tiles.count, threads);
  run_on_threads(threads, [&]() noexcept {
    WordReader mine(segments, allowance);
    bool fits = true;
    while (!failed.load(std::memory_order_relaxed)) {
      const std::uint32_t first = next.fetch_add(batch, std::memory_order_relaxed);
      if (first >= tiles.count) break;
      const std::uint32_t end = tiles.count - first > batch ? first + batch : tiles.count;
      for (std::uint32_t index = first; index < end && !failed.load(std::memory_order_relaxed); ++index) {
        if (!tile_passes(mine, *at, tiles[index], fits)) failed.store(true, std::memory_order_relaxed);
      }
    }
    if (!fits) larger.store(true, std::memory_order_relaxed);
    counted += mine.counted_words();
    far += mine.far_pointers();
    double_far += mine.double_far_pointers();
  });
  result.counted_words = counted.load();
  result.far_pointers = far.load();
  result.double_far_pointers = double_far.load();
  result.passed = !failed.load() && result.counted_words <= allowance;
  result.tiles_fit_schema = result.passed && !larger.load();
  return result;
}

}  // namespace zeb::package::internal
