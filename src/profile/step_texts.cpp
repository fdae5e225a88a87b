/*
 * Records a message's address range and the pointer places of a step's kernel and operation texts.
 * On a host that cannot read words directly, an empty message or a failed schema lookup, the
 * members keep their initial values.
 */
#include <zeb/profile/step_texts.hpp>

#include <capnp/schema.h>

#include <utility>

namespace zeb::profile {
namespace {

struct Places {
  unsigned kernel = 0, operation = 0;
};

// Where the two texts lie among a step's pointers, from the compiled-in schema.
std::optional<Places> places() noexcept {
  // Looked up once, on the first call; a failure is kept as nullopt too, so later calls do not try
  // again.
  static const std::optional<Places> found = []() noexcept -> std::optional<Places> {
    try {
      const capnp::StructSchema step = capnp::Schema::from<package::wire::ProfileStep>();
      const auto place = [&](kj::StringPtr name) { return step.getFieldByName(name).getProto().getSlot().getOffset(); };
      return Places{.kernel = place("kernel"), .operation = place("operation")};
    } catch (...) {
      return std::nullopt;
    }
  }();
  return found;
}

}  // namespace

StepTexts::StepTexts(kj::ArrayPtr<const capnp::word> message) {
  if constexpr (!package::raw_words::host_reads_words) return;
  if (message.size() == 0) return;
  const std::optional<Places> at = places();
  if (!at) return;
  kernel_ = at->kernel;
  operation_ = at->operation;
  begin_ = reinterpret_cast<std::uintptr_t>(message.begin());
  end_ = reinterpret_cast<std::uintptr_t>(message.end());
}

}  // namespace zeb::profile
