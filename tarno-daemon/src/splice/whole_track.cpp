/*
 * Works out how a track taken whole from the from side sits beside the plan's other rows, and
 * words the reasons such a choice is shown with. settle_whole_tracks handles each from-side
 * whole-track change in turn. It folds into it the from rows on that track whose value cannot be
 * put back beside the taken track. It drops the into rows that taking the track would overwrite,
 * and names them as reasons on an into-side whole-track partner, making that partner when there is
 * none. keeps_beside and keeps_piece_beside decide whether a row can stand beside the taken track,
 * and put_back copies such a value across. reason_text and piece_reason turn rows into the reason
 * phrases.
 */
#include "splice/whole_track.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "models/display_numbers.hpp"
#include "splice/parts.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;

// The item of the list with this id, const as the list is.
template <class List>
auto* find_by_id(List& items, std::string_view id) {
  // Matches on the id's text, first match first. The returned pointer is const exactly when the
  // list is, so the same helper serves reads and edits.
  const auto hit = std::find_if(items.begin(), items.end(),
                                [&](const auto& item) { return item.id.text == id; });
  return hit == items.end() ? nullptr : &*hit;
}

// Null when the set has no track with this id, which callers take to mean the track is absent.
const models::Track* track_in(const models::ProjectAst& set, const models::TrackId& id) {
  return find_by_id(set.tracks, id.text);
}

// The same device on both tracks: its Id, as the same plug-in.
bool same_device(const models::Track& a, const models::Track& b, const models::DeviceId& id) {
  // Either lookup may fail. The null checks come before any field is read, so a device missing
  // from either track gives false.
  const models::Device* x = find_by_id(a.devices, id.text);
  const models::Device* y = find_by_id(b.devices, id.text);
  return x != nullptr && y != nullptr && x->plugin_name == y->plugin_name &&
         x->plugin_format == y->plugin_format;
}

template <class Device>
auto* param_in(Device& device, const std::string& name) {
  // Params are matched by name, first match first; null when the device has none of that name.
  const auto hit = std::find_if(device.params.begin(), device.params.end(),
                                [&](const models::DeviceParam& p) { return p.name == name; });
  return hit == device.params.end() ? nullptr : &*hit;
}

bool on_track(const SpliceChange& change, const models::TrackId& track) {
  // Only delta rows and part rows have a scope to test, so any other row is never on a track.
  if (!is_delta_row(change) && !change.part) return false;
  const auto scope = change_scope(change);
  return scope && scope->track == track;
}

// A piece of into's a track taken whole holds as into has it: a value (or
// routing) of what both tracks hold, or a device, that the track taken left
// as the base has it.
bool keeps_piece_beside(const TrackPart& part, const models::Track& taken, const models::Track& other,
                        const models::Track* base) {
  // Without the base there is nothing to tell what the taken track left alone, so no piece counts
  // as kept.
  if (base == nullptr) return false;
  // A device piece counts as kept when the taken track left it as the base had it and the other
  // track still has its place. A path of even length is looked up as a chain and an odd one as a
  // device: a path of size 1 goes to device_at, size 2 to chain_at.
  if (part.kind == TrackPart::Kind::Device)
    return left_as_base(*base, taken, part) &&
           (part.path.size() % 2 == 0 ? chain_at(other, part.path) != nullptr : device_at(other, part.path) != nullptr);
  if (!is_value_part(part) || !part_holds(taken, *base, part)) return false;
  // The send index must exist on both tracks. Send 2 gives false when the taken track has three
  // sends but the other only two.
  if (part.kind == TrackPart::Kind::Send)
    return part.send < taken.routing.sends.size() && part.send < other.routing.sends.size();
  if (part.kind == TrackPart::Kind::ClipColour || part.kind == TrackPart::Kind::ClipLaunch) {
    // A clip's colour or launch can only stand beside the taken track if the clip is on both
    // tracks.
    return find_by_id(taken.clips, part.clip.text) != nullptr && find_by_id(other.clips, part.clip.text) != nullptr;
  }
  return true;
}

