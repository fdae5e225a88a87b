/*
 * Judges what the readers make of one input, and builds starting messages to feed them. check_read
 * takes the bytes through the view comparison, a read from memory, a read from a stream,
 * validation for packages, then a write and re-read, stopping at the first disagreement. An input
 * refused the same way by all of them counts as good behaviour. The placement, tile memory and
 * tile image checks are separate calls that return an empty string when they find nothing wrong.
 * No state is kept between calls.
 */
#include "read_oracle.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <type_traits>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <fmt/format.h>

#include "campaign.hpp"
#include "crafted.hpp"
#include "differential.hpp"
#include "fixtures.hpp"

namespace zeb::testing {
namespace {

namespace zp = zeb::package;

template <class Record>
Verdict check(std::span<const std::uint8_t> bytes) {
  const std::string disagreement =
      std::is_same_v<Record, zp::Application> ? application_view_disagreement(bytes) : report_view_disagreement(bytes);
  // The outcome "view" sets this failure apart from those of the later steps, which report "read".
  if (!disagreement.empty()) return {"view", "view and read disagree: " + disagreement};
  auto read = Record::read(bytes);
  // Through a stream, the same outcome (as a file that cannot be mapped is read).
  std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto streamed = Record::read(stream);
  // Comparing has_value() first makes both dereferences valid. Only success and the records are
  // compared here, not the two error texts.
  if (streamed.has_value() != read.has_value() || (read && !(*streamed == *read))) {
    return {"read", "a stream of the bytes reads differently"};
  }
  // A refusal is a good verdict: the outcome carries the error's name and the failure stays empty.
  if (!read) return {outcome_of(read.error()), {}};
  if constexpr (std::is_same_v<Record, zp::Application>) {
    if (auto valid = read->validate(); !valid)
      return {"read", "read an application that fails validation: " + valid.error().message()};
  }
  std::vector<std::uint8_t> again;
  if (auto written = read->write(again); !written)
    return {"read", "cannot write what was read: " + written.error().message()};
  auto reread = Record::read(again);
  // Compares records rather than bytes, since the input may lay out the same content differently
  // from the writer.
  if (!reread || !(*reread == *read)) return {"read", "what was read does not round-trip through the writer"};
  return {"read", {}};
}

// `aligned` must be the result of reading these same `bytes`, because a second read of a shifted
// copy is held against it.
template <class Record>
std::string placement(std::span<const std::uint8_t> bytes, const zp::Result<Record>& aligned) {
  // One byte in, so that the words are not aligned.
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  const auto unaligned = Record::read(std::span<const std::uint8_t>(shifted).subspan(1));
  if (aligned.has_value() != unaligned.has_value()) return "an unaligned copy reads differently";
  if (aligned && !(*aligned == *unaligned)) return "an unaligned copy reads into different records";
  // Whatever the bytes, identify() names them and claims no message past them.
  const auto identified = zp::identify(bytes);
  // Checked for refused inputs too, and before describe() is used below to format a message.
  if (zp::describe(identified.kind) == nullptr) return "identify() gives a kind without a name";
  if (identified.message_bytes > bytes.size()) return "identify() gives a message size past the bytes";
  if (!aligned) {
    // Both results hold errors here, since has_value() was found equal above. The index compares
    // the kind of error, the message its text.
    if (aligned.error().value.index() != unaligned.error().value.index() ||
        aligned.error().message() != unaligned.error().message()) {
      return "an unaligned copy fails differently";
    }
    return {};
  }
  // A package is always named one. A report root with several pointers (as
  // a later schema may write) has a package's shape, which is all identify()
  // looks at, so a report may be named either.
  const bool named = identified.kind == zp::ContentKind::ApplicationPackage ||
                     (!std::is_same_v<Record, zp::Application> && identified.kind == zp::ContentKind::ProfileReport);
  if (!named) return fmt::format("identify() calls what reads {}", zp::describe(identified.kind));
  // Zero passes the upper bound check above, so an input that reads needs this one as well.
  if (identified.message_bytes == 0) return "identify() gives no message size for what reads";
  return {};
}

}  // namespace

// The same message re-encoded by a writer that opens a new segment for every
// object, as some foreign writers do: roots and pointers become far pointers
// with one- and two-word landing pads.
std::vector<std::uint8_t> one_segment_per_object(const std::vector<std::uint8_t>& bytes) {
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()),
                                              bytes.size() / sizeof(capnp::word));
  capnp::FlatArrayMessageReader reader(words);
  // The root pointer fills the one-word first segment, and FIXED_SIZE keeps later segments from
  // growing, so the next object finds no room left and gets a segment of its own.
  capnp::MallocMessageBuilder builder(1, capnp::AllocationStrategy::FIXED_SIZE);
  builder.getRoot<capnp::AnyPointer>().set(reader.getRoot<capnp::AnyPointer>());
  const auto flat = capnp::messageToFlatArray(builder);
  const auto flat_bytes = flat.asBytes();
  return {flat_bytes.begin(), flat_bytes.end()};
}

