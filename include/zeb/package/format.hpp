// Constants of the application package and profile report formats.
//
// The writer stores the header values, the reader demands them back and
// validation applies the tile memory window: all three take them from here.
#pragma once

#include <cstdint>
#include <string_view>

#pragma GCC visibility push(default)
namespace zeb::package::format {

// Header of every application package.
inline constexpr std::uint32_t schema_version = 3;
inline constexpr std::string_view target = "zeb40";

// The loadable part of one tile's local memory: [tile_memory_base, tile_memory_end).
inline constexpr std::uint32_t tile_memory_base = 0x4c000;
inline constexpr std::uint32_t tile_memory_size = 0x9c000;
inline constexpr std::uint32_t tile_memory_end = tile_memory_base + tile_memory_size;

// Device configuration registers are 32 bits wide and addressed by byte offset.
inline constexpr std::uint32_t device_config_alignment = 4;

// Length of the host startup command word at `HostExchange::command_offset`.
inline constexpr std::uint64_t command_word_bytes = 4;

// Profile reports: the version written, and the oldest one still read.
inline constexpr std::uint32_t profile_schema_version = 3;
inline constexpr std::uint32_t oldest_profile_schema_version = 1;

// Message reader limits. The traversal limit is lifted so that packages of any
// size read; nesting stays at the message layer's usual default.
inline constexpr std::uint64_t reader_nesting_limit = 64;

// Traversal allowance of one read: this many times the message's words, plus
// the floor. Every message our writers produce is traversed at most once.
inline constexpr std::uint64_t traversal_allowance_factor = 2;
inline constexpr std::uint64_t traversal_allowance_floor_words = 1024;

// Cap'n Proto lists hold fewer than 2^29 elements (29-bit element counts).
inline constexpr std::uint64_t max_list_elements = (std::uint64_t{1} << 29) - 1;

}  // namespace zeb::package::format
#pragma GCC visibility pop