// "device \"Saturator\" changed inside", "its send levels changed": a piece as
// whole-track reasons name it.
std::string piece_reason(const TrackPart& part, const models::ProjectAst& set) {
  using Kind = TrackPart::Kind;
  switch (part.kind) {
    case Kind::Send:
      return "its send levels changed";
    case Kind::Solo:
      return part.soloed ? "it was soloed" : "its solo was turned off";
    case Kind::Crossfade:
      return "its crossfade assign changed";
    case Kind::Input:
    case Kind::Output:
      if (part.lines.empty()) return part.kind == Kind::Input ? "its input changed" : "its output changed";
      // With routing lines, only the first is worded, using names drawn from this set alone.
      return routing_reason(part.lines.front(), models::NameMap::from_asts({set}));
    case Kind::ClipColour:
    case Kind::ClipLaunch: {
      const models::Track* t = track_in(set, part.track);
      const models::Clip* c = t ? find_by_id(t->clips, part.clip.text) : nullptr;
      // The clip is named as the set holds it, in the set's meter. If the track or clip is gone,
      // only its id is given, e.g. "clip 12 changed colour".
      const std::string clip = c ? clip_text(*c, models::meter_of(set)) : fmt::format("clip {}", part.clip.text);
      return clip + (part.kind == Kind::ClipColour ? " changed colour" : " launches otherwise");
    }
    case Kind::DeviceOrder:
      return "its devices were reordered";
    case Kind::Device: {
      const models::Track* t = track_in(set, part.track);
      // Only the first step of the path is looked up, so a change deep in a chain is told as a
      // change inside that outer device.
      const models::Device* d = t ? device_at(*t, {part.path.front()}) : nullptr;
      return fmt::format("device {} changed inside",
                         d ? device_text(*d) : fmt::format("device {}", part.path.front()));
    }
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "its settings changed";
}

// True when the taken track holds what the row changed as into has it.
bool row_kept_beside(const SpliceChange& row, const models::Track& taken, const models::Track& other,
                     const models::Track* base) {
  // Part rows are judged by their piece, delta rows by their delta.
  if (row.part) return keeps_piece_beside(*row.part, taken, other, base);
  return keeps_beside(row.delta, taken, other);
}

}  // namespace

// Lists the delta kinds whose value put_back can copy from one track to another. Any other delta
// can never be kept beside a track taken whole.
bool can_put_back(const D& delta) {
  return std::holds_alternative<D::TrackRenamed>(delta.value) ||
         std::holds_alternative<D::TrackMuted>(delta.value) ||
         std::holds_alternative<D::TrackVolumeChanged>(delta.value) ||
         std::holds_alternative<D::TrackPanChanged>(delta.value) ||
         std::holds_alternative<D::TrackColorChanged>(delta.value) ||
         std::holds_alternative<D::ClipRenamed>(delta.value) ||
         std::holds_alternative<D::ClipActivated>(delta.value) ||
         std::holds_alternative<D::DeviceEnabled>(delta.value) ||
         std::holds_alternative<D::DeviceParamChanged>(delta.value);
}

bool keeps_beside(const D& delta, const models::Track& taken, const models::Track& other) {
  if (!can_put_back(delta)) return false;
  return std::visit(
      [&](const auto& d) -> bool {
        using K = std::decay_t<decltype(d)>;
        // A clip's name or activation needs the clip on both tracks.
        if constexpr (std::is_same_v<K, D::ClipRenamed> || std::is_same_v<K, D::ClipActivated>) {
          return find_by_id(taken.clips, d.clip.text) != nullptr &&
                 find_by_id(other.clips, d.clip.text) != nullptr;
        } else if constexpr (std::is_same_v<K, D::DeviceEnabled>) {
          // A device value needs the same device Id on both tracks, holding the same plug-in name
          // and format.
          return same_device(taken, other, d.device);
        } else if constexpr (std::is_same_v<K, D::DeviceParamChanged>) {
          if (!same_device(taken, other, d.device)) return false;
          const auto has = [&](const models::Track& t) {
            // same_device has just found the device on both tracks, so this lookup is never null
            // here; only the param may be missing.
            return param_in(*find_by_id(t.devices, d.device.text), d.param) != nullptr;
          };
          return has(taken) && has(other);
        } else {
          // Name, mute, volume, pan and colour are the track's own fields, which both tracks
          // always have.
          return true;  // the track's own values
        }
      },
      delta.value);
}

