// zebpkg convert and zebpkg profile convert: packages and reports to JSON
// and back, through the library's writers and readers.
#include "convert.hpp"

#include "json_reader.hpp"
#include "json_records.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct ConvertOptions {
  std::string input;
  std::string output;
  std::string to;  // "json", the binary name, or empty to pick by input
};

// Registers a convert command for one record family.
template <class Record>
void add_converter(CLI::App& parent, const char* name, const char* description, const char* binary,
                   Expect expect, const char* format, const char* payload,
                   Record (*from_json)(const nlohmann::ordered_json&),
                   nlohmann::ordered_json (*document)(const Record&)) {
  auto* command = parent.add_subcommand(name, description);
  // The options are written during parsing and read by the callback, both after this function has
  // returned, so the callback's copy of the shared pointer keeps them alive. The `const char*`
  // parameters are copied only as pointers and must outlive the command too; the callers below
  // pass literals for the names.
  auto options = std::make_shared<ConvertOptions>();
  command->add_option("IN", options->input, "Input file, or - for standard input")->required();
  command->add_option("-o,--output", options->output, "Output file, or - for standard output")->required();
  command->add_option("--to", options->to, "Output kind; by default the other kind than the input's")
      ->check(CLI::IsMember({std::string("json"), std::string(binary)}));
  command->callback([=] {
    const Input input = Input::open(options->input);
    require(input, expect);
    const bool input_is_json = input.content().kind == zp::ContentKind::Json;
    // Without --to the kind flips: JSON input gives `binary`, anything else gives "json". Naming
    // the input's own kind is allowed and rewrites it by way of Record.
    const std::string to = options->to.empty() ? (input_is_json ? binary : "json") : options->to;

    Record record;
    if (input_is_json) {
      try {
        record = from_json(versioned_payload(parse_json(input), format, payload));
      } catch (const JsonError& e) {
        fail(input.name(), e.what());
      }
    } else {
      auto read = Record::read(input.bytes());
      if (!read) fail(input.name(), read.error());
      record = std::move(*read);
    }

    if (to == "json") {
      write_json(options->output, document(record));
    } else {
      std::vector<std::uint8_t> out;
      // The record is serialised to memory first, so one that cannot be written fails before
      // write_bytes touches the output. The error names the input, whose content caused it.
      if (auto written = record.write(out); !written) fail(input.name(), written.error());
      write_bytes(options->output, out);
    }
  });
}

}  // namespace

void add_package_converter(CLI::App& app) {
  add_converter<zp::Application>(app, "convert", "Convert a package to JSON, or JSON back to a package", "package",
                                 Expect::PackageOrJson, package_format, "application", application_from_json, package_document);
}

// Registered on `profile`, so this "convert" does not collide with the package command of the same
// name on the application.
void add_report_converter(CLI::App& profile) {
  add_converter<zp::ProfileReport>(profile, "convert", "Convert a profile report to JSON, or JSON back to a report",
                                   "report", Expect::ReportOrJson, profile_format, "report", report_from_json, profile_document);
}

// The status stays untouched: a conversion reports its errors through fail.
void add_convert_command(CLI::App& parent, int& /*status*/) { add_package_converter(parent); }

}  // namespace zebpkg
