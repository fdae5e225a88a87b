// The JSON Schema's record part against the field descriptions, field by
// field: the same names in the same order, each of the type that the JSON
// writer gives it, all required (the writer writes every field), and the
// schema's default where a reader fills an absent field.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>
#include <zeb/package/fields.hpp>

namespace zp = zeb::package;
namespace fields = zeb::package::fields;
using nlohmann::ordered_json;

namespace {

// The name of each record's definition in the JSON Schema.
template <class T>
std::string definition() {
  const std::string_view name = fields::Shape<T>::name;
  if (name == "ProfileMetadata") return "metadata";
  if (name == "ProfileReport") return "report";
  std::string snake;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!snake.empty()) snake += '_';
      snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      snake += c;
    }
  }
  return snake;
}

std::string def_ref(std::string_view name) { return fmt::format("#/$defs/{}", name); }

// The JSON Schema of a field of type T, as the JSON writer writes it.
template <class T>
ordered_json expected_type() {
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {{"$ref", def_ref("u32")}};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return {{"$ref", def_ref("u64")}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return {{"$ref", def_ref("base64")}};
  } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
    return {{"$ref", def_ref("step_kind")}};
  } else if constexpr (fields::HasShape<T>) {
    return {{"$ref", def_ref(definition<T>())}};
  } else {
    return {{"type", "array"}, {"items", expected_type<typename T::value_type>()}};
  }
}

template <class T>
void expect_matches(const ordered_json& defs) {
  const std::string name = definition<T>();
  SCOPED_TRACE(name);
  ASSERT_TRUE(defs.contains(name));
  const ordered_json& def = defs[name];
  std::vector<std::string> described, listed, required = def.value("required", std::vector<std::string>{});
  for (const auto& [key, value] : def["properties"].items()) listed.push_back(key);
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          described.emplace_back(f.name);
          const std::string key(f.name);
          if (!def["properties"].contains(key)) return;
          ordered_json property = def["properties"][key];
          if (f.absent_value) {
            EXPECT_EQ(property.value("default", ordered_json()), *f.absent_value) << key;
          } else {
            EXPECT_FALSE(property.contains("default")) << key;
          }
          property.erase("default");
          property.erase("description");
          using Type = std::remove_cvref_t<decltype(f.get(std::declval<T&>()))>;
          EXPECT_EQ(property, expected_type<Type>()) << key;
        };
        (one(field), ...);
      },
      fields::Shape<T>::fields);
  EXPECT_EQ(listed, described);
  EXPECT_EQ(required, described);
  EXPECT_EQ(def.value("additionalProperties", true), false);
}

}  // namespace

TEST(JsonSchema, RecordsMatchTheFieldDescriptions) {
  std::ifstream in(ZEB_SCHEMA_DIR "/zebpkg.schema.json");
  ASSERT_TRUE(in.good());
  const ordered_json schema = ordered_json::parse(in);
  const ordered_json& defs = schema["$defs"];
  [&]<class... T>(std::type_identity<T>...) {
    (expect_matches<T>(defs), ...);
  }(std::type_identity<zp::Segment>{}, std::type_identity<zp::TileImage>{}, std::type_identity<zp::RegionSlice>{},
    std::type_identity<zp::Binding>{}, std::type_identity<zp::HostPage>{}, std::type_identity<zp::HostSlice>{},
    std::type_identity<zp::HostCall>{}, std::type_identity<zp::HostExchange>{}, std::type_identity<zp::EntryPoint>{},
    std::type_identity<zp::DeviceConfigWrite>{}, std::type_identity<zp::ProfileMetadata>{},
    std::type_identity<zp::ProfileStep>{}, std::type_identity<zp::TileProfilePlan>{},
    std::type_identity<zp::Application>{}, std::type_identity<zp::CycleSample>{}, std::type_identity<zp::TileProfile>{},
    std::type_identity<zp::ProfileReport>{});
}
