// zeb-fuzz-seeds DIR: writes the starting corpora of the libFuzzer targets,
// made now by the writers and the crafted cases (nothing binary is kept in
// the repository): DIR/package, DIR/report, DIR/json-package, DIR/json-report.
// The campaigns' corpora first, then the cases that reach what they do not
// (seed_cases.hpp).
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "json_oracle.hpp"
#include "read_oracle.hpp"
#include "seed_cases.hpp"

namespace {

template <class Entries>
void write_all(const std::filesystem::path& dir, const Entries& entries, const Entries& cases, const char* extension) {
  std::filesystem::create_directories(dir);
  int index = 0;
  Entries all = entries;
  all.insert(all.end(), cases.begin(), cases.end());
  for (const auto& entry : all) {
    std::ofstream(dir / fmt::format("seed-{:03}.{}", index++, extension), std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: zeb-fuzz-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  write_all(root / "package", zeb::testing::binary_corpus(false), zeb::fuzz::binary_seed_cases(false), "zpkg");
  write_all(root / "report", zeb::testing::binary_corpus(true), zeb::fuzz::binary_seed_cases(true), "zprof");
  write_all(root / "json-package", zeb::testing::json_corpus(false), zeb::fuzz::json_seed_cases(false), "json");
  write_all(root / "json-report", zeb::testing::json_corpus(true), zeb::fuzz::json_seed_cases(true), "json");
  return 0;
}
