/*
 * Moves packages, reports, raw bytes and JSON between the tool and files or standard streams. The
 * library's readers return a Result, which read_package and read_report unwrap into a value or
 * turn into a thrown Failure through fail. Writing is layered: write_json serialises and calls
 * write_text, which copies the characters into bytes for write_bytes, so opening, flushing and
 * error checks for output sit in one place.
 */
#include "io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

namespace zebpkg {

namespace zp = zeb::package;

void fail(const std::string& file, const std::string& message) { throw Failure{file, message}; }

void fail(const std::string& file, const zp::PackageError& error) { throw Failure{file, error.message()}; }

std::string input_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

std::string output_name(const std::string& path) { return path == "-" ? "<stdout>" : path; }

// Hands back the Result unexamined, for callers that want to handle the error themselves;
// read_package is the throwing form.
zp::Result<zp::Application> try_read_package(const std::string& path) {
  return path == "-" ? zp::Application::read(std::cin) : zp::Application::read_file(path);
}

zp::Application read_package(const std::string& path) {
  auto app = try_read_package(path);
  if (!app) fail(input_name(path), app.error());
  return std::move(*app);
}

zp::ProfileReport read_report(const std::string& path) {
  auto report = path == "-" ? zp::ProfileReport::read(std::cin) : zp::ProfileReport::read_file(path);
  if (!report) fail(input_name(path), report.error());
  return std::move(*report);
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  if (path == "-") {
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) fail(input_name(path), "cannot read standard input");
    return bytes;
  }
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!in) fail(path, std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) fail(path, "read error");
  return bytes;
}

// Judges by the first byte that is not white space. Empty or blank input gives false, and so does
// a JSON array, since '[' is not '{'.
bool looks_like_json(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t byte : bytes) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
    return byte == '{';
  }
  return false;
}

nlohmann::ordered_json parse_json(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  try {
    return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::ordered_json::parse_error& e) {
    // fail does not return, so no value is needed after the handler.
    fail(input_name(path), fmt::format("malformed JSON at byte {}: {}", e.byte, e.what()));
  }
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (path == "-") {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Output may still be buffered after write; flushing first lets the check below see a failure
    // to deliver it.
    std::cout.flush();
    if (!std::cout) fail(output_name(path), "cannot write standard output");
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail(path, std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered and records a failure in the stream state. Left to
  // the destructor, that failure would go unnoticed, so the close comes before the check.
  out.close();
  if (!out) fail(path, "write error");
}

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void write_json(const std::string& path, const nlohmann::ordered_json& document) {
  // Invalid UTF-8 cannot occur in records the library read; replace rather
  // than throw should a caller-built string carry it.
  write_text(path, document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace zebpkg
