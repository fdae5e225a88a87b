// zebpkg convert and zebpkg profile convert: packages and reports to JSON
// and back. JSON is written as it is produced, straight from a view of the
// input (segment data base64-encoded from the mapped bytes); JSON is read
// into records by a streaming parser, then written by the library's writers.
#include "package/convert.hpp"

#include <optional>
#include <ostream>
#include <streambuf>

#include "cli/commands.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"
#include "io/progress.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/refused_segment.hpp"
#include "io/warnings.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct ConvertOptions {
  std::string input = {};
  std::string output = {};
  std::string to = {};  // "json", the binary name, or empty to pick by input
};

// How one record family converts: its records, its view, its document.
struct PackageFamily {
  using Record = zp::Application;
  using View = zp::ApplicationView;
  static constexpr const char* binary = "package";
  static constexpr const char* format = package_format;
  static constexpr const char* payload = "application";
  static constexpr Expect expect = Expect::PackageOrJson;
  // What a refusal of `package` (records or message) says beneath its message.
  static std::string detail(const auto& package, const zp::PackageError& error) {
    return refusal_detail(package, error);
  }
};

struct ReportFamily {
  using Record = zp::ProfileReport;
  using View = zp::ProfileReportView;
  static constexpr const char* binary = "report";
  static constexpr const char* format = profile_format;
  static constexpr const char* payload = "report";
  static constexpr Expect expect = Expect::ReportOrJson;
  static std::string detail(const auto&, const zp::PackageError&) { return {}; }  // a report has no segments
};

template <class Family, class Value>
void write_document(const std::string& path, const Value& payload, std::uint64_t expected_bytes) {
  Output out(path);
  Progress progress("writing " + output_name(path), expected_bytes);
  out.track(&progress);
  write_json_document(out, Family::format, Family::payload, payload);
  out.commit();
}

// Hands what a std::ostream writes to an Output, so that the library's
// writer streams its message out instead of building a second copy.
// A failure of the output (a full disk) is kept and reported as the
// output's, rather than as the writer's failing stream.
class OutputBuffer final : public std::streambuf {
 public:
  explicit OutputBuffer(Output& out) : out_(out) {}
  void rethrow_failure() const {
    if (failure_) throw *failure_;
  }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    try {
      out_.write(std::string_view(data, static_cast<std::size_t>(count)));
      return count;
    } catch (const Failure& failure) {
      failure_ = failure;
      return 0;
    }
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  Output& out_;
  std::optional<Failure> failure_;
};

template <class Family>
void write_binary(const std::string& path, const typename Family::Record& record, const Input& input) {
  Output out(path);
  Progress progress("writing " + output_name(path), 0);
  out.track(&progress);
  OutputBuffer buffer(out);
  std::ostream stream(&buffer);
  auto written = record.write(stream);
  buffer.rethrow_failure();
  value_or_fail(input.name(), std::move(written),
                [&](const zp::PackageError& error) { return Family::detail(record, error); });
  out.commit();
}

template <class Family>
void convert(const ConvertOptions& options) {
  const Input input = Input::open(options.input);
  require(input, Family::expect);
  const bool input_is_json = input.content().kind == zp::ContentKind::Json;
  const std::string to = options.to.empty() ? (input_is_json ? Family::binary : "json") : options.to;

  if (input_is_json) {
    const auto record = [&] {
      Progress reading("reading " + input.name(), input.bytes().size());
      input.track(&reading);
      auto read = read_json_document<typename Family::Record>(input, Family::format, Family::payload);
      input.track(nullptr);
      return read;
    }();
    if (to == "json") {
      write_document<Family>(options.output, record, 0);
    } else {
      write_binary<Family>(options.output, record, input);
    }
    return;
  }
  const auto view = value_or_fail(input.name(), Family::View::open(input.bytes()),
                                  [&](const zp::PackageError& error) { return Family::detail(input.bytes(), error); });
  warn_unknown_fields(input, view.unknown_fields());
  if (to == "json") {
    // Segment data grows by a third as base64; the rest is small beside it.
    write_document<Family>(options.output, view, input.bytes().size() / 3 * 4);
  } else {
    write_binary<Family>(options.output, value_or_fail(input.name(), view.to_records()), input);
  }
}

// Registers a convert command for one record family.
template <class Family>
void add_converter(CLI::App& parent, const char* name, const char* description) {
  auto* command = parent.add_subcommand(name, description);
  auto options = std::make_shared<ConvertOptions>();
  command->add_option("IN", options->input, "Input file, or - for standard input")->required();
  command->add_option("-o,--output", options->output, "Output file, or - for standard output")->required();
  command->add_option("--to", options->to, "Output kind; by default the other kind than the input's")
      ->check(CLI::IsMember({std::string("json"), std::string(Family::binary)}));
  on_run(command, [options] { convert<Family>(*options); });
}

}  // namespace

void add_report_converter(CLI::App& profile) {
  add_converter<ReportFamily>(profile, "convert", "Convert a profile report to JSON, or JSON back to a report");
}

void add_convert_command(CLI::App& parent) {
  add_converter<PackageFamily>(parent, "convert", "Convert a package to JSON, or JSON back to a package");
}

}  // namespace zebpkg
