#include "splice/plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "digest/digest.hpp"
#include "models/display_numbers.hpp"
#include "models/readable.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/device_swap.hpp"
#include "splice/stretch.hpp"
#include "splice/whole_track.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;
using models::DeltaClass;

// The ids a delta carries: its track, the clip or device inside it, and the
// parameter (device parameter name or automation target).
struct Subject {
  const models::TrackId* track = nullptr;
  enum class Item { None, Clip, Device } item_kind = Item::None;
  const std::string* item = nullptr;
  const std::string* param = nullptr;
};

Subject subject_of(const D& delta) {
  return std::visit(
      [](const auto& k) -> Subject {
        using K = std::decay_t<decltype(k)>;
        using Item = Subject::Item;
        if constexpr (std::is_same_v<K, D::TrackAdded>) {
          return {.track = &k.track.id};
        } else if constexpr (std::is_same_v<K, D::TrackRemoved> ||
                             std::is_same_v<K, D::TrackRenamed> ||
                             std::is_same_v<K, D::TrackMuted> ||
                             std::is_same_v<K, D::TrackVolumeChanged> ||
                             std::is_same_v<K, D::TrackPanChanged> ||
                             std::is_same_v<K, D::TrackColorChanged>) {
          return {.track = &k.id};
        } else if constexpr (std::is_same_v<K, D::ClipAdded>) {
          return {.track = &k.track, .item_kind = Item::Clip, .item = &k.clip.id.text};
        } else if constexpr (std::is_same_v<K, D::ClipRemoved> || std::is_same_v<K, D::ClipMoved> ||
                             std::is_same_v<K, D::ClipResized> ||
                             std::is_same_v<K, D::ClipRenamed> ||
                             std::is_same_v<K, D::ClipContentChanged> ||
                             std::is_same_v<K, D::ClipActivated> ||
                             std::is_same_v<K, D::ClipLoopSwitched>) {
          return {.track = &k.track, .item_kind = Item::Clip, .item = &k.clip.text};
        } else if constexpr (std::is_same_v<K, D::DeviceAdded>) {
          return {.track = &k.track, .item_kind = Item::Device, .item = &k.device.id.text};
        } else if constexpr (std::is_same_v<K, D::DeviceRemoved> ||
                             std::is_same_v<K, D::DeviceEnabled>) {
          return {.track = &k.track, .item_kind = Item::Device, .item = &k.device.text};
        } else if constexpr (std::is_same_v<K, D::DeviceParamChanged>) {
          return {.track = &k.track,
                  .item_kind = Item::Device,
                  .item = &k.device.text,
                  .param = &k.param};
        } else if constexpr (std::is_same_v<K, D::AutomationChanged> ||
                             std::is_same_v<K, D::AutomationLaneRemoved>) {
          return {.track = &k.track, .param = &k.param};
        } else if constexpr (std::is_same_v<K, D::SendLevelChanged> ||
                             std::is_same_v<K, D::TrackOutputChanged> ||
                             std::is_same_v<K, D::TrackInputChanged> ||
                             std::is_same_v<K, D::TrackCrossfadeChanged>) {
          return {.track = &k.track};
        } else if constexpr (std::is_same_v<K, D::TrackGroupChanged> ||
                             std::is_same_v<K, D::TrackSettingsChanged>) {
          return {.track = &k.id};
        } else if constexpr (std::is_same_v<K, D::ClipLaunchChanged> ||
                             std::is_same_v<K, D::ClipSettingsChanged>) {
          return {.track = &k.track, .item_kind = Item::Clip, .item = &k.clip.text};
        } else if constexpr (std::is_same_v<K, D::DeviceDetailChanged> ||
                             std::is_same_v<K, D::DeviceSettingsChanged>) {
          if (k.at.main) return {};
          return {.track = &k.at.track};
        } else {
          return {};  // song settings
        }
      },
      delta.value);
}

bool near(double a, double b) { return std::fabs(a - b) < differ::kTolerance; }

std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", models::readable_text(text));
}

}  // namespace

std::string clip_text(const models::Clip& clip, const models::Meter& meter) {
  if (clip.name.find_first_not_of(" \t") != std::string::npos) return "clip " + quoted(clip.name);
  // A session clip has no place in the arrangement; its slot is where it is.
  const auto key = parsers::clip_identity::to_clip_key(clip.id);
  if (const auto* slot = std::get_if<parsers::clip_identity::SessionSlot>(&key)) {
    return fmt::format("the clip in slot {}", slot->position);
  }
  return fmt::format("the clip at bar {}", models::bar_position_text(clip.start, meter));
}

std::string device_text(const models::Device& device) {
  const std::string_view name = models::display_name(device);
  if (!name.empty()) return quoted(name);
  return fmt::format("device {}", models::readable_text(device.id.text));
}

namespace {

std::string_view kind_text(models::TrackKind kind) {
  switch (kind) {
    case models::TrackKind::Audio:
      return "an audio track";
    case models::TrackKind::Midi:
      return "a MIDI track";
    case models::TrackKind::Return:
      return "a return track";
    case models::TrackKind::Group:
      return "a group track";
    case models::TrackKind::Master:
      return "the main track";
  }
  return "another kind of track";
}

bool same_param_names(const models::Device& a, const models::Device& b) {
  if (a.params.size() != b.params.size()) return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].name != b.params[i].name) return false;
  }
  return true;
}

// What changed of one device that keeps its Id, beyond its switch and values.
void device_changes(const models::Device& old_device, const models::Device& device,
                    std::vector<std::string>& out) {
  if (old_device.plugin_name != device.plugin_name) {
    out.push_back(fmt::format("device {} became {}", device_text(old_device), device_text(device)));
    return;
  }
  if (old_device.plugin_format != device.plugin_format) {
    out.push_back(fmt::format("device {} is now the {} plug-in", device_text(device),
                              models::to_string(device.plugin_format)));
    return;
  }
  if (old_device.preset_name != device.preset_name) {
    out.push_back(device.preset_name
                      ? fmt::format("device {} loaded the preset {}", device_text(device),
                                    quoted(*device.preset_name))
                      : fmt::format("device {} left its preset", device_text(device)));
  }
  if (!same_param_names(old_device, device)) {
    out.push_back(fmt::format("device {} has other parameters", device_text(device)));
  }
}

// The ids both lists hold, in the order of `list`.
template <class T>
std::vector<std::string_view> shared_order(const std::vector<T>& list,
                                           const std::vector<T>& other) {
  std::unordered_set<std::string_view> others;
  for (const T& item : other) others.insert(item.id.text);
  std::vector<std::string_view> out;
  for (const T& item : list) {
    if (others.contains(item.id.text)) out.push_back(item.id.text);
  }
  return out;
}

// `returns` names the return tracks each send feeds, when given; `set`, the
// tracks a routing names.
void routing_changes(const models::Track& old_track, const models::Track& track,
                     const std::vector<std::string>* returns, const models::ProjectAst* set,
                     std::vector<std::string>& out) {
  const models::RoutingInfo& old_routing = old_track.routing;
  const models::RoutingInfo& routing = track.routing;
  // Only a changed routing reads names.
  std::optional<models::NameMap> names;
  const auto named = [&]() -> const models::NameMap& {
    if (!names) names = set ? models::NameMap::from_asts({*set}) : models::NameMap();
    return *names;
  };
  if (old_routing.input.has_value() != routing.input.has_value() ||
      (routing.input && !models::same_routing_target(*old_routing.input, *routing.input))) {
    out.push_back(routing_reason(D::TrackInputChanged{track.id, old_routing.input, routing.input}, named()));
  }
  // An output that follows the track into its new group goes with the regroup.
  if (!differ::output_follows_group(old_track, track) &&
      !models::same_routing_target(old_routing.output, routing.output)) {
    out.push_back(routing_reason(D::TrackOutputChanged{track.id, old_routing.output, routing.output}, named()));
  }
  const auto& a = old_routing.sends;
  const auto& b = routing.sends;
  bool targets = a.size() != b.size();
  for (std::size_t i = 0; !targets && i < a.size(); ++i) {
    targets = !models::same_routing_target(a[i].target, b[i].target);
  }
  if (targets) {
    out.emplace_back("its sends changed");
    return;
  }
  // Each new level as the commit tells it: "Send A ("Reverb") -inf dB → -6.02 dB".
  // Exact, as the routing comparison is: any new level counts.
  static const std::vector<std::string> unnamed;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].volume == b[i].volume) continue;
    out.push_back(fmt::format("{} {}", models::send_text(static_cast<std::uint32_t>(i), returns ? *returns : unnamed),
                              models::volume_change_text(a[i].volume, b[i].volume)));
  }
}

template <class K>
const K* as(const D& delta) {
  return std::get_if<K>(&delta.value);
}

