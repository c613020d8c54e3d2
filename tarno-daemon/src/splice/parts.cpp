/*
 * Splits the difference between two reads of one track into pieces a merge can take one at a time:
 * each send level, solo, crossfade, input, output, each clip's colour and launch setting, each
 * device or chain by path, and the device order. changed_parts finds the pieces, track_pieces
 * decides whether a track can be split at all, and refine_device splits a top device further.
 * part_key and parts_meet tell which pieces collide, part_holds and left_as_base test a piece
 * against other models, put_back_part copies one piece's value in, and part_region finds its bytes
 * through a DocIndex. A path alternates device id, chain id, device id, so an odd length names a
 * device and an even length names a chain.
 */
#include "splice/parts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <utility>

#include "differ.hpp"
#include "models/readable.hpp"
#include "parsers/ableton.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;
namespace reader = parsers::ableton;
using Kind = TrackPart::Kind;

// The first item whose id text equals `id`, or nullptr; on duplicate ids the later ones are never
// reached. The pointer's constness follows the list's, so put_back_part gets a clip it can write.
template <class List>
auto* by_id(List& items, std::string_view id) {
  const auto hit = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id.text == id; });
  return hit == items.end() ? nullptr : &*hit;
}

// The first chain of the device with this id, or nullptr when none has it.
const models::Chain* chain_by_id(const models::Device& device, std::string_view id) {
  const auto hit = std::find_if(device.chains.begin(), device.chains.end(),
                                [&](const models::Chain& c) { return c.id == id; });
  return hit == device.chains.end() ? nullptr : &*hit;
}

// Equal only with the same length and the same name and value at each position, so a reordering of
// parameters counts as a change.
bool same_params(const std::vector<models::DeviceParam>& a, const std::vector<models::DeviceParam>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const models::DeviceParam& x, const models::DeviceParam& y) {
                      return x.name == y.name && x.value == y.value;
                    });
}

// Declared ahead because same_chain and same_device call each other down through nested chains.
bool same_device(const models::Device& a, const models::Device& b, bool values);

// A chain's own mixer values and every device in it in order, each compared with its switch and
// parameters, at any depth.
bool same_chain(const models::Chain& a, const models::Chain& b) {
  return a.id == b.id && a.volume == b.volume && a.pan == b.pan && a.muted == b.muted &&
         a.unread == b.unread &&
         std::equal(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(),
                    [](const models::Device& x, const models::Device& y) { return same_device(x, y, true); });
}

// What the model holds of a device itself, its chains' insides aside; with
// `values`, its switch and parameters too.
bool same_own(const models::Device& a, const models::Device& b, bool values) {
  // The chain-count check lets same_device, inner_parts and the loop below index both devices'
  // chains by position.
  if (a.id != b.id || a.plugin_name != b.plugin_name || a.plugin_format != b.plugin_format ||
      a.preset_name != b.preset_name || a.state_hash != b.state_hash || a.unread != b.unread ||
      a.samples != b.samples || a.chains.size() != b.chains.size() ||
      !same_params(a.plugin_params, b.plugin_params) ||
      !std::equal(a.nested_params.begin(), a.nested_params.end(), b.nested_params.begin(),
                  b.nested_params.end(), [](const models::NestedParam& x, const models::NestedParam& y) {
                    return x.path == y.path && x.value == y.value;
                  })) {
    return false;
  }
  for (std::size_t i = 0; i < a.chains.size(); ++i) {
    if (a.chains[i].id != b.chains[i].id) return false;
  }
  // Without `values`, a change of only the switch or the parameters still counts as the same.
  return !values || (a.enabled == b.enabled && same_params(a.params, b.params));
}

// same_own has already made the chain counts equal, so indexing b's chains by a's positions stays
// in range.
bool same_device(const models::Device& a, const models::Device& b, bool values) {
  if (!same_own(a, b, values)) return false;
  for (std::size_t i = 0; i < a.chains.size(); ++i) {
    if (!same_chain(a.chains[i], b.chains[i])) return false;
  }
  return true;
}

