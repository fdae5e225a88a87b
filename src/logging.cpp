// The "zeb_package" logger: the caller's if registered, else our own.
#include <zeb/package/logging.hpp>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zeb::package {

std::shared_ptr<spdlog::logger> logger() {
  const std::string name(logger_name);
  if (auto existing = spdlog::get(name)) return existing;
  try {
    // A library speaks only when something is wrong unless its caller asks
    // for more, by registering a logger of its own.
    auto created = spdlog::stderr_logger_mt(name);
    created->set_level(spdlog::level::warn);
    return created;
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(name)) return existing;
    auto unregistered = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    unregistered->set_level(spdlog::level::warn);
    return unregistered;
  }
}

}  // namespace zeb::package
