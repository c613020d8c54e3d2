#include "differ.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "models/live_parameters.hpp"
#include "models/one_value.hpp"
#include "parsers/clip_identity.hpp"
#include "parsers/live_writing.hpp"

namespace tarno::differ {

namespace {

namespace identity = parsers::clip_identity;
using models::AutomationLane;
using models::AutomationPoint;
using models::Clip;
using models::Device;
using models::DeviceParam;
using models::Track;
using models::played_hash;
using D = models::SemanticDelta;

// Two values that are one value (models::one_value) are no change: another
// Live's rounding of a float is none. A NaN on either side never counts,
// and neither does a difference of exactly the tolerance.
bool float_differs(double old_value, double new_value) {
  return std::fabs(old_value - new_value) > models::tolerance_of(old_value, new_value);
}

// True when both digests are known and differ.
bool digest_moved(std::uint64_t old_digest, std::uint64_t new_digest) {
  return old_digest != 0 && new_digest != 0 && old_digest != new_digest;
}

// True when a group of the part's children both digests hold in one shape
// holds other values (models::Unread's pieces).
bool pieces_moved(const std::vector<std::uint64_t>& old_pieces, const std::vector<std::uint64_t>& new_pieces) {
  constexpr std::uint64_t kGroup = 0xf;
  constexpr std::uint64_t kShape = 0xffff'fff0ULL;
  auto o = old_pieces.begin();
  auto n = new_pieces.begin();
  while (o != old_pieces.end() && n != new_pieces.end()) {
    if ((*o & kGroup) < (*n & kGroup)) {
      ++o;
    } else if ((*n & kGroup) < (*o & kGroup)) {
      ++n;
    } else {
      if ((*o & kShape) == (*n & kShape) && *o != *n) return true;
      ++o;
      ++n;
    }
  }
  return false;
}

// When a digest of what the model leaves out tells an edit: only as heard;
// between saves by one Live on any move of its values, between saves by two
// Lives only in what both wrote in one shape, the whole part or a group of
// its children. Another Live writes elements of its own (new settings at
// their defaults) and leaves others out; where it writes the same ones,
// their values are the musician's.
struct UnreadRule {
  bool told = false;
  bool same_writer = true;

