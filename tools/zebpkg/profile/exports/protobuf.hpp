// Protocol buffers' wire format, written field by field: what zebpkg needs
// to write the profile formats other tools read (pprof, Perfetto), without
// generated classes, so that large outputs are encoded as they stream.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace zebpkg {

class ProtoMessage {
 public:
  // A varint field (int32, int64, uint32, uint64, bool, enum): wire type 0.
  void varint_field(std::uint32_t number, std::uint64_t value) {
    tag(number, 0);
    varint(value);
  }
  // A double field: wire type 1, the value's eight bytes, little-endian.
  void double_field(std::uint32_t number, double value) {
    tag(number, 1);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(bits >> (8 * i)));
  }
  // A fixed64 field: wire type 1, eight bytes, little-endian.
  void fixed64_field(std::uint32_t number, std::uint64_t value) {
    tag(number, 1);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
  }
  // A length-delimited field (string, bytes, a nested message): wire type 2.
  void bytes_field(std::uint32_t number, std::string_view bytes) {
    tag(number, 2);
    varint(bytes.size());
    bytes_.append(bytes);
  }
  void message_field(std::uint32_t number, const ProtoMessage& message) { bytes_field(number, message.bytes()); }
  // A repeated varint field, packed as proto3 writes it.
  void packed_varints(std::uint32_t number, std::span<const std::uint64_t> values) {
    append_in_place(packed_varints_size(number, values),
                    [&](char* out) { return put_packed_varints(out, number, values); });
  }

  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

  [[nodiscard]] static std::size_t varint_size(std::uint64_t value) {
    return static_cast<std::size_t>(std::bit_width(value | 1) + 6) / 7;
  }
  // The bytes that bytes_field and packed_varints write.
  [[nodiscard]] static std::size_t bytes_field_size(std::uint32_t number, std::size_t size) {
    return varint_size(key(number, 2)) + varint_size(size) + size;
  }
  [[nodiscard]] static std::size_t packed_varints_size(std::uint32_t number, std::span<const std::uint64_t> values) {
    return bytes_field_size(number, packed_size(values));
  }
  static void append_varint(std::string& to, std::uint64_t value) {
    char encoded[10];  // (a varint's most: 64 bits, 7 a byte)
    to.append(encoded, static_cast<std::size_t>(put_varint(encoded, value) - encoded));
  }

  // Encoders into a buffer that has room, each returning the end of what
  // it wrote: for messages written in place (append_in_place), where the
  // calls above would each check for room and grow the string.
  static char* put_varint(char* out, std::uint64_t value) {
    while (value >= 0x80) {
      *out++ = static_cast<char>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
  }
  // A length-delimited field's key and size, its `size` bytes to follow.
  static char* put_length_delimited(char* out, std::uint32_t number, std::size_t size) {
    return put_varint(put_varint(out, key(number, 2)), size);
  }
  static char* put_bytes_field(char* out, std::uint32_t number, std::string_view bytes) {
    out = put_length_delimited(out, number, bytes.size());
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
  }
  static char* put_packed_varints(char* out, std::uint32_t number, std::span<const std::uint64_t> values) {
    out = put_length_delimited(out, number, packed_size(values));
    for (const std::uint64_t value : values) out = put_varint(out, value);
    return out;
  }
  // Appends the `size` bytes that write(char* at) writes, which returns
  // their end: at + size.
  template <class Write>
  void append_in_place(std::size_t size, Write&& write) {
    const std::size_t before = bytes_.size();
    bytes_.resize_and_overwrite(before + size, [&](char* buffer, std::size_t) {
      [[maybe_unused]] const char* end = write(buffer + before);
      assert(end == buffer + before + size);
      return before + size;
    });
  }

 private:
  // A field's key: its number and wire type.
  [[nodiscard]] static std::uint64_t key(std::uint32_t number, std::uint32_t wire_type) {
    return (std::uint64_t{number} << 3) | wire_type;
  }
  [[nodiscard]] static std::size_t packed_size(std::span<const std::uint64_t> values) {
    std::size_t size = 0;
    for (const std::uint64_t value : values) size += varint_size(value);
    return size;
  }
  void tag(std::uint32_t number, std::uint32_t wire_type) { varint(key(number, wire_type)); }
  void varint(std::uint64_t value) { append_varint(bytes_, value); }

  std::string bytes_;
};

}  // namespace zebpkg
