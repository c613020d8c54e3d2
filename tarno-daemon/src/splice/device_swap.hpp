#pragma once
// A device one side removed while it added one of the same kind and name on
// the same track: the musician replaced or moved it, one change. In the
// plan its addition goes with its removal, so whichever way the review is
// answered the track holds one of them. Pure computation; any thread.

#include <vector>

#include "models/delta.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

struct DeviceSwap {
  models::TrackId track;
  models::DeviceId removed;
  models::DeviceId added;
  bool moved = false;  // the added device holds what the removed one did
};

// The swaps among one side's deltas against the base, each removal and
// addition used once, in the deltas' order.
std::vector<DeviceSwap> device_swaps(const models::ProjectAst& base,
                                     const std::vector<models::SemanticDelta>& deltas);

// From's swaps: the addition goes with the removal's row (a choice where
// into changed the removed device). Into's swaps: where a choice brings back
// the device into removed, into's replacement goes when it is taken.
void join_device_swaps(SplicePlan& plan, const std::vector<DeviceSwap>& from_swaps,
                       const std::vector<DeviceSwap>& into_swaps);

}  // namespace tarno::splice
