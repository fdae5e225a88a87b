// The self-check program linked against a deliberately broken library, to
// show that each check catches its fault and reports it by its documented
// text. The linker routes the checks' calls into the wrappers below
// (--wrap); ZEB_SELFCHECK_FAULT picks the fault:
//   duplicate-config  validation accepts duplicate device configuration offsets
//   batch-ends        validate_host_batch_ends accepts everything
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include <zeb/package.hpp>

namespace zp = zeb::package;

namespace {

bool fault_is(std::string_view name) {
  const char* chosen = std::getenv("ZEB_SELFCHECK_FAULT");
  return chosen != nullptr && name == chosen;
}

}  // namespace

// The member function's Itanium ABI is a free function taking `this` first.
zp::Result<void> real_validate(const zp::Application& app) asm("__real__ZNK3zeb7package11Application8validateEv");
zp::Result<void> faulty_validate(const zp::Application& app) asm("__wrap__ZNK3zeb7package11Application8validateEv");
zp::Result<void> faulty_validate(const zp::Application& app) {
  if (!fault_is("duplicate-config")) return real_validate(app);
  zp::Application copy = app;
  std::unordered_set<std::uint32_t> seen;
  std::erase_if(copy.device_config_writes,
                [&](const zp::DeviceConfigWrite& w) { return !seen.insert(w.offset).second; });
  return real_validate(copy);
}

zp::Result<void>
real_batch_ends(const zp::HostCall& call, std::string_view direction, std::span<const std::uint32_t> ends, std::size_t slice_count) asm(
    "__real__ZN3zeb7package24validate_host_batch_endsERKNS0_8HostCallESt17basic_string_viewIcSt11char_"
    "traitsIcEESt4spanIKjLm18446744073709551615EEm");
zp::Result<void>
faulty_batch_ends(const zp::HostCall& call, std::string_view direction, std::span<const std::uint32_t> ends, std::size_t slice_count) asm(
    "__wrap__ZN3zeb7package24validate_host_batch_endsERKNS0_8HostCallESt17basic_string_viewIcSt11char_"
    "traitsIcEESt4spanIKjLm18446744073709551615EEm");
zp::Result<void> faulty_batch_ends(const zp::HostCall& call, std::string_view direction,
                                   std::span<const std::uint32_t> ends, std::size_t slice_count) {
  if (fault_is("batch-ends")) return {};
  return real_batch_ends(call, direction, ends, slice_count);
}
