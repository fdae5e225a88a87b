#include "internal/unknown_fields.hpp"

#include "internal/parallel_check.hpp"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <capnp/any.h>
#include <capnp/serialize.h>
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

std::optional<std::string> find_unknown_fields(kj::ArrayPtr<const capnp::word> words, capnp::AnyStruct::Reader root,
                                               capnp::StructSchema schema, unsigned threads,
                                               std::optional<std::uint16_t> fitting) {
  const StructLayout& layout = layout_of(schema);
  if (carries_more(root, layout)) return std::string{};
  if (fitting) threads = 1;  // what remains is small
  if (!fitting && (threads < 2 || words.size() < parallel_check_words)) return find_unknown_fields(root, schema);
  // The root's children in order, as walk() takes them; a big list's
  // elements shared out, each thread through a reader of its own, the first
  // element (in order) that carries more kept.
  const capnp::ReaderOptions options{.traversalLimitInWords = kj::maxValue, .nestingLimit = 64};
  const auto pointers = root.getPointerSection();
  std::vector<Step> steps;
  for (const StructLayout::Child& child : layout.children) {
    if (child.pointer >= pointers.size() || pointers[child.pointer].isNull() || child.pointer == fitting) continue;
    if (!child.list) {
      steps.assign(1, {&child.name, -1});
      if (walk(pointers[child.pointer].getAs<capnp::AnyStruct>(), *child.layout, steps)) return path_of(steps);
      continue;
    }
    const auto list = pointers[child.pointer].getAs<capnp::AnyList>().as<capnp::List<capnp::AnyStruct>>();
    if (list.size() == 0) continue;
    const bool list_fits = fits(list[0], *child.layout);
    if (list_fits && child.layout->children.empty()) continue;
    constexpr std::uint32_t block = 16;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> first_found{std::numeric_limits<std::uint32_t>::max()};
    std::atomic<bool> threw{false};
    const std::uint32_t size = list.size();
    run_on_threads(threads, [&]() noexcept {
      try {
        capnp::FlatArrayMessageReader reader(words, options);
        const auto mine = reader.getRoot<capnp::AnyStruct>()
                              .getPointerSection()[child.pointer]
                              .getAs<capnp::AnyList>()
                              .as<capnp::List<capnp::AnyStruct>>();
        std::vector<Step> scratch;
        while (true) {
          const std::uint32_t start = next.fetch_add(block, std::memory_order_relaxed);
          if (start >= size || start > first_found.load(std::memory_order_relaxed)) return;
          for (std::uint32_t i = start; i < std::min(size, start + block); ++i) {
            scratch.clear();
            if (!walk(mine[i], *child.layout, scratch, list_fits)) continue;
            std::uint32_t seen = first_found.load(std::memory_order_relaxed);
            while (i < seen && !first_found.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
            return;
          }
        }
      } catch (...) {
        threw.store(true, std::memory_order_relaxed);
      }
    });
    // A thread that met a fault leaves the answer (and the fault) to the
    // view's own reader, in order.
    if (threw.load()) return find_unknown_fields(root, schema);
    const std::uint32_t found = first_found.load();
    if (found != std::numeric_limits<std::uint32_t>::max()) {
      steps.assign(1, {&child.name, static_cast<std::int64_t>(found)});
      walk(list[found], *child.layout, steps, list_fits);
      return path_of(steps);
    }
  }
  return std::nullopt;
}

}  // namespace zeb::package::internal
