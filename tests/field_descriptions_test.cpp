// The field descriptions against the compiled schemas, read by reflection:
// every schema field has a line, every line a schema field of the same name
// and a matching type, and the lines follow the records' declaration order.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <capnp/schema.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "application.capnp.h"
#include "evolution.capnp.h"
#include <zeb/package/fields.hpp>
#include "profile.capnp.h"

namespace zp = zeb::package;
namespace fields = zeb::package::fields;

namespace {

// Each underscore is dropped and the character after it is raised, so physical_tile becomes
// physicalTile; a trailing underscore simply vanishes.
std::string camel_case(std::string_view snake) {
  std::string camel;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
    } else {
      // toupper is undefined for negative values other than EOF, which a plain char may hold,
      // hence the cast to unsigned char first.
      camel += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return camel;
}

template <class T>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;

// What disagrees between the descriptions of Record (and the records under
// it) and `schema`: one line per fault.
template <class Record>
void compare(capnp::StructSchema schema, std::vector<std::string>& faults);

// Checks one member's C++ type against one schema type, descending into list elements and structs.
// The order of the branches matters: a vector of bytes stands for Data and must be caught before
// the general vector case, which would expect a List.
template <class T>
void compare_type(const std::string& where, capnp::Type type, std::vector<std::string>& faults) {
  // Adds a line instead of stopping, so one run collects the faults of all fields.
  const auto expect = [&](bool ok, std::string_view wanted) {
    if (!ok) faults.push_back(fmt::format("{}: the record's type is {}, the schema's is not", where, wanted));
  };
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    expect(type.isUInt32(), "UInt32");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    expect(type.isUInt64(), "UInt64");
  } else if constexpr (std::is_same_v<T, std::string>) {
    expect(type.isText(), "Text");
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    expect(type.isData(), "Data");
  } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
    expect(type.isUInt16() || type.isEnum(), "UInt16 or an enum");
  } else if constexpr (is_vector<T>) {
    expect(type.isList(), "a List");
    // asList is valid only for a list, so a mismatch is noted above and the descent ends there.
    // The element's path gets "[]", as in Application.inputs[].
    if (type.isList()) compare_type<typename T::value_type>(where + "[]", type.asList().getElementType(), faults);
  } else {
    static_assert(fields::HasShape<T>);
    expect(type.isStruct(), "a struct");
    // Calls back into compare, which starts a new path from the nested struct's own name, so
    // faults in it are not prefixed with the outer field.
    if (type.isStruct()) compare<T>(type.asStruct(), faults);
  }
}

// Works in both directions: each described field is looked up in the schema, then each schema
// field is looked up among the names gathered on the way.
template <class Record>
void compare(capnp::StructSchema schema, std::vector<std::string>& faults) {
  const std::string struct_name(schema.getShortDisplayName().cStr());
  std::set<std::string> described;
  // A shape may list schema fields under wire_header that have no line of their own; they count as
  // described, so the last loop does not report them. Shapes without the member skip this.
  if constexpr (requires { fields::Shape<Record>::wire_header; }) {
    for (std::string_view name : fields::Shape<Record>::wire_header) described.emplace(name);
  }
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          std::string wire(f.wire_name);
          // The description's wire name may begin with a capital, while schema field names begin
          // in lower case, so the first letter is lowered before the lookup.
          wire[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(wire[0])));
          const std::string where = fmt::format("{}.{}", struct_name, wire);
          described.insert(wire);
          // Tested apart from the lookup below, so a single field can be reported both for its
          // name and for being absent from the schema.
          if (camel_case(f.name) != wire) faults.push_back(fmt::format("{}: described as {}", where, f.name));
          KJ_IF_MAYBE (schema_field, schema.findFieldByName(wire)) {
            using T = std::remove_cvref_t<decltype(f.get(std::declval<Record&>()))>;
            // T is the member's type as the accessor returns it, stripped of reference and const,
            // because the is_same tests match bare types only.
            compare_type<T>(where, schema_field->getType(), faults);
          } else {
            faults.push_back(fmt::format("{}: described, not in the schema", where));
          }
        };
        (one(field), ...);
      },
      fields::Shape<Record>::fields);
  for (capnp::StructSchema::Field field : schema.getFields()) {
    const std::string name(field.getProto().getName().cStr());
    if (!described.contains(name)) faults.push_back(fmt::format("{}.{}: no description", struct_name, name));
  }
}

