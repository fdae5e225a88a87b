// What an analysis's header needs of a walk without the walk itself (which
// brings the message layer's headers, <zeb/profile/walk.hpp>): the names
// of a walk's parts, the base of a sink's partial results, and a walk's
// options.
#pragma once

#include <zeb/profile/selection.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

class TileSamples;
struct PlacedSample;
class Walk;

// begin and end for partials that need neither.
struct SinkPartial {
  void begin(const TileSamples&) {}
  void end(const TileSamples&) {}
};

struct WalkOptions {
  unsigned threads = 0;  // 0: the cores this process may run on
  Selection selection = {};
};

}  // namespace zeb::profile
#pragma GCC visibility pop
