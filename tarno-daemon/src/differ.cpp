#include "differ.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarno::differ {

namespace {

using models::AutomationLane;
using models::AutomationPoint;
using models::Clip;
using models::Device;
using models::DeviceParam;
using models::Track;
using D = models::SemanticDelta;

// A NaN on either side never counts, and neither does a difference of
// exactly the tolerance.
bool float_differs(double old_value, double new_value) {
  return std::fabs(old_value - new_value) > kTolerance;
}

// Points are stricter than fields: a difference of the tolerance or more, or
// a NaN, counts.
bool point_differs(const AutomationPoint& a, const AutomationPoint& b) {
  return !(std::fabs(a.first - b.first) < kTolerance) ||
         !(std::fabs(a.second - b.second) < kTolerance);
}

bool points_differ(const std::vector<AutomationPoint>& a, const std::vector<AutomationPoint>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (point_differs(a[i], b[i])) return true;
  }
  return false;
}

std::string_view key_of(const Track& t) { return t.id.text; }
std::string_view key_of(const Clip& c) { return c.id.text; }
std::string_view key_of(const Device& d) { return d.id.text; }
std::string_view key_of(const DeviceParam& p) { return p.name; }
std::string_view key_of(const AutomationLane& l) { return l.target_param; }

// Key → position in its list. When several elements share a key the last one
// wins, and only that one takes part in the comparison. Short lists (most
// device parameters, lanes and devices) are searched in place: cheaper than
// building a hash map, and still linear overall since the length is bounded.
template <class T>
class Index {
 public:
  static constexpr std::size_t kScanLimit = 8;

  explicit Index(const std::vector<T>& items) : items_(items) {
    if (items.size() <= kScanLimit) return;
    positions_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) positions_.insert_or_assign(key_of(items[i]), i);
  }

  const T* find(std::string_view key) const {
    if (items_.size() <= kScanLimit) {
      for (std::size_t i = items_.size(); i-- > 0;) {
        if (key_of(items_[i]) == key) return &items_[i];
      }
      return nullptr;
    }
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &items_[it->second];
  }

  // False for an element shadowed by a later one with the same key.
  bool takes_part(std::size_t position) const {
    return find(key_of(items_[position])) == &items_[position];
  }

 private:
  const std::vector<T>& items_;
  std::unordered_map<std::string_view, std::size_t> positions_;
};

// Output follows document order, never hash-map order, so the same two sets
// always give the same list: removed elements in the older list's order,
// then added elements in the newer list's order, then matched pairs in the
// newer list's order.
template <class T, class Removed, class Added, class Matched>
void compare_lists(const std::vector<T>& old_items, const std::vector<T>& new_items,
                   Removed&& on_removed, Added&& on_added, Matched&& on_matched) {
  const Index<T> old_index(old_items);
  const Index<T> new_index(new_items);
  for (std::size_t i = 0; i < old_items.size(); ++i) {
    if (old_index.takes_part(i) && new_index.find(key_of(old_items[i])) == nullptr) {
      on_removed(old_items[i]);
    }
  }
  for (std::size_t i = 0; i < new_items.size(); ++i) {
    if (new_index.takes_part(i) && old_index.find(key_of(new_items[i])) == nullptr) {
      on_added(new_items[i]);
    }
  }
  for (std::size_t i = 0; i < new_items.size(); ++i) {
    if (!new_index.takes_part(i)) continue;
    if (const T* old_item = old_index.find(key_of(new_items[i]))) {
      on_matched(*old_item, new_items[i]);
    }
  }
}

void diff_clips(const Track& old_track, const Track& new_track, std::vector<D>& out) {
  const models::TrackId& track = new_track.id;
  compare_lists(
      old_track.clips, new_track.clips,
      [&](const Clip& c) { out.emplace_back(D::ClipRemoved{.track = track, .clip = c.id}); },
      [&](const Clip& c) { out.emplace_back(D::ClipAdded{.track = track, .clip = c}); },
      [&](const Clip& o, const Clip& n) {
        if (o.name != n.name) {
          out.emplace_back(
              D::ClipRenamed{.track = track, .clip = n.id, .from = o.name, .to = n.name});
        }
        if (float_differs(o.start, n.start)) {
          out.emplace_back(
              D::ClipMoved{.track = track, .clip = n.id, .from = o.start, .to = n.start});
        }
        if (float_differs(o.length, n.length)) {
          out.emplace_back(
              D::ClipResized{.track = track, .clip = n.id, .from = o.length, .to = n.length});
        }
        if (o.content_hash != n.content_hash) {
          out.emplace_back(D::ClipContentChanged{
              .track = track, .clip = n.id, .from = o.content_hash, .to = n.content_hash});
        }
      });
}

