#include "io/output.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <zeb/package/output_file.hpp>

#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/progress.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

bool force_replace = false;

// The temporary file being written, removed by a signal that stops us.
std::atomic<const char*> pending_temporary{nullptr};

// Stops asked for, and faults that could still end a command.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGABRT};

extern "C" void remove_pending_and_die(int signal) {
  if (const char* path = pending_temporary.load()) ::unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void install_signal_cleanup() {
  static const bool installed = [] {
    for (int signal : cleanup_signals) {
      struct sigaction action{};
      action.sa_handler = remove_pending_and_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

struct Output::File {
  zp::OutputFile file;
};

void set_force_replace(bool force) { force_replace = force; }

Output::Output(const std::string& path)
    : name_(output_name(path)), buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {
  if (path == "-") return;
  refuse_if_input(path);
  // As cp and install: a read-only destination is someone's decision, kept
  // unless --force (the rename would replace it, permissions or not).
  struct stat existing{};
  if (!force_replace && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    fail(path, "read-only; --force replaces it");
  }
  // No signal between making the temporary file and naming it for removal
  // (one sent meanwhile arrives after).
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : cleanup_signals) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  auto file = zp::OutputFile::create(path);
  if (file) {
    file_ = std::make_unique<File>(File{std::move(*file)});
    const char* temporary = file_->file.temporary_path();
    if (*temporary != '\0') pending_temporary.store(temporary);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  value_or_fail(path, std::move(file));
}

Output::Output(std::string* memory) : name_("<memory>"), memory_(memory) {}

Output::~Output() {
  if (file_) pending_temporary.store(nullptr);  // the file object removes what is left
}

void Output::write_through(std::string_view text) {
  flush();
  if (text.size() >= capacity_) {
    put(text);  // large pieces go straight through
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

void Output::put(std::string_view text) {
  written_ += text.size();
  if (progress_ != nullptr) progress_->update(written_);
  if (file_) {
    value_or_fail(name_, file_->file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    fail(name_, std::strerror(errno));
  }
}

void Output::flush() {
  if (used_ == 0) return;
  put(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

void Output::commit() {
  if (memory_ != nullptr) return;
  flush();
  if (!file_) {
    if (std::fflush(stdout) != 0) fail(name_, std::strerror(errno));
    return;
  }
  check_inputs_unchanged();  // a file made from a changing input is not put in place
  auto committed = file_->file.commit();
  pending_temporary.store(nullptr);
  value_or_fail(name_, std::move(committed));
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  Output out(path);
  out.write(bytes);
  out.commit();
}

void write_text(const std::string& path, std::string_view text) {
  write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zebpkg
