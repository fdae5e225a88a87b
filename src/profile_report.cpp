// ProfileReport::write and ProfileReport::read: pure conversions between the
// records and one message of the profile schema. No validation, no logging.
#include <zeb/package/profile_report.hpp>

#include <istream>
#include <ostream>

#include <capnp/message.h>
#include <fmt/format.h>

#include <zeb/package/format.hpp>

#include "internal/text_check.hpp"
#include "internal/message_io.hpp"
#include "internal/parallel_check.hpp"
#include "internal/read_pass.hpp"
#include "internal/report_reader.hpp"
#include "internal/report_word_check.hpp"
#include "internal/root_shape.hpp"
#include "internal/step_kind.hpp"
#include "internal/field_path.hpp"
#include "internal/wire_codec.hpp"
#include "profile.capnp.h"

namespace zeb::package {
namespace internal {

// The header: a version this reader knows, whatever else the root holds;
// then a report's shape, since a package has a version at the same place
// that a report's can equal, and its texts are no list of tiles.
Result<void> check_report_header(wire::Profile::Reader root) {
  const std::uint32_t version = root.getSchemaVersion();
  if (version < format::oldest_profile_schema_version || version > format::profile_schema_version) {
    return invalid(fmt::format("unsupported profile schema version {}", version));
  }
  if (has_package_shape(root)) {
    return other_kind(ContentKind::ApplicationPackage, ContentKind::ProfileReport);
  }
  return {};
}

}  // namespace internal

namespace {

using internal::list_size;
using internal::read_record;
using internal::ReadPass;

constexpr internal::ReadRules report_rules{.unknown_kind = internal::unknown_report_step_kind};

template <class Sink>
Result<void> write_report(const ProfileReport& report, Sink&& sink) {
  for (const TileProfile& tile : report.tiles) {
    const auto unknown =
        internal::first_unknown_kind(tile.samples, [](const CycleSample& sample) { return sample.step.kind; });
    if (unknown) return std::unexpected(internal::unknown_report_step_kind(*unknown));
  }
  if (auto texts = internal::check_texts(report); !texts) return texts;
  return internal::catching_capnp([&]() -> Result<void> {
    internal::MessageBuilder message;
    auto root = message.initRoot<wire::Profile>();
    root.setSchemaVersion(format::profile_schema_version);
    internal::write_record(root, report);
    return internal::write_message(message, sink);
  });
}

template <ReadPass Pass>
Result<ProfileReport> convert(wire::Profile::Reader root) {
  if (auto version = internal::check_report_header(root); !version) return std::unexpected(std::move(version.error()));
  ProfileReport report;
  if (auto read = internal::read_record<Pass>(report, root, report_rules); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return report;
}

Result<ProfileReport> read_framed(Result<internal::MessageWords> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  return internal::read_root<wire::Profile>(*message, convert<ReadPass::Build>);
}

}  // namespace

namespace internal {

Result<void> check_report(wire::Profile::Reader root) {
  if (auto checked = convert<ReadPass::Check>(root); !checked) return std::unexpected(std::move(checked.error()));
  return {};
}

Result<void> check_report_message(kj::ArrayPtr<const capnp::word> words, unsigned threads, bool* tiles_fit_schema) {
  const auto in_order = [&] { return check_root<wire::Profile>(words, check_report); };
  threads = check_threads_for(threads);
  const bool large = words.size() >= parallel_check_words;
  // The words read directly pass nearly every report; one they do not pass
  // goes to the message layer, whose outcome and error hold.
  const ReportWordCheck words_read = check_report_words(words, large ? threads : 1);
  if (tiles_fit_schema != nullptr) *tiles_fit_schema = words_read.tiles_fit_schema;
  if (words_read.passed) return {};
  if (!large || threads < 2) return in_order();
  // A report's only list is its tiles: checking the version and every tile
  // is checking the report. An equal share of the allowance each, so that
  // passing on several threads means passing in order; a fault is looked for
  // again in order, to report the one a read meets first.
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(fields::Shape<ProfileReport>::fields)>> == 2,
                "a report field besides clock_hz and tiles must be checked here too");
  capnp::ReaderOptions share = bounded_reader_options(words.size());
  share.traversalLimitInWords /= threads;
  const bool passed = every_element_passes<wire::Profile>(
      words, share, threads,
      [](wire::Profile::Reader root) {
        KJ_REQUIRE(check_report_header(root).has_value(), "not a report of a known version");
        return root.getTiles();
      },
      [](wire::TileProfile::Reader tile) {
        TileProfile scratch;
        return read_record<ReadPass::Check>(scratch, tile, report_rules).has_value();
      });
  return passed ? Result<void>{} : in_order();
}

Result<ProfileReport> convert_report(wire::Profile::Reader root) { return convert<ReadPass::Build>(root); }

}  // namespace internal

Result<void> ProfileReport::write(std::vector<std::uint8_t>& out) const { return write_report(*this, out); }

Result<void> ProfileReport::write(std::ostream& out) const { return write_report(*this, out); }

Result<void> ProfileReport::write_file(const std::filesystem::path& path) const { return write_report(*this, path); }

Result<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> bytes) {
  return read_framed(internal::frame_message(bytes));
}

Result<ProfileReport> ProfileReport::read(std::istream& in) { return read_framed(internal::frame_message(in)); }

Result<ProfileReport> ProfileReport::read_file(const std::filesystem::path& path) {
  return internal::read_file_with(
      path, [](std::span<const std::uint8_t> bytes) { return ProfileReport::read(bytes); },
      [](std::istream& in) { return ProfileReport::read(in); });
}

}  // namespace zeb::package