std::vector<std::uint8_t> root_behind_two_word_pad(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint64_t> words(bytes.size() / 8);
  std::memcpy(words.data(), bytes.data(), words.size() * 8);
  // The low half of the first word is the segment count minus one, so zero means one segment. The
  // low half of the root pointer is zero only for a struct at offset 0, which lets the word serve
  // unchanged as the tag in the landing pad.
  if (words.size() < 2 || (words[0] & 0xffffffff) != 0 || (words[1] & 0xffffffff) != 0) return {};
  const std::uint64_t root = words[1];
  const std::uint64_t rest = words.size() - 2;
  // Bits 0-1 hold the far pointer kind 2, bit 2 marks a two-word pad, the offset starts at bit 3
  // and the segment id fills the high half.
  const auto far = [](bool two_words, std::uint64_t offset, std::uint64_t segment) {
    return 2 | (std::uint64_t{two_words} << 2) | (offset << 3) | (segment << 32);
  };
  // Three segments, of 1, 2 and the rest's words.
  std::vector<std::uint64_t> out = {2 | (std::uint64_t{1} << 32), 2 | (rest << 32), far(true, 0, 1), far(false, 0, 2),
                                    root};
  // The old table and root pointer are left out, and five new words go before the rest: a 12-word
  // message has a rest of 10 and comes out as 15 words.
  out.insert(out.end(), words.begin() + 2, words.end());
  std::vector<std::uint8_t> result(out.size() * 8);
  std::memcpy(result.data(), out.data(), result.size());
  return result;
}

std::string placement_failure(std::span<const std::uint8_t> bytes, const zp::Result<zp::Application>& read) {
  return placement(bytes, read);
}

std::string placement_failure(std::span<const std::uint8_t> bytes, const zp::Result<zp::ProfileReport>& read) {
  return placement(bytes, read);
}

Verdict check_read(bool report, std::span<const std::uint8_t> bytes) {
  return report ? check<zp::ProfileReport>(bytes) : check<zp::Application>(bytes);
}

std::string tile_memory_failure(std::span<const std::uint8_t> bytes) {
  const auto view = zp::ApplicationView::open(bytes);
  // Bytes that no view opens on have no tile memory to check, so they pass.
  if (!view) return {};
  const zp::PackageMemory memory = zp::package_memory(*view);
  std::array<std::uint64_t, zp::memory_labels> labelled{};
  for (const zp::TileMemory& tile : memory.tiles) {
    std::uint64_t labels = 0, parts = 0;
    for (std::size_t l = 0; l < zp::memory_labels; ++l) {
      labels += tile.labelled[l];
      labelled[l] += tile.labelled[l];
    }
    for (const zp::MemoryPart& part : memory.parts_of(tile)) parts += part.bytes;
    // A gap alone lowers a sum below the window and a byte counted twice raises it. Labels and
    // parts are summed separately, so each must reach the window size.
    if (labels != zp::format::tile_memory_size || parts != labels) {
      return fmt::format("tile {}: labels of {} and parts of {} bytes in a window of {}", tile.physical_tile, labels,
                         parts, zp::format::tile_memory_size);
    }
  }
  if (labelled != memory.labelled || memory.window_bytes != memory.tiles.size() * zp::format::tile_memory_size) {
    return "the package's labels are not its tiles' together";
  }
  return {};
}

