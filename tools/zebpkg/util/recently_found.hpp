// A lookup's last few answers, compared before the lookup itself: a report's
// samples cycle through a few kernels, operations and groups, and comparing a
// few short texts costs less than hashing one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zebpkg {

template <class Value, std::size_t Size = 8>
class RecentlyFound {
 public:
  // find(key)'s answer, remembered: the oldest of the last few gives way.
  template <class Find>
  Value get(std::string_view key, const Find& find) {
    const std::size_t filled = std::min(next_, Size);
    for (std::size_t i = 0; i < filled; ++i) {
      if (entries_[i].key == key) return entries_[i].value;
    }
    const Value value = find(key);
    entries_[next_++ % Size] = {std::string(key), value};
    return value;
  }

  // For when the answers no longer hold.
  void forget() { next_ = 0; }

 private:
  struct Entry {
    std::string key = {};
    Value value{};
  };
  std::array<Entry, Size> entries_{};
  std::size_t next_ = 0;
};

}  // namespace zebpkg
