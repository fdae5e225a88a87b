/*
 * Swaps the logger registered under the library's name for one that stores its events in memory.
 * The destructor drops that logger and silences the one package::logger() then returns. Events are
 * handed out as copies, so a test can keep them while logging goes on.
 */
#include "support/log_capture.hpp"

namespace zeb::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogEvent> events() {
    // base_sink holds this same mutex while it calls sink_it_, which therefore must not lock it
    // again.
    std::lock_guard lock(mutex_);
    return events_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message only views its name and payload during the call, so both are copied into
    // strings.
    events_.push_back(LogEvent{msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                               std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogEvent> events_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  const std::string name(package::logger_name);
  // spdlog throws when a name is registered twice, so the old logger has to go first.
  spdlog::drop(name);
  auto logger = std::make_shared<spdlog::logger>(name, sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
}

LogCapture::~LogCapture() {
  spdlog::drop(std::string(package::logger_name));
  package::logger()->set_level(spdlog::level::off);
}

std::vector<LogEvent> LogCapture::events() const { return sink_->events(); }

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> texts;
  for (const LogEvent& event : events()) texts.push_back(event.text);
  return texts;
}

}  // namespace zeb::test
