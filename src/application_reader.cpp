// Application::read: frame one message, check the header, convert every
// record field by field (the first fault met is the one reported), then
// validate. Each pointer field is fetched once: every fetch is charged
// against the read's traversal allowance.
#include <istream>

#include <fmt/format.h>

#include <zeb/package/format.hpp>
#include <zeb/package/text.hpp>
#include <zeb/package/logging.hpp>
#include <zeb/package/records.hpp>

#include "application.capnp.h"
#include "internal/message_io.hpp"
#include "internal/application_reader.hpp"
#include "internal/read_pass.hpp"
#include "internal/root_shape.hpp"
#include "internal/step_kind.hpp"
#include "internal/field_path.hpp"
#include "internal/wire_codec.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package {
namespace {

using internal::ReadPass;

constexpr internal::ReadRules plan_rules{.unknown_kind = internal::unknown_plan_step_kind};

// The header, field by field in the format's order. A header that is not
// ours is refused as such, or as the report it is when the root has a
// report's shape: a better word for the same refusal, never a check before it.
Result<void> check_header(wire::Application::Reader root) {
  const auto incompatible = [&]() -> Result<void> {
    if (internal::has_report_shape(root)) {
      return internal::other_kind(ContentKind::ProfileReport, ContentKind::ApplicationPackage);
    }
    return invalid("incompatible package header");
  };
  if (root.getSchemaVersion() != format::schema_version) return incompatible();
  if (auto target = internal::decode_text(root.getTarget()); !target) {
    internal::prefix_field(target.error(), "target");
    return std::unexpected(std::move(target.error()));
  } else if (*target != format::target) {
    return incompatible();
  }
  if (root.getTileMemoryBase() != format::tile_memory_base) return incompatible();
  if (root.getTileMemorySize() != format::tile_memory_size) return incompatible();
  return {};
}

template <ReadPass Pass>
Result<Application> convert(wire::Application::Reader root) {
  if (auto header = check_header(root); !header) return std::unexpected(std::move(header.error()));
  Application app;
  if (auto read = internal::read_record<Pass>(app, root, plan_rules); !read)
    return std::unexpected(std::move(read.error()));
  return app;
}

Result<Application> read_framed(Result<internal::MessageWords> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  auto app = internal::read_root<wire::Application>(*message, convert<ReadPass::Build>);
  if (!app) return app;
  if (auto valid = app->validate(); !valid) return std::unexpected(std::move(valid.error()));
  logger()->info("application package read tiles={} compiler={}", static_cast<std::uint64_t>(app->tiles.size()),
                 escape_controls(app->compiler_version));
  return app;
}

}  // namespace

namespace internal {

Result<Application> convert_application(wire::Application::Reader root) { return convert<ReadPass::Build>(root); }

Result<void> check_application(wire::Application::Reader root) {
  if (auto checked = convert<ReadPass::Check>(root); !checked) return std::unexpected(std::move(checked.error()));
  return {};
}

}  // namespace internal

Result<Application> Application::read(std::span<const std::uint8_t> bytes) {
  logger()->info("reading application package");
  return read_framed(internal::frame_message(bytes));
}

Result<Application> Application::read(std::istream& in) {
  logger()->info("reading application package");
  return read_framed(internal::frame_message(in));
}

Result<Application> Application::read_file(const std::filesystem::path& path) {
  return internal::read_file_with(
      path, [](std::span<const std::uint8_t> bytes) { return Application::read(bytes); },
      [](std::istream& in) { return Application::read(in); });
}

}  // namespace zeb::package