// What changed inside a device, by what Live shows it as: the device or
// chain in the rack that holds it, and the values its commit lines give
// ("device "EQ Eight": 2 Gain A 0.00 dB → 4.50 dB", "device "Pro-Q 3" in
// "Audio Effect Rack" changed"); none when only what the model cannot name
// changed.
std::vector<std::string> inner_changes(const models::TrackId& track, const models::Device& old_device,
                                       const models::Device& device) {
  using Detail = models::SemanticDelta::Detail;
  // A device's values past these few go by their count: a preset loaded
  // changes them by the dozen.
  constexpr std::size_t kValuesNamed = 3;
  struct Place {
    std::string text;
    std::vector<std::string> values;
  };
  std::vector<Place> places;
  std::vector<std::string> out;
  for (const models::SemanticDelta& delta : differ::device_details(track, old_device, device)) {
    const auto* detail = std::get_if<models::SemanticDelta::DeviceDetailChanged>(&delta.value);
    if (detail == nullptr) continue;
    const auto change = models::detail_change_text(*detail);
    // The device itself changed otherwise: "changed inside" says so.
    if (detail->at.names.size() < 2 && !change) continue;
    const auto& names = detail->at.names;
    const bool chain = detail->what == Detail::ChainVolume || detail->what == Detail::ChainPan ||
                       detail->what == Detail::ChainMuted || detail->what == Detail::ChainUnmuted ||
                       detail->what == Detail::ChainAdded || detail->what == Detail::ChainRemoved;
    const bool added = detail->what == Detail::DeviceAdded || detail->what == Detail::ChainAdded;
    const bool removed = detail->what == Detail::DeviceRemoved || detail->what == Detail::ChainRemoved;
    std::string text = fmt::format("{} {}", chain ? "chain" : "device", quoted(names.back()));
    for (auto rack = names.rbegin() + 1; rack != names.rend(); ++rack) text += " in " + quoted(*rack);
    if (change) {
      const std::string_view what = detail->what == Detail::ChainVolume   ? "volume "
                                    : detail->what == Detail::ChainPan    ? "pan "
                                    : detail->what == Detail::SampleReplaced ? "sample "
                                                                          : "";
      auto place = std::find_if(places.begin(), places.end(), [&](const Place& p) { return p.text == text; });
      if (place == places.end()) {
        out.push_back(text);  // its slot; the values are written in below
        place = places.insert(places.end(), Place{text, {}});
      }
      place->values.push_back(fmt::format("{}{}", what, *change));
      continue;
    }
    text += added ? " added" : removed ? " removed" : " changed";
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  for (const Place& place : places) {
    const auto slot = std::find(out.begin(), out.end(), place.text);
    const std::size_t shown = std::min(place.values.size(), kValuesNamed);
    std::string text = place.text + ": ";
    for (std::size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + place.values[i];
    if (place.values.size() > shown) text += fmt::format(" and {} more", place.values.size() - shown);
    *slot = std::move(text);
  }
  return out;
}

}  // namespace

std::string_view to_string(Side side) { return side == Side::From ? "from" : "into"; }

std::string debug_text(const SpliceKey& key) {
  using K = SpliceKey::Kind;
  const auto track = models::debug_text(key.track);
  switch (key.kind) {
    case K::Scalar:
      return "Scalar(" + merge::debug_text(*key.scalar) + ")";
    case K::TrackMuted:
      return "TrackMuted(" + track + ")";
    case K::TrackColor:
      return "TrackColor(" + track + ")";
    case K::ClipRename:
      return "ClipRename(" + track + ", " + models::debug_text(key.clip) + ")";
    case K::DeviceEnabled:
      return "DeviceEnabled(" + track + ", " + models::debug_text(key.device) + ")";
    case K::Tempo:
      return "Tempo";
    case K::TimeSig:
      return "TimeSig";
    case K::MasterVolume:
      return "MasterVolume";
    case K::Track:
      return "Track(" + track + ")";
    case K::Clip:
      return "Clip(" + track + ", " + models::debug_text(key.clip) + ")";
    case K::Device:
      return "Device(" + track + ", " + models::debug_text(key.device) + ")";
    case K::TrackGroup:
      return "TrackGroup(" + track + ")";
    case K::ClipActive:
      return "ClipActive(" + track + ", " + models::debug_text(key.clip) + ")";
    case K::ClipLoop:
      return "ClipLoop(" + track + ", " + models::debug_text(key.clip) + ")";
  }
  return {};
}

const SpliceChange* find_change(const SplicePlan& plan, std::string_view id) {
  for (const SpliceChange& change : plan.changes) {
    if (change.id == id) return &change;
  }
  return nullptr;
}

bool is_delta_row(const SpliceChange& change) {
  return !change.whole_track && !change.track_order && !change.part;
}

SpliceChange part_row(Side side, TrackPart part) {
  // A device's piece replaces what the other side has of it; a value is benign.
  const DeltaClass klass = part.kind == TrackPart::Kind::Device ? DeltaClass::ContentOverwrite : DeltaClass::Benign;
  SpliceChange row{
      short_hash(fmt::format("{}:Part|{}|{}", to_string(side), part.track.text, part_key(part))),
      D::TrackSettingsChanged{part.track},
      side,
      side == Side::Into || klass == DeltaClass::Benign,
      false,
      klass};
  row.part = std::move(part);
  return row;
}

void order_picks(SplicePlan& plan) {
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < plan.changes.size(); ++i) place.try_emplace(plan.changes[i].id, i);
  const auto at = [&](const PickGroup& pick) {
    const auto hit = place.find(pick.from_id);
    return hit == place.end() ? plan.changes.size() : hit->second;
  };
  std::stable_sort(plan.picks.begin(), plan.picks.end(),
                   [&](const PickGroup& a, const PickGroup& b) { return at(a) < at(b); });
}

std::optional<EntityScope> change_scope(const SpliceChange& change) {
  if (change.whole_track)
    return EntityScope{EntityScope::Kind::Track, change.whole_track->track, {}};
  if (change.part) {
    const TrackPart& part = *change.part;
    if (part.kind == TrackPart::Kind::ClipColour || part.kind == TrackPart::Kind::ClipLaunch)
      return EntityScope{EntityScope::Kind::Clip, part.track, part.clip.text};
    if (part.kind == TrackPart::Kind::Device)
      return EntityScope{EntityScope::Kind::Device, part.track, part.path.front()};
    return EntityScope{EntityScope::Kind::Track, part.track, {}};
  }
  if (change.track_order) return std::nullopt;
  return entity_scope(change.delta);
}

std::string change_summary(const SpliceChange& change, const models::NameMap& names) {
  if (change.whole_track) return whole_track_summary(*change.whole_track, names);
  if (change.track_order) return track_order_summary(*change.track_order, names);
  if (change.part) return part_summary(*change.part, names);
  if (const auto* removed = as<D::DeviceRemoved>(change.delta); removed && change.device_moved) {
    return fmt::format("~ Device {}: {} on {}", *change.device_moved ? "moved" : "replaced",
                       names.removed_device(removed->track, removed->device), names.track(removed->track));
  }
  return change.delta.display_summary(names);
}

std::string track_order_summary(const TrackOrder& order, const models::NameMap& names) {
  constexpr std::size_t kNamed = 3;
  std::string moved;
  for (std::size_t i = 0; i < order.moved.size() && i < kNamed; ++i) {
    if (!moved.empty()) moved += ", ";
    moved += names.track(order.moved[i]);
  }
  if (order.moved.size() > kNamed) moved += fmt::format(" and {} more", order.moved.size() - kNamed);
  if (moved.empty()) return "~ Track order";
  return fmt::format("~ Track order — {} moved", moved);
}

std::string fallback_summary(const Fallback& fallback, const models::NameMap& names) {
  if (fallback.delta) return fallback.delta->display_summary(names);
  if (fallback.whole_track) return whole_track_summary(*fallback.whole_track, names);
  return fallback.summary;
}

std::string_view change_category(const SpliceChange& change) {
  if (change.whole_track) return "Whole tracks";
  if (change.track_order) return "Tracks arranged";
  if (change.part) return part_category(*change.part);
  // A removal that brings its own device back is told by what happened.
  if (change.device_moved) return *change.device_moved ? "Devices moved" : "Devices replaced";
  return change.delta.category();
}

std::string short_hash(std::string_view bytes) {
  const digest::Sha256 sum = digest::sha256(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    out += kHex[sum[i] >> 4];
    out += kHex[sum[i] & 15];
  }
  return out;
}

std::string stable_id(Side side, const models::SemanticDelta& delta) {
  const Subject s = subject_of(delta);
  std::string text(to_string(side));
  text += ':';
  text += delta.kind_name();
  for (const std::string* part : {s.track ? &s.track->text : nullptr, s.item, s.param}) {
    if (part == nullptr) continue;
    text += '|';
    text += *part;
  }
  return short_hash(text);
}

std::optional<SpliceKey> key_for(const models::SemanticDelta& delta) {
  using K = SpliceKey::Kind;
  if (auto scalar = merge::delta_to_key(delta)) {
    return SpliceKey{.kind = K::Scalar, .scalar = std::move(*scalar)};
  }
  const Subject s = subject_of(delta);
  const auto on_track = [&](K kind) { return SpliceKey{.kind = kind, .track = *s.track}; };
  const auto on_clip = [&](K kind) {
    return SpliceKey{.kind = kind, .track = *s.track, .clip = models::ClipId{*s.item}};
  };
  const auto on_device = [&](K kind) {
    return SpliceKey{.kind = kind, .track = *s.track, .device = models::DeviceId{*s.item}};
  };
  return std::visit(
      [&](const auto& k) -> std::optional<SpliceKey> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, D::TrackAdded> || std::is_same_v<T, D::TrackRemoved>) {
          return on_track(K::Track);
        } else if constexpr (std::is_same_v<T, D::TrackMuted>) {
          return on_track(K::TrackMuted);
        } else if constexpr (std::is_same_v<T, D::TrackColorChanged>) {
          return on_track(K::TrackColor);
        } else if constexpr (std::is_same_v<T, D::ClipAdded> || std::is_same_v<T, D::ClipRemoved>) {
          return on_clip(K::Clip);
        } else if constexpr (std::is_same_v<T, D::ClipRenamed>) {
          return on_clip(K::ClipRename);
        } else if constexpr (std::is_same_v<T, D::ClipActivated>) {
          return on_clip(K::ClipActive);
        } else if constexpr (std::is_same_v<T, D::ClipLoopSwitched>) {
          return on_clip(K::ClipLoop);
        } else if constexpr (std::is_same_v<T, D::DeviceAdded> ||
                             std::is_same_v<T, D::DeviceRemoved>) {
          return on_device(K::Device);
        } else if constexpr (std::is_same_v<T, D::DeviceEnabled>) {
          return on_device(K::DeviceEnabled);
        } else if constexpr (std::is_same_v<T, D::TempoChanged>) {
          return SpliceKey{.kind = K::Tempo};
        } else if constexpr (std::is_same_v<T, D::TimeSigChanged>) {
          return SpliceKey{.kind = K::TimeSig};
        } else if constexpr (std::is_same_v<T, D::MasterVolumeChanged>) {
          return SpliceKey{.kind = K::MasterVolume};
        } else if constexpr (std::is_same_v<T, D::TrackGroupChanged>) {
          return on_track(K::TrackGroup);
        } else {
          return std::nullopt;  // automation; the scalar kinds returned above
        }
      },
      delta.value);
}

std::optional<EntityScope> entity_scope(const models::SemanticDelta& delta) {
  if (as<D::TrackAdded>(delta)) return std::nullopt;
  const Subject s = subject_of(delta);
  if (s.track == nullptr) return std::nullopt;
  switch (s.item_kind) {
    case Subject::Item::Clip:
      return EntityScope{EntityScope::Kind::Clip, *s.track, *s.item};
    case Subject::Item::Device:
      return EntityScope{EntityScope::Kind::Device, *s.track, *s.item};
    case Subject::Item::None:
      break;
  }
  return EntityScope{EntityScope::Kind::Track, *s.track, {}};
}

std::optional<EntityScope> subtree_scope(const models::SemanticDelta& delta) {
  if (as<D::TrackRemoved>(delta) || as<D::ClipRemoved>(delta) ||
      as<D::ClipContentChanged>(delta) || as<D::DeviceRemoved>(delta)) {
    return entity_scope(delta);
  }
  return std::nullopt;
}

bool scope_contains(const EntityScope& outer, const EntityScope& inner) {
  if (outer.kind == EntityScope::Kind::Track) return outer.track == inner.track;
  return outer == inner;
}

bool clips_are_equivalent(const models::Clip& a, const models::Clip& b) {
  return a.name == b.name && near(a.start, b.start) && near(a.length, b.length) &&
         a.color == b.color && a.content_hash == b.content_hash && a.looping == b.looping &&
         a.disabled == b.disabled;
}

bool devices_are_equivalent(const models::Device& a, const models::Device& b) {
  // Two Max for Live devices (or two racks) share their element's name and
  // show no parameters of their own: only the hash tells them apart.
  if (a.plugin_name != b.plugin_name || a.plugin_format != b.plugin_format ||
      a.enabled != b.enabled || a.preset_name != b.preset_name ||
      a.content_hash != b.content_hash || a.params.size() != b.params.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    const models::DeviceParam& p = a.params[i];
    const models::DeviceParam& q = b.params[i];
    if (p.name != q.name || p.display_value != q.display_value || !(p.value == q.value)) {
      return false;
    }
  }
  return true;
}

