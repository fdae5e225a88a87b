// The records of a profile report: cycle samples measured per tile.
//
// Pure conversions: writing and reading run no validation and log nothing.
// Cycle counts are 32-bit counters; an end below its start is a counter that
// wrapped, not an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// One measured step.
struct CycleSample {
  ProfileStep step = {};  // a full copy, metadata included
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  bool operator==(const CycleSample&) const = default;
};

// The measurements of one tile, in the order they were taken.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples = {};

  bool operator==(const TileProfile&) const = default;
};

// Root of a profile report.
struct ProfileReport {
  std::uint64_t clock_hz = 0;  // frequency of the cycle counts
  std::vector<TileProfile> tiles = {};

  bool operator==(const ProfileReport&) const = default;

  // Appends one framed report (schema version 3) to `out`.
  [[nodiscard]] Result<void> write(std::vector<std::uint8_t>& out) const;
  // Writes one framed report to `out`; a failing stream is PackageError::Capnp.
  [[nodiscard]] Result<void> write(std::ostream& out) const;
  [[nodiscard]] Result<void> write_file(const std::filesystem::path& path) const;

  // Reads a report of schema version 1, 2 or 3 at the start of `bytes`.
  // The same reading bounds as Application::read apply.
  [[nodiscard]] static Result<ProfileReport> read(std::span<const std::uint8_t> bytes);
  // Reads exactly one framed report and leaves the stream right after it.
  [[nodiscard]] static Result<ProfileReport> read(std::istream& in);
  [[nodiscard]] static Result<ProfileReport> read_file(const std::filesystem::path& path);
};

}  // namespace zeb::package
#pragma GCC visibility pop
