// Outputs: "-" streams to standard output; a file is written beside its
// destination and put in place whole, or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zebpkg {

class Progress;

// Removes the temporary output, if any, when a signal stops the process
// (asked to stop, or a fault); installed once, before any input is mapped.
void install_signal_cleanup();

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

}  // namespace zebpkg