  bool moved(const models::Unread& o, const models::Unread& n) const {
    if (!told || !digest_moved(o.value, n.value)) return false;
    return same_writer || (o.shape != 0 && o.shape == n.shape) || pieces_moved(o.pieces, n.pieces);
  }
};

// What a comparison of devices tells beyond their values.
struct DeviceRule {
  UnreadRule unread{};
  // The order of each list's devices: told where people read the lines; a
  // merge keeps a list's order by its own means.
  bool order = false;
};

// Points are stricter than fields: a difference of the tolerance or more, or
// a NaN, counts.
bool point_differs(const AutomationPoint& a, const AutomationPoint& b) {
  return !(std::fabs(a.first - b.first) < models::tolerance_of(a.first, b.first)) ||
         !(std::fabs(a.second - b.second) < models::tolerance_of(a.second, b.second));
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
std::string_view key_of(const models::NestedParam& p) { return p.path; }
std::string_view key_of(const AutomationLane& l) { return l.target_param; }
std::string_view key_of(const models::Chain& c) { return c.id; }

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

bool near(double a, double b) { return models::one_value(a, b); }

std::optional<identity::NameRank> name_rank(const models::ClipId& id) {
  auto key = identity::to_clip_key(id);
  if (auto* rank = std::get_if<identity::NameRank>(&key)) return std::move(*rank);
  return std::nullopt;
}

bool has_ranked(const Track& t) {
  return std::any_of(t.clips.begin(), t.clips.end(),
                     [](const Clip& c) { return name_rank(c.id).has_value(); });
}

// The new track's clips under the ids they go by beside the old track;
// none when they need no other.
std::optional<std::vector<Clip>> aligned_clips(const Track& old_track, const Track& new_track) {
  if (!has_ranked(old_track) || !has_ranked(new_track)) return std::nullopt;
  std::vector<models::ClipId> ids = aligned_clip_ids(old_track, new_track);
  bool same = true;
  for (std::size_t i = 0; i < ids.size(); ++i) same = same && ids[i] == new_track.clips[i].id;
  if (same) return std::nullopt;
  std::vector<Clip> clips = new_track.clips;
  for (std::size_t i = 0; i < ids.size(); ++i) clips[i].id = std::move(ids[i]);
  return clips;
}

// What the comparison of two sets goes by beside the ids.
struct Pairing {
  Matching matching = Matching::ById;
  // New tempo over old, when the tempo changed: an unwarped clip's length in
  // beats follows it while its audio stays as it was.
  std::optional<double> tempo_ratio{};
  // Tell the edits the model has no line for, by the digests of what it
  // leaves out.
  UnreadRule unread{};
};

// A clip's length is its end less its start, each a time another Live
// rounds on its own: within both ends' tolerances it is one length.
bool length_differs(const Clip& o, const Clip& n) {
  const double slack =
      models::tolerance_of(o.start, n.start) + models::tolerance_of(o.start + o.length, n.start + n.length);
  return std::fabs(o.length - n.length) > slack;
}

bool resized(const Clip& o, const Clip& n, const Pairing& pairing) {
  if (!length_differs(o, n)) return false;
  return !(pairing.tempo_ratio && follows_tempo(o, n, *pairing.tempo_ratio));
}

bool in_session_slot(const models::ClipId& id) {
  return std::holds_alternative<identity::SessionSlot>(identity::to_clip_key(id));
}

// The same music played from the same place in it.
bool same_music(const Clip& o, const Clip& n) {
  return played_hash(o) == played_hash(n) && !float_differs(o.start_marker, n.start_marker);
}

// A clip trimmed from its left edge: its start marker moved on exactly as
// far as its start, and its end stayed, so every note and sample plays
// where it played. An arrangement clip only: a session clip has no start
// of its own to move.
bool trimmed_at_start(const Clip& o, const Clip& n) {
  return !in_session_slot(n.id) && near(n.start_marker - o.start_marker, n.start - o.start) &&
         near(o.start + o.length, n.start + n.length);
}

// Live gives a clip a new Id when it is pasted in place or consolidated: the
// same clip, where a session clip's id is its slot and so its place.
bool same_clip_new_id(const Clip& o, const Clip& n, const Pairing& pairing) {
  return !in_session_slot(o.id) && !in_session_slot(n.id) && o.name == n.name &&
         near(o.start, n.start) && !resized(o, n, pairing) && same_music(o, n);
}

// Live hands a deleted clip's Id to a new clip: nothing of the old one is left.
bool other_clip_same_id(const Clip& o, const Clip& n, const Pairing& pairing) {
  return o.name != n.name && float_differs(o.start, n.start) && resized(o, n, pairing) &&
         !same_music(o, n);
}

std::uint64_t music_key(const Clip& c) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < sizeof key; ++i) key = (key << 8) | played_hash(c).bytes[i];
  return key;
}

template <class T>
void sort_by_position(std::vector<const T*>& items, const std::vector<T>& list) {
  std::sort(items.begin(), items.end(), [&list](const T* a, const T* b) {
    return a - list.data() < b - list.data();
  });
}

// Live's follow action that goes to the clip its jump target names.
constexpr double kJumpAction = 9;

// A session clip's launch box, setting by setting. The follow action's
// settings only where both saves keep them alike (Live 11 moved them and
// gave them a switch: a set saved anew in it is no edit); its time only
// where it is not linked to the clip's length, which Live works out itself,
// and how often a linked clip plays only where it is; a jump's target only
// where the action jumps.
void diff_launch(const models::TrackId& track, const models::ClipId& clip, const models::LaunchSettings& o,
                 const models::LaunchSettings& n, std::vector<D>& out) {
  using S = models::LaunchSetting;
  const auto at = [](const models::LaunchSettings& l, S s) { return l[static_cast<std::size_t>(s)]; };
  const bool same_form = at(o, S::FollowAction).has_value() == at(n, S::FollowAction).has_value();
  const bool linked = at(n, S::FollowLinked).value_or(0.0) != 0.0;
  for (std::size_t i = 0; i < models::kLaunchSettingCount; ++i) {
    const S setting = static_cast<S>(i);
    if (!o[i] || !n[i] || !float_differs(*o[i], *n[i])) continue;
    const bool follow = setting == S::FollowTime || setting == S::ActionA || setting == S::ActionB;
    if (follow && !same_form) continue;
    if ((setting == S::FollowTime && linked) || (setting == S::FollowMultiplier && !linked)) continue;
    if (setting == S::JumpA && at(n, S::ActionA) != kJumpAction) continue;
    if (setting == S::JumpB && at(n, S::ActionB) != kJumpAction) continue;
    out.emplace_back(D::ClipLaunchChanged{.track = track, .clip = clip, .setting = setting, .from = *o[i], .to = *n[i]});
  }
}

void diff_clip_pair(const models::TrackId& track, const Clip& o, const Clip& n,
                    const Pairing& pairing, std::vector<D>& out) {
  if (o.name != n.name) {
    out.emplace_back(D::ClipRenamed{.track = track, .clip = n.id, .from = o.name, .to = n.name});
  }
  if (float_differs(o.start, n.start)) {
    out.emplace_back(D::ClipMoved{.track = track, .clip = n.id, .from = o.start, .to = n.start});
  }
  if (resized(o, n, pairing)) {
    out.emplace_back(
        D::ClipResized{.track = track, .clip = n.id, .from = o.length, .to = n.length});
  }
  const bool as_heard = pairing.matching == Matching::AsHeard;
  // Live swaps the loop and the hidden markers with the loop switch, and
  // counts an unlooped clip's loop end as its own: the switch's line tells
  // that, and only what else of the clip changed is an edit beside it. A
  // start marker moved with a trim of the clip's left edge is told by the
  // move and the resize.
  const bool marker_moved = float_differs(o.start_marker, n.start_marker) && !trimmed_at_start(o, n);
  const bool edited = o.looping != n.looping ? digest_moved(o.loop_free, n.loop_free)
                      : as_heard             ? played_hash(o) != played_hash(n) || marker_moved
                                             : o.content_hash != n.content_hash;
  if (edited) {
    out.emplace_back(D::ClipContentChanged{
        .track = track, .clip = n.id, .from = o.content_hash, .to = n.content_hash});
  }
  if (o.disabled != n.disabled) {
    out.emplace_back(D::ClipActivated{.track = track, .clip = n.id, .active = !n.disabled});
  }
  if (o.looping != n.looping) {
    out.emplace_back(D::ClipLoopSwitched{.track = track, .clip = n.id, .looping = n.looping});
  }
  if (pairing.unread.moved(o.unread, n.unread)) {
    out.emplace_back(D::ClipSettingsChanged{.track = track, .clip = n.id});
  }
  // The launch box: a merge carries it with the clip's whole track.
  if (!as_heard) return;
  if (o.launch && n.launch) diff_launch(track, n.id, *o.launch, *n.launch, out);
}

void diff_clips(const Track& old_track, const Track& new_track, const Pairing& pairing,
                std::vector<D>& out) {
  const models::TrackId& track = new_track.id;
  const auto aligned = aligned_clips(old_track, new_track);
  const std::vector<Clip>& new_clips = aligned ? *aligned : new_track.clips;
  std::vector<const Clip*> removed, added;
  std::vector<std::pair<const Clip*, const Clip*>> matched;
  compare_lists(
      old_track.clips, new_clips, [&](const Clip& c) { removed.push_back(&c); },
      [&](const Clip& c) { added.push_back(&c); },
      [&](const Clip& o, const Clip& n) { matched.emplace_back(&o, &n); });
  if (pairing.matching == Matching::AsHeard) {
    std::vector<std::pair<const Clip*, const Clip*>> kept;
    for (const auto& [o, n] : matched) {
      if (other_clip_same_id(*o, *n, pairing)) {
        removed.push_back(o);
        added.push_back(n);
      } else {
        kept.emplace_back(o, n);
      }
    }
    matched = std::move(kept);
    // Candidates by their music, so a track whose clips all got new Ids
    // stays linear.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_music;
    for (std::size_t k = 0; k < added.size(); ++k) by_music[music_key(*added[k])].push_back(k);
    std::vector<bool> paired(added.size(), false);
    std::erase_if(removed, [&](const Clip* o) {
      const auto candidates = by_music.find(music_key(*o));
      if (candidates == by_music.end()) return false;
      for (std::size_t k : candidates->second) {
        if (paired[k] || !same_clip_new_id(*o, *added[k], pairing)) continue;
        paired[k] = true;
        // The same clip: what else changed of it is told as of any clip.
        matched.emplace_back(o, added[k]);
        return true;
      }
      return false;
    });
    std::size_t k = 0;
    std::erase_if(added, [&](const Clip*) { return paired[k++]; });
    sort_by_position(removed, old_track.clips);
    sort_by_position(added, new_clips);
  }
  for (const Clip* c : removed) out.emplace_back(D::ClipRemoved{.track = track, .clip = c->id});
  for (const Clip* c : added) out.emplace_back(D::ClipAdded{.track = track, .clip = *c});
  for (const auto& [o, n] : matched) diff_clip_pair(track, *o, *n, pairing, out);
}

// Another device under the same Id: Live hands a deleted device's Id to the
// next one (a Delay in place of a CrossDelay, a rack in place of a plug-in).
// A plug-in's own name counts where both sides know it: a model read back
// from its JSON form alone does not.
bool is_other_device(const Device& o, const Device& n) {
  return o.plugin_name != n.plugin_name || o.plugin_format != n.plugin_format ||
         (!o.product_name.empty() && !n.product_name.empty() && o.product_name != n.product_name);
}

// ---- what sounds inside devices: racks' chains and the devices on them,
// plug-ins' own parameters and state, the main track's devices ----

D::DevicePlace place_of(const D::DevicePlace& outer, const std::string& id, std::string name) {
  D::DevicePlace at = outer;
  at.path.push_back(id);
  at.names.push_back(std::move(name));
  return at;
}

D::DevicePlace place_of(const D::DevicePlace& outer, const Device& device) {
  return place_of(outer, device.id.text, std::string(models::display_name(device)));
}

void push_detail(std::vector<D>& out, D::DevicePlace at, D::Detail what, std::string param = {},
                 double from = 0.0, double to = 0.0, bool on_off = false,
                 models::ParamUnit unit = models::ParamUnit::Plain) {
  out.emplace_back(D::DeviceDetailChanged{.at = std::move(at),
                                          .what = what,
                                          .param = std::move(param),
                                          .from = from,
                                          .to = to,
                                          .on_off = on_off,
                                          .unit = unit});
}

// A parameter Live keeps as true or false: a switch.
bool is_switch(const DeviceParam& p) { return p.display_value == "true" || p.display_value == "false"; }

// A built-in device's parameter a listener hears: not a display's or an
// audition switch (a Compressor's Side Listen), which Live keeps as
// parameters too.
bool heard(const DeviceParam& p) { return parsers::live_writing::is_heard_path(p.name); }
bool heard(const models::NestedParam& p) { return parsers::live_writing::is_heard_path(p.path); }

// The two values of a built-in device's parameter in one unit, whichever
// Live wrote each side (Live 9 keeps Utility's gain in dB, later Lives as a
// factor).
struct Values {
  double from, to;
};

Values values_of(const Device& o, const DeviceParam& op, const Device& n, const DeviceParam& np) {
  return {models::value_in_current_unit(o, op), models::value_in_current_unit(n, np)};
}

models::ParamUnit unit_of(const Device& device, const DeviceParam& param, const Values& values) {
  return models::parameter_unit(device, param, values.from, values.to);
}

// A parameter's values as the set stores them.
template <class Param>
Values as_stored(const Param& op, const Param& np) {
  return {op.value, np.value};
}

// Parameters with a value on both sides, `values` giving the pair's values
// to compare. A plug-in may give several the same name: in the same list
// they pair by position.
template <class Param, class ValuesOf, class Changed>
void diff_params(const std::vector<Param>& o, const std::vector<Param>& n, ValuesOf&& values,
                 Changed&& changed) {
  const bool same_names =
      o.size() == n.size() && std::equal(o.begin(), o.end(), n.begin(), [](const auto& a, const auto& b) {
        return key_of(a) == key_of(b);
      });
  const auto pair = [&](const Param& op, const Param& np) {
    const Values pair_values = values(op, np);
    if (float_differs(pair_values.from, pair_values.to)) changed(np, pair_values);
  };
  if (same_names) {
    for (std::size_t i = 0; i < o.size(); ++i) pair(o[i], n[i]);
    return;
  }
  compare_lists(o, n, [](const Param&) {}, [](const Param&) {}, pair);
}

void diff_device_list(const std::vector<Device>& old_devices, const std::vector<Device>& new_devices,
                      const D::DevicePlace& outer, const DeviceRule& rule, std::vector<D>& out);

// The positions in `new_devices` of the devices the musician moved: the
// fewest whose moves give the new order, those off a longest run of devices
// kept in their old order. Only devices on both sides, of one kind under one
// Id, count; one added or removed moves none. Where runs tie, the devices
// kept are the later ones, so a device dragged ahead of another (two
// swapped) is the one told, as placed before it.
std::vector<std::size_t> moved_devices(const std::vector<Device>& old_devices,
                                       const std::vector<Device>& new_devices) {
  const Index<Device> old_index(old_devices);
  const Index<Device> new_index(new_devices);
  // Each shared device's new position and old position, in new order.
  std::vector<std::pair<std::size_t, std::size_t>> shared;
  for (std::size_t i = 0; i < new_devices.size(); ++i) {
    if (!new_index.takes_part(i)) continue;
    const Device* old_device = old_index.find(key_of(new_devices[i]));
    if (old_device == nullptr || is_other_device(*old_device, new_devices[i])) continue;
    shared.emplace_back(i, static_cast<std::size_t>(old_device - old_devices.data()));
  }
  // Longest run increasing in old position: `ends[k]` is the entry that
  // ends the best run of length k + 1 so far (the one with the smallest old
  // position), `before[e]` the entry ahead of e in its run.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> ends, before(shared.size(), kNone), length(shared.size(), 0);
  for (std::size_t e = 0; e < shared.size(); ++e) {
    const auto at = std::lower_bound(ends.begin(), ends.end(), shared[e].second,
                                     [&](std::size_t k, std::size_t old) { return shared[k].second < old; });
    const std::size_t run = static_cast<std::size_t>(at - ends.begin());
    if (run > 0) before[e] = ends[run - 1];
    length[e] = run + 1;
    if (at == ends.end()) {
      ends.push_back(e);
    } else {
      *at = e;
    }
  }
  std::vector<bool> kept(shared.size(), false);
  std::size_t last = kNone;
  for (std::size_t e = 0; e < shared.size(); ++e) {
    if (length[e] == ends.size()) last = e;
  }
  for (std::size_t e = last; e != kNone; e = before[e]) kept[e] = true;
  std::vector<std::size_t> moved;
  for (std::size_t e = 0; e < shared.size(); ++e) {
    if (!kept[e]) moved.push_back(shared[e].first);
  }
  return moved;
}

// One line for each device the musician moved in a list, placed by the
// devices it now sits between.
void diff_device_order(const std::vector<Device>& old_devices, const std::vector<Device>& new_devices,
                       const D::DevicePlace& outer, std::vector<D>& out) {
  for (std::size_t i : moved_devices(old_devices, new_devices)) {
    const auto name = [&](std::size_t k) { return std::string(models::display_name(new_devices[k])); };
    out.emplace_back(D::DeviceDetailChanged{.at = place_of(outer, new_devices[i]),
                                            .what = D::Detail::DeviceMoved,
                                            .before = i + 1 < new_devices.size() ? name(i + 1) : std::string(),
                                            .after = i > 0 ? name(i - 1) : std::string()});
  }
}

// An edit of the device the model has no line for is told as its settings
// changed, where the rule's `unread` tells it.
void diff_device_details(const Device& o, const Device& n, const D::DevicePlace& at, const DeviceRule& rule,
                         std::vector<D>& out) {
  const UnreadRule& unread = rule.unread;
  diff_params(o.nested_params, n.nested_params, as_stored<models::NestedParam>,
              [&](const models::NestedParam& np, const Values& values) {
                if (!heard(np)) return;
                push_detail(out, at, D::Detail::Param,
                            models::nested_parameter_name(n.plugin_name, np.path), values.from, values.to,
                            np.on_off, models::nested_parameter_unit(n.plugin_name, np.path));
              });
  // Samples pair by their place in the device; one added to or taken from
  // a Sampler's zones replaces none.
  bool sample_replaced = false;
  if (o.samples.size() == n.samples.size()) {
    for (std::size_t i = 0; i < n.samples.size(); ++i) {
      if (o.samples[i] == n.samples[i]) continue;
      sample_replaced = true;
      out.emplace_back(D::DeviceDetailChanged{.at = at,
                                              .what = D::Detail::SampleReplaced,
                                              .from_sample = o.samples[i],
                                              .to_sample = n.samples[i]});
    }
  }
  diff_params(o.plugin_params, n.plugin_params, as_stored<DeviceParam>,
              [&](const DeviceParam& np, const Values& values) {
                push_detail(out, at, D::Detail::Param, np.name, values.from, values.to);
              });
  // What a plug-in keeps in its state names no parameter: only that it changed.
  if (o.state_hash != n.state_hash) push_detail(out, at, D::Detail::PluginState);
  const auto chain_at = [&](const models::Chain& c) {
    return place_of(at, c.id, std::string(models::display_name(c)));
  };
  // Live sets a replaced sample's length and markers anew: the sample's
  // line tells that edit.
  bool settings_moved = !sample_replaced && unread.moved(o.unread, n.unread);
  // A chain's own settings (its zones, its choke group) are the rack's.
  compare_lists(
      o.chains, n.chains,
      [&](const models::Chain& c) { push_detail(out, chain_at(c), D::Detail::ChainRemoved); },
      [&](const models::Chain& c) { push_detail(out, chain_at(c), D::Detail::ChainAdded); },
      [&](const models::Chain& oc, const models::Chain& nc) {
        settings_moved = settings_moved || unread.moved(oc.unread, nc.unread);
        const D::DevicePlace chain = chain_at(nc);
        if (float_differs(oc.volume, nc.volume)) {
          push_detail(out, chain, D::Detail::ChainVolume, {}, oc.volume, nc.volume);
        }
        if (float_differs(oc.pan, nc.pan)) {
          push_detail(out, chain, D::Detail::ChainPan, {}, oc.pan, nc.pan);
        }
        if (oc.muted != nc.muted) {
          push_detail(out, chain, nc.muted ? D::Detail::ChainMuted : D::Detail::ChainUnmuted);
        }
        // A device on a chain is named as in the rack: Live shows the chain
        // apart. Its path keeps the chain, which numbers its devices anew.
        D::DevicePlace on_chain = at;
        on_chain.path.push_back(nc.id);
        diff_device_list(oc.devices, nc.devices, on_chain, rule, out);
      });
  if (settings_moved) out.emplace_back(D::DeviceSettingsChanged{.at = at});
}

// A device list below a place that no other kind names: a rack's chain, the
// main track.
void diff_device_list(const std::vector<Device>& old_devices, const std::vector<Device>& new_devices,
                      const D::DevicePlace& outer, const DeviceRule& rule, std::vector<D>& out) {
  const auto removed = [&](const Device& d) {
    push_detail(out, place_of(outer, d), D::Detail::DeviceRemoved);
  };
  const auto added = [&](const Device& d) {
    push_detail(out, place_of(outer, d), D::Detail::DeviceAdded);
  };
  compare_lists(old_devices, new_devices, removed, added, [&](const Device& o, const Device& n) {
    if (is_other_device(o, n)) {
      removed(o);
      added(n);
      return;
    }
    const D::DevicePlace at = place_of(outer, n);
    if (o.enabled != n.enabled) {
      push_detail(out, at, n.enabled ? D::Detail::DeviceEnabled : D::Detail::DeviceDisabled);
    }
    const auto values = [&](const DeviceParam& op, const DeviceParam& np) { return values_of(o, op, n, np); };
    diff_params(o.params, n.params, values, [&](const DeviceParam& np, const Values& changed) {
      if (!heard(np)) return;
      // Named as Live lists it: a built-in device's parameter by its label.
      push_detail(out, at, D::Detail::Param, np.label.empty() ? np.name : np.label, changed.from, changed.to,
                  is_switch(np), unit_of(n, np, changed));
    });
    diff_device_details(o, n, at, rule, out);
  });
  if (rule.order) diff_device_order(old_devices, new_devices, outer, out);
}

void diff_devices(const Track& old_track, const Track& new_track, std::vector<D>& out,
                  Matching matching, const UnreadRule& unread) {
  const models::TrackId& track = new_track.id;
  compare_lists(
      old_track.devices, new_track.devices,
      [&](const Device& d) { out.emplace_back(D::DeviceRemoved{.track = track, .device = d.id}); },
      [&](const Device& d) { out.emplace_back(D::DeviceAdded{.track = track, .device = d}); },
      [&](const Device& o, const Device& n) {
        if (matching == Matching::AsHeard && is_other_device(o, n)) {
          out.emplace_back(D::DeviceRemoved{.track = track, .device = o.id});
          out.emplace_back(D::DeviceAdded{.track = track, .device = n});
          return;
        }
        if (o.enabled != n.enabled) {
          out.emplace_back(D::DeviceEnabled{.track = track, .device = n.id, .enabled = n.enabled});
        }
        // A parameter on one side only is not a change.
        compare_lists(
            o.params, n.params, [](const DeviceParam&) {}, [](const DeviceParam&) {},
            [&](const DeviceParam& op, const DeviceParam& np) {
              if (matching == Matching::AsHeard && !heard(np)) return;
              const Values values = values_of(o, op, n, np);
              if (float_differs(values.from, values.to)) {
                out.emplace_back(D::DeviceParamChanged{.track = track,
                                                       .device = n.id,
                                                       .param = np.name,
                                                       .from = values.from,
                                                       .to = values.to,
                                                       .on_off = is_switch(np),
                                                       .unit = unit_of(n, np, values)});
              }
            });
        if (matching == Matching::AsHeard) {
          diff_device_details(o, n, place_of(D::DevicePlace{.track = track}, n),
                              DeviceRule{.unread = unread, .order = true}, out);
        }
      });
  if (matching == Matching::AsHeard) {
    diff_device_order(old_track.devices, new_track.devices, D::DevicePlace{.track = track}, out);
  }
}

}  // namespace

