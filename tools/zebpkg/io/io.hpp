// Input and output for the subcommands: "-" is standard input or output,
// failures become a Failure that main() reports as
// "zebpkg: error: FILE: MESSAGE" with exit status 1.
//
// Every input is opened once (a FIFO included), recognised for what it is
// before it is read as anything, and remembered: an output that is one of
// the inputs (the same file, by device and inode) is refused before anything
// is written. Output files appear whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zeb/package.hpp>

namespace zebpkg {

class Progress;

// Exit statuses: success, invalid or unreadable input, usage error.
enum Exit : int { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

struct Failure {
  std::string file;           // as the user named it ("<stdin>" for a standard stream), unescaped
  std::string message;        // for a library error, its text form
  int status = exit_failure;  // the exit status (diff says 2 for trouble, keeping 1 for "they differ")
};

[[noreturn]] void fail(const std::string& file, const std::string& message);
[[noreturn]] void fail(const std::string& file, const zeb::package::PackageError& error);

// How a file is named in messages: "-" becomes "<stdin>" or "<stdout>".
[[nodiscard]] std::string input_name(const std::string& path);
[[nodiscard]] std::string output_name(const std::string& path);

// A file name or any outside text made safe for a terminal.
[[nodiscard]] std::string shown(std::string_view text);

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

// Removes the temporary output, if any, when a signal stops the process
// (asked to stop, or a fault); installed once, before any input is mapped.
void install_signal_cleanup();

// What a command expects of its input.
enum class Expect { Package, Report, PackageOrJson, ReportOrJson };

// Refuses an input that is not what `expect` allows, saying what it is
// ("FILE: a profile report, not an application package").
void require(const Input& input, Expect expect);

// Views of the input, which must outlive them; failures are reported for the input.
[[nodiscard]] zeb::package::ApplicationView open_package_view(const Input& input);
[[nodiscard]] zeb::package::ProfileReportView open_report_view(const Input& input);

// An output written as it is produced: "-" streams to standard output; a
// file is written to a temporary file beside it and put in place by commit()
// (an output destroyed uncommitted leaves the destination as it was). A
// destination that is one of the inputs read so far is refused at once.
class Output {
 public:
  explicit Output(const std::string& path);
  // Appends to `memory` (for harnesses); commit() does nothing more.
  explicit Output(std::string* memory);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(std::string_view text) {
    if (memory_ != nullptr) {
      memory_->append(text);
    } else if (text.size() <= capacity_ - used_) {  // the common case: a small piece
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      write_through(text);
    }
  }
  void write(std::span<const std::uint8_t> bytes) {
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void commit();
  [[nodiscard]] const std::string& name() const { return name_; }
  // Reports the bytes written so far to `progress`.
  void track(Progress* progress) { progress_ = progress; }

 private:
  void flush();
  void put(std::string_view text);
  void write_through(std::string_view text);

  std::string name_;
  static constexpr std::size_t capacity_ = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  struct File;
  std::unique_ptr<File> file_;  // none for standard output
  std::string* memory_ = nullptr;
  Progress* progress_ = nullptr;
  std::uint64_t written_ = 0;
};

// Writes an output whole: "-" is standard output; a file is replaced whole.
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
void write_text(const std::string& path, std::string_view text);
// Whether an output may replace a read-only file (--force).
void set_force_replace(bool force);
// Whether warnings (and other chatter on standard error) are wanted.
void set_quiet(bool quiet);
void warn(const std::string& file, const std::string& message);
// Says once that `input` carries fields this version does not know (a newer
// writer's), at `where` (a view's unknown_fields()), which an output made
// from the records or the view cannot carry. Nothing when `where` is empty.
void warn_unknown_fields(const Input& input, const std::optional<std::string>& where);

}  // namespace zebpkg