template <class Record>
std::vector<std::string> faults_against(capnp::StructSchema schema) {
  std::vector<std::string> faults;
  compare<Record>(schema, faults);
  return faults;
}

// The offsets of the described members, in the order of the lines.
template <class T>
std::vector<std::ptrdiff_t> member_offsets() {
  // The descriptions give access through get and not through offsets, so a real object is needed
  // to measure how far each member lies from its start.
  T value{};
  const auto* base = reinterpret_cast<const char*>(&value);
  std::vector<std::ptrdiff_t> offsets;
  std::apply(
      [&](const auto&... field) { (offsets.push_back(reinterpret_cast<const char*>(&field.get(value)) - base), ...); },
      fields::Shape<T>::fields);
  return offsets;
}

template <class... T>
void expect_declaration_order() {
  // The tag carries the type without building a U here, so one generic lambda can be called for
  // the whole pack.
  const auto one = [](auto tag) {
    using U = typename decltype(tag)::type;
    const auto offsets = member_offsets<U>();
    // Together the two conditions ask for strictly rising offsets: 0, 8, 8 is sorted, but the
    // repeated 8 shows two lines reaching the same member and fails.
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()) &&
                std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end())
        << fields::Shape<U>::name << ": the lines are not in the order of the members";
  };
  (one(std::type_identity<T>{}), ...);
}

}  // namespace

TEST(FieldDescriptions, MatchTheSchemasFieldForField) {
  EXPECT_EQ(faults_against<zp::Application>(capnp::Schema::from<zp::wire::Application>()), std::vector<std::string>{});
  EXPECT_EQ(faults_against<zp::ProfileReport>(capnp::Schema::from<zp::wire::Profile>()), std::vector<std::string>{});
}

// A schema that has grown a field, as a newer compiler release's would: the
// field without a line is named, and so are fields whose types disagree.
TEST(FieldDescriptions, NameASchemaFieldWithoutALineAndTypesThatDisagree) {
  // Equality with a single line also proves that the other fields of the grown segment still
  // match.
  EXPECT_EQ(faults_against<zp::Segment>(capnp::Schema::from<zeb::test::evolution::NewerSegment>()),
            std::vector<std::string>{"NewerSegment.alignment: no description"});
  const auto faults = faults_against<zp::Application>(capnp::Schema::from<zeb::test::evolution::NewerApplication>());
  // Searched for and not compared as a whole, since this schema differs in more than one way and
  // the list may hold further faults.
  EXPECT_NE(std::find(faults.begin(), faults.end(), "NewerApplication.buildId: no description"), faults.end());
  EXPECT_NE(std::find(faults.begin(), faults.end(),
                      "NewerApplication.inputs: the record's type is a List, the schema's is not"),
            faults.end());
}

TEST(FieldDescriptions, FollowTheDeclarationOrder) {
  // The Ref types are listed beside the records because each has a member layout of its own, which
  // can fall out of order separately.
  expect_declaration_order<zp::Segment, zp::TileImage, zp::RegionSlice, zp::Binding, zp::HostPage, zp::HostSlice,
                           zp::HostCall, zp::HostExchange, zp::EntryPoint, zp::DeviceConfigWrite, zp::ProfileMetadata,
                           zp::ProfileStep, zp::TileProfilePlan, zp::Application, zp::CycleSample, zp::TileProfile,
                           zp::ProfileReport, zp::SegmentRef, zp::TileRef, zp::BindingRef, zp::HostCallRef,
                           zp::HostExchangeRef, zp::EntryPointRef, zp::ProfileStepRef, zp::TileProfilePlanRef,
                           zp::CycleSampleRef, zp::TileProfileRef>();
}
