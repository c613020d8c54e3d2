#include "splice/plan.hpp"

#include <cmath>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "digest/digest.hpp"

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
                             std::is_same_v<K, D::ClipContentChanged>) {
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
        } else {
          return {};  // song settings
        }
      },
      delta.value);
}

bool near(double a, double b) { return std::fabs(a - b) < differ::kTolerance; }

template <class K>
const K* as(const D& delta) {
  return std::get_if<K>(&delta.value);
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
  }
  return {};
}

const SpliceChange* find_change(const SplicePlan& plan, std::string_view id) {
  for (const SpliceChange& change : plan.changes) {
    if (change.id == id) return &change;
  }
  return nullptr;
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
  if (a.plugin_name != b.plugin_name || a.plugin_format != b.plugin_format ||
      a.enabled != b.enabled || a.preset_name != b.preset_name ||
      a.params.size() != b.params.size()) {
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
  if (a.name != b.name && !differ::is_positional_renumber(a.name, b.name)) return false;
  if (a.kind != b.kind || a.color != b.color || a.clips != b.clips || a.devices != b.devices) {
    return false;
  }
  if (a.automation.size() != b.automation.size()) return false;
  for (std::size_t i = 0; i < a.automation.size(); ++i) {
    if (a.automation[i].points != b.automation[i].points) return false;
  }
  return a.routing == b.routing && near(a.volume, b.volume) && near(a.pan, b.pan) &&
         a.muted == b.muted && a.soloed == b.soloed;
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
          return x.id == y.id && x.to == y.to;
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

SplicePlan plan(const models::ProjectAst& base, const models::ProjectAst& /*from*/,
                const models::ProjectAst& /*into*/,
                const std::vector<models::SemanticDelta>& from_deltas,
                const std::vector<models::SemanticDelta>& into_deltas) {
  // Keys are looked up by their debug text, which spells every field.
  std::unordered_map<std::string, std::size_t> key_map;
  std::vector<std::pair<std::size_t, EntityScope>> scopes;
  for (std::size_t i = 0; i < into_deltas.size(); ++i) {
    if (in_fallback_region(into_deltas[i], base)) continue;
    if (const auto key = key_for(into_deltas[i])) key_map.insert_or_assign(debug_text(*key), i);
    if (auto scope = entity_scope(into_deltas[i])) scopes.emplace_back(i, std::move(*scope));
  }

  SplicePlan out;
  std::unordered_set<std::size_t> consumed;
  for (const D& delta : from_deltas) {
    if (in_fallback_region(delta, base)) {
      out.fallbacks.push_back({stable_id(Side::From, delta), delta, Side::From});
      continue;
    }
    const auto key = key_for(delta);
    std::optional<std::size_t> candidate;
    if (key) {
      const auto hit = key_map.find(debug_text(*key));
      if (hit != key_map.end() && !consumed.contains(hit->second)) candidate = hit->second;
    }
    if (!candidate) {
      if (const auto outer = subtree_scope(delta)) {
        for (const auto& [index, scope] : scopes) {
          const D& m = into_deltas[index];
          if (consumed.contains(index) || !scope_contains(*outer, scope)) continue;
          if (as<D::TrackRemoved>(m) || as<D::ClipRemoved>(m) || as<D::DeviceRemoved>(m)) continue;
          candidate = index;
          break;
        }
      }
    }
    if (!candidate) {
      push_from_change(out.changes, delta);
      continue;
    }
    const D& m = into_deltas[*candidate];
    std::optional<bool> same_addition;
    if (const auto* a = as<D::DeviceAdded>(delta); a && as<D::DeviceAdded>(m)) {
      same_addition = devices_are_equivalent(a->device, as<D::DeviceAdded>(m)->device);
    } else if (const auto* c = as<D::ClipAdded>(delta); c && as<D::ClipAdded>(m)) {
      same_addition = clips_are_equivalent(c->clip, as<D::ClipAdded>(m)->clip);
    } else if (const auto* t = as<D::TrackAdded>(delta); t && as<D::TrackAdded>(m)) {
      same_addition = tracks_are_equivalent(t->track, as<D::TrackAdded>(m)->track);
    }
    if (same_addition) {
      if (*same_addition) {
        out.dedupes.push_back({stable_id(Side::From, delta), delta});
      } else {
        push_from_change(out.changes, delta);
      }
      continue;
    }
    consumed.insert(*candidate);
    const std::string from_id = stable_id(Side::From, delta);
    const std::string into_id = stable_id(Side::Into, m);
    out.changes.push_back({from_id, delta, Side::From, false, true, models::delta_class(delta)});
    out.changes.push_back({into_id, m, Side::Into, false, true, models::delta_class(m)});
    out.picks.push_back({short_hash(debug_text(*key)), from_id, into_id});
  }

  for (std::size_t i = 0; i < into_deltas.size(); ++i) {
    if (consumed.contains(i)) continue;
    const D& delta = into_deltas[i];
    if (in_fallback_region(delta, base)) {
      out.fallbacks.push_back({stable_id(Side::Into, delta), delta, Side::Into});
    } else {
      out.changes.push_back({stable_id(Side::Into, delta), delta, Side::Into, true, false,
                             models::delta_class(delta)});
    }
  }
  return out;
}

}  // namespace tarno::splice
