// Applications and profile reports as JSON: every record and field under the
// records' own names, byte arrays in base64, step kinds by name. A document
// made from a package converts back to the identical package bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

namespace zebpkg {

inline constexpr const char* package_format = "zebpkg.package";
inline constexpr const char* profile_format = "zebpkg.profile";

[[nodiscard]] nlohmann::ordered_json to_json(const zeb::package::Application& app);
[[nodiscard]] nlohmann::ordered_json to_json(const zeb::package::ProfileReport& report);
[[nodiscard]] nlohmann::ordered_json to_json(const zeb::package::ProfileStep& step);

// Throw JsonError naming the path of the first fault. Absent fields take
// the records' defaults (a host call's invocations: 1, as on the wire).
[[nodiscard]] zeb::package::Application application_from_json(const nlohmann::ordered_json& document);
[[nodiscard]] zeb::package::ProfileReport report_from_json(const nlohmann::ordered_json& document);

// The versioned documents that `convert` and `profile convert` write.
[[nodiscard]] nlohmann::ordered_json package_document(const zeb::package::Application& app);
[[nodiscard]] nlohmann::ordered_json profile_document(const zeb::package::ProfileReport& report);

}  // namespace zebpkg
