// The "zeb_package" logger: the caller's if registered, else our own.
#include <zeb/package/logging.hpp>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zeb::package {

std::shared_ptr<spdlog::logger> logger() {
  const std::string name(logger_name);
  if (auto existing = spdlog::get(name)) return existing;
  try {
    return spdlog::stderr_logger_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(name)) return existing;
    return std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
  }
}

}  // namespace zeb::package
