/*
 * Walks a framed Cap'n Proto message to find its parts, then damages one to four of them per call.
 * The walker starts at the segment table, follows struct and list pointers within segment 0 and
 * records byte offsets in a map. The mutator draws a kind of change, picks a target from that map
 * and overwrites it in place, or falls back to a bit flip when the map has no such target. Offsets
 * hold only for the bytes they were taken from, so the map is rebuilt before each change. With the
 * same seed, inputs and order of calls, a build repeats the same changes.
 */
#include "mutator.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace zeb::fuzz {
namespace {

// Copies through memcpy because `at` may be unaligned. The caller must ensure that four bytes
// remain there; nothing is checked here.
std::uint32_t load32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::uint64_t load64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

void store64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Walks pointers from the root of segment 0, recording what it finds.
class Walker {
 public:
  Walker(const std::vector<std::uint8_t>& bytes, MessageMap& map) : bytes_(bytes), map_(map) {}

  void walk() {
    if (bytes_.size() < 8) return;
    // The first entry holds the segment count minus one. Widening before the addition keeps
    // 0xffffffff from wrapping to zero segments.
    const std::uint64_t count = std::uint64_t{load32(bytes_, 0)} + 1;
    if (count > 64) return;
    // One count and `count` sizes of four bytes each, padded to whole words: one segment takes 8
    // bytes, two take 12 and so 16.
    const std::size_t table_bytes = static_cast<std::size_t>(((count + 2) / 2) * 8);
    if (bytes_.size() < table_bytes) return;
    for (std::size_t i = 0; i <= count; ++i) map_.table_entries.push_back(i * 4);
    segment_begin_ = table_bytes;
    // The declared size is cut to the bytes present, so a truncated message is still mapped as far
    // as it goes.
    segment_end_ = std::min<std::size_t>(bytes_.size(), table_bytes + std::size_t{load32(bytes_, 4)} * 8);
    if (segment_begin_ + 8 <= segment_end_) pointer(segment_begin_, 0);
  }

 private:
  // `at` must have a full word inside the segment, which each caller checks first. The depth,
  // visit and seen limits end the walk on cycles and shared targets, which mutated input readily
  // contains.
  void pointer(std::size_t at, int depth) {
    if (depth > 16 || visits_++ > 4096 || !seen_.insert(at).second) return;
    // Recorded before decoding, so null pointers and kinds that are not followed, such as far
    // pointers, are still targets for mutation.
    map_.pointers.push_back(at);
    const std::uint64_t word = load64(bytes_, at);
    if (word == 0) return;
    // The signed shift drops the two kind bits and keeps the sign. Low bits 0xfffffffc give -1,
    // which leads back to the pointer's own word.
    const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(word)) >> 2);
    const std::int64_t target = static_cast<std::int64_t>(at) + 8 + offset * 8;
    const unsigned kind = word & 3;
    if (kind == 0) {
      const std::size_t data = (word >> 32) & 0xffff;
      const std::size_t pointers = word >> 48;
      structure(target, data, pointers, depth);
    } else if (kind == 1) {
      const unsigned size = (word >> 32) & 7;
      const std::size_t count = word >> 35;
      // In a composite list the pointer's count is in words; the number of elements and their
      // shape come from the tag word ahead of them.
      if (size == 7) {
        if (!inside(target, 8)) return;
        const auto tag_at = static_cast<std::size_t>(target);
        map_.list_tags.push_back(tag_at);
        const std::uint64_t tag = load64(bytes_, tag_at);
        const std::size_t elements = (tag >> 2) & 0x3fffffff;
        const std::size_t data = (tag >> 32) & 0xffff;
        const std::size_t pointers = tag >> 48;
        const std::size_t step = (data + pointers) * 8;
        for (std::size_t i = 0; i < elements && i < 64; ++i) {
          structure(target + 8 + static_cast<std::int64_t>(i * step), data, pointers, depth);
        }
      } else if (size == 2 && inside(target, count)) {
        map_.blobs.emplace_back(static_cast<std::size_t>(target), static_cast<std::size_t>(target) + count);
      } else if (size == 6 && inside(target, count * 8)) {
        for (std::size_t i = 0; i < count && i < 64; ++i) pointer(static_cast<std::size_t>(target) + i * 8, depth + 1);
      }
    }
  }

  void structure(std::int64_t at, std::size_t data, std::size_t pointers, int depth) {
    if (!inside(at, (data + pointers) * 8)) return;
    const auto begin = static_cast<std::size_t>(at);
    if (data != 0) map_.data_sections.emplace_back(begin, begin + data * 8);
    for (std::size_t p = 0; p < pointers; ++p) pointer(begin + (data + p) * 8, depth + 1);
  }

  // Tests the start before subtracting, so the unsigned difference cannot wrap, and compares
  // lengths without forming an end that could overflow.
  bool inside(std::int64_t at, std::size_t length) const {
    return at >= static_cast<std::int64_t>(segment_begin_) && static_cast<std::size_t>(at) <= segment_end_ &&
           length <= segment_end_ - static_cast<std::size_t>(at);
  }

  const std::vector<std::uint8_t>& bytes_;
  MessageMap& map_;
  std::size_t segment_begin_ = 0;
  std::size_t segment_end_ = 0;
  std::size_t visits_ = 0;
  std::set<std::size_t> seen_;
};

// `items` must not be empty, or size() - 1 wraps to a huge bound.
template <class T>
const T& pick(std::mt19937_64& random, const std::vector<T>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

}  // namespace