// The device's details as the commit lines tell them, those at or below
// `path` only.
std::vector<D> lines_below(const models::TrackId& track, const models::Device& old_device,
                           const models::Device& device, const std::vector<std::string>& path) {
  std::vector<D> out;
  // Keeps only DeviceDetailChanged lines whose path begins with `path`: for {"5","3"} a line at
  // {"5","3","7"} stays, while lines at {"5"} or {"5","4"} and all other kinds of line go.
  for (D& line : differ::device_details(track, old_device, device)) {
    const auto* detail = std::get_if<D::DeviceDetailChanged>(&line.value);
    // The size check comes first so std::equal never reads past the end of a shorter detail path.
    if (detail == nullptr || detail->at.path.size() < path.size() ||
        !std::equal(path.begin(), path.end(), detail->at.path.begin()))
      continue;
    out.push_back(std::move(line));
  }
  return out;
}

TrackPart device_part(const models::TrackId& track, std::vector<std::string> path, std::vector<D> lines) {
  TrackPart part{.kind = Kind::Device, .track = track, .path = std::move(path), .lines = std::move(lines)};
  return part;
}

// The pieces below `path` (a device on both sides, its insides compared);
// none where the device itself changed.
bool inner_parts(const models::TrackId& track, const models::Device& old_top, const models::Device& top,
                 const models::Device& old_device, const models::Device& device, std::vector<std::string> path,
                 bool values, std::vector<TrackPart>& out) {
  // False when the device itself differs, so the caller keeps it as one piece; true may still add
  // no part.
  if (!same_own(old_device, device, values)) return false;
  // same_own matched the chain counts and ids, so o and c are the same chain at each position.
  for (std::size_t i = 0; i < device.chains.size(); ++i) {
    const models::Chain& o = old_device.chains[i];
    const models::Chain& c = device.chains[i];
    if (same_chain(o, c)) continue;
    std::vector<std::string> chain_path = path;
    chain_path.push_back(c.id);
    // The chain's own values plus which devices stand in it (id, plugin name and format, in
    // order); when only devices' insides differ, the loop below goes deeper.
    const bool same_list =
        o.volume == c.volume && o.pan == c.pan && o.muted == c.muted && o.unread == c.unread &&
        std::equal(o.devices.begin(), o.devices.end(), c.devices.begin(), c.devices.end(),
                   [](const models::Device& x, const models::Device& y) {
                     return x.id == y.id && x.plugin_name == y.plugin_name && x.plugin_format == y.plugin_format;
                   });
    if (!same_list) {
      // Lines come from the top device's comparison so their paths start at the track's top, as
      // the commit lines do.
      out.push_back(device_part(track, chain_path, lines_below(track, old_top, top, chain_path)));
      continue;
    }
    // same_list made the device lists equal in length, so k indexes both.
    for (std::size_t k = 0; k < c.devices.size(); ++k) {
      if (same_device(o.devices[k], c.devices[k], true)) continue;
      std::vector<std::string> device_path = chain_path;
      device_path.push_back(c.devices[k].id.text);
      // Deeper devices are always compared with their switch and parameters; only refine_device's
      // top call leaves them out.
      if (!inner_parts(track, old_top, top, o.devices[k], c.devices[k], device_path, true, out))
        out.push_back(device_part(track, device_path, lines_below(track, old_top, top, device_path)));
    }
  }
  return true;
}

D::DevicePlace top_place(const models::TrackId& track, const models::Device& device) {
  return {.track = track, .path = {device.id.text}, .names = {std::string(models::display_name(device))}};
}

// True only when both maps hold the key with different numbers; a key missing on either side is
// not a move.
bool moved(const std::unordered_map<std::string, std::uint64_t>& a,
           const std::unordered_map<std::string, std::uint64_t>& b, const std::string& key) {
  const auto x = a.find(key);
  const auto y = b.find(key);
  return x != a.end() && y != b.end() && x->second != y->second;
}

}  // namespace

// One key per place a piece writes: send 2 gives "send:2", device path {"5","3","7"} gives
// "device:5/3/7", a launch setting goes by its enum's number.
std::string part_key(const TrackPart& part) {
  switch (part.kind) {
    case Kind::Send:
      return fmt::format("send:{}", part.send);
    case Kind::Solo:
      return "solo";
    case Kind::Crossfade:
      return "crossfade";
    case Kind::Input:
      return "input";
    case Kind::Output:
      return "output";
    case Kind::ClipColour:
      return fmt::format("clip:{}/colour", part.clip.text);
    case Kind::ClipLaunch:
      return fmt::format("clip:{}/launch:{}", part.clip.text, static_cast<int>(part.setting));
    case Kind::Device:
      return fmt::format("device:{}", fmt::join(part.path, "/"));
    case Kind::DeviceOrder:
      return "devices:order";
  }
  return {};
}

