// Input and output for the subcommands: "-" is standard input or output,
// failures become a Failure that main() reports as
// "zebpkg: error: FILE: MESSAGE" with exit status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

namespace zebpkg {

// Exit statuses: success, invalid or unreadable input, usage error.
enum Exit : int { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

struct Failure {
  std::string file;     // as the user named it ("-" for a standard stream)
  std::string message;  // for a library error, its text form
};

[[noreturn]] void fail(const std::string& file, const std::string& message);
[[noreturn]] void fail(const std::string& file, const zeb::package::PackageError& error);

// How a file is named in messages: "-" becomes "<stdin>" or "<stdout>".
[[nodiscard]] std::string input_name(const std::string& path);
[[nodiscard]] std::string output_name(const std::string& path);

// The library's answer for the package at `path` ("-": standard input).
[[nodiscard]] zeb::package::Result<zeb::package::Application> try_read_package(const std::string& path);

// Reading through the library's readers; failures are reported for `path`.
[[nodiscard]] zeb::package::Application read_package(const std::string& path);
[[nodiscard]] zeb::package::ProfileReport read_report(const std::string& path);
// The whole input as bytes.
[[nodiscard]] std::vector<std::uint8_t> read_all(const std::string& path);

// Whether the input starts, after white space, with '{' (a JSON document).
[[nodiscard]] bool looks_like_json(const std::vector<std::uint8_t>& bytes);
[[nodiscard]] nlohmann::ordered_json parse_json(const std::string& path, const std::vector<std::uint8_t>& bytes);

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
// Pretty-printed JSON with a final newline.
void write_json(const std::string& path, const nlohmann::ordered_json& document);

}  // namespace zebpkg