std::vector<D> device_details(const models::TrackId& track, const Device& old_device,
                              const Device& new_device) {
  std::vector<D> out;
  diff_device_details(old_device, new_device, place_of(D::DevicePlace{.track = track}, new_device), DeviceRule{},
                      out);
  return out;
}

std::vector<D> launch_changes(const models::TrackId& track, const models::ClipId& clip,
                              const models::LaunchSettings& old_launch,
                              const models::LaunchSettings& new_launch) {
  std::vector<D> out;
  diff_launch(track, clip, old_launch, new_launch, out);
  return out;
}

std::vector<D> main_device_details(const models::ProjectAst& old_set,
                                   const models::ProjectAst& new_set) {
  std::vector<D> out;
  diff_device_list(old_set.master.devices, new_set.master.devices, D::DevicePlace{.main = true},
                   DeviceRule{}, out);
  return out;
}

namespace {

// A send's level on a track whose sends feed the same returns: one send per
// return track, in their order (Live 8 gives them no Id).
// True when a send's other settings changed (its switch), which only the
// track's settings line tells.
bool diff_sends(const Track& o, const Track& n, const UnreadRule& unread, std::vector<D>& out) {
  const auto& old_sends = o.routing.sends;
  const auto& sends = n.routing.sends;
  if (old_sends.size() != sends.size()) return false;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    if (old_sends[i].target != sends[i].target) return false;
  }
  bool other = false;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    other = other || unread.moved(old_sends[i].unread, sends[i].unread);
  }
  for (std::size_t i = 0; i < sends.size(); ++i) {
    if (!float_differs(old_sends[i].volume, sends[i].volume)) continue;
    out.emplace_back(D::SendLevelChanged{.track = n.id,
                                         .index = static_cast<std::uint32_t>(i),
                                         .from = old_sends[i].volume,
                                         .to = sends[i].volume});
  }
  return other;
}

