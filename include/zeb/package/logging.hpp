// The library's log events go to the spdlog logger named "zeb_package".
//
// Register a logger under that name before the first call to choose sinks and
// level (it then gets every event its level lets through); otherwise the
// library creates one on first use that writes warnings and errors only to
// standard error, so a library that works says nothing. Named fields follow the message as
// key=value: reads and writes of packages, and every view opened (its size, tiles and
// the time its checks took). Validation and the profile report codec log nothing.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

#pragma GCC visibility push(default)
namespace zeb::package {

inline constexpr std::string_view logger_name = "zeb_package";

// The logger the library writes to (registered or created as above).
[[nodiscard]] std::shared_ptr<spdlog::logger> logger();

}  // namespace zeb::package
#pragma GCC visibility pop
