// A gzip stream (RFC 1952) written into an Output as it is produced. With
// more than one thread, the input is cut into pieces compressed side by side,
// each a gzip member of its own: readers of gzip (gunzip, Go's, Python's,
// zlib's) read the members one after another as one stream.
#pragma once

#include <memory>
#include <string_view>

#include "io/output.hpp"

namespace zebpkg {

class GzipOutput {
 public:
  // `level` as zlib has it: 1 (fastest) to 9 (smallest). `threads` that
  // compress (1: this one, as one member); never more than the cores.
  explicit GzipOutput(Output& out, int level = 6, unsigned threads = 1);
  ~GzipOutput();
  GzipOutput(const GzipOutput&) = delete;
  GzipOutput& operator=(const GzipOutput&) = delete;

  void write(std::string_view bytes);
  // Writes the rest of the stream and its trailer; the Output is then
  // committed by its owner.
  void finish();

 private:
  struct Stream;
  struct Members;
  void run(int flush);
  Output& out_;
  std::unique_ptr<Stream> stream_;    // one member, on this thread
  std::unique_ptr<Members> members_;  // or members compressed side by side
};

}  // namespace zebpkg
