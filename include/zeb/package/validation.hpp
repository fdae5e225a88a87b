// Structural validation beyond Application::validate(): the batch-end check
// of one host call, which validation runs for every call and direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// Checks the batch-end list of one host call in one direction ("input" or
// "output"). A valid list is strictly increasing, each value lies in
// 1..slice_count and the last equals slice_count; with no slices only the
// empty list passes. `call` supplies only its name, for the messages.
[[nodiscard]] Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                                    std::span<const std::uint32_t> ends, std::size_t slice_count);

}  // namespace zeb::package
#pragma GCC visibility pop
