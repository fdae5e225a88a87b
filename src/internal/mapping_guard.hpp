// Mapped files that shrink while we read them.
//
// Touching a page of a file mapping that lies past the file's end raises
// SIGBUS, which would end the process. A watched mapping instead gets zero
// pages in place of the missing ones, and its watch records that the file
// changed: the read in progress finishes on zeros, and its owner turns the
// flag into an error ("changed while being read") before anything reaches a
// caller. Faults outside every watched mapping go to the handler that was
// installed before ours, so a program's own SIGBUS handling is kept.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <atomic>
#include <cstddef>

namespace zeb::package::internal {

class MappingWatch {
 public:
  // Watches [data, data + size) until destroyed; destroy it before
  // unmapping. When every watch slot is taken the mapping goes unwatched
  // (and a fault in it ends the process, as it would without us).
  MappingWatch(const void* data, std::size_t size);
  ~MappingWatch();
  MappingWatch(const MappingWatch&) = delete;
  MappingWatch& operator=(const MappingWatch&) = delete;

  // Whether a page past the file's end was touched since the watch began.
  [[nodiscard]] bool faulted() const;

 private:
  int slot_ = -1;
};

}  // namespace zeb::package::internal
