#include "internal/unknown_fields.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <capnp/any.h>
#include <kj/exception.h>
#include <fmt/format.h>

namespace zeb::package::internal {
namespace {

// What the schema says of one struct type: its sections' sizes, and which
// pointers lead to structs or lists of structs (the only places where more
// structs, and so more unknown content, can be).
struct StructLayout {
  std::size_t data_bytes = 0;
  std::uint16_t pointers = 0;
  struct Child {
    std::uint16_t pointer = 0;
    bool list = false;
    std::string name;  // in the records' snake_case
    const StructLayout* layout = nullptr;
  };
  std::vector<Child> children;
};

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

// Layouts are made once per struct type and kept for the process. New ones
// are made aside and kept once all are whole: memory running out part way
// leaves none half made (a child without its layout) for the next walk.
const StructLayout& layout_of(capnp::StructSchema schema) {
  static std::mutex mutex;
  static std::map<std::uint64_t, std::unique_ptr<StructLayout>> layouts;
  const std::lock_guard lock(mutex);
  std::map<std::uint64_t, std::unique_ptr<StructLayout>> made;
  const auto make = [&](auto& self, capnp::StructSchema type) -> const StructLayout* {
    const std::uint64_t id = type.getProto().getId();
    if (const auto known = layouts.find(id); known != layouts.end()) return known->second.get();
    auto& slot = made[id];
    if (slot) return slot.get();
    slot = std::make_unique<StructLayout>();
    StructLayout* layout = slot.get();
    const auto node = type.getProto().getStruct();
    layout->data_bytes = std::size_t{node.getDataWordCount()} * 8;
    layout->pointers = node.getPointerCount();
    for (const capnp::StructSchema::Field field : type.getFields()) {
      const capnp::Type field_type = field.getType();
      const bool list = field_type.isList() && field_type.asList().getElementType().isStruct();
      if (!field_type.isStruct() && !list) continue;
      const capnp::StructSchema child = list ? field_type.asList().getElementType().asStruct() : field_type.asStruct();
      layout->children.push_back({static_cast<std::uint16_t>(field.getProto().getSlot().getOffset()), list,
                                  snake_case(field.getProto().getName()), nullptr});
      layout->children.back().layout = self(self, child);
    }
    return layout;
  };
  const StructLayout* layout = make(make, schema);
  layouts.merge(made);  // moves the nodes: nothing to allocate
  return *layout;
}

bool carries_more(capnp::AnyStruct::Reader value, const StructLayout& layout) {
  const auto data = value.getDataSection();
  for (std::size_t i = layout.data_bytes; i < data.size(); ++i) {
    if (data[i] != 0) return true;
  }
  const auto pointers = value.getPointerSection();
  for (capnp::uint i = layout.pointers; i < pointers.size(); ++i) {
    // The opening check never followed these pointers (the schema has no
    // field there), and a far one may lead nowhere: the message layer then
    // throws, which is content all the same, not a fault of the view's bytes.
    try {
      if (!pointers[i].isNull()) return true;
    } catch (const kj::Exception&) {
      return true;
    }
  }
  return false;
}

// The way down to the struct being looked at; made into a path only when
// something is found.
struct Step {
  const std::string* name;
  std::int64_t index;  // -1: not a list element
};

std::string path_of(const std::vector<Step>& steps) {
  std::string path;
  for (const Step& step : steps) {
    if (!path.empty()) path += '.';
    path += *step.name;
    if (step.index >= 0) path += fmt::format("[{}]", step.index);
  }
  return path;
}

// Whether a struct is no larger than the schema's: then it cannot carry more.
bool fits(capnp::AnyStruct::Reader value, const StructLayout& layout) {
  return value.getDataSection().size() <= layout.data_bytes && value.getPointerSection().size() <= layout.pointers;
}

bool walk(capnp::AnyStruct::Reader value, const StructLayout& layout, std::vector<Step>& steps,
          bool known_to_fit = false) {
  if (!known_to_fit && carries_more(value, layout)) return true;
  const auto pointers = value.getPointerSection();
  for (const StructLayout::Child& child : layout.children) {
    if (child.pointer >= pointers.size() || pointers[child.pointer].isNull()) continue;
    if (!child.list) {
      steps.push_back({&child.name, -1});
      if (walk(pointers[child.pointer].getAs<capnp::AnyStruct>(), *child.layout, steps)) return true;
      steps.pop_back();
      continue;
    }
    const auto list = pointers[child.pointer].getAs<capnp::AnyList>().as<capnp::List<capnp::AnyStruct>>();
    if (list.size() == 0) continue;
    // A list's elements all have one size: when it fits, only their own
    // children remain to be looked at, and a list of leaves is done.
    const bool list_fits = fits(list[0], *child.layout);
    if (list_fits && child.layout->children.empty()) continue;
    for (capnp::uint i = 0; i < list.size(); ++i) {
      steps.push_back({&child.name, static_cast<std::int64_t>(i)});
      if (walk(list[i], *child.layout, steps, list_fits)) return true;
      steps.pop_back();
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> find_unknown_fields(capnp::AnyStruct::Reader root, capnp::StructSchema schema) {
  std::vector<Step> steps;
  if (walk(root, layout_of(schema), steps)) return path_of(steps);
  return std::nullopt;
}

}  // namespace zeb::package::internal
