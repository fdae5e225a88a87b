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
#include <zeb/package/raw_words.hpp>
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
    namespace words = package::raw_words;
    if (begin_ == end_) return std::nullopt;
    const capnp::AnyStruct::Reader record(step);
    const auto data = record.getDataSection();
    // The pointers follow the data words; an older writer's step may lack the field.
    if (data.size() % sizeof(words::Word) != 0 || record.getPointerSection().size() <= index) return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(data.end()) + index * sizeof(words::Word);
    if (at < begin_ || at > end_ - sizeof(words::Word)) return std::nullopt;
    const auto* pointer_at = reinterpret_cast<const words::Word*>(at);
    words::Word pointer;
    std::memcpy(&pointer, pointer_at, sizeof pointer);
    if (pointer == 0) return std::string_view{};                 // no text: the field's default
    if ((pointer & 3) != words::list_kind) return std::nullopt;  // far: the layer follows it
    const auto* begin = reinterpret_cast<const words::Word*>(begin_);
    const auto* end = reinterpret_cast<const words::Word*>(end_);
    const words::Word* target = words::positional_target(pointer_at, pointer, begin, end);
    if (target == nullptr) return std::nullopt;
    return words::text_at(pointer, target, static_cast<std::uint64_t>(end - target));
  }

  std::uintptr_t begin_ = 0, end_ = 0;   // the message's words; empty: none read here
  unsigned kernel_ = 0, operation_ = 0;  // the fields' places among a step's pointers
};

}  // namespace zeb::profile
#pragma GCC visibility pop
