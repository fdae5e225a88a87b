// Runs the zebpkg binary as a user would: arguments, standard input, and
// the captured standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace zeb::test {

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// The zebpkg under test: the installed one (ZEBPKG_UNDER_TEST, which the
// test suite sets up), else the one in the build tree.
std::string zebpkg_binary();

Run run_zebpkg(const std::vector<std::string>& args, const std::string& input = {});
// The same with standard input opened on the file at `stdin_path`.
Run run_zebpkg_reading(const std::vector<std::string>& args, const std::string& stdin_path);

// What a shell command prints on its standard output (and its standard
// error too, with `with_errors`); a failure of the command fails the test.
std::string shell_output(const std::string& command, bool with_errors);

// `text` with the first `from` replaced by `to`; a `from` that is not there
// fails the test.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace zeb::test
