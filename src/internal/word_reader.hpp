// A message's words read directly, as the message layer reads them, for an
// opening check that has millions of small objects to look at: every
// pointer is followed with the layer's rules and bounds, but without its
// per-object calls. It answers only "the layer would read this so" or
// "unusual" (a pointer kind, element size or offset that the layer might
// still accept, or a fault): on "unusual" the caller asks the layer itself,
// which then gives the exact outcome and error. So it may refuse what the
// layer reads, never the other way round.
//
// Each word is loaded once and every address is bounded before it is read,
// so that bytes changing under a mapped file can change the verdict, never
// where we read. Each object followed is counted as the layer counts it
// against its traversal allowance (its words, a far pointer's landing pad,
// a list of zero-sized elements by its length), so that the total bounds
// what the layer would count.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include <zeb/package/raw_words.hpp>

namespace zeb::package::internal {

static_assert(raw_words::host_reads_words, "message words are read as they lie in memory");

using Word = raw_words::Word;

struct WordSegment {
  const Word* begin = nullptr;
  const Word* end = nullptr;
};

// A struct as the layer sees it: a data section and a pointer section, in
// one segment. An absent (null) struct has both empty.
struct WordStruct {
  const Word* data = nullptr;
  std::uint32_t data_words = 0;
  const Word* pointers = nullptr;
  std::uint32_t pointer_count = 0;
  std::uint32_t segment = 0;

  // The pointer at `index`, or null where the struct is too short for it
  // (an older writer's): the layer then reads the field's default.
  [[nodiscard]] const Word* pointer(std::uint32_t index) const {
    return index < pointer_count ? pointers + index : nullptr;
  }
  // A 16-bit data field at `offset` (in 16-bit units), 0 past the section.
  [[nodiscard]] std::uint16_t u16(std::uint32_t offset) const {
    if ((std::uint64_t{offset} + 1) * 2 > std::uint64_t{data_words} * 8) return 0;
    std::uint16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(data) + std::size_t{offset} * 2, sizeof value);
    return value;
  }
};

// A list of structs (the layer's inline composite form).
struct WordStructList {
  const Word* elements = nullptr;
  std::uint32_t count = 0;
  std::uint32_t data_words = 0;
  std::uint32_t pointer_count = 0;
  std::uint32_t segment = 0;

  [[nodiscard]] WordStruct operator[](std::uint32_t index) const {
    const Word* data = elements + std::size_t{index} * (data_words + pointer_count);
    return {data, data_words, data + data_words, pointer_count, segment};
  }
};

class WordReader {
 public:
  // Past `allowance` counted words every read is "unusual", so that a few
  // bytes claiming a long list of empty elements cost no long walk.
  WordReader(std::span<const WordSegment> segments, std::uint64_t allowance)
      : segments_(segments), allowance_(allowance) {}

  // Each returns false for "unusual". A null pointer (or one past a short
  // struct) reads as the empty object.
  [[nodiscard]] bool read_struct(const Word* ref, std::uint32_t segment, WordStruct& out) {
    out = {};
    Resolved r;
    if (!resolve(ref, segment, r)) return false;
    if (r.null) return true;
    if ((r.pointer & 3) != struct_kind) return false;
    const std::uint32_t data_words = static_cast<std::uint16_t>(r.pointer >> 32);
    const std::uint32_t pointer_count = static_cast<std::uint16_t>(r.pointer >> 48);
    if (!fits(r, data_words + pointer_count) || !charge(data_words + pointer_count)) return false;
    out = {r.target, data_words, r.target + data_words, pointer_count, r.segment};
    return true;
  }

  [[nodiscard]] bool read_struct_list(const Word* ref, std::uint32_t segment, WordStructList& out) {
    out = {};
    Resolved r;
    if (!resolve(ref, segment, r)) return false;
    if (r.null) return true;
    if ((r.pointer & 3) != list_kind || ((r.pointer >> 32) & 7) != inline_composite) return false;
    const std::uint64_t word_count = r.pointer >> 35;
    if (!fits(r, word_count + 1) || !charge(word_count + 1)) return false;
    Word tag;
    std::memcpy(&tag, r.target, sizeof tag);
    if ((tag & 3) != struct_kind) return false;
    const std::uint32_t count = static_cast<std::uint32_t>(tag) >> 2;
    const std::uint32_t data_words = static_cast<std::uint16_t>(tag >> 32);
    const std::uint32_t pointer_count = static_cast<std::uint16_t>(tag >> 48);
    const std::uint64_t per_element = data_words + pointer_count;
    if (std::uint64_t{count} * per_element > word_count) return false;
    if (per_element == 0 && !charge(count)) return false;  // the layer's guard against "amplified" lists
    out = {r.target + 1, count, data_words, pointer_count, r.segment};
    return true;
  }

