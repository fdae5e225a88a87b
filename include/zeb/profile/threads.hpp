// How many threads a walk of a report uses.
#pragma once

#pragma GCC visibility push(default)
namespace zeb::profile {

// The cores this process may run on (its affinity mask, which taskset and
// job runners set), at least 1; not the machine's count.
[[nodiscard]] unsigned usable_cores() noexcept;

// `wanted`, or usable_cores() when it is 0.
[[nodiscard]] inline unsigned thread_count(unsigned wanted) noexcept { return wanted != 0 ? wanted : usable_cores(); }

}  // namespace zeb::profile
#pragma GCC visibility pop