bool parts_meet(const TrackPart& a, const TrackPart& b) {
  if (a.track != b.track) return false;
  // A device key always begins with "device:", so a device piece never meets a piece of another
  // kind.
  if (a.kind != Kind::Device || b.kind != Kind::Device) return part_key(a) == part_key(b);
  // Device pieces meet when one path is a prefix of the other: {"5"} meets {"5","3","7"}, but
  // {"5","3"} and {"5","4"} do not.
  const std::size_t n = std::min(a.path.size(), b.path.size());
  return std::equal(a.path.begin(), a.path.begin() + static_cast<std::ptrdiff_t>(n), b.path.begin());
}

// Solo, clip colour and order pieces carry no lines and get their own wording; a reason comes
// next; otherwise the lines' summaries, repeats dropped.
std::string part_summary(const TrackPart& part, const models::NameMap& names) {
  if (part.kind == Kind::Solo) {
    return fmt::format("~ Track {}: {}", part.soloed ? "soloed" : "unsoloed", names.track(part.track));
  }
  if (part.kind == Kind::ClipColour) {
    return fmt::format("~ Clip recoloured: {} on {}", names.clip(part.track, part.clip), names.track(part.track));
  }
  if (part.kind == Kind::DeviceOrder) {
    return fmt::format("~ Device order: {} — {}", names.track(part.track), fmt::join(part.order_names, ", "));
  }
  if (!part.reason.empty()) {
    std::string reason = part.reason;
    // The reason is non-empty here, so its first byte can be uppercased.
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return fmt::format("~ {} on {}", reason, names.track(part.track));
  }
  std::vector<std::string> lines;
  for (const D& line : part.lines) {
    std::string text = line.display_summary(names);
    if (std::find(lines.begin(), lines.end(), text) == lines.end()) lines.push_back(std::move(text));
  }
  // Reached by a crossfade piece when either side had no crossfade, as changed_parts then adds no
  // line.
  if (lines.empty()) return fmt::format("~ Track settings changed: {}", names.track(part.track));
  return fmt::format("{}", fmt::join(lines, "; "));
}

std::string_view part_category(const TrackPart& part) {
  // The first line decides; pieces without lines fall back on their kind.
  if (!part.lines.empty()) return part.lines.front().category();
  switch (part.kind) {
    case Kind::Device:
      return D(D::DeviceSettingsChanged{}).category();
    case Kind::DeviceOrder:
      return "Devices moved";  // as a removal that brings its device back elsewhere
    case Kind::ClipColour:
    case Kind::ClipLaunch:
      return D(D::ClipLaunchChanged{}).category();
    default:
      return D(D::TrackSettingsChanged{}).category();
  }
}

// Every kind but the device and order kinds holds one value of the track.
bool is_value_part(const TrackPart& part) {
  return part.kind != Kind::Device && part.kind != Kind::DeviceOrder;
}

// Path {"5","3","7"} walks top device 5, its chain 3, then device 7 of that chain; an empty or
// even path, or any missing step, gives nullptr.
const models::Device* device_at(const models::Track& track, const std::vector<std::string>& path) {
  if (path.empty() || path.size() % 2 == 0) return nullptr;
  const models::Device* device = by_id(track.devices, path[0]);
  for (std::size_t i = 1; device != nullptr && i + 1 < path.size(); i += 2) {
    const models::Chain* chain = chain_by_id(*device, path[i]);
    device = chain ? by_id(chain->devices, path[i + 1]) : nullptr;
  }
  return device;
}

// Path {"5","3"} gives chain 3 of top device 5; the device part is looked up with the last id
// dropped.
const models::Chain* chain_at(const models::Track& track, const std::vector<std::string>& path) {
  if (path.size() < 2 || path.size() % 2 != 0) return nullptr;
  const models::Device* device = device_at(track, {path.begin(), path.end() - 1});
  return device ? chain_by_id(*device, path.back()) : nullptr;
}

