/*
 * Merges the oddity counts of finished tiles into one total under a lock, then warns once per
 * kind, quoting the earliest sample in report order whichever thread ends first.
 */
#include "profile/odd_samples.hpp"

#include "io/warnings.hpp"

namespace zebpkg {

void OddSamples::add(const Kinds& tile) noexcept {
  bool any = false;
  for (const Kind& kind : tile) any = any || kind.count != 0;
  if (!any) return;
  std::lock_guard lock(mutex_);
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    Kind& all = kinds_[k];
    const Kind& more = tile[k];
    if (more.count == 0) continue;
    // Tiles arrive in any order: if tile_index 5 came before 2, the later addition from 2 still
    // replaces its sample; place decides within one tile.
    if (all.count == 0 || more.first.tile_index < all.first.tile_index ||
        (more.first.tile_index == all.first.tile_index && more.first.place < all.first.place)) {
      all.first = more.first;
    }
    all.count += more.count;
  }
}

void OddSamples::warn(const std::string& file) const {
  Kinds kinds;
  {
    // Copying lets the lock go before the warnings are built and written.
    std::lock_guard lock(mutex_);
    kinds = kinds_;
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k].count == 0) continue;
    const Sample& s = kinds[k].first;
    zebpkg::warn(file, zeb::package::describe({.oddity = static_cast<zeb::package::SampleOddity>(k),
                                               .tile = s.tile,
                                               .place = s.place,
                                               .first = s.first,
                                               .second = s.second,
                                               .count = kinds[k].count}));
  }
}

}  // namespace zebpkg
