#include "io/input.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <zeb/package/input_file.hpp>

#include "io/names.hpp"
#include "io/progress.hpp"
#include "io/failure.hpp"
#include "io/refused_segment.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

// The files read so far, which no output may replace.
std::vector<zp::FileIdentity>& inputs_read() {
  static std::vector<zp::FileIdentity> identities;
  return identities;
}

// The inputs open now, and the first one found changed after it was read.
std::vector<const Input*>& open_inputs() {
  static std::vector<const Input*> inputs;
  return inputs;
}
std::optional<std::string> changed_input;

}  // namespace

void refuse_if_input(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return;
  for (const zp::FileIdentity& input : inputs_read()) {
    if (input == zp::FileIdentity{info.st_dev, info.st_ino}) fail(path, "is also an input; refusing to overwrite it");
  }
}

struct Input::Storage {
  std::optional<zp::InputFile> file;
  std::vector<std::uint8_t> owned;
};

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
  if (storage_ && !changed_input && !unchanged()) changed_input = name_;
}

bool Input::unchanged() const { return !storage_->file || storage_->file->unchanged().has_value(); }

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
    auto in = value_or_fail(input.name_, zp::InputFile::standard_input());
    input.storage_->owned = value_or_fail(input.name_, in.read_remaining());
    input.bytes_ = input.storage_->owned;
    inputs_read().push_back(in.identity());
  } else {
    // Not read in up front: a job touches only the pages it needs.
    auto file = value_or_fail(input.name_, zp::InputFile::open(path, /*populate=*/false));
    inputs_read().push_back(file.identity());
    if (file.is_mapped()) {
      input.bytes_ = file.bytes();
    } else {
      input.storage_->owned = value_or_fail(input.name_, file.read_remaining());
      input.bytes_ = input.storage_->owned;
    }
    input.storage_->file.emplace(std::move(file));
  }
  input.content_ = zp::identify(input.bytes_);
  open_inputs().push_back(&input);
  return input;
}

void Input::release_before(std::size_t offset) const {
  if (progress_ != nullptr) progress_->update(offset);
  if (!storage_->file || !storage_->file->is_mapped()) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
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
  return message ? bytes_.size() - content_.message_bytes : 0;
}

void require(const Input& input, Expect expect) {
  using zp::ContentKind;
  const ContentKind kind = input.content().kind;
  const bool wants_package = expect == Expect::Package || expect == Expect::PackageOrJson;
  const bool takes_json = expect == Expect::PackageOrJson || expect == Expect::ReportOrJson;
  const ContentKind wanted = wants_package ? ContentKind::ApplicationPackage : ContentKind::ProfileReport;
  // A truncated message is left to the reader, which says where it ends.
  if (kind == wanted || kind == ContentKind::TruncatedMessage || (takes_json && kind == ContentKind::Json)) return;
  if (kind == ContentKind::ApplicationPackage || kind == ContentKind::ProfileReport) {
    // The other kind by its first pointers alone: the wanted kind's reader
    // judges, as it would for a library caller. It checks the header first and
    // names the other kind only where that fails ("a profile report, not an
    // application package"); bytes it takes are what was asked for.
    if (wants_package) {
      (void)value_or_fail(input.name(), zp::ApplicationView::open(input.bytes()));
    } else {
      (void)value_or_fail(input.name(), zp::ProfileReportView::open(input.bytes()));
    }
    return;
  }
  // No message: said in the words the Python module shares (the library's
  // readers say "empty" of an empty input too).
  const char* why = zp::refusal(input.bytes(), wanted, takes_json);
  if (why != nullptr) fail(input.name(), why);
}

zp::ApplicationView open_package_view(const Input& input) {
  require(input, Expect::Package);
  return value_or_fail(input.name(), zp::ApplicationView::open(input.bytes()),
                       [&](const zp::PackageError& error) { return refusal_detail(input.bytes(), error); });
}

zp::ProfileReportView open_report_view(const Input& input) {
  require(input, Expect::Report);
  return value_or_fail(input.name(), zp::ProfileReportView::open(input.bytes()));
}

}  // namespace zebpkg
