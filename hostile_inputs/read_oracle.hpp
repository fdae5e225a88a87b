// What every reader of outside bytes must do, as one verdict per input: end
// with an error, or give records that validate and round-trip through the
// writer unchanged; and a view of the bytes must agree with the read. Shared
// by the mutation campaign and the coverage-guided fuzz targets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zeb/package.hpp>

namespace zeb::testing {

struct Verdict {
  std::string outcome;  // a short name for what happened, numbers left out
  std::string failure;  // empty when the reader behaved
};

// The read oracle for packages (`report` false) or profile reports, with the
// view oracle first.
[[nodiscard]] Verdict check_read(bool report, std::span<const std::uint8_t> bytes);

// Empty when the bytes read the same wherever they lie in memory (the
// readers copy unaligned buffers) and identify() names what reads: a package
// or a report, with its message ending within the bytes. `read` is what
// reading `bytes` gave.
[[nodiscard]] std::string placement_failure(std::span<const std::uint8_t> bytes,
                                            const package::Result<package::Application>& read);
[[nodiscard]] std::string placement_failure(std::span<const std::uint8_t> bytes,
                                            const package::Result<package::ProfileReport>& read);

// Empty when `record` (read and validated) gives every tile's image with
// each segment's data at its address and zeros elsewhere; otherwise what
// is wrong.
[[nodiscard]] std::string tile_image_failure(const package::Application& record);

// Empty when the package in `bytes` (if a view opens on it) has every byte
// of every tile's window under exactly one label: each tile's labels and
// parts add up to its window, and the package's to the tiles'; otherwise
// what is wrong.
[[nodiscard]] std::string tile_memory_failure(std::span<const std::uint8_t> bytes);

// An outcome's name for an error: its kind, then its text without numbers.
[[nodiscard]] std::string outcome_of(const package::PackageError& error);

// The writers' output for the fixtures (each also re-encoded with one
// segment per object), then the small crafted inputs: the starting corpus of
// the binary campaigns.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> binary_corpus(bool report);

// The message in `bytes` re-encoded by a writer that opens a new segment for
// every object, as some foreign writers do: the root and every pointer become
// far pointers, with one- and two-word landing pads.
[[nodiscard]] std::vector<std::uint8_t> one_segment_per_object(const std::vector<std::uint8_t>& bytes);

// A message of one segment whose root struct follows its pointer (as the
// writers write) with its root behind a two-word landing pad instead: the
// root pointer leads to a pad in a second segment, which says where the root
// struct starts (a third segment, the rest of the original) and what shape
// it has. Empty for any other message.
[[nodiscard]] std::vector<std::uint8_t> root_behind_two_word_pad(const std::vector<std::uint8_t>& bytes);

}  // namespace zeb::testing
