// Scratch folders and whole-file helpers for tests that touch the disk.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zeb::test {

// A fresh directory for one test's files, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

std::string read_text(const std::string& path);
// Bytes as a string, to pass on as a file's or a stream's contents.
inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// Writes `bytes` into the FIFO at `fifo` from a thread of its own (opening a
// FIFO blocks until its reader opens it); join() the thread once the reader is
// done. `delivered` tells whether every byte went through.
std::thread feed_fifo(const std::string& fifo, const std::vector<std::uint8_t>& bytes, bool& delivered);
void write_text(const std::string& path, const std::string& text);

}  // namespace zeb::test
