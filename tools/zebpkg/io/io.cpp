/*
 * Reads inputs and writes outputs for the subcommands, raising problems as a Failure through
 * fail(). Input::open() records what it opens in two lists: identities, which the Output
 * constructor consults before it creates a file, and live objects, which commit() checks for
 * changes before it puts a file in place. Inputs therefore have to be opened before the outputs
 * made from them. Written bytes collect in a buffer and go through put() to the temporary file or
 * stdout; commit() must come last. A process-wide pointer to the temporary path links Output with
 * the signal handler.
 */
#include "io.hpp"
#include "json_records.hpp"
#include "progress.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <zeb/package/input_file.hpp>
#include <zeb/package/output_file.hpp>
#include <zeb/package/text.hpp>

namespace zebpkg {

namespace zp = zeb::package;

namespace {

bool quiet_mode = false;
// Read by the Output constructor, so it has to be set before an output is opened.
bool force_replace = false;

// The files read so far, which no output may replace.
std::vector<zp::FileIdentity>& inputs_read() {
  // Entries are not removed when an Input is closed, so its file stays protected from later
  // outputs.
  static std::vector<zp::FileIdentity> identities;
  return identities;
}

// The temporary file being written, removed by a signal that stops us.
std::atomic<const char*> pending_temporary{nullptr};

// Stops asked for, and faults that could still end a command.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGABRT};

// Keeps to unlink, signal and raise, which may be called from a signal handler. The signal is
// blocked while its handler runs, so the raised one arrives on return and ends the process with
// the default action, letting the parent see the true cause.
extern "C" void remove_pending_and_die(int signal) {
  if (const char* path = pending_temporary.load()) ::unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void install_signal_cleanup() {
  // The static initialiser runs once, so repeated calls install nothing more.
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

namespace {

// The inputs open now, and the first one found changed after it was read.
std::vector<const Input*>& open_inputs() {
  // Holds addresses, so an Input that moves or dies must update its entry.
  static std::vector<const Input*> inputs;
  return inputs;
}
std::optional<std::string> changed_input;

void refuse_if_input(const std::string& path) {
  struct stat info{};
  // A path that cannot be examined, such as one that does not exist yet, matches no input. stat()
  // follows symbolic links, so a link to an input is refused too.
  if (::stat(path.c_str(), &info) != 0) return;
  for (const zp::FileIdentity& input : inputs_read()) {
    if (input == zp::FileIdentity{info.st_dev, info.st_ino}) fail(path, "is also an input; refusing to overwrite it");
  }
}

}  // namespace

void fail(const std::string& file, const std::string& message) { throw Failure{file, message}; }

void fail(const std::string& file, const zp::PackageError& error) {
  // The file is named already: an Io error adds only its reason.
  if (const auto* io = std::get_if<zp::PackageError::Io>(&error.value)) throw Failure{file, shown(io->code.message())};
  throw Failure{file, error.message()};
}

std::string input_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

std::string output_name(const std::string& path) { return path == "-" ? "<stdout>" : path; }

std::string shown(std::string_view text) { return zp::escape_controls(text); }

struct Input::Storage {
  // Kept for named files, mapped or not; empty for standard input and in-memory bytes, which then
  // count as unchanged.
  std::optional<zp::InputFile> file;
  std::vector<std::uint8_t> owned;
};

// bytes_ can be copied as it is: it points into the mapping or the heap buffer, and neither moves
// when storage_ changes hands. The list entry is redirected here, or it would point at an object
// whose storage_ is null.
Input::Input(Input&& other) noexcept
    : name_(std::move(other.name_)),
      storage_(std::move(other.storage_)),
      bytes_(other.bytes_),
      content_(other.content_),
      released_(other.released_),
      progress_(other.progress_) {
  for (const Input*& open : open_inputs()) {
    if (open == &other) open = this;
  }
}

Input::~Input() {
  std::erase(open_inputs(), this);
  // A moved-from Input has no storage_, and unchanged() would dereference it, so that test comes
  // first. The check also runs during unwinding, so a change can still explain a failure after the
  // input is gone. The first name recorded is kept.
  if (storage_ && !changed_input && !unchanged()) changed_input = name_;
}

bool Input::unchanged() const { return !storage_->file || storage_->file->unchanged().has_value(); }

// Inputs still open are asked first, in the order they were opened, then the one remembered by the
// destructor.
std::optional<Failure> changed_input_failure() {
  for (const Input* input : open_inputs()) {
    if (!input->unchanged()) return Failure{input->name(), "changed while being read"};
  }
  if (changed_input) return Failure{*changed_input, "changed while being read"};
  return std::nullopt;
}

void check_inputs_unchanged() {
  if (auto changed = changed_input_failure()) throw *changed;
}

Input Input::open(const std::string& path) {
  Input input;
  input.name_ = input_name(path);
  input.storage_ = std::make_unique<Storage>();
  if (path == "-") {
    auto in = zp::InputFile::standard_input();
    if (!in) fail(input.name_, in.error());
    auto bytes = in->read_remaining();
    if (!bytes) fail(input.name_, bytes.error());
    input.storage_->owned = std::move(*bytes);
    input.bytes_ = input.storage_->owned;
    // Recorded for standard input as well, so a file redirected into the command cannot also be
    // its output.
    inputs_read().push_back(in->identity());
  } else {
    // Not read in up front: a job touches only the pages it needs.
    auto file = zp::InputFile::open(path, /*populate=*/false);
    if (!file) fail(input.name_, file.error());
    inputs_read().push_back(file->identity());
    if (file->is_mapped()) {
      input.bytes_ = file->bytes();
    } else {
      auto bytes = file->read_remaining();
      if (!bytes) fail(input.name_, bytes.error());
      input.storage_->owned = std::move(*bytes);
      input.bytes_ = input.storage_->owned;
    }
    // bytes_ may point into the mapping, so the file object must live as long as the Input.
    input.storage_->file.emplace(std::move(*file));
  }
  input.content_ = zp::identify(input.bytes_);
  // Registered last, when nothing further can fail on the input. If the return moves the object,
  // the move constructor corrects this address.
  open_inputs().push_back(&input);
  return input;
}

void Input::release_before(std::size_t offset) const {
  if (progress_ != nullptr) progress_->update(offset);
  if (!storage_->file || !storage_->file->is_mapped()) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to whole pages, since the page holding `offset` is still in use. With 4096-byte
  // pages, offset 10000 gives 8192; if 4096 bytes were released before, just the second page is
  // given back now.
  const std::size_t whole = std::min(offset, bytes_.size()) / page * page;  // the mapping starts on a page
  if (whole <= released_) return;
  ::madvise(const_cast<std::uint8_t*>(bytes_.data() + released_), whole - released_, MADV_DONTNEED);
  released_ = whole;
}

Input Input::from_bytes(std::string name, std::vector<std::uint8_t> bytes) {
  Input input;
  input.name_ = std::move(name);
  input.storage_ = std::make_unique<Storage>();
  input.storage_->owned = std::move(bytes);
  input.bytes_ = input.storage_->owned;
  input.content_ = zp::identify(input.bytes_);
  return input;
}

std::uint64_t Input::trailing_bytes() const {
  const bool message =
      content_.kind == zp::ContentKind::ApplicationPackage || content_.kind == zp::ContentKind::ProfileReport;
  // With 120 bytes of input and a 100-byte message this gives 20.
  return message ? bytes_.size() - content_.message_bytes : 0;
}

void require(const Input& input, Expect expect) {
  using zp::ContentKind;
  const ContentKind kind = input.content().kind;
  // The four expectations reduce to two questions: ReportOrJson, for one, gives false here and
  // true for takes_json, so a report or JSON passes.
  const bool wants_package = expect == Expect::Package || expect == Expect::PackageOrJson;
  const bool takes_json = expect == Expect::PackageOrJson || expect == Expect::ReportOrJson;
  const ContentKind wanted = wants_package ? ContentKind::ApplicationPackage : ContentKind::ProfileReport;
  // A truncated message is left to the reader, which says where it ends.
  if (kind == wanted || kind == ContentKind::TruncatedMessage || (takes_json && kind == ContentKind::Json)) return;
  const char* wanted_name = wants_package ? "an application package" : "a profile report";
  // The cases need no break because fail() does not return.
  switch (kind) {
    case ContentKind::Empty:
      fail(input.name(), "empty");
    case ContentKind::Json:
      fail(input.name(), wants_package ? "JSON text; convert it with `zebpkg convert`"
                                       : "JSON text; convert it with `zebpkg profile convert`");
    case ContentKind::Unknown:
      if (input.bytes().size() >= 3 && input.bytes()[0] == 0xEF && input.bytes()[1] == 0xBB &&
          input.bytes()[2] == 0xBF) {
        fail(input.name(), "starts with a UTF-8 byte-order mark, which JSON documents do not have; remove it");
      }
      fail(input.name(), wants_package ? "not a package" : "not a profile report");
    default:
      fail(input.name(), fmt::format("{}, not {}", zp::describe(kind), wanted_name));
  }
}

zp::ApplicationView open_package_view(const Input& input) {
  require(input, Expect::Package);
  auto view = zp::ApplicationView::open(input.bytes());
  if (!view) fail(input.name(), view.error());
  return std::move(*view);
}

zp::ProfileReportView open_report_view(const Input& input) {
  require(input, Expect::Report);
  auto view = zp::ProfileReportView::open(input.bytes());
  if (!view) fail(input.name(), view.error());
  return std::move(*view);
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
  // The mode bits are tested besides access() because root passes access() even on a 0444 file. A
  // missing destination or one that is not a regular file skips this check.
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
    // Taken after the move into file_, so the pointer belongs to the object that lives on.
    const char* temporary = file_->file.temporary_path();
    if (*temporary != '\0') pending_temporary.store(temporary);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Thrown only once the signal mask is restored; otherwise the signals would stay blocked after
  // the failure.
  if (!file) fail(path, file.error());
}

Output::Output(std::string* memory) : name_("<memory>"), memory_(memory) {}

// Does not flush: bytes still in the buffer are dropped unless commit() ran. The pointer is
// cleared before file_ is destroyed, so the handler cannot read a dead path.
Output::~Output() {
  if (file_) pending_temporary.store(nullptr);  // the file object removes what is left
}

// Reached when a piece does not fit in the space left. With 1,000,000 of 1,048,576 bytes used, a
// 100,000-byte piece first flushes the old bytes, keeping the order, then starts the empty buffer.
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
    auto written = file_->file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) fail(name_, written.error());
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
    // stdio may still hold bytes that fwrite() accepted, so an error such as a full disk can first
    // show here.
    if (std::fflush(stdout) != 0) fail(name_, std::strerror(errno));
    return;
  }
  check_inputs_unchanged();  // a file made from a changing input is not put in place
  auto committed = file_->file.commit();
  // Cleared whether or not the commit worked, and before fail() can throw.
  pending_temporary.store(nullptr);
  if (!committed) fail(name_, committed.error());
}

// If a write throws, the Output is destroyed uncommitted and the destination keeps its old
// content.
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  Output out(path);
  out.write(bytes);
  out.commit();
}

void write_text(const std::string& path, std::string_view text) {
  write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void warn_unknown_fields(const Input& input, const std::optional<std::string>& where) {
  if (!where) return;
  warn(input.name(), fmt::format("carries fields this version does not know (first in {}); the output leaves them out",
                                 where->empty() ? "the root" : shown(*where)));
}

void set_quiet(bool quiet) { quiet_mode = quiet; }

// Escapes the file name but not the message, so callers pass outside text through shown() first,
// as warn_unknown_fields() does.
void warn(const std::string& file, const std::string& message) {
  if (!quiet_mode) fmt::print(stderr, "zebpkg: warning: {}: {}\n", shown(file), message);
}

}  // namespace zebpkg
