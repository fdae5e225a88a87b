// Application::write: validate, then build one message of the application
// schema and emit it framed. The order in which fields are set fixes the
// order of allocation and so the bytes: writing twice gives the same bytes.
#include <ostream>

#include <capnp/message.h>

#include <zeb/package/format.hpp>
#include <zeb/package/logging.hpp>
#include <zeb/package/records.hpp>

#include "application.capnp.h"
#include "internal/text_check.hpp"
#include "internal/message_io.hpp"
#include "internal/step_kind.hpp"
#include "internal/wire_codec.hpp"

namespace zeb::package {
namespace {

// A step kind outside the four values, which the reader refuses while
// converting.
Result<void> check_step_kinds(const Application& app) {
  for (const TileProfilePlan& plan : app.profile_tiles) {
    const auto unknown = internal::first_unknown_kind(plan.steps, [](const ProfileStep& step) { return step.kind; });
    if (unknown) return std::unexpected(internal::unknown_plan_step_kind(*unknown));
  }
  return {};
}

// Validates `app`, logs the start and emits the message to `sink`. The
// validation's error comes first and unchanged; then what the reader would
// refuse is not written either (a step kind out of range, text that is not
// UTF-8).
template <class Sink>
Result<void> write_application(const Application& app, Sink&& sink) {
  if (auto valid = app.validate(); !valid) return valid;
  if (auto kinds = check_step_kinds(app); !kinds) return kinds;
  if (auto texts = internal::check_texts(app); !texts) return texts;
  logger()->info("writing application package tiles={}", static_cast<std::uint64_t>(app.tiles.size()));

  auto written = internal::catching_capnp([&]() -> Result<void> {
    internal::MessageBuilder message;
    auto root = message.initRoot<wire::Application>();
    root.setSchemaVersion(format::schema_version);
    // The version text first, then the header's, as the format always has
    // (the order of allocation fixes the bytes).
    internal::write_fields<0, 1>(root, app);
    root.setTarget(capnp::Text::Reader(format::target.data(), format::target.size()));
    root.setTileMemoryBase(format::tile_memory_base);
    root.setTileMemorySize(format::tile_memory_size);
    internal::write_fields<1, fields::write_order<Application>().size()>(root, app);
    return internal::write_message(message, sink);
  });
  if (!written) return written;
  logger()->info("application package written");
  return {};
}

}  // namespace

Result<void> Application::write(std::vector<std::uint8_t>& out) const { return write_application(*this, out); }

Result<void> Application::write(std::ostream& out) const { return write_application(*this, out); }

Result<void> Application::write_file(const std::filesystem::path& path) const { return write_application(*this, path); }

}  // namespace zeb::package
