// The diagnostic text form: a record's name, then each field with its value
// in declaration order, as the records' field descriptions list them. Used
// when a failed check prints two values.
#include <zeb/package/text_form.hpp>
#include <zeb/package/text.hpp>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include <zeb/package/fields.hpp>

namespace zeb::package {
namespace {

// Byte arrays can be megabytes long; a diagnostic shows their head and size.
constexpr std::size_t shown_bytes = 64;

void print_value(std::ostream& out, const std::string& text) { out << quote_text(text); }

// Not a template, so it wins over the general vector overload for byte arrays. 70 bytes print as
// 64 hex pairs and then " ... (70 bytes)", the full size; exactly 64 print whole, without the
// tail.
void print_value(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  out << '[';
  const std::size_t shown = std::min(bytes.size(), shown_bytes);
  for (std::size_t i = 0; i < shown; ++i) out << (i == 0 ? "" : " ") << fmt::format("{:02x}", bytes[i]);
  if (shown < bytes.size()) out << fmt::format(" ... ({} bytes)", bytes.size());
  out << ']';
}

template <class T>
  requires(!fields::HasShape<T>)
void print_value(std::ostream& out, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    // Widened so that a std::uint8_t prints as a number and not as a character. The braces refuse
    // narrowing, so a signed field would not compile here.
    out << std::uint64_t{value};
  } else {
    out << value;
  }
}

// Declared ahead because the vector overload below calls it for its elements. Argument-dependent
// lookup does not search an unnamed namespace, so the name must already be visible where that
// template is defined.
template <class Record>
  requires fields::HasShape<Record>
void print_value(std::ostream& out, const Record& record);

template <class T>
void print_value(std::ostream& out, const std::vector<T>& values) {
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << ", ";
    print_value(out, values[i]);
  }
  out << ']';
}

// Prints "Name { field: value, ... }", the fields as their shape lists them.
template <class Record>
  requires fields::HasShape<Record>
void print_value(std::ostream& out, const Record& record) {
  // `empty` picks the separators: no fields give "Name {}", one field gives "Name { a: 1 }".
  out << fields::Shape<Record>::name << " {";
  bool empty = true;
  fields::for_each_field(record, [&](std::string_view name, const auto& value) {
    out << (empty ? " " : ", ") << name << ": ";
    print_value(out, value);
    empty = false;
  });
  out << (empty ? "}" : " }");
}

// The first difference between `a` and `b` under `path`, or nothing.
template <class T>
std::optional<std::string> difference(const std::string& path, const T& a, const T& b) {
  const auto shown = [](const auto& value) {
    std::ostringstream out;
    print_value(out, value);
    return out.str();
  };
  // Byte arrays come before the general container branch, which they would also match, so that
  // elements print as two hex digits: {1, 2} against {1, 3} under "bytes" gives "bytes[1]: 02 vs
  // 03". Sizes are compared only once the common part is equal.
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return fmt::format("{}[{}]: {:02x} vs {:02x}", path, i, a[i], b[i]);
    }
    if (a.size() != b.size()) return fmt::format("{}: {} bytes vs {} bytes", path, a.size(), b.size());
    return std::nullopt;
  } else if constexpr (fields::HasShape<T>) {
    std::optional<std::string> found;
    const auto visit = [&](const auto& field) {
      // The fold below visits every field regardless, so this check is what keeps the first
      // difference in declaration order from being overwritten by a later one.
      if (found) return;
      // The root has an empty path, so its fields start without a dot. Deeper levels add to it, as
      // in "tiles[2].samples[0]".
      const std::string inner = path.empty() ? std::string(field.name) : path + "." + std::string(field.name);
      found = difference(inner, field.get(a), field.get(b));
    };
    std::apply([&](const auto&... field) { (visit(field), ...); }, fields::Shape<T>::fields);
    return found;
  } else if constexpr (requires {
                         typename T::value_type;
                         a.size();
                       } && !std::is_same_v<T, std::string>) {
    // Strings are kept out of this branch, since they too have a value_type and a size and would
    // be compared character by character. Elements recurse with their index in the path, and an
    // unequal length is reported only when the shared elements agree.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (auto found = difference(fmt::format("{}[{}]", path, i), a[i], b[i])) return found;
    }
    if (a.size() != b.size()) return fmt::format("{}: {} elements vs {}", path, a.size(), b.size());
    return std::nullopt;
  } else {
    // Leaves are compared with their own ==, and printed as the text form prints them, so that
    // strings appear quoted.
    if (a == b) return std::nullopt;
    return fmt::format("{}: {} vs {}", path, shown(a), shown(b));
  }
}

