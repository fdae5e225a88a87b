#include "profile/odd_samples.hpp"

#include "io/warnings.hpp"

namespace zebpkg {

void OddSamples::Kind::note(const Sample& sample) {
  std::lock_guard lock(mutex_);
  const bool earlier = count_.load() == 0 || sample.tile_index < first_.tile_index ||
                       (sample.tile_index == first_.tile_index && sample.place < first_.place);
  if (earlier) first_ = sample;
  count_.fetch_add(1);
}

void OddSamples::warn(const std::string& file) const {
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    if (const std::uint64_t count = kinds_[k].count(); count != 0) {
      const Sample s = kinds_[k].first();
      zebpkg::warn(file, zeb::package::describe({.oddity = static_cast<zeb::package::SampleOddity>(k),
                                                 .tile = s.tile,
                                                 .place = s.place,
                                                 .first = s.first,
                                                 .second = s.second,
                                                 .count = count}));
    }
  }
}

}  // namespace zebpkg
