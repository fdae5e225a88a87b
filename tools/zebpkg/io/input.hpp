// Inputs: every one opened once (a FIFO included), recognised for what it is
// before it is read as anything, and remembered, so that no output replaces
// one and a file that changes while it is read is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "io/failure.hpp"

namespace zebpkg {

class Progress;

// The whole of one input, mapped or read, and what it holds.
class Input {
 public:
  // Opens `path` ("-": standard input) and recognises its content.
  static Input open(const std::string& path);
  // Bytes already in memory, named `name` in messages (a message made from
  // JSON, or a harness's input).
  static Input from_bytes(std::string name, std::vector<std::uint8_t> bytes);
  Input(Input&&) noexcept;
  ~Input();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] const zeb::package::Identified& content() const { return content_; }
  // Lets the system take back the mapped pages before `offset`, which a
  // job reading front to back is done with (nothing when not mapped).
  // Also reports `offset` to the progress that tracks this input, if any.
  void release_before(std::size_t offset) const;
  void track(Progress* progress) const { progress_ = progress; }
  // Bytes after the message, for the two message kinds.
  [[nodiscard]] std::uint64_t trailing_bytes() const;
  // False once a mapped input has shrunk or been written to since it was
  // opened: what was read from it is not one consistent file.
  [[nodiscard]] bool unchanged() const;

 private:
  Input() = default;
  struct Storage;
  std::string name_;
  std::unique_ptr<Storage> storage_;
  std::span<const std::uint8_t> bytes_;
  zeb::package::Identified content_;
  mutable std::size_t released_ = 0;  // mapped bytes already given back
  mutable Progress* progress_ = nullptr;
};

// Fails with "FILE: changed while being read" for the first input (open, or
// closed since) that changed under us. Output::commit() asks before it puts
// a file in place, and main() before it reports success.
void check_inputs_unchanged();
// The failure check_inputs_unchanged() would raise, if any: it explains any
// other failure of the same command, so main() reports it first.
[[nodiscard]] std::optional<Failure> changed_input_failure();

// What a command expects of its input.
enum class Expect { Package, Report, PackageOrJson, ReportOrJson };

// Refuses an input that is not what `expect` allows, saying what it is
// ("FILE: a profile report, not an application package").
void require(const Input& input, Expect expect);

// Views of the input, which must outlive them; failures are reported for the input.
[[nodiscard]] zeb::package::ApplicationView open_package_view(const Input& input);
[[nodiscard]] zeb::package::ProfileReportView open_report_view(const Input& input);

// Fails for `path` when it is one of the inputs read so far (the same file,
// by device and inode, under any name): no output may replace an input.
void refuse_if_input(const std::string& path);

}  // namespace zebpkg