// Copies the value the delta names from `other` onto `taken`. Kinds outside can_put_back change
// nothing.
void put_back(models::Track& taken, const models::Track& other, const D& delta) {
  std::visit(
      [&](const auto& d) {
        using K = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<K, D::TrackRenamed>) {
          taken.name = other.name;
        } else if constexpr (std::is_same_v<K, D::TrackMuted>) {
          taken.muted = other.muted;
        } else if constexpr (std::is_same_v<K, D::TrackVolumeChanged>) {
          taken.volume = other.volume;
        } else if constexpr (std::is_same_v<K, D::TrackPanChanged>) {
          taken.pan = other.pan;
        } else if constexpr (std::is_same_v<K, D::TrackColorChanged>) {
          taken.color = other.color;
        } else if constexpr (std::is_same_v<K, D::ClipRenamed> ||
                             std::is_same_v<K, D::ClipActivated>) {
          models::Clip* clip = find_by_id(taken.clips, d.clip.text);
          const models::Clip* theirs = find_by_id(other.clips, d.clip.text);
          // A clip missing on either side leaves `taken` as it is, without an error.
          if (clip == nullptr || theirs == nullptr) return;
          if constexpr (std::is_same_v<K, D::ClipRenamed>) {
            clip->name = theirs->name;
          } else {
            clip->disabled = theirs->disabled;
          }
        } else if constexpr (std::is_same_v<K, D::DeviceEnabled> ||
                             std::is_same_v<K, D::DeviceParamChanged>) {
          models::Device* device = find_by_id(taken.devices, d.device.text);
          const models::Device* theirs = find_by_id(other.devices, d.device.text);
          if (device == nullptr || theirs == nullptr) return;
          if constexpr (std::is_same_v<K, D::DeviceEnabled>) {
            device->enabled = theirs->enabled;
          } else {
            models::DeviceParam* param = param_in(*device, d.param);
            const models::DeviceParam* source = param_in(*theirs, d.param);
            // A param missing on either side leaves the device untouched.
            if (param == nullptr || source == nullptr) return;
            param->value = source->value;
            // The display value is copied with the value, so both come from the same track.
            param->display_value = source->display_value;
          }
        }
      },
      delta.value);
}

// Words a delta as a whole-track reason, e.g. a DeviceEnabled with enabled false reads "device …
// switched off". Clips and devices are named as `set` holds them, else as `base` did, else by id
// alone.
std::string reason_text(const D& delta, const models::ProjectAst& base,
                        const models::ProjectAst& set) {
  const models::Meter meter = models::meter_of(set);
  // The clip or device as the set holds it, else as the base did.
  const auto clip = [&](const models::TrackId& track, const models::ClipId& id) {
    // `set` is tried before `base`, and each clip is timed in the meter of the set it was found
    // in.
    for (const models::ProjectAst* in : {&set, &base}) {
      const models::Track* t = track_in(*in, track);
      if (const models::Clip* c = t ? find_by_id(t->clips, id.text) : nullptr) {
        return clip_text(*c, in == &set ? meter : models::meter_of(base));
      }
    }
    return fmt::format("clip {}", id.text);
  };
  const auto device = [&](const models::TrackId& track, const models::DeviceId& id) {
    for (const models::ProjectAst* in : {&set, &base}) {
      const models::Track* t = track_in(*in, track);
      if (const models::Device* d = t ? find_by_id(t->devices, id.text) : nullptr)
        return device_text(*d);
    }
    return fmt::format("device {}", id.text);
  };
  return std::visit(
      [&](const auto& d) -> std::string {
        using K = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<K, D::ClipAdded>) {
          return clip_text(d.clip, meter) + " added";
        } else if constexpr (std::is_same_v<K, D::ClipRemoved>) {
          // A removed clip is gone from the set, so it is named from the base first.
          const models::Track* t = track_in(base, d.track);
          const models::Clip* c = t ? find_by_id(t->clips, d.clip.text) : nullptr;
          return (c ? clip_text(*c, models::meter_of(base)) : clip(d.track, d.clip)) + " removed";
        } else if constexpr (std::is_same_v<K, D::ClipMoved>) {
          return clip(d.track, d.clip) + " moved";
        } else if constexpr (std::is_same_v<K, D::ClipResized>) {
          return clip(d.track, d.clip) + " resized";
        } else if constexpr (std::is_same_v<K, D::ClipContentChanged>) {
          return clip(d.track, d.clip) + " edited";
        } else if constexpr (std::is_same_v<K, D::ClipRenamed>) {
          // When the base lacks the clip, it is named from its id and the delta's old name, so the
          // reason still shows what it was called before.
          models::Clip old{.id = d.clip, .name = d.from};
          if (const models::Track* t = track_in(base, d.track)) {
            if (const models::Clip* c = find_by_id(t->clips, d.clip.text)) old = *c;
          }
          return fmt::format("{} named \"{}\"", clip_text(old, models::meter_of(base)), d.to);
        } else if constexpr (std::is_same_v<K, D::ClipActivated>) {
          return clip(d.track, d.clip) + (d.active ? " was activated" : " was deactivated");
        } else if constexpr (std::is_same_v<K, D::ClipLoopSwitched>) {
          return clip(d.track, d.clip) + (d.looping ? " loops" : " no longer loops");
        } else if constexpr (std::is_same_v<K, D::DeviceAdded>) {
          return "device " + device_text(d.device) + " added";
        } else if constexpr (std::is_same_v<K, D::DeviceRemoved>) {
          const models::Track* t = track_in(base, d.track);
          const models::Device* old = t ? find_by_id(t->devices, d.device.text) : nullptr;
          return "device " + (old ? device_text(*old) : device(d.track, d.device)) + " removed";
        } else if constexpr (std::is_same_v<K, D::DeviceEnabled>) {
          return "device " + device(d.track, d.device) +
                 (d.enabled ? " switched on" : " switched off");
        } else if constexpr (std::is_same_v<K, D::DeviceParamChanged>) {
          return fmt::format("{} of device {} changed", d.param, device(d.track, d.device));
        } else if constexpr (std::is_same_v<K, D::TrackRenamed>) {
          return fmt::format("it was named \"{}\"", d.to);
        } else if constexpr (std::is_same_v<K, D::TrackMuted>) {
          return d.muted ? "it was muted" : "it was unmuted";
        } else if constexpr (std::is_same_v<K, D::TrackVolumeChanged>) {
          return "its volume changed";
        } else if constexpr (std::is_same_v<K, D::TrackPanChanged>) {
          return "its pan changed";
        } else if constexpr (std::is_same_v<K, D::TrackColorChanged>) {
          return "its colour changed";
        } else {
          // Kinds with no phrase of their own are named by the delta's kind name.
          return "its " + std::string(delta.kind_name());
        }
      },
      delta.value);
}