bool is_arranger_lane(const AutomationLane& lane) {
  return std::string_view(lane.target_param).starts_with(models::kArrangerLanePrefix);
}

// Calls changed(param) for each lane that is new or whose points differ,
// then removed(param) for each lane that is gone. Lanes kept in their
// parameters (Live 8 and 9) count only as heard: a merge carries them with
// their track, as it carries the parameters.
// A lane whose envelope changed beyond its points (a curve between them)
// counts as changed too, where `unread` tells it.
template <class Changed, class Removed>
void compare_lanes(const std::vector<AutomationLane>& old_lanes,
                   const std::vector<AutomationLane>& new_lanes, Matching matching, const UnreadRule& unread,
                   Changed&& changed, Removed&& removed) {
  const Index<AutomationLane> old_index(old_lanes);
  const Index<AutomationLane> new_index(new_lanes);
  const auto counts = [&](const AutomationLane& lane) {
    return matching == Matching::AsHeard || !is_arranger_lane(lane);
  };
  // A new lane counts as changed too: there is no kind for an added lane.
  for (std::size_t i = 0; i < new_lanes.size(); ++i) {
    if (!new_index.takes_part(i) || !counts(new_lanes[i])) continue;
    const AutomationLane& lane = new_lanes[i];
    const AutomationLane* old_lane = old_index.find(lane.target_param);
    if (old_lane == nullptr || points_differ(old_lane->points, lane.points) ||
        unread.moved(old_lane->unread, lane.unread)) {
      changed(lane.target_param);
    }
  }
  for (std::size_t i = 0; i < old_lanes.size(); ++i) {
    if (!old_index.takes_part(i) || !counts(old_lanes[i])) continue;
    const AutomationLane& lane = old_lanes[i];
    if (new_index.find(lane.target_param) == nullptr) removed(lane.target_param);
  }
}