  // A text's bytes, without the NUL that ends them (which is still there
  // to read after them, as after an absent text's empty default).
  [[nodiscard]] bool read_text(const Word* ref, std::uint32_t segment, std::string_view& out) {
    out = "";
    Resolved r;
    if (!resolve(ref, segment, r)) return false;
    if (r.null) return true;
    const auto text =
        raw_words::text_at(r.pointer, r.target, static_cast<std::uint64_t>(segments_[r.segment].end - r.target));
    if (!text || !charge(text->size() / 8 + 1)) return false;  // its words, the NUL's included
    out = *text;
    return true;
  }

  // The words the layer's traversal allowance would be charged for
  // everything read so far (at least).
  [[nodiscard]] std::uint64_t counted_words() const { return counted_; }
  [[nodiscard]] bool charge(std::uint64_t words) {
    counted_ += words;
    return counted_ <= allowance_;
  }
  [[nodiscard]] std::uint64_t far_pointers() const { return far_; }
  [[nodiscard]] std::uint64_t double_far_pointers() const { return double_far_; }

 private:
  static constexpr Word struct_kind = raw_words::struct_kind, list_kind = raw_words::list_kind,
                        far_kind = raw_words::far_kind, inline_composite = raw_words::inline_composite;

  // Where a pointer leads: the pointer word that describes the object (the
  // landing pad's, or a double-far's tag) and the object's first word.
  struct Resolved {
    bool null = false;
    Word pointer = 0;
    const Word* target = nullptr;
    std::uint32_t segment = 0;
  };

  [[nodiscard]] bool fits(const Resolved& r, std::uint64_t words) const {
    return static_cast<std::uint64_t>(segments_[r.segment].end - r.target) >= words;
  }

  // The target of a positional pointer at `at`: inside its segment (the
  // layer clamps one that is not, which only a zero-sized object survives).
  [[nodiscard]] bool target_of(const Word* at, Word pointer, std::uint32_t segment, const Word*& target) const {
    target = raw_words::positional_target(at, pointer, segments_[segment].begin, segments_[segment].end);
    return target != nullptr;
  }

  [[nodiscard]] bool resolve(const Word* ref, std::uint32_t segment, Resolved& out) {
    if (ref == nullptr) {
      out.null = true;
      return true;
    }
    Word pointer;
    std::memcpy(&pointer, ref, sizeof pointer);
    if (pointer == 0) {
      out.null = true;
      return true;
    }
    if ((pointer & 3) != far_kind) {
      out.pointer = pointer;
      out.segment = segment;
      return (pointer & 3) != 3 && target_of(ref, pointer, segment, out.target);
    }
    // A far pointer: a landing pad in another segment, of one word (a
    // pointer from there) or two (where the object starts, then its tag).
    const bool two_words = (pointer >> 2) & 1;
    const auto pad_segment = static_cast<std::uint32_t>(pointer >> 32);
    const std::uint64_t pad_offset = (pointer >> 3) & 0x1fffffff;
    if (pad_segment >= segments_.size()) return false;
    const WordSegment& s = segments_[pad_segment];
    const std::uint64_t pad_words = two_words ? 2 : 1;
    if (pad_offset > static_cast<std::uint64_t>(s.end - s.begin) ||
        static_cast<std::uint64_t>(s.end - s.begin) - pad_offset < pad_words) {
      return false;
    }
    if (!charge(pad_words)) return false;
    const Word* pad = s.begin + pad_offset;
    Word landing;
    std::memcpy(&landing, pad, sizeof landing);
    if (!two_words) {
      ++far_;
      if ((landing & 3) == far_kind || (landing & 3) == 3 || landing == 0) return false;
      out.pointer = landing;
      out.segment = pad_segment;
      return target_of(pad, landing, pad_segment, out.target);
    }
    ++double_far_;
    Word tag;
    std::memcpy(&tag, pad + 1, sizeof tag);
    if ((landing & 3) != far_kind || (tag & 3) == far_kind || (tag & 3) == 3) return false;
    const auto object_segment = static_cast<std::uint32_t>(landing >> 32);
    const std::uint64_t object_offset = (landing >> 3) & 0x1fffffff;
    if (object_segment >= segments_.size()) return false;
    const WordSegment& o = segments_[object_segment];
    if (object_offset > static_cast<std::uint64_t>(o.end - o.begin)) return false;
    out.pointer = tag;
    out.segment = object_segment;
    out.target = o.begin + object_offset;
    return true;
  }

  std::span<const WordSegment> segments_;
  std::uint64_t allowance_;
  std::uint64_t counted_ = 0;
  std::uint64_t far_ = 0, double_far_ = 0;
};

}  // namespace zeb::package::internal
