// A step's kernel and operation, read straight from the report's words. The
// view's opening check passed every text of the message, so a near pointer
// to bytes that lie within the message and end in a NUL is exactly what the
// message layer would read; its reader checks all of it again, a call into
// the layer for every text (a tenth of a walk that groups by kernel).
// Anything else (far pointers, a step of an older writer without the field,
// a big-endian host) goes through the layer. Reads never leave the
// message's words, so bytes that changed under the view give wrong texts at
// worst, which the view's intact() then reports.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <capnp/any.h>

#include <zeb/package/raw.hpp>
#include <zeb/profile/raw_text.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

class StepTexts {
 public:
  // Over the words of the view's message (raw_message()); none: every text
  // through the layer.
  explicit StepTexts(kj::ArrayPtr<const capnp::word> message = {});

  [[nodiscard]] std::string_view kernel(package::wire::ProfileStep::Reader step) const {
    if (const auto text = read(step, kernel_)) return *text;
    return text_view(step.getKernel());
  }
  [[nodiscard]] std::string_view operation(package::wire::ProfileStep::Reader step) const {
    if (const auto text = read(step, operation_)) return *text;
    return text_view(step.getOperation());
  }

 private:
  // The text the step's pointer `index` leads to, where its words say it plainly.
  [[nodiscard]] std::optional<std::string_view> read(package::wire::ProfileStep::Reader step, unsigned index) const {
    if (begin_ == end_) return std::nullopt;
    const capnp::AnyStruct::Reader record(step);
    const auto data = record.getDataSection();
    // The pointers follow the data words; an older writer's step may lack the field.
    if (data.size() % sizeof(capnp::word) != 0 || record.getPointerSection().size() <= index) return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(data.end()) + index * sizeof(capnp::word);
    if (at < begin_ || at + sizeof(capnp::word) > end_) return std::nullopt;
    std::uint64_t pointer;
    std::memcpy(&pointer, reinterpret_cast<const void*>(at), sizeof pointer);
    if (pointer == 0) return std::string_view{};  // no text: the field's default
    constexpr std::uint64_t list_kind = 1, byte_elements = 2;
    if ((pointer & 3) != list_kind || ((pointer >> 32) & 7) != byte_elements) return std::nullopt;
    const std::int64_t offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer)) >> 2;  // in words
    const std::uint64_t bytes = pointer >> 35;  // its NUL included
    const std::uint64_t target = at + sizeof(capnp::word) + static_cast<std::uint64_t>(offset * 8);
    if (bytes == 0 || target < begin_ || target > end_ || end_ - target < bytes) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(target);
    if (text[bytes - 1] != '\0') return std::nullopt;
    return std::string_view(text, bytes - 1);
  }

  std::uintptr_t begin_ = 0, end_ = 0;   // the message's bytes; empty: none read here
  unsigned kernel_ = 0, operation_ = 0;  // the fields' places among a step's pointers
};

}  // namespace zeb::profile
#pragma GCC visibility pop
