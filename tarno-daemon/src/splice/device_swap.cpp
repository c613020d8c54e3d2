/*
 * Finds where one side both removed a device and added one with the same plugin name, format and
 * display name on the same track, and ties the two rows together in the splice plan. device_swaps
 * runs once per side over that side's deltas against the base. join_device_swaps then takes both
 * sides' results and edits the plan in place. It looks rows up by their stable ids, so it needs a
 * plan whose delta rows already exist.
 */
#include "splice/device_swap.hpp"

#include <algorithm>
#include <unordered_set>

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;

// Null when the base has no track with that id or no device with that id on it; a removal of such
// a device then forms no swap.
const models::Device* base_device(const models::ProjectAst& base, const models::TrackId& track,
                                  const models::DeviceId& id) {
  for (const models::Track& t : base.tracks) {
    if (t.id != track) continue;
    for (const models::Device& d : t.devices) {
      if (d.id == id) return &d;
    }
  }
  return nullptr;
}

bool same_kind_and_name(const models::Device& a, const models::Device& b) {
  return a.plugin_name == b.plugin_name && a.plugin_format == b.plugin_format &&
         models::display_name(a) == models::display_name(b);
}

// A row matches only when it has the same stable id, is on the same side and is a delta row; the
// first such row in the plan's order is returned.
SpliceChange* row_of(SplicePlan& plan, Side side, const D& delta) {
  const std::string id = stable_id(side, delta);
  for (SpliceChange& c : plan.changes) {
    if (c.id == id && c.side == side && is_delta_row(c)) return &c;
  }
  return nullptr;
}

}  // namespace

std::vector<DeviceSwap> device_swaps(const models::ProjectAst& base, const std::vector<D>& deltas) {
  std::vector<DeviceSwap> out;
  std::unordered_set<std::string> used;  // added devices, by track and id
  for (const D& delta : deltas) {
    const auto* removed = std::get_if<D::DeviceRemoved>(&delta.value);
    const models::Device* old = removed ? base_device(base, removed->track, removed->device) : nullptr;
    if (old == nullptr) continue;
    for (const D& other : deltas) {
      const auto* added = std::get_if<D::DeviceAdded>(&other.value);
      if (added == nullptr || added->track != removed->track ||
          !same_kind_and_name(*old, added->device))
        continue;
      // Track and device id joined by a newline form the key, so each addition pairs with at most
      // one removal, and the earliest removal in the deltas takes it. For example, two removed
      // Reverbs on one track and one added Reverb yield one swap, for the first removal.
      if (!used.insert(added->track.text + '\n' + added->device.id.text).second) continue;
      out.push_back({removed->track, removed->device, added->device.id,
                     devices_are_equivalent(*old, added->device)});
      // A removal pairs with the first unused match only.
      break;
    }
  }
  return out;
}

void join_device_swaps(SplicePlan& plan, const std::vector<DeviceSwap>& from_swaps,
                       const std::vector<DeviceSwap>& into_swaps) {
  for (const DeviceSwap& swap : from_swaps) {
    SpliceChange* removal = row_of(plan, Side::From, D::DeviceRemoved{swap.track, swap.removed});
    SpliceChange* addition =
        row_of(plan, Side::From, D::DeviceAdded{swap.track, models::Device{.id = swap.added}});
    // Additions already forced or already carried by another row are left as they are.
    if (removal == nullptr || addition == nullptr || addition->forced_pick || addition->carried_by)
      continue;
    addition->carried_by = removal->id;
    addition->auto_approved = false;
    removal->device_moved = swap.moved;
  }
  for (const DeviceSwap& swap : into_swaps) {
    SpliceChange* removal = row_of(plan, Side::Into, D::DeviceRemoved{swap.track, swap.removed});
    if (removal == nullptr) continue;
    removal->device_moved = swap.moved;
    // The choice whose into row is this removal; its from row must add back the very device into
    // removed.
    const auto pick = std::find_if(plan.picks.begin(), plan.picks.end(),
                                   [&](const PickGroup& p) { return p.into_id == removal->id; });
    const SpliceChange* back = pick == plan.picks.end() ? nullptr : find_change(plan, pick->from_id);
    const auto* brought = back && is_delta_row(*back) ? std::get_if<D::DeviceAdded>(&back->delta.value)
                                                      : nullptr;
    if (brought == nullptr || brought->device.id != swap.removed) continue;
    // Taken from, the device comes back in place of into's new one.
    const D gone = D::DeviceRemoved{swap.track, swap.added};
    SpliceChange row{stable_id(Side::From, gone), gone, Side::From, false, false,
                     models::DeltaClass::Removal};
    row.carried_by = back->id;
    // The new row goes right after the row that brings the device back, and is carried by it. Its
    // index is taken from back's position in the changes before the insert moves anything.
    plan.changes.insert(plan.changes.begin() + (back - plan.changes.data()) + 1, std::move(row));
  }
}

}  // namespace tarno::splice