std::string tile_image_failure(const zp::Application& record) {
  // Images larger than this are skipped: a small input may declare a large
  // zero-filled segment, and building it would only measure memset.
  constexpr std::uint64_t largest_checked = 16u << 20;
  for (const auto& tile : record.tiles) {
    if (tile.segments.empty()) continue;
    std::uint64_t begin = UINT64_MAX, end = 0;
    for (const auto& segment : tile.segments) {
      begin = std::min<std::uint64_t>(begin, segment.address);
      // Widened before adding, so the end is formed in 64 bits. Segments at 0x4c000 of 8 bytes and
      // 0x4c010 of 4 give begin 0x4c000, end 0x4c014 and a 20-byte image.
      end = std::max<std::uint64_t>(end, std::uint64_t{segment.address} + segment.memory_size);
    }
    // Skips the load base check for this tile too.
    if (end - begin > largest_checked) continue;
    // The image as loading it would leave memory: zeros, then each segment's
    // data in list order.
    std::vector<std::uint8_t> expected(end - begin);
    for (const auto& segment : tile.segments) {
      // Relies on validated records: data longer than its segment's memory_size could run past
      // `expected`.
      std::copy(segment.data.begin(), segment.data.end(),
                expected.begin() + static_cast<std::ptrdiff_t>(segment.address - begin));
    }
    const auto image = record.tile_image(tile.physical_tile);
    if (!image) return fmt::format("tile {}: no image: {}", tile.physical_tile, image.error().message());
    if (*image != expected) return fmt::format("tile {}: the image differs from its segments", tile.physical_tile);
    const auto base = zp::tile_load_base(record, tile.physical_tile);
    if (!base || *base != begin) return fmt::format("tile {}: wrong load base", tile.physical_tile);
  }
  return {};
}

std::string outcome_of(const zp::PackageError& error) {
  // Keeps what follows the last "; ", so "x failed; size 12" becomes "Capnp: malformed message:
  // size #".
  std::string text = error.message();
  // The message layer's texts quote the failed check, then say what it means.
  if (const auto meaning = text.rfind("; "); error.value.index() == 0 && meaning != std::string::npos) {
    text = "malformed message: " + text.substr(meaning + 2);
  }
  // Indexed by the error variant, so the order must match its alternatives.
  constexpr const char* kinds[] = {"Capnp", "Io", "Utf8", "SchemaEnum", "Invalid"};
  return std::string(kinds[error.value.index()]) + ": " + without_numbers(text, 72);
}

std::vector<std::vector<std::uint8_t>> binary_corpus(bool report) {
  std::vector<std::vector<std::uint8_t>> entries;
  const auto add = [&](const auto& record) {
    std::vector<std::uint8_t> bytes;
    if (!record.write(bytes)) return;
    // Must come before the next line, which moves `bytes` away.
    entries.push_back(one_segment_per_object(bytes));
    entries.push_back(std::move(bytes));
  };
  if (report) {
    add(full_report());
    add(zp::ProfileReport{.clock_hz = 1, .tiles = {{.physical_tile = 1, .samples = {{}}}}});
  } else {
    add(zp::sample());
    add(round_trip_application());
    add(full_application());
  }
  for (const auto& input : crafted_inputs()) {
    // The limit keeps out the large cases: 16384 segments of 3 words already take 393216 bytes,
    // while the 100-byte segment tables stay in.
    if (input.is_report == report && input.bytes.size() < 4096) entries.push_back(input.bytes);
  }
  return entries;
}

}  // namespace zeb::testing