MessageMap map_message(const std::vector<std::uint8_t>& bytes) {
  MessageMap map;
  Walker(bytes, map).walk();
  return map;
}

std::uint64_t Mutator::interesting() {
  static const std::uint64_t values[] = {0,          1,          2,          3,         4,          7,
                                         8,          0x7f,       0x80,       0xff,      0x100,      0xffff,
                                         0x10000,    0x4c000,    0x9c000,    0xe8000,   0x1fffffff, 0x20000000,
                                         0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  return values[below(std::size(values))];
}

void Mutator::mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other) {
  const std::size_t rounds = 1 + below(4);
  for (std::size_t i = 0; i < rounds; ++i) {
    // An earlier round may have shortened the bytes or redirected a pointer, and stale offsets
    // could then write past the end.
    const MessageMap map = map_message(bytes);
    mutate_once(bytes, map, other);
  }
}

void Mutator::mutate_once(std::vector<std::uint8_t>& bytes, const MessageMap& map,
                          const std::vector<std::uint8_t>& other) {
  if (bytes.empty()) {
    bytes.resize(8 + below(64), 0);
    last_kind_ = "grow";
    return;
  }
  // A case that finds no target breaks out to the bit flip at the end; one that succeeds returns.
  switch (below(10)) {
    case 0:
      if (!map.pointers.empty()) {
        const std::size_t at = pick(random_, map.pointers);
        std::uint64_t word = load64(bytes, at);
        switch (below(5)) {
          case 0:
            word ^= std::uint64_t{1} << below(64);
            break;  // any bit
          case 1:
            // The field is a signed 30-bit word offset, so 0x1fffffff becomes the farthest forward
            // and 0x20000000 the farthest back.
            word = (word & ~0xfffffffcULL) | ((interesting() << 2) & 0xfffffffcULL);
            break;  // offset
          case 2:
            word = (word & ~3ULL) | below(4);
            break;  // kind
          case 3:
            word = (word & ~(7ULL << 32)) | (std::uint64_t{below(8)} << 32);
            break;  // element size
          default:
            // Only 29 bits fit above bit 35: 0xffffffff becomes the largest count, and 0x20000000
            // shifts out to zero.
            word = (word & 0x7ffffffffULL) | (interesting() << 35);
            break;  // element count
        }
        store64(bytes, at, word);
        last_kind_ = "pointer";
        return;
      }
      break;
    case 1:
      if (!map.list_tags.empty()) {
        const std::size_t at = pick(random_, map.list_tags);
        std::uint64_t tag = load64(bytes, at);
        if (below(2) == 0) {
          tag = (tag & ~0xfffffffcULL) | ((interesting() << 2) & 0xfffffffcULL);  // element count
        } else {
          tag ^= std::uint64_t{1} << (32 + below(32));  // element data or pointer words
        }
        store64(bytes, at, tag);
        last_kind_ = "list tag";
        return;
      }
      break;
    case 2:
      if (!map.table_entries.empty()) {
        const std::size_t at = pick(random_, map.table_entries);
        // The second choice moves the entry by -1, 0 or +1; zero minus one wraps to 0xffffffff.
        const auto value = static_cast<std::uint32_t>(below(2) ? interesting() : load32(bytes, at) + below(3) - 1);
        std::memcpy(bytes.data() + at, &value, 4);
        last_kind_ = "segment table";
        return;
      }
      break;
    case 3:
    case 4:
      if (!map.data_sections.empty()) {
        const auto [begin, end] = pick(random_, map.data_sections);
        const std::size_t at = begin + below(end - begin);
        // Writes 1, 2, 4 or 8 bytes, cut at the section's end: at 22 in [16, 24), a width of 8
        // becomes 2.
        const std::size_t width = std::min<std::size_t>(std::size_t{1} << below(4), end - at);
        const std::uint64_t value = interesting();
        std::memcpy(bytes.data() + at, &value, width);
        last_kind_ = "data section";
        return;
      }
      break;
    case 5:
      if (!map.blobs.empty()) {
        const auto [begin, end] = pick(random_, map.blobs);
        if (begin == end) break;
        static const std::uint8_t bad[] = {0x80, 0xc0, 0xc3, 0xe0, 0xed, 0xf0, 0xf4, 0xf8, 0xff, 0x00};
        // Half the writes hit the last byte, which in a text is its NUL terminator.
        bytes[below(2) ? begin + below(end - begin) : end - 1] = bad[below(std::size(bad))];
        last_kind_ = "text";
        return;
      }
      break;
    case 6:
      // The new length is below the old one and may be zero, in which case a following round grows
      // the bytes again.
      bytes.resize(below(bytes.size()));
      last_kind_ = "truncate";
      return;
    case 7:
      if (!other.empty()) {
        const std::size_t length = std::min<std::size_t>(1 + below(64), other.size());
        const std::size_t from = below(other.size() - length + 1);
        const std::size_t to = below(bytes.size());
        // Overwrites without changing the length; what would run past the end is dropped.
        for (std::size_t i = 0; i < length && to + i < bytes.size(); ++i) bytes[to + i] = other[from + i];
        last_kind_ = "splice";
        return;
      }
      break;
    case 8: {
      const std::size_t count = 1 + below(64);
      for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(below(256)));
      last_kind_ = "append";
      return;
    }
    default:
      break;
  }
  // The bytes are not empty here: that case returned at the top, and no path that breaks changes
  // them.
  bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
  last_kind_ = "bit flip";
}

}  // namespace zeb::fuzz
