#include "internal/unknown_fields.hpp"

#include <capnp/any.h>
#include <fmt/format.h>

namespace zeb::package::internal {
namespace {

// A schema's camelCase field name in the records' snake_case.
std::string snake_case(kj::StringPtr name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string joined(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

bool carries_more(capnp::DynamicStruct::Reader value) {
  const auto layout = value.getSchema().getProto().getStruct();
  const capnp::AnyStruct::Reader any = value;
  const auto data = any.getDataSection();
  for (std::size_t i = std::size_t{layout.getDataWordCount()} * 8; i < data.size(); ++i) {
    if (data[i] != 0) return true;
  }
  const auto pointers = any.getPointerSection();
  for (capnp::uint i = layout.getPointerCount(); i < pointers.size(); ++i) {
    if (!pointers[i].isNull()) return true;
  }
  return false;
}

std::optional<std::string> walk(capnp::DynamicStruct::Reader value, const std::string& path) {
  if (carries_more(value)) return path;
  for (const capnp::StructSchema::Field field : value.getSchema().getFields()) {
    const capnp::Type type = field.getType();
    const std::string name = snake_case(field.getProto().getName());
    if (type.isStruct()) {
      if (!value.has(field)) continue;
      if (auto found = walk(value.get(field).as<capnp::DynamicStruct>(), joined(path, name))) return found;
    } else if (type.isList() && type.asList().getElementType().isStruct()) {
      if (!value.has(field)) continue;
      const auto list = value.get(field).as<capnp::DynamicList>();
      for (capnp::uint i = 0; i < list.size(); ++i) {
        if (auto found = walk(list[i].as<capnp::DynamicStruct>(), fmt::format("{}[{}]", joined(path, name), i))) {
          return found;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_unknown_fields(capnp::DynamicStruct::Reader root) { return walk(root, ""); }

}  // namespace zeb::package::internal