void diff_automation(const Track& old_track, const Track& new_track, const Pairing& pairing,
                     std::vector<D>& out) {
  const models::TrackId& track = new_track.id;
  compare_lanes(
      old_track.automation, new_track.automation, pairing.matching, pairing.unread,
      [&](const std::string& param) { out.emplace_back(D::AutomationChanged{.track = track, .param = param}); },
      [&](const std::string& param) {
        out.emplace_back(D::AutomationLaneRemoved{.track = track, .param = param});
      });
}

// The main track's lanes and the song's time signature markers, as heard:
// a merge carries them with the main track.
void diff_song_time(const models::ProjectAst& old_set, const models::ProjectAst& new_set, const UnreadRule& unread,
                    std::vector<D>& out) {
  compare_lanes(
      old_set.master.automation, new_set.master.automation, Matching::AsHeard, unread,
      [&](const std::string& param) { out.emplace_back(D::MainAutomationChanged{.param = param}); },
      [&](const std::string& param) { out.emplace_back(D::MainAutomationLaneRemoved{.param = param}); });
  // Markers pair by their time; one moved is one removed and one added.
  const auto& olds = old_set.time_sig_changes;
  const auto& news = new_set.time_sig_changes;
  const auto at = [](const std::vector<models::TimeSigChange>& list, double time) {
    return std::find_if(list.begin(), list.end(),
                        [&](const models::TimeSigChange& c) { return near(c.at, time); });
  };
  for (const models::TimeSigChange& o : olds) {
    if (at(news, o.at) == news.end()) out.emplace_back(D::TimeSigMarkerChanged{.at = o.at, .from = o.sig, .to = std::nullopt});
  }
  for (const models::TimeSigChange& n : news) {
    const auto o = at(olds, n.at);
    if (o == olds.end()) {
      out.emplace_back(D::TimeSigMarkerChanged{.at = n.at, .from = std::nullopt, .to = n.sig});
    } else if (o->sig != n.sig) {
      out.emplace_back(D::TimeSigMarkerChanged{.at = n.at, .from = o->sig, .to = n.sig});
    }
  }
}