// One piece per difference from base to side; either residue may be null, and then no device
// counts as moved.
std::vector<TrackPart> changed_parts(const models::Track& base, const models::Track& side,
                                     const SetResidue* base_residue, const SetResidue* side_residue) {
  std::vector<TrackPart> out;
  const models::TrackId& track = side.id;
  const auto& old_sends = base.routing.sends;
  const auto& sends = side.routing.sends;
  // Sends are compared only where both sides have one, so added or removed sends make no piece
  // here.
  for (std::size_t i = 0; i < std::min(old_sends.size(), sends.size()); ++i) {
    // Exact, as the routing comparison is: any new level counts.
    if (old_sends[i].volume == sends[i].volume) continue;
    out.push_back({.kind = Kind::Send,
                   .track = track,
                   .send = static_cast<std::uint32_t>(i),
                   .lines = {D::SendLevelChanged{track, static_cast<std::uint32_t>(i), old_sends[i].volume,
                                                 sends[i].volume}}});
  }
  if (base.soloed != side.soloed) out.push_back({.kind = Kind::Solo, .track = track, .soloed = side.soloed});
  if (base.crossfade != side.crossfade) {
    TrackPart part{.kind = Kind::Crossfade, .track = track};
    // The line needs both values; a crossfade only one side has makes a piece without lines.
    if (base.crossfade && side.crossfade)
      part.lines.emplace_back(D::TrackCrossfadeChanged{track, *base.crossfade, *side.crossfade});
    out.push_back(std::move(part));
  }
  const auto& old_input = base.routing.input;
  const auto& input = side.routing.input;
  if (old_input.has_value() != input.has_value() || (input && !models::same_routing_target(*old_input, *input))) {
    out.push_back({.kind = Kind::Input, .track = track, .lines = {D::TrackInputChanged{track, old_input, input}}});
  }
  // An output that changes along with the track's group is not a piece of its own.
  if (!differ::output_follows_group(base, side) &&
      !models::same_routing_target(base.routing.output, side.routing.output)) {
    out.push_back({.kind = Kind::Output,
                   .track = track,
                   .lines = {D::TrackOutputChanged{track, base.routing.output, side.routing.output}}});
  }
  // Devices are matched by id; a device on only one side makes no piece here.
  for (const models::Device& d : side.devices) {
    const models::Device* old = by_id(base.devices, d.id.text);
    if (old == nullptr) continue;
    // A residue move makes a piece even when the models compare equal.
    const bool residue = base_residue && side_residue &&
                         moved(base_residue->devices, side_residue->devices, device_key(track.text, d.id.text));
    const std::vector<std::string> reasons = device_change_reasons(*old, d);
    // The top device is compared without switch and parameters, so a change of only those makes no
    // piece.
    if (!residue && reasons.empty() && same_device(*old, d, false)) continue;
    if (!reasons.empty()) {
      // Another device, or the same one loaded anew: its lines would compare
      // two devices.
      TrackPart part = device_part(track, {d.id.text}, {});
      part.reason = fmt::format("{}", fmt::join(reasons, ", "));
      out.push_back(std::move(part));
      continue;
    }
    std::vector<D> lines = lines_below(track, *old, d, {d.id.text});
    // When no detail line tells the difference, as for a residue move alone, one general settings
    // line stands for it.
    if (lines.empty()) lines.emplace_back(D::DeviceSettingsChanged{top_place(track, d)});
    out.push_back(device_part(track, {d.id.text}, std::move(lines)));
  }
  if (devices_reordered(base, side)) {
    // The piece holds the side's whole device order, ids with their display names.
    TrackPart part{.kind = Kind::DeviceOrder, .track = track};
    for (const models::Device& d : side.devices) {
      part.order.push_back(d.id.text);
      part.order_names.emplace_back(models::display_name(d));
    }
    out.push_back(std::move(part));
  }
  for (const models::Clip& c : side.clips) {
    const models::Clip* old = by_id(base.clips, c.id.text);
    if (old == nullptr) continue;
    if (old->color != c.color) out.push_back({.kind = Kind::ClipColour, .track = track, .clip = c.id});
    // No launch piece when either side lacks the launch box or both are equal.
    if (!old->launch || !c.launch || old->launch == c.launch) continue;
    // Each setting of the launch box on its own.
    const std::vector<D> lines = differ::launch_changes(track, c.id, *old->launch, *c.launch);
    // Each index is one LaunchSetting, and each differing one becomes its own piece.
    for (std::size_t i = 0; i < c.launch->size(); ++i) {
      if ((*old->launch)[i] == (*c.launch)[i]) continue;
      TrackPart part{.kind = Kind::ClipLaunch, .track = track, .clip = c.id,
                     .setting = static_cast<models::LaunchSetting>(i)};
      for (const D& line : lines) {
        // std::get relies on launch_changes giving only ClipLaunchChanged lines; each piece keeps
        // the lines of its own setting.
        if (std::get<D::ClipLaunchChanged>(line.value).setting == part.setting) part.lines.push_back(line);
      }
      out.push_back(std::move(part));
    }
  }
  return out;
}