bool tracks_are_equivalent(const models::Track& a, const models::Track& b) {
  if (!same_track_name(a.name, b.name)) return false;
  if (a.kind != b.kind || a.color != b.color || a.clips != b.clips ||
      !std::equal(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(),
                  [](const models::Device& x, const models::Device& y) {
                    return x == y && x.content_hash == y.content_hash;
                  })) {
    return false;
  }
  // Lanes kept in their parameters (Live 8 and 9) go with the devices and
  // mixer their parameters sit in, which the hashes above compare.
  const auto envelopes = [](const models::Track& t) {
    std::vector<const models::AutomationLane*> out;
    for (const models::AutomationLane& lane : t.automation) {
      if (!std::string_view(lane.target_param).starts_with(models::kArrangerLanePrefix)) out.push_back(&lane);
    }
    return out;
  };
  const auto ours = envelopes(a);
  const auto theirs = envelopes(b);
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i]->points != theirs[i]->points) return false;
  }
  return a.routing == b.routing && near(a.volume, b.volume) && near(a.pan, b.pan) &&
         a.muted == b.muted && a.soloed == b.soloed;
}

bool same_track_name(std::string_view a, std::string_view b) {
  return a == b || differ::is_positional_renumber(a, b);
}

bool deltas_match(const models::SemanticDelta& a, const models::SemanticDelta& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using K = std::decay_t<decltype(x)>;
        const K& y = std::get<K>(b.value);
        if constexpr (std::is_same_v<K, D::TrackAdded>) {
          return tracks_are_equivalent(x.track, y.track);
        } else if constexpr (std::is_same_v<K, D::TrackRemoved>) {
          return x.id == y.id;
        } else if constexpr (std::is_same_v<K, D::TrackRenamed>) {
          return x.id == y.id && same_track_name(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::TrackMuted>) {
          return x.id == y.id && x.muted == y.muted;
        } else if constexpr (std::is_same_v<K, D::TrackVolumeChanged> ||
                             std::is_same_v<K, D::TrackPanChanged>) {
          return x.id == y.id && near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::TrackColorChanged>) {
          return x.id == y.id && x.to == y.to;
        } else if constexpr (std::is_same_v<K, D::ClipAdded>) {
          return x.track == y.track && clips_are_equivalent(x.clip, y.clip);
        } else if constexpr (std::is_same_v<K, D::ClipRemoved>) {
          return x.track == y.track && x.clip == y.clip;
        } else if constexpr (std::is_same_v<K, D::ClipMoved> || std::is_same_v<K, D::ClipResized>) {
          return x.track == y.track && x.clip == y.clip && near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::ClipRenamed> ||
                             std::is_same_v<K, D::ClipContentChanged>) {
          return x.track == y.track && x.clip == y.clip && x.to == y.to;
        } else if constexpr (std::is_same_v<K, D::DeviceAdded>) {
          return x.track == y.track && devices_are_equivalent(x.device, y.device);
        } else if constexpr (std::is_same_v<K, D::DeviceRemoved>) {
          return x.track == y.track && x.device == y.device;
        } else if constexpr (std::is_same_v<K, D::DeviceEnabled>) {
          return x.track == y.track && x.device == y.device && x.enabled == y.enabled;
        } else if constexpr (std::is_same_v<K, D::DeviceParamChanged>) {
          return x.track == y.track && x.device == y.device && x.param == y.param &&
                 near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::AutomationChanged> ||
                             std::is_same_v<K, D::AutomationLaneRemoved>) {
          return x.track == y.track && x.param == y.param;
        } else if constexpr (std::is_same_v<K, D::TimeSigChanged>) {
          return x.to == y.to;
        } else if constexpr (std::is_same_v<K, D::ClipActivated> ||
                             std::is_same_v<K, D::ClipLoopSwitched> ||
                             std::is_same_v<K, D::MainAutomationChanged> ||
                             std::is_same_v<K, D::MainAutomationLaneRemoved> ||
                             std::is_same_v<K, D::TimeSigMarkerChanged>) {
          return x == y;  // the ids and the new switch; the rest no plan holds
        } else if constexpr (std::is_same_v<K, D::SendLevelChanged>) {
          return x.track == y.track && x.index == y.index && near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::TrackGroupChanged>) {
          return x.id == y.id && x.to == y.to;
        } else if constexpr (std::is_same_v<K, D::TrackOutputChanged>) {
          return x.track == y.track && x.main == y.main && models::same_routing_target(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::TrackInputChanged>) {
          return x.track == y.track && x.to.has_value() == y.to.has_value() &&
                 (!x.to || models::same_routing_target(*x.to, *y.to));
        } else if constexpr (std::is_same_v<K, D::TrackCrossfadeChanged>) {
          return x.track == y.track && x.to == y.to;
        } else if constexpr (std::is_same_v<K, D::ClipLaunchChanged>) {
          return x.track == y.track && x.clip == y.clip && x.setting == y.setting && near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::DeviceDetailChanged>) {
          return x.at.main == y.at.main && x.at.track == y.at.track && x.at.path == y.at.path &&
                 x.what == y.what && x.param == y.param && near(x.to, y.to);
        } else if constexpr (std::is_same_v<K, D::DeviceSettingsChanged> ||
                             std::is_same_v<K, D::ClipSettingsChanged> ||
                             std::is_same_v<K, D::TrackSettingsChanged> ||
                             std::is_same_v<K, D::SongSettingsChanged>) {
          return x == y;  // told as heard only; no plan holds them
        } else {
          return near(x.to, y.to);  // tempo, master volume
        }
      },
      a.value);
}

bool in_fallback_region(const models::SemanticDelta& delta, const models::ProjectAst& base) {
  if (as<D::AutomationChanged>(delta) || as<D::AutomationLaneRemoved>(delta)) return true;
  const auto structural = [](models::TrackKind kind) {
    return kind == models::TrackKind::Return || kind == models::TrackKind::Group;
  };
  if (const auto* added = as<D::TrackAdded>(delta)) return structural(added->track.kind);
  if (const auto* removed = as<D::TrackRemoved>(delta)) {
    for (const models::Track& t : base.tracks) {
      if (t.id == removed->id) return structural(t.kind);
    }
  }
  return false;
}

void push_from_change(std::vector<SpliceChange>& changes, const models::SemanticDelta& delta) {
  const DeltaClass klass = models::delta_class(delta);
  changes.push_back(SpliceChange{
      .id = stable_id(Side::From, delta),
      .delta = delta,
      .side = Side::From,
      .auto_approved = klass == DeltaClass::Addition || klass == DeltaClass::Benign,
      .forced_pick = false,
      .klass = klass,
  });
}

std::vector<std::string> whole_only_changes(const models::Track& base, const models::Track& side) {
  std::vector<std::string> out;
  if (base.kind != side.kind) out.push_back(fmt::format("it became {}", kind_text(side.kind)));
  if (other_sends(base, side)) out.emplace_back("its sends changed");
  return out;
}

std::string routing_reason(const D& line, const models::NameMap& names) {
  const std::string_view what = as<D::TrackInputChanged>(line) ? "input" : "output";
  const std::string text = line.display_summary(names);
  constexpr std::string_view kPlaces = " — ";
  const std::size_t at = text.find(kPlaces);
  if (at == std::string::npos) return fmt::format("its {} changed", what);
  return fmt::format("its {} changed: {}", what, text.substr(at + kPlaces.size()));
}

bool devices_reordered(const models::Track& a, const models::Track& b) {
  return shared_order(a.devices, b.devices) != shared_order(b.devices, a.devices);
}

std::vector<std::string> device_change_reasons(const models::Device& old_device,
                                               const models::Device& device) {
  std::vector<std::string> out;
  device_changes(old_device, device, out);
  return out;
}

std::vector<std::string> uncarried_track_changes(const models::Track& base,
                                                 const models::Track& side,
                                                 const models::Meter& meter,
                                                 const std::vector<std::string>* returns,
                                                 const models::ProjectAst* set) {
  std::vector<std::string> out;
  if (base.kind != side.kind) out.push_back(fmt::format("it became {}", kind_text(side.kind)));
  routing_changes(base, side, returns, set, out);
  if (base.soloed != side.soloed)
    out.emplace_back(side.soloed ? "it was soloed" : "its solo was turned off");
  if (base.crossfade != side.crossfade) out.emplace_back("its crossfade assign changed");
  std::unordered_map<std::string_view, const models::Device*> old_devices;
  for (const models::Device& d : base.devices) old_devices.insert_or_assign(d.id.text, &d);
  for (const models::Device& d : side.devices) {
    if (const auto hit = old_devices.find(d.id.text); hit != old_devices.end()) {
      device_changes(*hit->second, d, out);
    }
  }
  if (devices_reordered(base, side)) out.emplace_back("its devices were reordered");
  std::unordered_map<std::string_view, const models::Clip*> old_clips;
  for (const models::Clip& c : base.clips) old_clips.insert_or_assign(c.id.text, &c);
  for (const models::Clip& c : side.clips) {
    const auto hit = old_clips.find(c.id.text);
    if (hit == old_clips.end()) continue;
    const models::Clip& o = *hit->second;
    if (o.color != c.color) out.push_back(fmt::format("{} changed colour", clip_text(c, meter)));
    if (o.launch != c.launch) out.push_back(fmt::format("{} launches otherwise", clip_text(c, meter)));
  }
  return out;
}

std::vector<std::string> uncarried_main_changes(const models::ProjectAst& base,
                                                const models::ProjectAst& side) {
  std::vector<std::string> out;
  // The devices as the commit lines tell them.
  for (const D& detail : differ::main_device_details(base, side)) {
    std::string line = detail.display_summary(models::NameMap());
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  // What no line tells (a preset loaded, say) is still a change.
  if (out.empty() && base.master.devices != side.master.devices)
    out.emplace_back("devices changed");
  // Each envelope by what it drives ("Song Tempo automation changed").
  const auto lane_name = [](const models::AutomationLane& lane) {
    return lane.target_name.empty() ? std::string("an envelope's") : lane.target_name;
  };
  const auto& base_lanes = base.master.automation;
  const auto& lanes = side.master.automation;
  const auto find_lane = [](const std::vector<models::AutomationLane>& in, const std::string& target) {
    return std::find_if(in.begin(), in.end(),
                        [&](const models::AutomationLane& l) { return l.target_param == target; });
  };
  for (const models::AutomationLane& lane : lanes) {
    const auto o = find_lane(base_lanes, lane.target_param);
    if (o == base_lanes.end()) {
      out.push_back(lane_name(lane) + " automation added");
    } else if (!(*o == lane)) {
      out.push_back(lane_name(lane) + " automation changed");
    }
  }
  for (const models::AutomationLane& lane : base_lanes) {
    if (find_lane(lanes, lane.target_param) == lanes.end()) {
      out.push_back(lane_name(lane) + " automation removed");
    }
  }
  if (base.time_sig_changes != side.time_sig_changes) out.emplace_back("time signature markers changed");
  return out;
}

bool is_commit_line(std::string_view reason) {
  return reason.size() > 2 && reason[1] == ' ' &&
         std::string_view("~+-").find(reason[0]) != std::string_view::npos;
}

std::string main_track_summary(const std::vector<std::string>& reasons) {
  std::vector<std::string> lines, others;
  for (const std::string& reason : reasons)
    (is_commit_line(reason) ? lines : others).push_back(reason);
  if (!others.empty()) lines.push_back(fmt::format("~ Main track: {}", fmt::join(others, ", ")));
  return fmt::format("{}", fmt::join(lines, "; "));
}

bool other_sends(const models::Track& a, const models::Track& b) {
  const auto& x = a.routing.sends;
  const auto& y = b.routing.sends;
  if (x.size() != y.size()) return true;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!models::same_routing_target(x[i].target, y[i].target)) return true;
  }
  return false;
}