void diff_track_pair(const Track& o, const Track& n, const Pairing& pairing, std::vector<D>& out) {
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
  bool settings_moved = pairing.unread.moved(o.unread, n.unread);
  if (pairing.matching == Matching::AsHeard) {
    settings_moved = diff_sends(o, n, pairing.unread, out) || settings_moved;
  }
  if (o.group != n.group) {
    out.emplace_back(D::TrackGroupChanged{
        .id = n.id, .from = models::TrackId{o.group}, .to = models::TrackId{n.group}});
  }
  if (pairing.matching == Matching::AsHeard) {
    if (!output_follows_group(o, n) && !models::same_routing_target(o.routing.output, n.routing.output)) {
      out.emplace_back(D::TrackOutputChanged{.track = n.id, .from = o.routing.output, .to = n.routing.output});
    }
    // Only audio and MIDI tracks hear an input.
    const bool hears = n.kind == models::TrackKind::Audio || n.kind == models::TrackKind::Midi;
    const auto& from = o.routing.input;
    const auto& to = n.routing.input;
    if (hears && (from.has_value() != to.has_value() || (to && !models::same_routing_target(*from, *to)))) {
      out.emplace_back(D::TrackInputChanged{.track = n.id, .from = from, .to = to});
    }
    if (o.crossfade && n.crossfade && *o.crossfade != *n.crossfade) {
      out.emplace_back(D::TrackCrossfadeChanged{.track = n.id, .from = *o.crossfade, .to = *n.crossfade});
    }
  }
  if (settings_moved) out.emplace_back(D::TrackSettingsChanged{.id = n.id});
  diff_clips(o, n, pairing, out);
  diff_devices(o, n, out, pairing.matching, pairing.unread);
  diff_automation(o, n, pairing, out);
}

