// A gzip stream (RFC 1952) written into an Output as it is produced.
#pragma once

#include <memory>
#include <string_view>

#include "io/output.hpp"

namespace zebpkg {

class GzipOutput {
 public:
  // `level` as zlib has it: 1 (fastest) to 9 (smallest).
  explicit GzipOutput(Output& out, int level = 6);
  ~GzipOutput();
  GzipOutput(const GzipOutput&) = delete;
  GzipOutput& operator=(const GzipOutput&) = delete;

  void write(std::string_view bytes);
  // Writes the rest of the stream and its trailer; the Output is then
  // committed by its owner.
  void finish();

 private:
  struct Stream;
  void run(int flush);
  Output& out_;
  std::unique_ptr<Stream> stream_;
};

}  // namespace zebpkg