namespace {

// True when both residues hold the key and their hashes differ.
bool moved(const std::unordered_map<std::string, std::uint64_t>& a,
           const std::unordered_map<std::string, std::uint64_t>& b, const std::string& key) {
  const auto x = a.find(key);
  const auto y = b.find(key);
  return x != a.end() && y != b.end() && x->second != y->second;
}

// What the residues show of a track beyond its model: a device that changed
// inside (past its switch and parameter values), and the track's own
// settings, which hold none of what the model names but its kind.
void residue_changes(const models::Track& old, const models::Track& track, const SetResidue& base,
                     const SetResidue& side, std::vector<std::string>& out) {
  const bool other_kind = old.kind != track.kind;
  for (const models::Device& d : track.devices) {
    // One that became another device is named so already.
    const auto same_kind = [&](const models::Device& o) {
      return o.id == d.id && o.plugin_name == d.plugin_name && o.plugin_format == d.plugin_format;
    };
    if (std::none_of(old.devices.begin(), old.devices.end(), same_kind)) continue;
    if (!moved(base.devices, side.devices, device_key(track.id.text, d.id.text))) continue;
    const auto o = std::find_if(old.devices.begin(), old.devices.end(), same_kind);
    auto reasons = inner_changes(track.id, *o, d);
    if (reasons.empty()) reasons.push_back(fmt::format("device {} changed inside", device_text(d)));
    for (std::string& reason : reasons) {
      if (std::find(out.begin(), out.end(), reason) == out.end()) out.push_back(std::move(reason));
    }
  }
  if (!other_kind && moved(base.tracks, side.tracks, track.id.text))
    out.emplace_back("its other settings changed");
}

// True when the two sides' residues of a track and its devices agree.
bool same_residue(const models::Track& track, const SetResidue& a, const SetResidue& b) {
  if (moved(a.tracks, b.tracks, track.id.text)) return false;
  return std::none_of(track.devices.begin(), track.devices.end(), [&](const models::Device& d) {
    return moved(a.devices, b.devices, device_key(track.id.text, d.id.text));
  });
}

// The ids of a set's tracks that are in `common`, in the set's order.
std::vector<models::TrackId> order_of(const models::ProjectAst& set,
                                      const std::unordered_set<std::string_view>& common) {
  std::vector<models::TrackId> out;
  for (const models::Track& t : set.tracks) {
    if (common.contains(t.id.text)) out.push_back(t.id);
  }
  return out;
}

// The tracks of `order` outside a longest run they keep of `base`'s order:
// the fewest that moved.
std::vector<models::TrackId> moved_tracks(const std::vector<models::TrackId>& base,
                                          const std::vector<models::TrackId>& order) {
  const std::size_t n = base.size();
  const std::size_t m = order.size();
  std::vector<std::vector<std::uint32_t>> kept(n + 1, std::vector<std::uint32_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      kept[i][j] = base[i] == order[j] ? kept[i + 1][j + 1] + 1
                                       : std::max(kept[i + 1][j], kept[i][j + 1]);
    }
  }
  std::vector<bool> stays(m, false);
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (base[i] == order[j]) {
      stays[j] = true;
      ++i;
      ++j;
    } else if (kept[i + 1][j] >= kept[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  std::vector<models::TrackId> out;
  for (std::size_t j = 0; j < m; ++j) {
    if (!stays[j]) out.push_back(order[j]);
  }
  return out;
}

}  // namespace

std::vector<WholeTrack> whole_tracks(const models::ProjectAst& base,
                                     const models::ProjectAst& side,
                                     const SetResidue* base_residue,
                                     const SetResidue* side_residue) {
  std::unordered_map<std::string_view, const models::Track*> old_tracks;
  for (const models::Track& t : base.tracks) old_tracks.insert_or_assign(t.id.text, &t);
  std::vector<WholeTrack> out;
  const models::Meter meter = models::meter_of(side);
  const std::vector<std::string> returns = models::return_names(side);
  for (const models::Track& t : side.tracks) {
    const auto hit = old_tracks.find(t.id.text);
    if (hit == old_tracks.end()) continue;
    const models::Track& old = *hit->second;
    auto reasons = uncarried_track_changes(old, t, meter, &returns, &side);
    if (base_residue && side_residue) residue_changes(old, t, *base_residue, *side_residue, reasons);
    if (reasons.empty()) continue;
    out.push_back(WholeTrack{t.id, std::move(reasons), other_sends(old, t)});
  }
  return out;
}

std::string whole_track_summary(const WholeTrack& whole, const models::NameMap& names) {
  std::string reasons;
  for (const std::string& reason : whole.reasons) {
    if (!reasons.empty()) reasons += ", ";
    reasons += reason;
  }
  return fmt::format("~ Whole track {} — {}", names.track(whole.track), reasons);
}

std::string whole_track_id(Side side, const models::TrackId& track) {
  return short_hash(std::string(to_string(side)) + ":WholeTrack|" + track.text);
}

std::string whole_track_key(const models::TrackId& track) {
  return "WholeTrack(" + models::debug_text(track) + ")";
}

D placeholder_of(const WholeTrack& whole) {
  return D::TrackRenamed{.id = whole.track, .from = {}, .to = {}};
}

namespace {

const models::Clip* find_clip(const models::ProjectAst& set, const models::TrackId& track,
                              const models::ClipId& clip) {
  for (const models::Track& t : set.tracks) {
    if (t.id != track) continue;
    for (const models::Clip& c : t.clips) {
      if (c.id == clip) return &c;
    }
  }
  return nullptr;
}

// A side's clip resizes that only follow its tempo change, which carries
// them: the same rule the texts people read go by.
class TempoCarried {
 public:
  TempoCarried(Side side, const models::ProjectAst& base, const models::ProjectAst& changed,
               const std::vector<D>& deltas)
      : base_(base), changed_(changed) {
    for (const D& delta : deltas) {
      const auto* tempo = as<D::TempoChanged>(delta);
      if (tempo == nullptr) continue;
      ratio_ = differ::tempo_ratio(tempo->from, tempo->to);
      tempo_id_ = stable_id(side, delta);
    }
  }
  // The tempo row's id for a resize it carries, else none.
  std::optional<std::string> carrier(const D& delta) const {
    const auto* resized = as<D::ClipResized>(delta);
    if (resized == nullptr || !ratio_) return std::nullopt;
    const models::Clip* old_clip = find_clip(base_, resized->track, resized->clip);
    const models::Clip* new_clip = find_clip(changed_, resized->track, resized->clip);
    if (old_clip == nullptr || new_clip == nullptr || !differ::follows_tempo(*old_clip, *new_clip, *ratio_))
      return std::nullopt;
    return tempo_id_;
  }