void diff_devices(const Track& old_track, const Track& new_track, std::vector<D>& out) {
  const models::TrackId& track = new_track.id;
  compare_lists(
      old_track.devices, new_track.devices,
      [&](const Device& d) { out.emplace_back(D::DeviceRemoved{.track = track, .device = d.id}); },
      [&](const Device& d) { out.emplace_back(D::DeviceAdded{.track = track, .device = d}); },
      [&](const Device& o, const Device& n) {
        if (o.enabled != n.enabled) {
          out.emplace_back(D::DeviceEnabled{.track = track, .device = n.id, .enabled = n.enabled});
        }
        // A parameter on one side only is not a change.
        compare_lists(
            o.params, n.params, [](const DeviceParam&) {}, [](const DeviceParam&) {},
            [&](const DeviceParam& op, const DeviceParam& np) {
              if (float_differs(op.value, np.value)) {
                out.emplace_back(D::DeviceParamChanged{.track = track,
                                                       .device = n.id,
                                                       .param = np.name,
                                                       .from = op.value,
                                                       .to = np.value});
              }
            });
      });
}

void diff_automation(const Track& old_track, const Track& new_track, std::vector<D>& out) {
  const models::TrackId& track = new_track.id;
  const Index<AutomationLane> old_index(old_track.automation);
  const Index<AutomationLane> new_index(new_track.automation);
  // A new lane counts as changed too: there is no kind for an added lane.
  for (std::size_t i = 0; i < new_track.automation.size(); ++i) {
    if (!new_index.takes_part(i)) continue;
    const AutomationLane& lane = new_track.automation[i];
    const AutomationLane* old_lane = old_index.find(lane.target_param);
    if (old_lane == nullptr || points_differ(old_lane->points, lane.points)) {
      out.emplace_back(D::AutomationChanged{.track = track, .param = lane.target_param});
    }
  }
  for (std::size_t i = 0; i < old_track.automation.size(); ++i) {
    if (!old_index.takes_part(i)) continue;
    const AutomationLane& lane = old_track.automation[i];
    if (new_index.find(lane.target_param) == nullptr) {
      out.emplace_back(D::AutomationLaneRemoved{.track = track, .param = lane.target_param});
    }
  }
}

void diff_track_pair(const Track& o, const Track& n, std::vector<D>& out) {
  if (o.name != n.name && !is_positional_renumber(o.name, n.name)) {
    out.emplace_back(D::TrackRenamed{.id = n.id, .from = o.name, .to = n.name});
  }
  if (o.muted != n.muted) out.emplace_back(D::TrackMuted{.id = n.id, .muted = n.muted});
  if (float_differs(o.volume, n.volume)) {
    out.emplace_back(D::TrackVolumeChanged{.id = n.id, .from = o.volume, .to = n.volume});
  }
  if (float_differs(o.pan, n.pan)) {
    out.emplace_back(D::TrackPanChanged{.id = n.id, .from = o.pan, .to = n.pan});
  }
  if (o.color != n.color) {
    out.emplace_back(D::TrackColorChanged{.id = n.id, .from = o.color, .to = n.color});
  }
  diff_clips(o, n, out);
  diff_devices(o, n, out);
  diff_automation(o, n, out);
}

// The rest after a leading "<digits>-", or nothing when the name has none.
std::optional<std::string_view> positional_rest(std::string_view name) {
  const auto hyphen = name.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
  for (std::size_t i = 0; i < hyphen; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  return name.substr(hyphen + 1);
}

}  // namespace

std::vector<models::SemanticDelta> diff(const models::ProjectAst& old_set,
                                        const models::ProjectAst& new_set) {
  std::vector<D> out;
  if (float_differs(old_set.tempo, new_set.tempo)) {
    out.emplace_back(D::TempoChanged{.from = old_set.tempo, .to = new_set.tempo});
  }
  if (old_set.time_sig != new_set.time_sig) {
    out.emplace_back(D::TimeSigChanged{.from = old_set.time_sig, .to = new_set.time_sig});
  }
  if (float_differs(old_set.master.volume, new_set.master.volume)) {
    out.emplace_back(
        D::MasterVolumeChanged{.from = old_set.master.volume, .to = new_set.master.volume});
  }
  diff_tracks(old_set.tracks, new_set.tracks, out);
  return out;
}

void diff_tracks(const std::vector<models::Track>& old_tracks,
                 const std::vector<models::Track>& new_tracks,
                 std::vector<models::SemanticDelta>& out) {
  compare_lists(
      old_tracks, new_tracks,
      [&](const Track& t) { out.emplace_back(D::TrackRemoved{.id = t.id}); },
      [&](const Track& t) { out.emplace_back(D::TrackAdded{.track = t}); },
      [&](const Track& o, const Track& n) { diff_track_pair(o, n, out); });
}

bool is_positional_renumber(std::string_view old_name, std::string_view new_name) {
  const auto old_rest = positional_rest(old_name);
  const auto new_rest = positional_rest(new_name);
  return old_rest && new_rest && *old_rest == *new_rest;
}

}  // namespace tarno::differ
