// Diagnostic text form of every record, ProfileStepKind and PackageError,
// through std::ostream and fmt alike. Strings are quoted with control bytes
// escaped, so a hostile name or error text cannot reach a terminal raw.
#pragma once

#include <iosfwd>
#include <string>
#include <type_traits>

#include <fmt/ostream.h>

#include <zeb/package/error.hpp>
#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind);
std::ostream& operator<<(std::ostream& out, const Segment& value);
std::ostream& operator<<(std::ostream& out, const TileImage& value);
std::ostream& operator<<(std::ostream& out, const RegionSlice& value);
std::ostream& operator<<(std::ostream& out, const Binding& value);
std::ostream& operator<<(std::ostream& out, const HostPage& value);
std::ostream& operator<<(std::ostream& out, const HostSlice& value);
std::ostream& operator<<(std::ostream& out, const HostCall& value);
std::ostream& operator<<(std::ostream& out, const HostExchange& value);
std::ostream& operator<<(std::ostream& out, const EntryPoint& value);
std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& value);
std::ostream& operator<<(std::ostream& out, const ProfileMetadata& value);
std::ostream& operator<<(std::ostream& out, const ProfileStep& value);
std::ostream& operator<<(std::ostream& out, const TileProfilePlan& value);
std::ostream& operator<<(std::ostream& out, const Application& value);
std::ostream& operator<<(std::ostream& out, const CycleSample& value);
std::ostream& operator<<(std::ostream& out, const TileProfile& value);
std::ostream& operator<<(std::ostream& out, const ProfileReport& value);
std::ostream& operator<<(std::ostream& out, const PackageError& value);

// Where two records first differ, for a failed equality whose text forms
// look alike (the text form shows only the head of long byte arrays): the
// path of the first differing field and both values there, shown in full
// ("tiles[0].segments[0].data[70]: 05 vs 06"); empty when they are equal.
#define ZEB_FIRST_DIFFERENCE(Record) [[nodiscard]] std::string first_difference(const Record& a, const Record& b);
ZEB_FIRST_DIFFERENCE(Segment)
ZEB_FIRST_DIFFERENCE(TileImage)
ZEB_FIRST_DIFFERENCE(Application)
ZEB_FIRST_DIFFERENCE(ProfileReport)
#undef ZEB_FIRST_DIFFERENCE

// The name of a step kind: "Exchange", "Compute", "Synchronization", "Idle".
[[nodiscard]] const char* name(ProfileStepKind kind);

namespace detail {
template <class T>
inline constexpr bool has_text_form =
    std::is_same_v<T, ProfileStepKind> || std::is_same_v<T, Segment> || std::is_same_v<T, TileImage> ||
    std::is_same_v<T, RegionSlice> || std::is_same_v<T, Binding> || std::is_same_v<T, HostPage> ||
    std::is_same_v<T, HostSlice> || std::is_same_v<T, HostCall> || std::is_same_v<T, HostExchange> ||
    std::is_same_v<T, EntryPoint> || std::is_same_v<T, DeviceConfigWrite> || std::is_same_v<T, ProfileMetadata> ||
    std::is_same_v<T, ProfileStep> || std::is_same_v<T, TileProfilePlan> || std::is_same_v<T, Application> ||
    std::is_same_v<T, CycleSample> || std::is_same_v<T, TileProfile> || std::is_same_v<T, ProfileReport> ||
    std::is_same_v<T, PackageError>;
}  // namespace detail

}  // namespace zeb::package
#pragma GCC visibility pop

template <class T>
  requires zeb::package::detail::has_text_form<T>
struct fmt::formatter<T> : fmt::ostream_formatter {};
