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
  namespace zp = zeb::package;
  for (const auto& [kind, oddity] :
       {std::pair{&backwards_, zp::SampleOddity::OutOfOrder}, std::pair{&long_steps_, zp::SampleOddity::LongStep}}) {
    if (const std::uint64_t count = kind->count(); count != 0) {
      const Sample s = kind->first();
      zebpkg::warn(file, zp::describe({.oddity = oddity,
                                       .tile = s.tile,
                                       .place = s.place,
                                       .first = s.first,
                                       .second = s.second,
                                       .count = count}));
    }
  }
}

}  // namespace zebpkg
