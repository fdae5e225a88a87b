#include "crafted.hpp"

#include <cstring>

namespace zeb::testing {
namespace {

// Pointer words of the Cap'n Proto encoding; `offset` counts words from the
// end of the pointer to its target.
std::uint64_t struct_pointer(std::int32_t offset, std::uint16_t data_words, std::uint16_t pointers) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset) << 2)) | (std::uint64_t{data_words} << 32) |
         (std::uint64_t{pointers} << 48);
}

enum ElementSize : std::uint64_t { byte_elements = 2, four_byte_elements = 4, composite = 7 };

std::uint64_t list_pointer(std::int32_t offset, ElementSize size, std::uint32_t count) {
  return 1 | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset) << 2)) | (std::uint64_t{size} << 32) |
         (std::uint64_t{count} << 35);
}

std::uint64_t far_pointer(std::uint32_t pad_offset, std::uint32_t segment) {
  return 2 | (std::uint64_t{pad_offset} << 3) | (std::uint64_t{segment} << 32);
}

// A single-segment message from its words.
std::vector<std::uint8_t> frame(const std::vector<std::uint64_t>& words) {
  std::vector<std::uint8_t> bytes(8 + words.size() * 8);
  const std::uint32_t table[2] = {0, static_cast<std::uint32_t>(words.size())};
  std::memcpy(bytes.data(), table, 8);
  std::memcpy(bytes.data() + 8, words.data(), words.size() * 8);
  return bytes;
}

std::vector<std::uint8_t> table_only(std::vector<std::uint32_t> table, std::size_t total_bytes) {
  std::vector<std::uint8_t> bytes(total_bytes, 0);
  std::memcpy(bytes.data(), table.data(), std::min(total_bytes, table.size() * 4));
  return bytes;
}

// The application root with its valid header: 2 data words, 10 pointers,
// then the "zeb40" text. Pointers 2.. are left for the caller (words 4..11
// of the result are pointer slots 2..9).
std::vector<std::uint64_t> package_root() {
  std::vector<std::uint64_t> w;
  w.push_back(struct_pointer(0, 2, 10));            // 0: root
  w.push_back(3 | (std::uint64_t{0x4c000} << 32));  // 1: schema_version 3, tile_memory_base
  w.push_back(0x9c000);                             // 2: tile_memory_size
  w.push_back(0);                                   // 3: compiler_version (null)
  w.push_back(list_pointer(8, byte_elements, 6));   // 4: target -> word 13
  for (int i = 2; i < 10; ++i) w.push_back(0);      // 5..12: pointers 2..9
  std::uint64_t text = 0;
  std::memcpy(&text, "zeb40", 6);
  w.push_back(text);  // 13: "zeb40\0"
  return w;
}

constexpr std::size_t tiles_slot = 5;  // word index of the root's `tiles` pointer

// tiles -> one tile whose segments list holds `count` segments, all of whose
// data pointers lead to one shared blob of `blob_words` words.
std::vector<std::uint8_t> shared_blob(std::uint32_t count, std::uint32_t blob_words) {
  auto w = package_root();
  const std::size_t tiles_list = w.size();
  w[tiles_slot] = list_pointer(static_cast<std::int32_t>(tiles_list - tiles_slot - 1), composite, 3);
  w.push_back((std::uint64_t{1} << 2) | (std::uint64_t{2} << 32) | (std::uint64_t{1} << 48));  // tag: 1 tile
  w.push_back(0);  // physical_tile 0, entry_point 0
  w.push_back(0);
  const std::size_t segments_slot = w.size();
  w.push_back(0);  // the tile's segments pointer
  const std::size_t segments_tag = w.size();
  w[segments_slot] = list_pointer(static_cast<std::int32_t>(segments_tag - segments_slot - 1), composite, count * 3);
  w.push_back((std::uint64_t{count} << 2) | (std::uint64_t{2} << 32) | (std::uint64_t{1} << 48));
  const std::size_t first_segment = w.size();
  w.resize(first_segment + std::size_t{count} * 3, 0);
  const std::size_t blob = w.size();
  w.resize(blob + blob_words, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t segment = first_segment + std::size_t{i} * 3;
    w[segment] = 0x4c000 | (std::uint64_t{8} << 32);  // address, memory_size
    const std::size_t data_slot = segment + 2;
    w[data_slot] = list_pointer(static_cast<std::int32_t>(blob - data_slot - 1), byte_elements, blob_words * 8);
  }
  return frame(w);
}

// tiles -> a composite list that claims `count` zero-sized elements.
std::vector<std::uint8_t> zero_sized_structs(std::uint32_t count) {
  auto w = package_root();
  const std::size_t tag = w.size();
  w[tiles_slot] = list_pointer(static_cast<std::int32_t>(tag - tiles_slot - 1), composite, 0);
  w.push_back(std::uint64_t{count} << 2);  // tag: `count` elements of 0 words, 0 pointers
  return frame(w);
}