namespace {

// Keeps the reasons in first-seen order and ignores repeats, so two rows with the same phrase give
// one reason.
void add_reason(std::vector<std::string>& reasons, std::string reason) {
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
    reasons.push_back(std::move(reason));
}

// Returns the first pick group holding the id on either side, or null.
const PickGroup* pick_with(const SplicePlan& plan, const std::string& id) {
  for (const PickGroup& pick : plan.picks) {
    if (pick.from_id == id || pick.into_id == id) return &pick;
  }
  return nullptr;
}

}  // namespace

void settle_whole_tracks(SplicePlan& plan, const models::ProjectAst& base,
                         const models::ProjectAst& from, const models::ProjectAst& into) {
  // Ids are gathered up front because the loop below inserts rows into plan.changes, which would
  // invalidate references into it.
  std::vector<std::string> wholes;
  for (const SpliceChange& change : plan.changes) {
    if (change.side == Side::From && change.whole_track) wholes.push_back(change.id);
  }
  // Shared by all whole tracks and erased only at the end, so find_change keeps finding dropped
  // rows while the loop runs.
  std::unordered_set<std::string> dropped;  // into's rows a whole track's choice names
  for (const std::string& whole_id : wholes) {
    const models::TrackId track = find_change(plan, whole_id)->whole_track->track;
    const models::Track* theirs = track_in(from, track);
    const models::Track* ours = track_in(into, track);
    if (theirs == nullptr || ours == nullptr) continue;  // into removed it: the choice is the track
    const PickGroup* choice = pick_with(plan, whole_id);
    const SpliceChange* partner = choice ? find_change(plan, choice->into_id) : nullptr;
    // A choice paired with an into row that is not a whole track is left untouched.
    if (choice && (partner == nullptr || !partner->whole_track)) continue;
    const std::string key_id = choice ? choice->key_id : std::string();
    const std::string partner_id = partner ? partner->id : std::string();

    std::vector<std::string> from_reasons, into_reasons;
    std::unordered_set<std::string> folded;  // from's rows that go with the whole track
    // A row is recorded once. Its reason is added only the first time, even if several whole
    // tracks reach it.
    const auto drop = [&](const SpliceChange& row) {
      if (dropped.insert(row.id).second)
        add_reason(into_reasons, row.part ? piece_reason(*row.part, into) : reason_text(row.delta, base, into));
    };
    for (SpliceChange& row : plan.changes) {
      if (row.side != Side::From || row.part || !on_track(row, track) || row.carried_by ||
          row.auto_approved)
        continue;
      const PickGroup* pick = pick_with(plan, row.id);
      // A forced pick with no pick group left was already taken with the whole track.
      if (row.forced_pick && pick == nullptr) continue;  // taken with the whole track already
      // A value that can be put back beside the taken track stays its own row.
      if (keeps_beside(row.delta, *theirs, *ours)) continue;
      folded.insert(row.id);
      add_reason(from_reasons, reason_text(row.delta, base, from));
      // The into row this one was paired against is dropped, since the whole track now decides it.
      if (pick != nullptr) {
        if (const SpliceChange* other = find_change(plan, pick->into_id)) drop(*other);
      }
    }
    for (SpliceChange& row : plan.changes) {
      if (folded.contains(row.id)) {
        row.carried_by = whole_id;
        row.forced_pick = false;
        row.auto_approved = false;
      } else if (row.carried_by && folded.contains(*row.carried_by)) {
        row.carried_by = whole_id;
      }
    }
    // Pick groups led by a folded row go, since that row no longer stands alone.
    std::erase_if(plan.picks, [&](const PickGroup& pick) { return folded.contains(pick.from_id); });
    for (const SpliceChange& row : plan.changes) {
      if (row.side != Side::Into || !on_track(row, track) || row.forced_pick || row.carried_by)
        continue;
      // Into rows on the track that the taken track would not hold as into has them are
      // overwritten by taking it, so they are dropped.
      if (!row_kept_beside(row, *theirs, *ours, track_in(base, track))) drop(row);
    }
    // Into's rows that went with a dropped one.
    for (const SpliceChange& row : plan.changes) {
      // A row that went with a dropped into row goes too. This looks one step deep and uses
      // `dropped` as it stands after this track.
      if (row.side == Side::Into && row.carried_by && dropped.contains(*row.carried_by))
        dropped.insert(row.id);
    }

    // The whole row is found again by id, because rows inserted for earlier tracks may have moved
    // it.
    SpliceChange& whole = *std::find_if(plan.changes.begin(), plan.changes.end(),
                                        [&](const SpliceChange& c) { return c.id == whole_id; });
    for (std::string& reason : from_reasons)
      add_reason(whole.whole_track->reasons, std::move(reason));
    if (!partner_id.empty()) {
      auto& reasons =
          std::find_if(plan.changes.begin(), plan.changes.end(), [&](const SpliceChange& c) {
            return c.id == partner_id;
          })->whole_track->reasons;
      for (std::string& reason : into_reasons) add_reason(reasons, std::move(reason));
      // No reasons on the partner means taking the track costs into nothing. The pick is undone,
      // the partner dropped, and the whole track no longer forced.
      if (reasons.empty()) {
        // Taking it replaces nothing of into's: no choice.
        whole.forced_pick = false;
        dropped.insert(partner_id);
        std::erase_if(plan.picks, [&](const PickGroup& pick) { return pick.key_id == key_id; });
      }
    } else if (!into_reasons.empty()) {
      // No partner, yet into loses something: a new into-side whole-track row carries those
      // reasons. It is paired with the whole track in a fresh pick keyed by the hashed track key.
      WholeTrack as_into{track, std::move(into_reasons), false};
      SpliceChange row{
          whole_track_id(Side::Into, track),    placeholder_of(as_into), Side::Into, false, true,
          models::DeltaClass::ContentOverwrite, std::move(as_into)};
      // Set before the insert below, which may invalidate the `whole` reference.
      whole.forced_pick = true;
      whole.auto_approved = false;
      plan.picks.push_back({short_hash(whole_track_key(track)), whole.id, row.id});
      const auto at = std::find_if(plan.changes.begin(), plan.changes.end(),
                                   [&](const SpliceChange& c) { return c.id == whole_id; });
      // Inserted just after the whole track, so the two choices sit side by side in the plan.
      plan.changes.insert(at + 1, std::move(row));
    }
  }
  // Every dropped row leaves the plan only now, after all whole tracks were settled against the
  // full list.
  std::erase_if(plan.changes, [&](const SpliceChange& c) { return dropped.contains(c.id); });
  // Picks were both erased and appended above, so their order is set again.
  order_picks(plan);
}

}  // namespace tarno::splice
