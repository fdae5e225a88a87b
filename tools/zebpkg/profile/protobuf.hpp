// Protocol buffers' wire format, written field by field: what zebpkg needs
// to write the profile formats other tools read (pprof, Perfetto), without
// generated classes, so that large outputs are encoded as they stream.
#pragma once

#include <bit>
#include <cstdint>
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
    std::string packed;
    for (const std::uint64_t value : values) append_varint(packed, value);
    bytes_field(number, packed);
  }

  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

  static void append_varint(std::string& to, std::uint64_t value) {
    while (value >= 0x80) {
      to.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    to.push_back(static_cast<char>(value));
  }

 private:
  void tag(std::uint32_t number, std::uint32_t wire_type) { varint((std::uint64_t{number} << 3) | wire_type); }
  void varint(std::uint64_t value) { append_varint(bytes_, value); }

  std::string bytes_;
};

}  // namespace zebpkg