void diff_tracks_paired(const std::vector<Track>& old_tracks, const std::vector<Track>& new_tracks,
                        const Pairing& pairing, std::vector<D>& out) {
  std::vector<const Track*> removed, added;
  std::vector<std::pair<const Track*, const Track*>> matched;
  compare_lists(
      old_tracks, new_tracks, [&](const Track& t) { removed.push_back(&t); },
      [&](const Track& t) { added.push_back(&t); },
      [&](const Track& o, const Track& n) {
        // An audio track in one save and a MIDI track in the next under one
        // Id (a set saved over from another copy) are two tracks.
        if (pairing.matching == Matching::AsHeard && o.kind != n.kind) {
          removed.push_back(&o);
          added.push_back(&n);
        } else {
          matched.emplace_back(&o, &n);
        }
      });
  sort_by_position(removed, old_tracks);
  sort_by_position(added, new_tracks);
  for (const Track* t : removed) out.emplace_back(D::TrackRemoved{.id = t->id});
  for (const Track* t : added) out.emplace_back(D::TrackAdded{.track = *t});
  for (const auto& [o, n] : matched) diff_track_pair(*o, *n, pairing, out);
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

// True when both sets hold the same return tracks: Live adds a send and its
// pre-fader switch for every return track added.
bool same_returns(const models::ProjectAst& a, const models::ProjectAst& b) {
  const auto returns = [](const models::ProjectAst& set) {
    std::vector<std::string_view> ids;
    for (const Track& t : set.tracks) {
      if (t.kind == models::TrackKind::Return) ids.push_back(t.id.text);
    }
    return ids;
  };
  return returns(a) == returns(b);
}

// Messages write a tempo with two decimals: a change that does not show
// there (Live storing 119.999992 for 120) is none to the musician. A merge
// keeps comparing the values themselves.
bool tempo_differs(double old_tempo, double new_tempo, Matching matching) {
  if (!float_differs(old_tempo, new_tempo)) return false;
  if (matching != Matching::AsHeard || !std::isfinite(old_tempo) || !std::isfinite(new_tempo)) {
    return true;
  }
  return std::round(old_tempo * 100.0) != std::round(new_tempo * 100.0);
}

}  // namespace