// The root is a far pointer into a segment that the message does not have.
std::vector<std::uint8_t> far_pointer_to_missing_segment() { return frame({far_pointer(0, 5), 0}); }

// The root's offset points back past the start of the bytes, by as much as
// its pointer count brings it forward again: a sum of word indices that
// wraps around must not pass for a struct inside the segment.
std::vector<std::uint8_t> root_before_the_message() { return frame({struct_pointer(-5, 0, 5), 0}); }

// tiles[0].segments points back at the tiles list: a cycle that a reader
// following pointers without a bound would walk again and again.
std::vector<std::uint8_t> pointer_cycle() {
  auto w = package_root();
  const std::size_t tag = w.size();
  w[tiles_slot] = list_pointer(static_cast<std::int32_t>(tag - tiles_slot - 1), composite, 3);
  w.push_back((std::uint64_t{1} << 2) | (std::uint64_t{2} << 32) | (std::uint64_t{1} << 48));
  w.push_back(0);
  w.push_back(0);
  const std::size_t slot = w.size();
  w.push_back(list_pointer(static_cast<std::int32_t>(tag) - static_cast<std::int32_t>(slot) - 1, composite, 3));
  return frame(w);
}

// A profile report whose samples all share one step with a long text.
std::vector<std::uint8_t> report_shared_step(std::uint32_t samples, std::uint32_t text_words) {
  std::vector<std::uint64_t> w;
  w.push_back(struct_pointer(0, 2, 1));        // root: profile
  w.push_back(3);                              // schema_version 3
  w.push_back(0);                              // clock_hz
  w.push_back(list_pointer(0, composite, 2));  // tiles
  w.push_back((std::uint64_t{1} << 2) | (std::uint64_t{1} << 32) | (std::uint64_t{1} << 48));
  w.push_back(0);  // physical_tile
  const std::size_t samples_slot = w.size();
  w.push_back(0);
  const std::size_t tag = w.size();
  w[samples_slot] = list_pointer(static_cast<std::int32_t>(tag - samples_slot - 1), composite, samples * 2);
  w.push_back((std::uint64_t{samples} << 2) | (std::uint64_t{1} << 32) | (std::uint64_t{1} << 48));
  const std::size_t first = w.size();
  w.resize(first + std::size_t{samples} * 2, 0);
  const std::size_t step = w.size();
  w.push_back(0);                                               // step data: indices
  w.push_back(0);                                               // kind 0
  w.push_back(list_pointer(2, byte_elements, text_words * 8));  // operation -> after the 3 pointers
  w.push_back(0);
  w.push_back(0);
  const std::size_t text = w.size();
  w.resize(text + text_words, 0x6161616161616161ULL);  // "aaaa..."
  w.back() = 0x0061616161616161ULL;                    // NUL-terminated
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::size_t slot = first + std::size_t{i} * 2 + 1;
    w[slot] = struct_pointer(static_cast<std::int32_t>(step - slot - 1), 2, 3);
  }
  return frame(w);
}

}  // namespace

std::vector<CraftedInput> crafted_inputs() {
  std::vector<CraftedInput> inputs;
  inputs.push_back({"segment count 2^32 (wraps to 0)", table_only({0xffffffff, 1, 0}, 100)});
  inputs.push_back({"segment table announcing 2^32-1 segments", table_only({0xfffffffe, 1, 1}, 100)});
  inputs.push_back({"4 GiB segment in 100 bytes", table_only({0, 0x20000000}, 100)});
  inputs.push_back({"segment sizes summing past 2^32 words", table_only({1, 0x80000000, 0x80000000, 0}, 100)});
  inputs.push_back({"1 MiB of pointers sharing one blob", shared_blob(16384, 81800)});
  inputs.push_back({"zero-sized struct list of 2^29-1 elements", zero_sized_structs((1u << 29) - 1)});
  inputs.push_back({"far pointer to a missing segment", far_pointer_to_missing_segment()});
  inputs.push_back({"pointer cycle", pointer_cycle()});
  inputs.push_back({"root struct before the message", root_before_the_message()});
  for (auto& input : std::vector<CraftedInput>{
           {"report: segment table announcing 2^32-1 segments", table_only({0xfffffffe, 1, 1}, 100), true},
           {"report: 4 GiB segment in 100 bytes", table_only({0, 0x20000000}, 100), true},
           {"report: 40000 samples sharing one step", report_shared_step(40000, 90000), true},
           {"report: far pointer to a missing segment", far_pointer_to_missing_segment(), true}}) {
    inputs.push_back(std::move(input));
  }
  return inputs;
}

}  // namespace zeb::testing
