/*
 * Gives tests private directories and reads or writes whole files in binary mode. Directory names
 * join the process id and a counter, which keeps apart both objects of one process and test
 * processes running side by side.
 */
#include "support/files.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace zeb::test {

namespace {
std::atomic<int> next_scratch{0};
}

ScratchDir::ScratchDir()
    : dir_(std::filesystem::temp_directory_path() /
           ("zebpkg-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_scratch++))) {
  // An earlier process with the same id may have left this directory behind; clearing it makes the
  // test start empty.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The thread holds references, so all three arguments must outlive it, and `delivered` may be read
// after join().
std::thread feed_fifo(const std::string& fifo, const std::vector<std::uint8_t>& bytes, bool& delivered) {
  return std::thread([&fifo, &bytes, &delivered] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets a failure on buffered bytes show in the stream state.
    out.flush();
    delivered = static_cast<bool>(out);
  });
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace zeb::test