 private:
  const models::ProjectAst& base_;
  const models::ProjectAst& changed_;
  std::optional<double> ratio_;
  std::string tempo_id_;
};

// The tracks whose group a side changed, and those inside them on any side.
std::unordered_set<std::string> moved_with_groups(const models::ProjectAst& base, const models::ProjectAst& from,
                                                  const models::ProjectAst& into) {
  using Groups = std::unordered_map<std::string_view, std::string_view>;
  const auto groups_of = [](const models::ProjectAst& set) {
    Groups out;
    for (const models::Track& t : set.tracks) out.emplace(t.id.text, t.group);
    return out;
  };
  const Groups in_base = groups_of(base);
  const Groups in_from = groups_of(from);
  const Groups in_into = groups_of(into);
  std::unordered_set<std::string> moved;
  for (const Groups* side : {&in_from, &in_into}) {
    for (const auto& [id, group] : *side) {
      const auto old = in_base.find(id);
      if (old != in_base.end() && old->second != group) moved.emplace(id);
    }
  }
  // Deeper than any set nests its groups: a damaged chain of groups ends here.
  constexpr int kMostNesting = 256;
  std::unordered_set<std::string> out = moved;
  for (const Groups* side : {&in_base, &in_from, &in_into}) {
    for (const auto& entry : *side) {
      std::string_view up = entry.second;
      for (int depth = 0; depth < kMostNesting && !up.empty(); ++depth) {
        if (moved.contains(std::string(up))) {
          out.emplace(entry.first);
          break;
        }
        const auto next = side->find(up);
        if (next == side->end()) break;
        up = next->second;
      }
    }
  }
  return out;
}

// "it moved from group "1-Group" into "Drums"": a whole track's reason for
// the group it now sits in, named as the base and from show the groups (a
// group Live 8 kept no name for by its place there, "3 Group").
std::string regroup_reason(const D::TrackGroupChanged& regroup, const models::ProjectAst& base,
                           const models::ProjectAst& from) {
  const auto name = [](const models::ProjectAst& set, const models::TrackId& id) {
    return models::NameMap::from_asts({set}).track(id);
  };
  if (regroup.to.text.empty()) return fmt::format("it left group {}", name(base, regroup.from));
  if (regroup.from.text.empty()) return fmt::format("it moved into group {}", name(from, regroup.to));
  return fmt::format("it moved from group {} into {}", name(base, regroup.from), name(from, regroup.to));
}

bool is_removal(const SpliceChange& row) {
  const D& m = row.delta;
  return !row.whole_track &&
         (as<D::TrackRemoved>(m) || as<D::ClipRemoved>(m) || as<D::DeviceRemoved>(m));
}

}  // namespace

namespace {

// Sends, outputs, inputs, crossfade assigns, clips' launch boxes, what
// sounds inside devices and the edits the model has no line for are told
// to the musician; here their whole track, or the main track, carries them
// (whole_tracks with the residues, uncarried_main_changes), as it does for
// the differ's own merge diffs, which leave them out.
bool told_only(const D& delta) {
  return as<D::SendLevelChanged>(delta) || as<D::DeviceDetailChanged>(delta) ||
         as<D::TrackOutputChanged>(delta) || as<D::TrackInputChanged>(delta) ||
         as<D::TrackCrossfadeChanged>(delta) || as<D::ClipLaunchChanged>(delta) ||
         as<D::DeviceSettingsChanged>(delta) || as<D::ClipSettingsChanged>(delta) ||
         as<D::TrackSettingsChanged>(delta) || as<D::SongSettingsChanged>(delta);
}

std::vector<D> carried(const std::vector<D>& deltas) {
  std::vector<D> out;
  out.reserve(deltas.size());
  for (const D& delta : deltas) {
    if (!told_only(delta)) out.push_back(delta);
  }
  return out;
}

}  // namespace

SplicePlan plan(const models::ProjectAst& base, const models::ProjectAst& from,
                const models::ProjectAst& into,
                const std::vector<models::SemanticDelta>& from_told,
                const std::vector<models::SemanticDelta>& into_told, const TrackGroups* from_groups,
                const TrackGroups* into_groups, const Residues* residues) {
  const std::vector<D> from_deltas = carried(from_told);
  const std::vector<D> into_deltas = carried(into_told);
  const SetResidue* base_residue = residues ? &residues->base : nullptr;
  const SetResidue* from_residue = residues ? &residues->from : nullptr;
  const SetResidue* into_residue = residues ? &residues->into : nullptr;
  // The group a side puts a track in; "-1" for none, empty when unknown.
  const auto group_in = [](const TrackGroups* groups, const models::TrackId& id) -> std::string {
    if (groups == nullptr) return {};
    const auto hit = groups->find(id.text);
    return hit == groups->end() ? "-1" : hit->second;
  };
  // A track of from whose group into does not hold. A group from added is
  // never into's, even where into added one under the same Id.
  const auto group_missing = [&](const models::TrackId& id) {
    const std::string group = group_in(from_groups, id);
    if (group.empty() || group == "-1") return false;
    const auto is_group = [&](const models::Track& t) {
      return t.kind == models::TrackKind::Group && t.id.text == group;
    };
    return std::none_of(base.tracks.begin(), base.tracks.end(), is_group) ||
           std::none_of(into.tracks.begin(), into.tracks.end(), is_group);
  };
  // Every track of a set holds one send per return track the set has or had:
  // an added track with more belongs to return tracks into lacks.
  std::size_t into_sends = 0;
  for (const models::Track& t : into.tracks) into_sends = std::max(into_sends, t.routing.sends.size());
  const auto other_returns = [&](const models::Track& added) {
    return !into.tracks.empty() && added.routing.sends.size() > into_sends;
  };
  const auto is_group_in = [](const models::ProjectAst& set, const models::TrackId& id) {
    return std::any_of(set.tracks.begin(), set.tracks.end(), [&](const models::Track& t) {
      return t.kind == models::TrackKind::Group && t.id == id;
    });
  };
  // A track from moves into a group into lacks (or one from added), or out
  // of a group from took apart: that goes with the set's structure, which
  // merges only whole-file.
  const auto regroup_whole_file = [&](const D::TrackGroupChanged& r) {
    if (!r.to.text.empty() && (!is_group_in(base, r.to) || !is_group_in(into, r.to))) return true;
    return !r.from.text.empty() && !is_group_in(from, r.from);
  };
  // A track of from that into holds in another group, or that would land in
  // a group into lacks.
  const auto regrouped = [&](const models::TrackId& id) {
    if (into_groups == nullptr || !into_groups->contains(id.text)) return group_missing(id);
    return group_in(from_groups, id) != group_in(into_groups, id);
  };
  // The tracks each side changed beyond its deltas only in pieces that
  // merge one by one, with those pieces, by track id.
  const auto pieces_of = [&](const models::ProjectAst& side, const SetResidue* residue) {
    std::unordered_map<std::string, std::vector<TrackPart>> out;
    for (const WholeTrack& whole : whole_tracks(base, side, base_residue, residue)) {
      const auto old = std::find_if(base.tracks.begin(), base.tracks.end(),
                                    [&](const models::Track& t) { return t.id == whole.track; });
      const auto now = std::find_if(side.tracks.begin(), side.tracks.end(),
                                    [&](const models::Track& t) { return t.id == whole.track; });
      if (whole.structural || old == base.tracks.end() || now == side.tracks.end()) continue;
      if (auto pieces = track_pieces(*old, *now, base_residue, residue))
        out.emplace(whole.track.text, std::move(*pieces));
    }
    return out;
  };
  const auto from_pieces = pieces_of(from, from_residue);
  const auto into_pieces = pieces_of(into, into_residue);
  // The into side's rows before pairing: its deltas, then its whole tracks.
  std::vector<SpliceChange> into_rows;
  std::vector<bool> into_fallback;
  const TempoCarried into_tempo(Side::Into, base, into, into_deltas);
  for (const D& delta : into_deltas) {
    into_rows.push_back(
        {stable_id(Side::Into, delta), delta, Side::Into, true, false, models::delta_class(delta)});
    into_rows.back().carried_by = into_tempo.carrier(delta);
    into_fallback.push_back(in_fallback_region(delta, base));
  }
  const auto track_of = [](const models::ProjectAst& set, const models::TrackId& id) {
    const auto hit = std::find_if(set.tracks.begin(), set.tracks.end(),
                                  [&](const models::Track& t) { return t.id == id; });
    return hit == set.tracks.end() ? nullptr : &*hit;
  };
  for (WholeTrack& whole : whole_tracks(base, into, base_residue, into_residue)) {
    if (const auto pieces = into_pieces.find(whole.track.text); pieces != into_pieces.end()) {
      for (const TrackPart& part : pieces->second) {
        into_rows.push_back(part_row(Side::Into, part));
        into_fallback.push_back(false);
      }
      continue;
    }
    const std::string id = whole_track_id(Side::Into, whole.track);
    D placeholder = placeholder_of(whole);
    const bool structural = whole.structural;
    const models::TrackId track = whole.track;
    into_rows.push_back({id, std::move(placeholder), Side::Into, true, false,
                         DeltaClass::ContentOverwrite, std::move(whole)});
    into_fallback.push_back(structural);
    // Its values and devices from left alone stand whichever whole track is kept.
    const models::Track* old = track_of(base, track);
    const models::Track* now = track_of(into, track);
    const models::Track* theirs = track_of(from, track);
    if (structural || old == nullptr || now == nullptr || theirs == nullptr) continue;
    for (TrackPart& part : pieces_beside_whole(*old, *now, *theirs, true)) {
      into_rows.push_back(part_row(Side::Into, std::move(part)));
      into_fallback.push_back(false);
    }
  }

  // Keys are looked up by their debug text, which spells every field.
  std::unordered_map<std::string, std::size_t> key_map;
  std::vector<std::pair<std::size_t, EntityScope>> scopes;
  for (std::size_t i = 0; i < into_rows.size(); ++i) {
    // What only follows into's tempo meets no change of from's.
    if (into_fallback[i] || into_rows[i].carried_by) continue;
    if (is_delta_row(into_rows[i])) {
      if (const auto key = key_for(into_rows[i].delta))
        key_map.insert_or_assign(debug_text(*key), i);
    }
    if (auto scope = change_scope(into_rows[i])) scopes.emplace_back(i, std::move(*scope));
  }

  SplicePlan out;
  std::unordered_set<std::size_t> consumed;
  // The first into row inside `outer` that is free and no removal (nor a
  // clip's colour, which stays with a clip taken in whole).
  const auto inside = [&](const EntityScope& outer, bool rewrite) -> std::optional<std::size_t> {
    for (const auto& [index, scope] : scopes) {
      if (consumed.contains(index) || !scope_contains(outer, scope)) continue;
      if (is_removal(into_rows[index])) continue;
      const auto& part = into_rows[index].part;
      if (rewrite && part && part->kind == TrackPart::Kind::ClipColour) continue;
      return index;
    }
    return std::nullopt;
  };
  const auto pick = [&](SpliceChange from_row, std::size_t index, const std::string& key_text) {
    consumed.insert(index);
    SpliceChange into_row = into_rows[index];
    from_row.auto_approved = into_row.auto_approved = false;
    from_row.forced_pick = into_row.forced_pick = true;
    out.picks.push_back({short_hash(key_text), from_row.id, into_row.id});
    out.changes.push_back(std::move(from_row));
    out.changes.push_back(std::move(into_row));
  };

  // Into's removals of a track, clip or device: what from changed inside
  // one cannot stand without it. From's removal there is into's already; its
  // other changes there are together one choice, to keep the thing as from
  // has it or to remove it.
  struct Removal {
    std::size_t index;
    EntityScope scope;
    std::vector<D> inside{};  // from's changes in it
  };
  std::vector<Removal> removals;
  for (std::size_t i = 0; i < into_rows.size(); ++i) {
    if (is_removal(into_rows[i])) removals.push_back({i, *subtree_scope(into_rows[i].delta)});
  }
  const auto removed_around = [&](const D& delta) -> Removal* {
    const auto scope = entity_scope(delta);
    if (!scope) return nullptr;
    for (Removal& r : removals) {
      if (scope_contains(r.scope, *scope)) return &r;
    }
    return nullptr;
  };

  // From's changes inside a device it replaced under the same Id, or on the
  // clips and devices of a track that became another kind, land on what into
  // no longer has: only their whole track carries them, and they go with it.
  // The same where into did the replacing: from's side of that choice is
  // its whole track.
  std::vector<EntityScope> only_whole;
  for (const models::ProjectAst* side : {&from, &into}) {
    for (const models::Track& t : side->tracks) {
      const auto old = std::find_if(base.tracks.begin(), base.tracks.end(),
                                    [&](const models::Track& b) { return b.id == t.id; });
      if (old == base.tracks.end()) continue;
      if (old->kind != t.kind) {
        only_whole.push_back({EntityScope::Kind::Track, t.id, {}});
        continue;
      }
      // A device replaced on a track that merges in pieces is one of them.
      const auto& pieces = side == &from ? from_pieces : into_pieces;
      if (pieces.contains(t.id.text)) continue;
      for (const models::Device& d : t.devices) {
        for (const models::Device& o : old->devices) {
          if (o.id == d.id && (o.plugin_name != d.plugin_name || o.plugin_format != d.plugin_format))
            only_whole.push_back({EntityScope::Kind::Device, t.id, d.id.text});
        }
      }
    }
  }
  // A clip without its own Id is named by its rank among the clips of its
  // name; where another clip of the track holds the same, a move on both
  // sides leaves which of the two each side moved unknown. Only the whole
  // track, as either side has it, is then a choice that lands as shown.
  std::map<std::string, std::string> alike_moved;  // by track id, the reason
  for (const D& delta : from_deltas) {
    const auto scope = entity_scope(delta);
    if (!scope || scope->kind != EntityScope::Kind::Clip) continue;
    const models::ClipId id{scope->item};
    if (!std::holds_alternative<parsers::clip_identity::NameRank>(parsers::clip_identity::to_clip_key(id)))
      continue;
    const bool moves = as<D::ClipMoved>(delta) != nullptr;
    const bool met = std::any_of(scopes.begin(), scopes.end(), [&](const auto& into_row) {
      const D& theirs = into_rows[into_row.first].delta;
      return into_row.second == *scope && !is_removal(into_rows[into_row.first]) &&
             !deltas_match(delta, theirs) && (moves || as<D::ClipMoved>(theirs));
    });
    const models::Track* track = met ? track_of(base, scope->track) : nullptr;
    const models::Clip* clip = track ? find_clip(base, scope->track, id) : nullptr;
    if (clip == nullptr) continue;
    const bool twin = std::any_of(track->clips.begin(), track->clips.end(), [&](const models::Clip& c) {
      return c.id != clip->id && c.name == clip->name && near(c.length, clip->length) &&
             c.content_hash == clip->content_hash;
    });
    if (!twin) continue;
    alike_moved.emplace(scope->track.text,
                        clip->name.find_first_not_of(" \t") == std::string::npos
                            ? std::string("unnamed clips alike moved on both sides")
                            : fmt::format("clips {} alike moved on both sides", quoted(clip->name)));
    only_whole.push_back({EntityScope::Kind::Track, scope->track, {}});
  }
  // Into's side of that choice: its whole track, unless a row is that already.
  for (const auto& entry : alike_moved) {
    const std::string& track = entry.first;  // a lambda cannot take a structured binding in clang 14
    const bool has_whole = std::any_of(into_rows.begin(), into_rows.end(), [&](const SpliceChange& row) {
      return row.whole_track && row.whole_track->track.text == track;
    });
    if (has_whole) continue;
    WholeTrack as_into{models::TrackId{track}, {}, false};  // named by settle_whole_tracks
    D mark = placeholder_of(as_into);
    into_rows.push_back({whole_track_id(Side::Into, as_into.track), std::move(mark), Side::Into, true,
                         false, DeltaClass::ContentOverwrite, std::move(as_into)});
    into_fallback.push_back(false);
  }
  std::map<std::string, std::vector<D>> with_whole;  // by track id
  const auto goes_whole = [&](const D& delta) {
    const auto scope = entity_scope(delta);
    if (!scope || scope->kind == EntityScope::Kind::Track) return false;
    return std::any_of(only_whole.begin(), only_whole.end(), [&](const EntityScope& outer) {
      return scope_contains(outer, *scope);
    });
  };

  // A clip from rewrote that into changed too is one choice, the clip as
  // either side has it: from's other changes of it go with its rewrite, and
  // into's with the row that rewrite meets.
  const auto clip_key = [](const EntityScope& scope) { return scope.track.text + '\n' + scope.item; };
  std::unordered_map<std::string, std::string> rewritten;  // by clip, from's rewrite's id
  std::unordered_map<std::string, std::string> from_rewrites;  // by clip, any rewrite of from's
  for (const D& delta : from_deltas) {
    if (!as<D::ClipContentChanged>(delta)) continue;
    const EntityScope clip = *entity_scope(delta);
    bool touched = false;
    bool apart = true;  // into neither removed the clip nor rewrote it the same
    for (const auto& [index, scope] : scopes) {
      const auto& part = into_rows[index].part;
      if (scope != clip || (part && part->kind == TrackPart::Kind::ClipColour)) continue;
      touched = true;
      apart = apart && !is_removal(into_rows[index]) && !deltas_match(delta, into_rows[index].delta);
    }
    if (touched && apart) rewritten.emplace(clip_key(clip), stable_id(Side::From, delta));
    from_rewrites.emplace(clip_key(clip), stable_id(Side::From, delta));
  }
  // Into's rewrite of the same clip, the first row a rewrite of from's meets.
  const auto same_rewrite = [&](const EntityScope& clip) -> std::optional<std::size_t> {
    for (const auto& [index, scope] : scopes) {
      if (scope == clip && !consumed.contains(index) && as<D::ClipContentChanged>(into_rows[index].delta))
        return index;
    }
    return std::nullopt;
  };
  // A track into only took out of a group it ungrouped: where into holds it
  // is no change of the track, so from's removal of it meets nothing.
  const bool into_ungrouped = std::any_of(base.tracks.begin(), base.tracks.end(), [&](const models::Track& g) {
    if (g.kind != models::TrackKind::Group) return false;
    const models::Track* now = track_of(into, g.id);
    return now == nullptr || now->kind != models::TrackKind::Group;
  });
  const auto only_ungrouped = [&](const models::TrackId& id) {
    if (!into_ungrouped || group_in(into_groups, id) != "-1") return false;
    const models::Track* old = track_of(base, id);
    const models::Track* ours = track_of(into, id);
    if (old == nullptr || ours == nullptr) return false;
    models::Track placed = *ours;
    placed.routing.output = old->routing.output;
    return placed == *old;
  };
  const TempoCarried from_tempo(Side::From, base, from, from_deltas);
  for (const D& delta : from_deltas) {
    if (const auto scope = entity_scope(delta);
        scope && scope->kind == EntityScope::Kind::Clip && !as<D::ClipContentChanged>(delta)) {
      if (const auto hit = rewritten.find(clip_key(*scope)); hit != rewritten.end()) {
        const bool same = std::any_of(scopes.begin(), scopes.end(), [&](const auto& into_row) {
          return into_row.second == *scope && deltas_match(delta, into_rows[into_row.first].delta);
        });
        if (same) {
          out.dedupes.push_back({stable_id(Side::From, delta), delta});
          continue;
        }
        SpliceChange row{stable_id(Side::From, delta), delta, Side::From, false, false,
                         models::delta_class(delta)};
        row.carried_by = hit->second;
        out.changes.push_back(std::move(row));
        continue;
      }
    }
    // Live swaps a clip's loop and hidden markers with its loop switch: the
    // switch goes with the rewrite of its clip.
    if (as<D::ClipLoopSwitched>(delta)) {
      if (const auto hit = from_rewrites.find(clip_key(*entity_scope(delta)));
          hit != from_rewrites.end()) {
        SpliceChange row{stable_id(Side::From, delta), delta, Side::From, false, false,
                         models::delta_class(delta)};
        row.carried_by = hit->second;
        out.changes.push_back(std::move(row));
        continue;
      }
    }
    if (auto carrier = from_tempo.carrier(delta)) {
      // Where into lacks the clip, there is nothing to stretch.
      const auto& resized = std::get<D::ClipResized>(delta.value);
      if (find_clip(into, resized.track, resized.clip) != nullptr) {
        SpliceChange row{stable_id(Side::From, delta), delta, Side::From, false, false,
                         models::delta_class(delta)};
        row.carried_by = std::move(carrier);
        out.changes.push_back(std::move(row));
      }
      continue;
    }
    const auto* added = as<D::TrackAdded>(delta);
    const auto* regroup = as<D::TrackGroupChanged>(delta);
    if (in_fallback_region(delta, base) ||
        (added && (group_missing(added->track.id) || other_returns(added->track))) ||
        (regroup && regroup_whole_file(*regroup))) {
      out.fallbacks.push_back({stable_id(Side::From, delta), delta, Side::From, {}});
      continue;
    }
    if (goes_whole(delta)) {
      with_whole[entity_scope(delta)->track.text].push_back(delta);
      continue;
    }
    if (Removal* gone = removed_around(delta)) {
      if (models::delta_class(delta) == DeltaClass::Removal) {
        out.dedupes.push_back({stable_id(Side::From, delta), delta});
      } else if (into_fallback[gone->index]) {
        // Inside a return or group track into removed: whole-file, as that is.
        out.fallbacks.push_back({stable_id(Side::From, delta), delta, Side::From, {}});
      } else {
        gone->inside.push_back(delta);
      }
      continue;
    }
    // A name into holds already, but for the number Live writes before it
    // by the track's place: into's place gives the number.
    if (const auto* renamed = as<D::TrackRenamed>(delta)) {
      const models::Track* ours = track_of(into, renamed->id);
      if (ours != nullptr && same_track_name(ours->name, renamed->to)) {
        out.dedupes.push_back({stable_id(Side::From, delta), delta});
        continue;
      }
    }
    if (const auto* removed = as<D::TrackRemoved>(delta); removed && only_ungrouped(removed->id)) {
      for (std::size_t i = 0; i < into_rows.size(); ++i) {
        const auto* moved_out = as<D::TrackGroupChanged>(into_rows[i].delta);
        if ((into_rows[i].whole_track && into_rows[i].whole_track->track == removed->id) ||
            (moved_out && !into_rows[i].whole_track && moved_out->id == removed->id))
          consumed.insert(i);
      }
      push_from_change(out.changes, delta);
      continue;
    }
    const auto key = key_for(delta);
    std::optional<std::size_t> candidate;
    if (key) {
      const auto hit = key_map.find(debug_text(*key));
      if (hit != key_map.end() && !consumed.contains(hit->second)) candidate = hit->second;
    }
    if (!candidate && as<D::ClipContentChanged>(delta)) candidate = same_rewrite(*entity_scope(delta));
    if (!candidate) {
      if (const auto outer = subtree_scope(delta)) candidate = inside(*outer, as<D::ClipContentChanged>(delta) != nullptr);
    }
    if (!candidate) {
      push_from_change(out.changes, delta);
      continue;
    }
    const SpliceChange& m = into_rows[*candidate];
    std::optional<bool> same_addition;
    if (m.whole_track) {
      // A removal or rewrite against a whole track the other side changed.
    } else if (const auto* a = as<D::DeviceAdded>(delta); a && as<D::DeviceAdded>(m.delta)) {
      same_addition = devices_are_equivalent(a->device, as<D::DeviceAdded>(m.delta)->device);
    } else if (const auto* c = as<D::ClipAdded>(delta); c && as<D::ClipAdded>(m.delta)) {
      same_addition = clips_are_equivalent(c->clip, as<D::ClipAdded>(m.delta)->clip);
    } else if (const auto* t = as<D::TrackAdded>(delta); t && as<D::TrackAdded>(m.delta)) {
      same_addition = tracks_are_equivalent(t->track, as<D::TrackAdded>(m.delta)->track);
    } else if (deltas_match(delta, m.delta)) {
      // Both sides made the same change: into holds it already, nothing to ask.
      out.dedupes.push_back({stable_id(Side::From, delta), delta});
      continue;
    }
    if (same_addition) {
      if (*same_addition) {
        out.dedupes.push_back({stable_id(Side::From, delta), delta});
      } else {
        push_from_change(out.changes, delta);
      }
      continue;
    }
    const DeltaClass klass = models::delta_class(delta);
    std::string key_text;
    if (key) {
      key_text = debug_text(*key);
    } else if (m.whole_track) {
      key_text = whole_track_key(m.whole_track->track);
    } else {
      const EntityScope scope = *entity_scope(delta);
      key_text = "ClipRewrite(" + scope.track.text + ", " + scope.item + ")";
    }
    const std::size_t partner = *candidate;
    pick({stable_id(Side::From, delta), delta, Side::From, false, true, klass}, partner, key_text);
    if (const auto scope = entity_scope(delta); as<D::ClipContentChanged>(delta) &&
                                                rewritten.contains(clip_key(*scope))) {
      for (const auto& [index, other] : scopes) {
        if (other == *scope && !consumed.contains(index))
          into_rows[index].carried_by = into_rows[partner].id;
      }
    }
  }

  // What no delta of from carries offers its whole track. Against into's
  // own track, as into has it, it is a pick; identical, nothing to ask; where
  // into changed the track's structure (or its automation) or the two
  // tracks send to other return tracks, it merges only whole-file.
  const auto removed_track = [&](std::size_t i) {
    return !into_rows[i].whole_track && as<D::TrackRemoved>(into_rows[i].delta) != nullptr;
  };
  const auto absorb = [&](const std::vector<D>& changes_inside) {
    for (const D& d : changes_inside) {
      out.changes.push_back(
          {stable_id(Side::From, d), d, Side::From, false, true, models::delta_class(d)});
    }
  };
  // A device a side put another device in place of, under its Id.
  const auto replaced_on = [&](const models::ProjectAst& side, const models::TrackId& track,
                               const std::string& device) {
    const models::Track* old = track_of(base, track);
    const models::Track* now = track_of(side, track);
    const models::Device* before = old ? device_at(*old, {device}) : nullptr;
    const models::Device* after = now ? device_at(*now, {device}) : nullptr;
    return before && after &&
           (before->plugin_name != after->plugin_name || before->plugin_format != after->plugin_format);
  };
  // A side's value rows of a device: its switch and parameters.
  const auto value_rows = [](const std::vector<SpliceChange>& rows, const models::TrackId& track,
                             const std::string& device, const auto& usable) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SpliceChange& row = rows[i];
      if (!is_delta_row(row) || row.carried_by || !usable(i)) continue;
      const auto* enabled = as<D::DeviceEnabled>(row.delta);
      const auto* param = as<D::DeviceParamChanged>(row.delta);
      if ((enabled && enabled->track == track && enabled->device.text == device) ||
          (param && param->track == track && param->device.text == device))
        found.push_back(i);
    }
    return found;
  };
  const auto piece_key = [](const TrackPart& part) {
    return fmt::format("Part({}, {})", models::debug_text(part.track), part_key(part));
  };
  // From's pieces against into's, a group per piece of a track (a device
  // with all inside it): alone, a change of its own; alike on both sides,
  // nothing to ask; a device both changed apart inside, the devices and
  // chains each changed; else one choice. A device from put another in
  // place of meets into's values of the old one.
  const auto pair_pieces = [&](std::vector<SpliceChange>& rows) {
    const auto group_of = [](const TrackPart& p) {
      return p.track.text + '\n' + (p.kind == TrackPart::Kind::Device ? "device:" + p.path.front() : part_key(p));
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<SpliceChange>> theirs_by;
    for (SpliceChange& row : rows) {
      const std::string group = group_of(*row.part);
      if (!theirs_by.contains(group)) order.push_back(group);
      theirs_by[group].push_back(std::move(row));
    }
    for (const std::string& group : order) {
      std::vector<SpliceChange>& mine = theirs_by[group];
      const TrackPart first = *mine.front().part;
      std::vector<std::size_t> ours;
      for (std::size_t i = 0; i < into_rows.size(); ++i) {
        if (into_rows[i].part && !consumed.contains(i) && !into_rows[i].carried_by &&
            group_of(*into_rows[i].part) == group)
          ours.push_back(i);
      }
      const models::Track* old = track_of(base, first.track);
      const models::Track* theirs = track_of(from, first.track);
      const models::Track* mine_into = track_of(into, first.track);
      const bool device = first.kind == TrackPart::Kind::Device;
      if (ours.empty()) {
        const std::vector<std::size_t> values =
            device && replaced_on(from, first.track, first.path.front())
                ? value_rows(into_rows, first.track, first.path.front(),
                             [&](std::size_t i) { return !consumed.contains(i) && !into_rows[i].forced_pick; })
                : std::vector<std::size_t>{};
        if (values.empty()) {
          for (SpliceChange& row : mine) out.changes.push_back(std::move(row));
          continue;
        }
        for (std::size_t k = 1; k < values.size(); ++k) into_rows[values[k]].carried_by = into_rows[values[0]].id;
        pick(std::move(mine.front()), values[0], piece_key(first));
        continue;
      }
      if (device && mine.size() == 1 && ours.size() == 1 && old && theirs && mine_into) {
        auto theirs_inside = refine_device(first, *old, *theirs);
        auto ours_inside = refine_device(*into_rows[ours[0]].part, *old, *mine_into);
        const bool apart = theirs_inside && ours_inside &&
                           std::none_of(theirs_inside->begin(), theirs_inside->end(), [&](const TrackPart& a) {
                             return std::any_of(ours_inside->begin(), ours_inside->end(),
                                                [&](const TrackPart& b) { return parts_meet(a, b); });
                           });
        if (apart) {
          for (TrackPart& part : *theirs_inside) out.changes.push_back(part_row(Side::From, std::move(part)));
          consumed.insert(ours[0]);  // into's device row gives way to what it changed inside
          for (TrackPart& part : *ours_inside) {
            into_rows.push_back(part_row(Side::Into, std::move(part)));
            into_fallback.push_back(false);
          }
          continue;
        }
      }
      if (mine.size() == 1 && ours.size() == 1 && part_key(first) == part_key(*into_rows[ours[0]].part) &&
          theirs && mine_into && part_holds(*mine_into, *theirs, first)) {
        out.dedupes.push_back({mine.front().id, mine.front().delta});
        continue;
      }
      for (std::size_t k = 1; k < ours.size(); ++k) into_rows[ours[k]].carried_by = into_rows[ours[0]].id;
      const std::string lead = mine.front().id;
      pick(std::move(mine.front()), ours[0], piece_key(first));
      for (std::size_t k = 1; k < mine.size(); ++k) {
        mine[k].carried_by = lead;
        mine[k].auto_approved = false;
        out.changes.push_back(std::move(mine[k]));
      }
    }
    // Into put another device in place of one from changed values of: from's
    // side is its device as it has it, which carries them.
    const std::size_t into_count = into_rows.size();
    for (std::size_t i = 0; i < into_count; ++i) {
      if (consumed.contains(i) || !into_rows[i].part || into_rows[i].carried_by) continue;
      const TrackPart part = *into_rows[i].part;
      if (part.kind != TrackPart::Kind::Device || part.path.size() != 1 ||
          !replaced_on(into, part.track, part.path.front()))
        continue;
      const auto values = value_rows(out.changes, part.track, part.path.front(), [&](std::size_t k) {
        return out.changes[k].side == Side::From;
      });
      // A value both changed met into's value of the new device: that choice
      // is this one now.
      for (std::size_t k : values) {
        if (!out.changes[k].forced_pick) continue;
        const auto paired = std::find_if(out.picks.begin(), out.picks.end(),
                                         [&](const PickGroup& g) { return g.from_id == out.changes[k].id; });
        if (paired == out.picks.end()) continue;
        for (SpliceChange& theirs : out.changes) {
          if (theirs.side == Side::Into && theirs.id == paired->into_id) {
            theirs.forced_pick = false;
            theirs.carried_by = into_rows[i].id;
          }
        }
        out.changes[k].forced_pick = false;
        out.picks.erase(paired);
      }
      const models::Track* old = track_of(base, part.track);
      const models::Track* theirs = track_of(from, part.track);
      if (values.empty() || !old || !theirs) continue;
      TrackPart as_from{.kind = TrackPart::Kind::Device, .track = part.track, .path = part.path};
      const models::Device* before = device_at(*old, part.path);
      const models::Device* after = device_at(*theirs, part.path);
      if (!before || !after) continue;
      for (const D& line : differ::device_details(part.track, *before, *after)) as_from.lines.push_back(line);
      if (as_from.lines.empty()) {
        for (std::size_t k : values) as_from.lines.push_back(out.changes[k].delta);
      }
      SpliceChange row = part_row(Side::From, std::move(as_from));
      for (std::size_t k : values) {
        out.changes[k].carried_by = row.id;
        out.changes[k].auto_approved = false;
      }
      pick(std::move(row), i, piece_key(part));
    }
    // From's clip pieces of a clip it rewrote go with the rewrite, which
    // takes the clip in whole.
    for (SpliceChange& row : out.changes) {
      if (row.side != Side::From || !row.part || row.forced_pick || row.carried_by ||
          (row.part->kind != TrackPart::Kind::ClipColour && row.part->kind != TrackPart::Kind::ClipLaunch))
        continue;
      const D rewrite = D::ClipContentChanged{.track = row.part->track, .clip = row.part->clip};
      const std::string id = stable_id(Side::From, rewrite);
      const auto carrier = std::find_if(out.changes.begin(), out.changes.end(),
                                        [&](const SpliceChange& c) { return c.id == id && c.side == Side::From; });
      if (carrier == out.changes.end()) continue;
      row.carried_by = carrier->carried_by ? *carrier->carried_by : carrier->id;
      row.auto_approved = false;
    }
    // From's values of a device it put another in place of go with it.
    for (SpliceChange& row : out.changes) {
      if (row.side != Side::From || !row.part || row.part->kind != TrackPart::Kind::Device ||
          row.part->path.size() != 1 || !replaced_on(from, row.part->track, row.part->path.front()))
        continue;
      const std::string carrier = row.carried_by ? *row.carried_by : row.id;
      const TrackPart part = *row.part;
      for (std::size_t k : value_rows(out.changes, part.track, part.path.front(),
                                      [&](std::size_t k) { return out.changes[k].side == Side::From; })) {
        SpliceChange& value = out.changes[k];
        // A value into changed too: its choice is the device's.
        const auto paired = std::find_if(out.picks.begin(), out.picks.end(),
                                         [&](const PickGroup& g) { return g.from_id == value.id; });
        if (value.forced_pick && paired != out.picks.end() && !row.carried_by) {
          const auto own = std::find_if(out.picks.begin(), out.picks.end(),
                                        [&](const PickGroup& g) { return g.from_id == row.id; });
          if (own == out.picks.end()) {
            row.forced_pick = true;
            row.auto_approved = false;
            paired->from_id = row.id;
            paired->key_id = short_hash(piece_key(part));
          } else {
            const std::string into_id = own->into_id;
            for (SpliceChange& theirs : out.changes) {
              if (theirs.side == Side::Into && theirs.id == paired->into_id) {
                theirs.forced_pick = false;
                theirs.carried_by = into_id;
              }
            }
            out.picks.erase(paired);
          }
        }
        value.forced_pick = false;
        value.carried_by = carrier;
        value.auto_approved = false;
      }
    }
  };
  // A piece of from's lands where into still has what holds it, on a track
  // into keeps of its kind, whose clips no side moved alike, with sends to
  // the same return tracks; else its whole track carries it.
  const auto pieces_land = [&](const std::vector<TrackPart>& pieces, const models::Track& theirs,
                               const models::Track& ours) {
    const EntityScope track{EntityScope::Kind::Track, ours.id, {}};
    if (other_sends(theirs, ours) || alike_moved.contains(ours.id.text) || with_whole.contains(ours.id.text) ||
        std::any_of(only_whole.begin(), only_whole.end(), [&](const EntityScope& s) { return s == track; })) {
      return false;
    }
    return std::all_of(pieces.begin(), pieces.end(), [&](const TrackPart& part) {
      // An output into routes to another group goes with the group.
      if (part.kind == TrackPart::Kind::Output) return !regrouped(ours.id);
      if (part.kind == TrackPart::Kind::Device) return device_at(ours, {part.path.front()}) != nullptr;
      if (part.kind == TrackPart::Kind::ClipColour || part.kind == TrackPart::Kind::ClipLaunch)
        return std::any_of(ours.clips.begin(), ours.clips.end(), [&](const models::Clip& c) { return c.id == part.clip; });
      return true;
    });
  };
  std::vector<SpliceChange> from_part_rows;  // paired with into's pieces below
  for (WholeTrack& whole : whole_tracks(base, from, base_residue, from_residue)) {
    const std::string key_text = whole_track_key(whole.track);
    const models::Track* theirs = track_of(from, whole.track);
    const models::Track* ours = track_of(into, whole.track);
    if (const auto pieces = from_pieces.find(whole.track.text);
        pieces != from_pieces.end() && theirs && ours && pieces_land(pieces->second, *theirs, *ours)) {
      for (const TrackPart& part : pieces->second) from_part_rows.push_back(part_row(Side::From, part));
      continue;
    }
    std::optional<std::size_t> own;  // into's whole-track row of this track, or its removal
    bool touched = false;            // into changed the track
    // From's move of the track into another group, a row of its own: the
    // whole track, which holds its new group, carries it along.
    std::optional<std::size_t> regroup_row;
    for (std::size_t i = 0; i < out.changes.size(); ++i) {
      const SpliceChange& c = out.changes[i];
      const auto* r = as<D::TrackGroupChanged>(c.delta);
      if (r && r->id == whole.track && c.side == Side::From && is_delta_row(c) && !c.forced_pick)
        regroup_row = i;
    }
    bool structural = whole.structural || (regrouped(whole.track) && !regroup_row) ||
                      (ours != nullptr && other_sends(*theirs, *ours));
    for (std::size_t i = 0; i < into_rows.size(); ++i) {
      const auto scope = change_scope(into_rows[i]);
      const bool on_track = into_rows[i].whole_track
                                ? into_rows[i].whole_track->track == whole.track
                                : scope && scope->track == whole.track;
      const auto* removed = as<D::TrackRemoved>(into_rows[i].delta);
      if (!on_track && !(removed && !into_rows[i].whole_track && removed->id == whole.track))
        continue;
      touched = true;
      structural = structural || into_fallback[i];
      if ((into_rows[i].whole_track || removed) && !consumed.contains(i) && !(own && removed_track(*own)))
        own = i;
    }
    if (const auto alike = alike_moved.find(whole.track.text); alike != alike_moved.end())
      whole.reasons.push_back(alike->second);
    D placeholder = placeholder_of(whole);
    const std::string id = whole_track_id(Side::From, whole.track);
    std::vector<D> along;  // from's changes that go with this whole track
    if (const auto hit = with_whole.find(whole.track.text); hit != with_whole.end()) {
      along = std::move(hit->second);
      with_whole.erase(hit);
    }
    if (structural) {
      out.fallbacks.push_back({id, std::nullopt, Side::From, {}, std::move(whole)});
      for (const D& d : along) out.fallbacks.push_back({stable_id(Side::From, d), d, Side::From, {}});
      continue;
    }
    if (ours != nullptr && theirs != nullptr && tracks_are_equivalent(*theirs, *ours) &&
        (!residues || same_residue(*theirs, *from_residue, *into_residue))) {
      out.dedupes.push_back({id, std::move(placeholder), std::move(whole)});
      for (const D& d : along) out.dedupes.push_back({stable_id(Side::From, d), d});
      continue;
    }
    absorb(along);
    if (regroup_row) {
      SpliceChange& moved = out.changes[*regroup_row];
      whole.reasons.insert(whole.reasons.begin(),
                           regroup_reason(std::get<D::TrackGroupChanged>(moved.delta.value), base, from));
      moved.carried_by = id;
      moved.auto_approved = false;
    }
    SpliceChange row{id, std::move(placeholder), Side::From, false, false,
                     DeltaClass::ContentOverwrite, std::move(whole)};
    // From's pieces into left alone stand beside into's whole track too.
    const auto pieces_beside = [&] {
      const models::Track* old = track_of(base, row.whole_track->track);
      if (old == nullptr || ours == nullptr || theirs == nullptr) return;
      for (TrackPart& part : pieces_beside_whole(*old, *theirs, *ours, true))
        out.changes.push_back(part_row(Side::From, std::move(part)));
    };
    if (!touched) {
      out.changes.push_back(std::move(row));
    } else if (own) {
      pieces_beside();
      pick(std::move(row), *own, key_text);
      // The track taken whole brings along what from changed in it.
      if (removed_track(*own)) {
        for (Removal& r : removals) {
          if (r.index != *own) continue;
          absorb(r.inside);
          r.inside.clear();
        }
      }
    } else {
      pieces_beside();
      // Into's changes to the track that taking it replaces, named by
      // settle_whole_tracks.
      WholeTrack as_into{row.whole_track->track, {}, false};
      D mark = placeholder_of(as_into);
      into_rows.push_back({whole_track_id(Side::Into, as_into.track), std::move(mark), Side::Into,
                           true, false, DeltaClass::ContentOverwrite, std::move(as_into)});
      into_fallback.push_back(false);
      pick(std::move(row), into_rows.size() - 1, key_text);
    }
  }
  pair_pieces(from_part_rows);
  // What from changed inside something into removed: a choice between the
  // thing as from has it, brought back whole, and its removal.
  for (Removal& r : removals) {
    if (r.inside.empty()) continue;
    const SpliceChange& gone = into_rows[r.index];
    std::optional<D> back;
    const auto* t = as<D::TrackRemoved>(gone.delta);
    // A track that merges only whole-file, or that would come back into a
    // group into lacks: what from changed in it goes whole-file too.
    if (t && (regrouped(t->id) ||
              std::any_of(out.fallbacks.begin(), out.fallbacks.end(), [&](const Fallback& f) {
                return f.side == Side::From && f.whole_track && f.whole_track->track == t->id;
              }))) {
      for (const D& d : r.inside) out.fallbacks.push_back({stable_id(Side::From, d), d, Side::From, {}});
      continue;
    }
    if (t) {
      WholeTrack whole{t->id, {"its changes in this variation"}, false};
      D mark = placeholder_of(whole);
      pick({whole_track_id(Side::From, t->id), std::move(mark), Side::From, false, true,
            DeltaClass::ContentOverwrite, std::move(whole)},
           r.index, debug_text(*key_for(gone.delta)));
      absorb(r.inside);
      continue;
    }
    const models::Track* track = track_of(from, r.scope.track);
    if (const auto* c = as<D::ClipRemoved>(gone.delta); c && track) {
      for (const models::Clip& clip : track->clips) {
        if (clip.id == c->clip) back = D::ClipAdded{.track = c->track, .clip = clip};
      }
    } else if (const auto* d = as<D::DeviceRemoved>(gone.delta); d && track) {
      for (const models::Device& device : track->devices) {
        if (device.id == d->device) back = D::DeviceAdded{.track = d->track, .device = device};
      }
    }
    if (!back) {
      for (const D& d : r.inside) push_from_change(out.changes, d);
      continue;
    }
    pick({stable_id(Side::From, *back), *back, Side::From, false, true, DeltaClass::Addition},
         r.index, debug_text(*key_for(gone.delta)));
    absorb(r.inside);
  }

  // Left over: into replaced what they change. From's side of the choice
  // against into's whole track is from's whole track, which carries them.
  for (const auto& [track, changes] : with_whole) {
    std::optional<std::size_t> theirs;
    for (std::size_t i = 0; i < into_rows.size(); ++i) {
      if (into_rows[i].whole_track && into_rows[i].whole_track->track.text == track && !consumed.contains(i))
        theirs = i;
    }
    if (!theirs || into_fallback[*theirs]) {
      for (const D& d : changes) out.fallbacks.push_back({stable_id(Side::From, d), d, Side::From, {}});
      continue;
    }
    const auto alike = alike_moved.find(track);
    WholeTrack whole{models::TrackId{track},
                     {alike != alike_moved.end() ? alike->second : "its changes in this variation"},
                     false};
    D mark = placeholder_of(whole);
    pick({whole_track_id(Side::From, whole.track), std::move(mark), Side::From, false, true,
          DeltaClass::ContentOverwrite, std::move(whole)},
         *theirs, whole_track_key(models::TrackId{track}));
    absorb(changes);
  }

  // What from changed of the main track and the song's own settings that no
  // row carries merges whole-file, unless into made the same change.
  auto main = uncarried_main_changes(base, from);
  if (main.empty() && residues && residues->from.main != residues->base.main &&
      residues->from.main != residues->into.main) {
    main.emplace_back("other settings changed");
  }
  if (!main.empty()) {
    out.fallbacks.push_back(
        {short_hash("from:MainTrack"), std::nullopt, Side::From, main_track_summary(main)});
  }
  if (residues && residues->from.song != residues->base.song &&
      residues->from.song != residues->into.song) {
    out.fallbacks.push_back({short_hash("from:SongSettings"), std::nullopt, Side::From,
                             "~ Song: other settings changed (scenes, locators, grooves or the like)"});
  }

  // The order of the tracks all three hold: from's is taken where into kept
  // the base's, a choice where into has another. A track a side moved into
  // another group, and what sits inside it, stands where its group puts it.
  const std::unordered_set<std::string> regrouped_tracks = moved_with_groups(base, from, into);
  std::unordered_set<std::string_view> in_from, common;
  for (const models::Track& t : from.tracks) in_from.insert(t.id.text);
  for (const models::Track& t : into.tracks) {
    if (!in_from.contains(t.id.text) || regrouped_tracks.contains(t.id.text)) continue;
    if (std::any_of(base.tracks.begin(), base.tracks.end(),
                    [&](const models::Track& b) { return b.id == t.id; })) {
      common.insert(t.id.text);
    }
  }
  const std::vector<models::TrackId> base_order = order_of(base, common);
  const std::vector<models::TrackId> from_order = order_of(from, common);
  const std::vector<models::TrackId> into_order = order_of(into, common);
  const auto order_row = [&](Side side, const std::vector<models::TrackId>& order) {
    TrackOrder arranged{order, moved_tracks(base_order, order)};
    return SpliceChange{short_hash(std::string(to_string(side)) + ":TrackOrder"),
                        D::TrackRenamed{},
                        side,
                        true,
                        false,
                        DeltaClass::Benign,
                        std::nullopt,
                        std::move(arranged)};
  };
  if (from_order != base_order) {
    SpliceChange row = order_row(Side::From, from_order);
    if (into_order == from_order) {
      out.dedupes.push_back({row.id, row.delta});
    } else if (into_order == base_order) {
      out.changes.push_back(std::move(row));
    } else {
      into_rows.push_back(order_row(Side::Into, into_order));
      into_fallback.push_back(false);
      pick(std::move(row), into_rows.size() - 1, "TrackOrder");
    }
  } else if (into_order != base_order) {
    into_rows.push_back(order_row(Side::Into, into_order));
    into_fallback.push_back(false);
  }

  for (std::size_t i = 0; i < into_rows.size(); ++i) {
    if (consumed.contains(i)) continue;
    // Into's side of a choice no choice came of.
    if (into_rows[i].whole_track && into_rows[i].whole_track->reasons.empty()) continue;
    if (into_fallback[i] && into_rows[i].whole_track) {
      out.fallbacks.push_back(
          {into_rows[i].id, std::nullopt, Side::Into, {}, std::move(into_rows[i].whole_track)});
    } else if (into_fallback[i]) {
      out.fallbacks.push_back({into_rows[i].id, into_rows[i].delta, Side::Into, {}});
    } else {
      out.changes.push_back(std::move(into_rows[i]));
    }
  }
  settle_whole_tracks(out, base, from, into);
  join_device_swaps(out, device_swaps(base, from_deltas), device_swaps(base, into_deltas));
  settle_stretches(out, base, from, into);
  return out;
}

}  // namespace tarno::splice