std::vector<models::SemanticDelta> diff(const models::ProjectAst& old_set,
                                        const models::ProjectAst& new_set, Matching matching) {
  std::vector<D> out;
  Pairing pairing{.matching = matching,
                  .unread = {.told = matching == Matching::AsHeard, .same_writer = old_set.writer == new_set.writer}};
  if (tempo_differs(old_set.tempo, new_set.tempo, matching)) {
    out.emplace_back(D::TempoChanged{.from = old_set.tempo, .to = new_set.tempo});
    if (matching == Matching::AsHeard) pairing.tempo_ratio = tempo_ratio(old_set.tempo, new_set.tempo);
  }
  if (old_set.time_sig != new_set.time_sig) {
    out.emplace_back(D::TimeSigChanged{.from = old_set.time_sig, .to = new_set.time_sig});
  }
  if (float_differs(old_set.master.volume, new_set.master.volume)) {
    out.emplace_back(
        D::MasterVolumeChanged{.from = old_set.master.volume, .to = new_set.master.volume});
  }
  if (matching == Matching::AsHeard) diff_song_time(old_set, new_set, pairing.unread, out);
  if (matching == Matching::AsHeard) {
    diff_device_list(old_set.master.devices, new_set.master.devices, D::DevicePlace{.main = true},
                     DeviceRule{.unread = pairing.unread, .order = true}, out);
    // Where the song goes: a set that names none (Live 8) tells nothing.
    const std::string& from = old_set.master.output;
    const std::string& to = new_set.master.output;
    if (!from.empty() && !to.empty() && !models::same_routing_target(from, to)) {
      out.emplace_back(D::TrackOutputChanged{.from = from, .to = to, .main = true});
    }
  }
  if (pairing.unread.moved(old_set.unread, new_set.unread) ||
      pairing.unread.moved(old_set.master.unread, new_set.master.unread) ||
      (same_returns(old_set, new_set) && pairing.unread.moved(old_set.sends_pre_unread, new_set.sends_pre_unread)) ||
      pairing.unread.moved(old_set.scale_unread, new_set.scale_unread)) {
    out.emplace_back(D::SongSettingsChanged{});
  }
  diff_tracks_paired(old_set.tracks, new_set.tracks, pairing, out);
  return out;
}

bool output_follows_group(const models::Track& old_track, const models::Track& new_track) {
  const auto to_group = [](const Track& t) { return t.routing.output.ends_with("/GroupTrack"); };
  return old_track.group != new_track.group && (to_group(old_track) || to_group(new_track));
}

std::vector<models::ClipId> aligned_clip_ids(const models::Track& old_track,
                                             const models::Track& new_track) {
  return identity::aligned_ids(old_track.clips, new_track.clips);
}

void diff_tracks(const std::vector<models::Track>& old_tracks,
                 const std::vector<models::Track>& new_tracks,
                 std::vector<models::SemanticDelta>& out) {
  diff_tracks_paired(old_tracks, new_tracks, Pairing{}, out);
}

std::optional<double> tempo_ratio(double old_tempo, double new_tempo) {
  const double ratio = new_tempo / old_tempo;
  if (!std::isfinite(ratio) || ratio <= 0.0) return std::nullopt;
  return ratio;
}

bool follows_tempo(const models::Clip& old_clip, const models::Clip& new_clip, double ratio) {
  // Only a clip whose music is the same can have been stretched by the tempo.
  if (old_clip.content_hash != new_clip.content_hash) return false;
  const double expected = old_clip.length * ratio;
  return std::fabs(expected - new_clip.length) <= kTolerance * std::max(1.0, std::fabs(expected));
}

bool is_positional_renumber(std::string_view old_name, std::string_view new_name) {
  const auto old_rest = positional_rest(old_name);
  const auto new_rest = positional_rest(new_name);
  return old_rest && new_rest && *old_rest == *new_rest;
}

}  // namespace tarno::differ