// Nothing means the track goes whole; otherwise the pieces, never an empty list.
std::optional<std::vector<TrackPart>> track_pieces(const models::Track& base, const models::Track& side,
                                                   const SetResidue* base_residue,
                                                   const SetResidue* side_residue) {
  if (!whole_only_changes(base, side).empty()) return std::nullopt;
  // A value one side writes and the other does not has no place to go.
  if (base.crossfade.has_value() != side.crossfade.has_value() ||
      base.routing.input.has_value() != side.routing.input.has_value())
    return std::nullopt;
  for (const models::Clip& c : side.clips) {
    const models::Clip* old = by_id(base.clips, c.id.text);
    if (old == nullptr) continue;
    if (old->color.has_value() != c.color.has_value()) return std::nullopt;
    // A launch box one side lacks is skipped, and changed_parts makes no launch piece for such a
    // clip either.
    if (old->launch.has_value() != c.launch.has_value()) continue;
    for (std::size_t i = 0; c.launch && i < c.launch->size(); ++i) {
      // A setting written on one side only has no place to go, as with the colour above.
      if ((*old->launch)[i].has_value() != (*c.launch)[i].has_value()) return std::nullopt;
    }
  }
  // A track whose residue number moved goes whole.
  if (base_residue && side_residue && moved(base_residue->tracks, side_residue->tracks, side.id.text))
    return std::nullopt;
  auto parts = changed_parts(base, side, base_residue, side_residue);
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The side's pieces that can go in beside a track taken whole from `other`; no residues are
// passed, so residue moves give no pieces.
std::vector<TrackPart> pieces_beside_whole(const models::Track& base, const models::Track& side,
                                           const models::Track& other, bool devices) {
  std::vector<TrackPart> out;
  // All three reads must be of one track kind, else no piece.
  if (base.kind != side.kind || base.kind != other.kind) return out;
  for (TrackPart& part : changed_parts(base, side)) {
    // The order goes with the whole track either way.
    if (part.kind == Kind::DeviceOrder || !part_holds(other, base, part)) continue;
    if (part.kind == Kind::Device) {
      // Only a device the other side left as it was, whose change the lines tell.
      if (!devices || !part.reason.empty() || part.lines.empty() || !left_as_base(base, other, part)) continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

// Splits a top-level device piece into pieces for its chains and nested devices; nothing keeps it
// whole.
std::optional<std::vector<TrackPart>> refine_device(const TrackPart& part, const models::Track& base,
                                                    const models::Track& side) {
  if (part.kind != Kind::Device || part.path.size() != 1) return std::nullopt;
  const models::Device* old = device_at(base, part.path);
  const models::Device* device = device_at(side, part.path);
  if (old == nullptr || device == nullptr || !device_change_reasons(*old, *device).empty())
    return std::nullopt;
  std::vector<TrackPart> out;
  // values is false at the top, so the top device's switch and parameters do not stop the split.
  if (!inner_parts(part.track, *old, *device, *old, *device, part.path, false, out) || out.empty())
    return std::nullopt;
  return out;
}

// Whether `actual` agrees with `expected` at this one place; a missing send, clip, device or chain
// gives false.
bool part_holds(const models::Track& actual, const models::Track& expected, const TrackPart& part) {
  const auto clip_in = [&](const models::Track& t) { return by_id(t.clips, part.clip.text); };
  switch (part.kind) {
    case Kind::Send: {
      const auto& a = actual.routing.sends;
      const auto& e = expected.routing.sends;
      // The send index must be in range on both sides.
      return part.send < a.size() && part.send < e.size() && a[part.send].volume == e[part.send].volume;
    }
    case Kind::Solo:
      return actual.soloed == expected.soloed;
    case Kind::Crossfade:
      return actual.crossfade == expected.crossfade;
    case Kind::Input:
      return actual.routing.input.has_value() == expected.routing.input.has_value() &&
             (!actual.routing.input || models::same_routing_target(*actual.routing.input, *expected.routing.input));
    case Kind::Output:
      return models::same_routing_target(actual.routing.output, expected.routing.output);
    case Kind::ClipColour:
    case Kind::ClipLaunch: {
      const models::Clip* a = clip_in(actual);
      const models::Clip* e = clip_in(expected);
      if (a == nullptr || e == nullptr) return false;
      if (part.kind == Kind::ClipColour) return a->color == e->color;
      const auto setting = static_cast<std::size_t>(part.setting);
      // A launch box missing on either side gives false.
      return a->launch && e->launch && (*a->launch)[setting] == (*e->launch)[setting];
    }
    case Kind::Device: {
      // An even path names a chain, compared with everything in it.
      if (part.path.size() % 2 == 0) {
        const models::Chain* a = chain_at(actual, part.path);
        const models::Chain* e = chain_at(expected, part.path);
        return a && e && same_chain(*a, *e);
      }
      const models::Device* a = device_at(actual, part.path);
      const models::Device* e = device_at(expected, part.path);
      // A device at the track's top keeps its switch and values by the rows.
      return a && e && same_device(*a, *e, part.path.size() > 1);
    }
    case Kind::DeviceOrder:
      // The order holds when the two tracks list their devices in one order.
      return !devices_reordered(actual, expected);
  }
  return false;
}

// Whether `side` still has base's device or chain at the path, compared with switch and values at
// every depth, unlike part_holds at the top.
bool left_as_base(const models::Track& base, const models::Track& side, const TrackPart& part) {
  if (part.kind != Kind::Device) return false;
  if (part.path.size() % 2 == 0) {
    const models::Chain* old = chain_at(base, part.path);
    const models::Chain* now = chain_at(side, part.path);
    return old && now && same_chain(*old, *now);
  }
  const models::Device* old = device_at(base, part.path);
  const models::Device* now = device_at(side, part.path);
  return old && now && same_device(*old, *now, true);
}

// Copies `other`'s value at the piece's place into `taken`; a place missing on either side leaves
// `taken` as it was.
void put_back_part(models::Track& taken, const models::Track& other, const TrackPart& part) {
  switch (part.kind) {
    case Kind::Send:
      if (part.send < taken.routing.sends.size() && part.send < other.routing.sends.size())
        taken.routing.sends[part.send].volume = other.routing.sends[part.send].volume;
      return;
    case Kind::Solo:
      taken.soloed = other.soloed;
      return;
    case Kind::Crossfade:
      taken.crossfade = other.crossfade;
      return;
    case Kind::Input:
      taken.routing.input = other.routing.input;
      return;
    case Kind::Output:
      taken.routing.output = other.routing.output;
      return;
    case Kind::ClipColour:
    case Kind::ClipLaunch: {
      models::Clip* mine = by_id(taken.clips, part.clip.text);
      const models::Clip* theirs = by_id(other.clips, part.clip.text);
      if (mine == nullptr || theirs == nullptr) return;
      if (part.kind == Kind::ClipColour) {
        mine->color = theirs->color;
      } else if (mine->launch && theirs->launch) {
        const auto setting = static_cast<std::size_t>(part.setting);
        (*mine->launch)[setting] = (*theirs->launch)[setting];
      }
      return;
    }
    case Kind::Device: {
      // Reached from the taken track itself, so it can be written.
      if (part.path.size() % 2 == 0) {
        const models::Chain* theirs = chain_at(other, part.path);
        if (auto* mine = const_cast<models::Chain*>(chain_at(std::as_const(taken), part.path)); mine && theirs)
          *mine = *theirs;
      } else {
        const models::Device* theirs = device_at(other, part.path);
        if (auto* mine = const_cast<models::Device*>(device_at(std::as_const(taken), part.path)); mine && theirs)
          *mine = *theirs;
      }
      return;
    }
    case Kind::DeviceOrder:
      return;  // no track taken whole keeps the other's order
  }
}

// The bytes of the track's text the piece writes: an attribute value for sends, solo, crossfade
// and clip settings; a whole element for routings, devices, chains and the device list.
std::optional<Region> part_region(const DocIndex& index, const TrackPart& part) {
  const xml::Document& doc = index.doc();
  const MaybeNode track = index.track_node(part.track.text);
  if (!track) return std::nullopt;
  const MaybeNode chain = doc.child(*track, "DeviceChain");
  const MaybeNode mixer = chain ? doc.child(*chain, "Mixer") : std::nullopt;
  const auto value = [&](MaybeNode e) -> std::optional<Region> {
    return e ? attr_value_region(doc, *e) : std::nullopt;
  };
  const auto node = [&](MaybeNode e) -> std::optional<Region> {
    if (!e) return std::nullopt;
    const xml::ByteRange r = doc.range(*e);
    return Region{Region::Kind::Node, r.begin, r.end};
  };
  switch (part.kind) {
    case Kind::Send: {
      const MaybeNode sends = mixer ? doc.child(*mixer, "Sends") : std::nullopt;
      if (!sends) return std::nullopt;
      std::uint32_t n = 0;
      for (ElementId holder : doc.children(*sends)) {
        // n counts only TrackSendHolder children, because && stops n++ for other elements; send 1
        // is the second holder even with other elements between.
        if (doc.local_name(holder) != "TrackSendHolder" || n++ != part.send) continue;
        const MaybeNode send = doc.child(holder, "Send");
        return value(send ? reader::parameter_value_element(doc, *send) : std::nullopt);
      }
      return std::nullopt;
    }
    case Kind::Solo:
      return value(mixer ? doc.child(*mixer, "SoloSink") : std::nullopt);
    case Kind::Crossfade: {
      const MaybeNode state = mixer ? doc.child(*mixer, "CrossFadeState") : std::nullopt;
      return value(state ? reader::parameter_value_element(doc, *state) : std::nullopt);
    }
    case Kind::Input: {
      if (!chain) return std::nullopt;
      // The input the reader reads: a MIDI track's MIDI input.
      if (doc.local_name(*track) == "MidiTrack") {
        if (const MaybeNode midi = doc.child(*chain, "MidiInputRouting"); midi && doc.path(*midi, "Target"))
          return node(midi);
      }
      return node(doc.child(*chain, "AudioInputRouting"));
    }
    case Kind::Output:
      return node(chain ? doc.child(*chain, "AudioOutputRouting") : std::nullopt);
    case Kind::ClipColour: {
      const MaybeNode clip = index.clip_node(part.track.text, part.clip.text);
      return value(clip ? reader::color_element(doc, *clip) : std::nullopt);
    }
    case Kind::ClipLaunch: {
      const MaybeNode clip = index.clip_node(part.track.text, part.clip.text);
      return value(clip ? reader::launch_element(doc, *clip, part.setting) : std::nullopt);
    }
    case Kind::Device: {
      if (part.path.empty()) return std::nullopt;
      MaybeNode at = index.device_node(part.track.text, part.path[0]);
      // Odd steps name a chain of the current device; even steps a device in the current chain's
      // DeviceChain.
      for (std::size_t i = 1; at && i < part.path.size(); ++i) {
        if (i % 2 == 1) {
          // A chain: a Drum Rack's return chains are its ReturnBranches.
          std::string_view id = part.path[i];
          const bool returns = id.starts_with(models::kReturnChainPrefix);
          // The prefix is stripped because the branch's Id attribute holds the bare id.
          if (returns) id.remove_prefix(models::kReturnChainPrefix.size());
          const MaybeNode branches = doc.child(*at, returns ? "ReturnBranches" : "Branches");
          MaybeNode found;
          if (branches) {
            for (ElementId b : doc.children(*branches)) {
              if (doc.attribute(b, "Id") == id) {
                found = b;
                break;
              }
            }
          }
          at = found;
        } else {
          const MaybeNode devices = doc.child(*at, "DeviceChain");
          // find_device_in starts from the DeviceChain element, so the device is looked for in the
          // Devices lists below it.
          at = devices ? find_device_in(doc, *devices, part.path[i]) : std::nullopt;
        }
      }
      return node(at);
    }
    case Kind::DeviceOrder: {
      // The list the devices stand in.
      for (const std::string& id : part.order) {
        const MaybeNode device = index.device_node(part.track.text, id);
        if (const MaybeNode list = device ? doc.parent(*device) : std::nullopt) return node(list);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tarno::splice
