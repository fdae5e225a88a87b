// Runs the zebpkg binary as a user would: arguments, standard input, and
// the captured standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zeb::test {

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

Run run_zebpkg(const std::vector<std::string>& args, const std::string& input = {});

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
void write_text(const std::string& path, const std::string& text);

}  // namespace zeb::test
