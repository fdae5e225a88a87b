// Captures the library's log events while alive: registers its own
// "zeb_package" logger at TRACE level and restores a fresh one afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <zeb/package/logging.hpp>

namespace zeb::test {

struct LogEvent {
  spdlog::level::level_enum level;
  std::string logger;
  std::string text;  // the message with its key=value fields
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LogEvent> events() const;
  // Texts of the events, in order.
  [[nodiscard]] std::vector<std::string> texts() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace zeb::test