// Equal records give an empty string. A difference never does, since its message holds at least
// the field's path and both sides.
template <class Record>
std::string first_difference_of(const Record& a, const Record& b) {
  return difference(std::string(), a, b).value_or(std::string());
}

}  // namespace

std::string first_difference(const Segment& a, const Segment& b) { return first_difference_of(a, b); }
std::string first_difference(const TileImage& a, const TileImage& b) { return first_difference_of(a, b); }
std::string first_difference(const Application& a, const Application& b) { return first_difference_of(a, b); }
std::string first_difference(const ProfileReport& a, const ProfileReport& b) { return first_difference_of(a, b); }

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// kind is added. A value outside the enumerators, which the type can hold, falls through to
// "Unknown".
const char* name(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "Exchange";
    case ProfileStepKind::Compute:
      return "Compute";
    case ProfileStepKind::Synchronization:
      return "Synchronization";
    case ProfileStepKind::Idle:
      return "Idle";
  }
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) {
  const char* text = name(kind);
  // "Unknown" is the sign that name() had no case for the value, so its number is printed instead.
  // The string_view compares the characters, not the pointers, and the conversion to int keeps the
  // byte from printing as a character.
  if (std::string_view(text) == "Unknown")
    return out << "ProfileStepKind(" << int{static_cast<std::uint8_t>(kind)} << ')';
  return out << text;
}

// This and the record operators below rely on print_value choosing the overload for types with a
// Shape. A type without one would take the fallback, whose `out << value` calls the operator again
// without end, so give a record its Shape before its operator.
std::ostream& operator<<(std::ostream& out, const Segment& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileImage& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const RegionSlice& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Binding& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostPage& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostSlice& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostCall& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostExchange& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EntryPoint& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileMetadata& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileStep& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileProfilePlan& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Application& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CycleSample& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileProfile& v) {
  print_value(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProfileReport& v) {
  print_value(out, v);
  return out;
}

// Goes through the type's operator<<, so formatted text and streamed text agree. Calling str() on
// the moved stream lets the buffer be taken over instead of copied.
template <class T>
std::string detail::TextForm<T>::of(const T& value) {
  std::ostringstream out;
  out << value;
  return std::move(out).str();
}

// The body of of() is visible only in this source file, so a type formatted from another one needs
// its instantiation listed here, or the program does not link.
template struct detail::TextForm<ProfileStepKind>;
template struct detail::TextForm<Segment>;
template struct detail::TextForm<TileImage>;
template struct detail::TextForm<RegionSlice>;
template struct detail::TextForm<Binding>;
template struct detail::TextForm<HostPage>;
template struct detail::TextForm<HostSlice>;
template struct detail::TextForm<HostCall>;
template struct detail::TextForm<HostExchange>;
template struct detail::TextForm<EntryPoint>;
template struct detail::TextForm<DeviceConfigWrite>;
template struct detail::TextForm<ProfileMetadata>;
template struct detail::TextForm<ProfileStep>;
template struct detail::TextForm<TileProfilePlan>;
template struct detail::TextForm<Application>;
template struct detail::TextForm<CycleSample>;
template struct detail::TextForm<TileProfile>;
template struct detail::TextForm<ProfileReport>;
template struct detail::TextForm<PackageError>;

// The caller's parsed specs are applied to the finished text as a whole, so a width such as {:>40}
// pads the entire record and not its fields.
fmt::format_context::iterator detail::format_text(std::string_view text, const fmt::formatter<std::string_view>& specs,
                                                  fmt::format_context& context) {
  return specs.format(text, context);
}

}  // namespace zeb::package
