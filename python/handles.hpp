// How Python objects refer to records inside other records.
//
// A record made in Python, read from a file or taken from a view is a root:
// it owns its storage. A record or list taken from inside another one
// (`app.tiles[0].segments`) is a handle: the root it lives in, kept alive,
// and the path from that root to it (fields and list positions). Every
// access walks the path again, so a handle never points into storage that a
// list has moved or freed.
//
// Handles follow their element as Python would: when a list changes through
// its Python methods (insert, del, pop, slice assignment, clear, ...), the
// positions in the paths of live handles shift with it; an element that
// leaves its list (removed, or its place assigned) is moved out into a root
// of its own, and handles to it and into it go along, so they keep working
// on that element, now detached. Assigning a record or a list stores a copy
// of the value given.
//
// Everything here runs with the interpreter lock held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

namespace zeb::python {

template <class M>
struct member_traits;
template <class Owner, class Value>
struct member_traits<Value Owner::*> {
  using owner = Owner;
  using value = Value;
};

// One move along a path: into a field of a record, or to a list position.
struct Step {
  using Go = void* (*)(void* from, std::size_t index);  // nullptr when the position is gone
  using Take = std::shared_ptr<void> (*)(void* value);  // moves the value reached out
  Go go = nullptr;
  Take take = nullptr;
  std::size_t index = 0;  // the list position; 0 for a field

  bool operator==(const Step& other) const { return go == other.go && index == other.index; }
};
using Path = std::vector<Step>;

template <auto Member>
Step field_step() {
  using Owner = typename member_traits<decltype(Member)>::owner;
  using Value = typename member_traits<decltype(Member)>::value;
  return Step{[](void* from, std::size_t) -> void* { return &(static_cast<Owner*>(from)->*Member); },
              [](void* value) -> std::shared_ptr<void> {
                return std::make_shared<Value>(std::move(*static_cast<Value*>(value)));
              },
              0};
}

template <class E>
Step element_step(std::size_t index) {
  return Step{
      [](void* from, std::size_t i) -> void* {
        auto& list = *static_cast<std::vector<E>*>(from);
        return i < list.size() ? &list[i] : nullptr;
      },
      [](void* value) -> std::shared_ptr<void> { return std::make_shared<E>(std::move(*static_cast<E*>(value))); },
      index};
}

struct Anchor;

// The storage of one record tree and the handles into it that are alive.
struct Root {
  std::shared_ptr<void> storage;
  std::unordered_set<Anchor*> anchors;
};

// Where a handle points: a root and a path from it.
struct Anchor {
  std::shared_ptr<Root> root;
  Path path;

  Anchor(std::shared_ptr<Root> r, Path p) : root(std::move(r)), path(std::move(p)) { root->anchors.insert(this); }
  ~Anchor() { root->anchors.erase(this); }
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  // The value at the path, or nullptr when a position on it no longer exists.
  [[nodiscard]] void* resolve() const {
    void* at = root->storage.get();
    for (const Step& step : path) {
      at = step.go(at, step.index);
      if (at == nullptr) return nullptr;
    }
    return at;
  }
};

[[nodiscard]] inline bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Moves the value at `at` (which must resolve) out into a root of its own,
// with every handle at or under it, when there are such handles; otherwise
// leaves it. Call before the value is overwritten or erased.
inline void detach(Anchor& owner, const Path& at) {
  std::vector<Anchor*> moving;
  for (Anchor* anchor : owner.root->anchors) {
    if (starts_with(anchor->path, at)) moving.push_back(anchor);
  }
  if (moving.empty()) return;
  void* value = owner.root->storage.get();
  for (const Step& step : at) value = step.go(value, step.index);
  auto fresh = std::make_shared<Root>();
  fresh->storage = at.back().take(value);
  const std::shared_ptr<Root> old = owner.root;  // alive until every handle has moved
  for (Anchor* anchor : moving) {
    old->anchors.erase(anchor);
    anchor->root = fresh;
    anchor->path.erase(anchor->path.begin(), anchor->path.begin() + static_cast<std::ptrdiff_t>(at.size()));
    fresh->anchors.insert(anchor);
  }
}

// Before list positions [first, last) of the list at `list` are replaced by
// `count` new ones: elements with handles are moved out, and handles to later
// positions shift by count - (last - first).
template <class E>
void replace_positions(Anchor& owner, const Path& list, std::size_t first, std::size_t last, std::size_t count) {
  std::set<std::size_t> held;
  for (const Anchor* anchor : owner.root->anchors) {
    if (anchor->path.size() > list.size() && starts_with(anchor->path, list)) {
      const std::size_t index = anchor->path[list.size()].index;
      if (index >= first && index < last) held.insert(index);
    }
  }
  for (std::size_t index : held) {
    Path at = list;
    at.push_back(element_step<E>(index));
    detach(owner, at);
  }
  if (count == last - first) return;
  for (Anchor* anchor : owner.root->anchors) {
    if (anchor->path.size() > list.size() && starts_with(anchor->path, list)) {
      std::size_t& index = anchor->path[list.size()].index;
      if (index >= last) index = index - (last - first) + count;
    }
  }
}

}  // namespace zeb::python
