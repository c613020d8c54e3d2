/*
 * Indexes one parsed set text so that semantic deltas can be mapped to byte regions to replace and
 * byte offsets to insert at, and runs whole-document checks: duplicate ids, clip order and
 * overlap, group order, send holders. The constructor finds the LiveSet and Tracks elements once,
 * and every track lookup starts from them. The read functions decode gzipped sets, parse them and
 * read the model and device hashes, when possible parsing while the bytes are still being decoded.
 * untouched_parts and known_reads let a re-read of an edited text reuse the tracks and device
 * hashes whose bytes no edit touched.
 */
#include "splice/index.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "differ.hpp"
#include "gzip/gzip.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "threads/side_thread.hpp"
#include "utf8.hpp"

namespace tarno::splice {

namespace {

using D = models::SemanticDelta;
namespace reader = parsers::ableton;

bool is_clip_tag(std::string_view name) { return name == "AudioClip" || name == "MidiClip"; }

// A missing attribute, or text that parse_id_number rejects, gives no number.
std::optional<std::uint64_t> number_attr(const xml::Document& doc, ElementId e,
                                         std::string_view name) {
  const auto text = doc.attribute(e, name);
  return text ? parse_id_number(*text) : std::nullopt;
}

// Pairs the number with the byte range of that attribute.
std::optional<NumberAt> number_at(const xml::Document& doc, ElementId e, std::string_view name) {
  const auto number = number_attr(doc, e, name);
  if (!number) return std::nullopt;
  return NumberAt{*number, *doc.attribute_range(e, name)};
}

}  // namespace

// Accepts one optional leading '+' followed by decimal digits only; empty text, a lone '+', a
// minus sign, spaces or any other character give nullopt.
std::optional<std::uint64_t> parse_id_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a value whose next digit would pass 2^64-1. For "18446744073709551615" the last step
    // has value 1844674407370955161 and (max-5)/10 equal to that, so it is accepted; a final 6
    // makes the bound 1844674407370955160 and is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_track_tag(std::string_view name) {
  return name == "AudioTrack" || name == "MidiTrack" || name == "GroupTrack" ||
         name == "ReturnTrack";
}

// Besides the exact names, any name ending in ModulationTarget and any name starting with
// ControllerTargets counts as a pointee.
bool is_pointee_tag(std::string_view name) {
  constexpr std::string_view kModulation = "ModulationTarget";
  constexpr std::string_view kControllers = "ControllerTargets";
  if (name == "Pointee" || name == "AutomationTarget" || name == kModulation) return true;
  if (name.size() >= 16 && name.ends_with(kModulation)) return true;
  return name.size() >= 17 && name.starts_with(kControllers);
}

namespace {

// For every name id of the tree, whether it names a pointee: walks over a
// whole set test a table, not each element's name.
std::vector<std::uint8_t> pointee_names(const xml::Document& doc) {
  return doc.per_name([](std::string_view, std::string_view local) -> std::uint8_t {
    return is_pointee_tag(local);
  });
}

}  // namespace

MaybeNode find_child(const xml::Document& doc, ElementId node, std::string_view name) {
  return doc.child(node, name);
}

// Walks the subtree in document order. At the first Devices element it checks only that list's
// direct children by Id, then skips the whole list, devices nested inside it included, and
// continues past it.
MaybeNode find_device_in(const xml::Document& doc, ElementId node, std::string_view device_id) {
  const ElementId end = doc.subtree_end(node);
  for (ElementId e = node; e < end;) {
    if (doc.local_name(e) == "Devices") {
      for (ElementId d : doc.children(e)) {
        if (doc.attribute(d, "Id") == std::optional<std::string_view>(device_id)) return d;
      }
      // When the node is itself a Devices element, its subtree holds nothing else to search.
      if (e == node) return std::nullopt;
      e = doc.subtree_end(e);
      continue;
    }
    ++e;
  }
  return std::nullopt;
}

// The first Devices element in document order, which may be the node itself.
MaybeNode first_devices(const xml::Document& doc, ElementId node) {
  const ElementId end = doc.subtree_end(node);
  for (ElementId e = node; e < end; ++e) {
    if (doc.local_name(e) == "Devices") return e;
  }
  return std::nullopt;
}

// Takes the direct children of each Devices list and does not descend into them, so devices nested
// within listed devices are left out; children without a numeric Id are skipped.
std::vector<std::uint64_t> collect_device_ids(const xml::Document& doc, ElementId node) {
  std::vector<std::uint64_t> ids;
  const ElementId end = doc.subtree_end(node);
  for (ElementId e = node; e < end;) {
    if (doc.local_name(e) == "Devices") {
      for (ElementId d : doc.children(e)) {
        if (const auto id = number_attr(doc, d, "Id")) ids.push_back(*id);
      }
      e = doc.subtree_end(e);
      continue;
    }
    ++e;
  }
  return ids;
}

std::optional<Region> attr_value_region(const xml::Document& doc, ElementId node) {
  const auto range = doc.attribute_range(node, "Value");
  if (!range) return std::nullopt;
  return Region{Region::Kind::Value, range->begin, range->end};
}

Result<DocIndex> DocIndex::build(std::string_view text) {
  auto parsed = xml::parse(text);
  if (!parsed) return std::move(parsed).error().context("Failed to parse XML for splice index");
  return DocIndex(std::move(*parsed));
}

// Without a LiveSet under the root, or a Tracks element under it, both stay empty, and every
// lookup by track then finds nothing.
DocIndex::DocIndex(xml::Document doc) : doc_(std::move(doc)) {
  live_set_ = doc_.child(doc_.root(), "LiveSet");
  if (live_set_) tracks_ = doc_.child(*live_set_, "Tracks");
}

// Binary search for the first element whose start is not before start, then an exact match check.
// With starts 0, 10 and 25, start 10 gives element 1; start 12 lands on 25 and gives nothing.
MaybeNode DocIndex::element_at(std::size_t start) const {
  // Elements are numbered in the order of their start tags.
  std::size_t low = 0;
  std::size_t high = doc_.element_count();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (doc_.range(static_cast<ElementId>(mid)).begin < start) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < doc_.element_count() && doc_.range(static_cast<ElementId>(low)).begin == start) {
    return static_cast<ElementId>(low);
  }
  return std::nullopt;
}

// Only direct children of Tracks with a track tag count, and the first with that Id wins.
MaybeNode DocIndex::track_node(std::string_view track_id) const {
  if (!tracks_) return std::nullopt;
  for (ElementId t : doc_.children(*tracks_)) {
    if (is_track_tag(doc_.local_name(t)) &&
        doc_.attribute(t, "Id") == std::optional<std::string_view>(track_id)) {
      return t;
    }
  }
  return std::nullopt;
}

MaybeNode DocIndex::track_chain(std::string_view track_id) const {
  const MaybeNode track = track_node(track_id);
  return track ? doc_.child(*track, "DeviceChain") : std::nullopt;
}

// For each track, maps each new id to the reader's id, and marks the reader's id as given up so it
// no longer names a clip by itself.
void DocIndex::rename_clips(const std::string& track_id,
                            const std::vector<std::pair<models::ClipId, models::ClipId>>& renames) {
  ClipAliases& aliases = clip_aliases_[track_id];
  for (const auto& [reader_id, id] : renames) {
    aliases.to_reader.insert_or_assign(id.text, reader_id.text);
    aliases.given_up.insert(reader_id.text);
  }
}

// The clip a ClipId names, by the identity the reader gives clips, or by the
// id it was given instead.
MaybeNode DocIndex::clip_node(std::string_view track_id, std::string_view clip_id) const {
  const MaybeNode track = track_node(track_id);
  if (!track) return std::nullopt;
  std::string id(clip_id);
  // With the rename pair reader "3", new "7", clip "7" is looked up as "3", while clip "3" finds
  // nothing. Ids with no alias entry are passed on unchanged.
  if (const auto aliases = clip_aliases_.find(std::string(track_id)); aliases != clip_aliases_.end()) {
    if (const auto hit = aliases->second.to_reader.find(id); hit != aliases->second.to_reader.end()) {
      id = hit->second;
    } else if (aliases->second.given_up.contains(id)) {
      return std::nullopt;
    }
  }
  return parsers::clip_identity::find_clip(doc_, *track, models::ClipId{std::move(id)});
}

MaybeNode DocIndex::device_node(std::string_view track_id, std::string_view device_id) const {
  const MaybeNode chain = track_chain(track_id);
  return chain ? find_device_in(doc_, *chain, device_id) : std::nullopt;
}

std::optional<Region> DocIndex::value_of(MaybeNode node) const {
  return node ? attr_value_region(doc_, *node) : std::nullopt;
}

// Follows DeviceChain, Mixer and the named parameter, then the element the reader takes the
// parameter's value from, and gives that element's Value attribute.
std::optional<Region> DocIndex::mixer_manual(std::string_view track_id,
                                             std::string_view name) const {
  const MaybeNode mixer = [&]() -> MaybeNode {
    const MaybeNode chain = track_chain(track_id);
    return chain ? doc_.child(*chain, "Mixer") : std::nullopt;
  }();
  const MaybeNode param = mixer ? doc_.child(*mixer, name) : std::nullopt;
  return value_of(param ? reader::parameter_value_element(doc_, *param) : std::nullopt);
}

std::optional<NumberAt> DocIndex::next_pointee_id() const {
  const MaybeNode counter = live_set_ ? doc_.child(*live_set_, "NextPointeeId") : std::nullopt;
  return counter ? number_at(doc_, *counter, "Value") : std::nullopt;
}

// Searches the whole document for the first AutomationTarget with that Id and labels it by its
// parent's name. A match with no parent gives nothing, and no later match is tried.
std::optional<std::string> DocIndex::automation_param_label(std::uint64_t target_id) const {
  for (ElementId e = 0; e < doc_.element_count(); ++e) {
    if (doc_.local_name(e) != "AutomationTarget") continue;
    // A missing or non-numeric Id gives nullopt, which never equals a number.
    if (number_attr(doc_, e, "Id") != target_id) continue;
    const MaybeNode owner = doc_.parent(e);
    if (!owner) return std::nullopt;
    return std::string(doc_.name(*owner));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> DocIndex::envelope_target(ElementId envelope) const {
  const MaybeNode target = doc().path(envelope, "EnvelopeTarget/PointeeId");
  const auto value = target ? doc().attribute(*target, "Value") : std::nullopt;
  return value ? parse_id_number(*value) : std::nullopt;
}

// Descendants of top only, not top itself; envelopes without a numeric target are left out.
std::vector<std::pair<ElementId, std::uint64_t>> DocIndex::clip_envelopes(ElementId top) const {
  std::vector<std::pair<ElementId, std::uint64_t>> out;
  for (ElementId e = top + 1; e < doc().subtree_end(top); ++e) {
    if (doc().local_name(e) != "ClipEnvelope") continue;
    if (const auto number = envelope_target(e)) out.emplace_back(e, *number);
  }
  return out;
}

// Includes top itself. The name table is built afresh on each call.
std::vector<NumberAt> DocIndex::pointee_definitions(ElementId top) const {
  std::vector<NumberAt> found;
  const std::vector<std::uint8_t> pointees = pointee_names(doc_);
  for (ElementId e = top; e < doc_.subtree_end(top); ++e) {
    if (pointees[doc_.name_id(e)] == 0) continue;
    if (auto id = number_at(doc_, e, "Id")) found.push_back(*id);
  }
  return found;
}

std::vector<NumberAt> DocIndex::pointee_references(ElementId top) const {
  std::vector<NumberAt> found;
  const std::vector<std::uint8_t> references = doc_.name_marks({"PointeeId"});
  for (ElementId e = top; e < doc_.subtree_end(top); ++e) {
    if (references[doc_.name_id(e)] == 0) continue;
    if (auto value = number_at(doc_, e, "Value")) found.push_back(*value);
  }
  return found;
}

// The last '<' in the element's text starts its end tag when a '/' follows. In
// "<Devices>...</Devices>" the insertion point is just before "</Devices>". In "<Devices />" the
// last '<' is the opening one, so the whole range is returned for the caller to rewrite as an open
// element.
InsertAt DocIndex::insertion_target(ElementId node) const {
  const xml::ByteRange range = doc_.range(node);
  const std::string_view body = text().substr(range.begin, range.size());
  const auto last = body.rfind('<');
  // Every element range starts with its own '<'.
  if (last != std::string_view::npos && last + 1 < body.size() && body[last + 1] == '/') {
    const std::size_t at = range.begin + last;
    return InsertAt{InsertAt::Kind::Before, at, at};
  }
  return InsertAt{InsertAt::Kind::SelfClosing, range.begin, range.end};
}

// A slot is empty when ClipSlot/Value exists and has no child element.
std::optional<InsertAt> DocIndex::empty_slot_target(ElementId slot) const {
  const MaybeNode value = doc_.path(slot, "ClipSlot/Value");
  if (!value || doc_.first_child(*value)) return std::nullopt;
  return insertion_target(*value);
}

// Empty slots in ClipSlotList order; children that are not ClipSlot elements are skipped.
std::vector<InsertAt> DocIndex::empty_clip_slots(std::string_view track_id) const {
  std::vector<InsertAt> slots;
  const MaybeNode chain = track_chain(track_id);
  const MaybeNode list = chain ? doc_.path(*chain, "MainSequencer/ClipSlotList") : std::nullopt;
  if (!list) return slots;
  for (ElementId slot : doc_.children(*list)) {
    if (doc_.local_name(slot) != "ClipSlot") continue;
    if (const auto target = empty_slot_target(slot)) slots.push_back(*target);
  }
  return slots;
}

// position is 1-based: 0, a position past the last slot, or a filled slot gives nothing.
std::optional<InsertAt> DocIndex::empty_clip_slot(std::string_view track_id,
                                                  std::uint32_t position) const {
  const MaybeNode track = track_node(track_id);
  if (!track || position == 0) return std::nullopt;
  const auto slots = parsers::clip_identity::session_slots(doc_, *track);
  if (position > slots.size()) return std::nullopt;
  return empty_slot_target(slots[position - 1]);
}

MaybeNode DocIndex::arrangement_events(std::string_view track_id) const {
  const MaybeNode chain = track_chain(track_id);
  const MaybeNode sequencer = chain ? doc_.child(*chain, "MainSequencer") : std::nullopt;
  if (!sequencer) return std::nullopt;
  // The clips' timeable holds them: Live 8 and 9 put the sequencer's own
  // on/off automation (an ArrangerAutomation of BoolEvents) before it.
  MaybeNode other;
  for (ElementId holder : doc_.children(*sequencer)) {
    const MaybeNode events = doc_.path(holder, "ArrangerAutomation/Events");
    if (!events) continue;
    const std::string_view name = doc_.local_name(holder);
    if (name == "ClipTimeable" || name == "Sample") return events;
    // When no ClipTimeable or Sample holder has events, the first other holder, apart from On,
    // that has ArrangerAutomation/Events is used.
    if (!other && name != "On") other = events;
  }
  return other;
}

// Only additions of regular tracks, clips and devices get an insertion point; every other delta,
// and return or group tracks, get none.
std::optional<InsertAt> DocIndex::insertion_point(const models::SemanticDelta& delta) const {
  if (const auto* added = std::get_if<D::TrackAdded>(&delta.value)) {
    const models::TrackKind kind = added->track.kind;
    if (kind == models::TrackKind::Return || kind == models::TrackKind::Group) return std::nullopt;
    if (!tracks_) return std::nullopt;
    // New regular tracks go before the return tracks.
    if (const MaybeNode first_return = doc_.child(*tracks_, "ReturnTrack")) {
      // New tracks go before the first ReturnTrack; with none, just before the closing tag of
      // Tracks.
      const std::size_t at = doc_.range(*first_return).begin;
      return InsertAt{InsertAt::Kind::Before, at, at};
    }
    return insertion_target(*tracks_);
  }
  if (const auto* added = std::get_if<D::ClipAdded>(&delta.value)) {
    // The first empty slot in list order takes the clip.
    auto slots = empty_clip_slots(added->track.text);
    if (slots.empty()) return std::nullopt;
    return slots.front();
  }
  if (const auto* added = std::get_if<D::DeviceAdded>(&delta.value)) {
    const MaybeNode chain = track_chain(added->track.text);
    // Devices go at the end of the first Devices list under the chain.
    const MaybeNode devices = chain ? first_devices(doc_, *chain) : std::nullopt;
    if (!devices) return std::nullopt;
    return insertion_target(*devices);
  }
  return std::nullopt;
}

// Node regions span a whole element; Value regions span one attribute's value. Return and group
// track additions and removals give no region.
std::optional<Region> DocIndex::locate(const models::SemanticDelta& delta) const {
  const auto node = [](MaybeNode n, const xml::Document& doc) -> std::optional<Region> {
    if (!n) return std::nullopt;
    const xml::ByteRange r = doc.range(*n);
    return Region{Region::Kind::Node, r.begin, r.end};
  };
  const auto mixer_of = [&](const models::TrackId& id) -> MaybeNode {
    const MaybeNode chain = track_chain(id.text);
    return chain ? doc_.child(*chain, "Mixer") : std::nullopt;
  };
  return std::visit(
      [&](const auto& k) -> std::optional<Region> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, D::TrackAdded>) {
          if (k.track.kind == models::TrackKind::Return || k.track.kind == models::TrackKind::Group)
            return std::nullopt;
          return node(track_node(k.track.id.text), doc_);
        } else if constexpr (std::is_same_v<K, D::TrackRemoved>) {
          const MaybeNode t = track_node(k.id.text);
          // The tag checked is the one in this text, not the delta's record of the track.
          if (t && (doc_.local_name(*t) == "GroupTrack" || doc_.local_name(*t) == "ReturnTrack"))
            return std::nullopt;
          return node(t, doc_);
        } else if constexpr (std::is_same_v<K, D::TrackRenamed>) {
          const MaybeNode t = track_node(k.id.text);
          return value_of(t ? reader::track_name_element(doc_, *t) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::TrackMuted>) {
          const MaybeNode mixer = mixer_of(k.id);
          return value_of(mixer ? reader::speaker_element(doc_, *mixer) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::TrackVolumeChanged>) {
          return mixer_manual(k.id.text, "Volume");
        } else if constexpr (std::is_same_v<K, D::TrackPanChanged>) {
          return mixer_manual(k.id.text, "Pan");
        } else if constexpr (std::is_same_v<K, D::TrackColorChanged>) {
          const MaybeNode t = track_node(k.id.text);
          return value_of(t ? reader::color_element(doc_, *t) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::ClipAdded>) {
          return node(clip_node(k.track.text, k.clip.id.text), doc_);
        } else if constexpr (std::is_same_v<K, D::ClipRemoved> ||
                             std::is_same_v<K, D::ClipContentChanged>) {
          return node(clip_node(k.track.text, k.clip.text), doc_);
        } else if constexpr (std::is_same_v<K, D::ClipMoved>) {
          // The reader takes the start from Time when it is a number.
          const MaybeNode clip = clip_node(k.track.text, k.clip.text);
          if (!clip) return std::nullopt;
          // When Time does not parse as a number, the clip's CurrentStart Value is the region
          // instead.
          if (const auto time = doc_.attribute(*clip, "Time"); time && reader::read_number(*time)) {
            const xml::ByteRange r = *doc_.attribute_range(*clip, "Time");
            return Region{Region::Kind::Value, r.begin, r.end};
          }
          return value_of(doc_.child(*clip, "CurrentStart"));
        } else if constexpr (std::is_same_v<K, D::ClipResized>) {
          const MaybeNode clip = clip_node(k.track.text, k.clip.text);
          return value_of(clip ? doc_.child(*clip, "CurrentEnd") : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::ClipRenamed>) {
          const MaybeNode clip = clip_node(k.track.text, k.clip.text);
          return value_of(clip ? doc_.child(*clip, "Name") : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::ClipActivated>) {
          const MaybeNode clip = clip_node(k.track.text, k.clip.text);
          return value_of(clip ? doc_.child(*clip, "Disabled") : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::ClipLoopSwitched>) {
          const MaybeNode clip = clip_node(k.track.text, k.clip.text);
          return value_of(clip ? doc_.path(*clip, "Loop/LoopOn") : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::DeviceAdded>) {
          return node(device_node(k.track.text, k.device.id.text), doc_);
        } else if constexpr (std::is_same_v<K, D::DeviceRemoved>) {
          return node(device_node(k.track.text, k.device.text), doc_);
        } else if constexpr (std::is_same_v<K, D::DeviceEnabled>) {
          const MaybeNode device = device_node(k.track.text, k.device.text);
          const MaybeNode on = device ? doc_.child(*device, "On") : std::nullopt;
          return value_of(on ? reader::parameter_value_element(doc_, *on) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::DeviceParamChanged>) {
          const MaybeNode device = device_node(k.track.text, k.device.text);
          const MaybeNode param = device ? doc_.child(*device, k.param) : std::nullopt;
          return value_of(param ? reader::parameter_value_element(doc_, *param) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::TempoChanged>) {
          return value_of(live_set_ ? reader::tempo_element(doc_, *live_set_) : std::nullopt);
        } else if constexpr (std::is_same_v<K, D::TimeSigChanged>) {
          if (!live_set_) return std::nullopt;
          // A time signature entry is replaced whole; without one, only the count element's value
          // is.
          if (const MaybeNode entry = reader::time_signature_entry(doc_, *live_set_)) {
            return node(entry, doc_);
          }
          return value_of(reader::time_signature_count_element(doc_, *live_set_));
        } else if constexpr (std::is_same_v<K, D::MasterVolumeChanged>) {
          return value_of(live_set_ ? reader::master_volume_element(doc_, *live_set_) : std::nullopt);
        } else {
          return std::nullopt;  // automation is never spliced
        }
      },
      delta.value);
}

// Document order: the id is returned at its second appearance, whichever pointee names carry it.
std::optional<std::uint64_t> DocIndex::first_duplicate_pointee_id() const {
  std::unordered_set<std::uint64_t> seen;
  const std::vector<std::uint8_t> pointees = pointee_names(doc_);
  for (ElementId e = 0; e < doc_.element_count(); ++e) {
    if (pointees[doc_.name_id(e)] == 0) continue;
    const auto id = number_attr(doc_, e, "Id");
    if (id && !seen.insert(*id).second) return id;
  }
  return std::nullopt;
}

// Only the Id attributes of track elements directly under Tracks are compared.
std::optional<std::string> DocIndex::first_duplicate_structural_id() const {
  if (!tracks_) return std::nullopt;
  std::unordered_set<std::string_view> seen;
  for (ElementId t : doc_.children(*tracks_)) {
    if (!is_track_tag(doc_.local_name(t))) continue;
    const auto id = doc_.attribute(t, "Id");
    if (id && !seen.insert(*id).second) return std::string(*id);
  }
  return std::nullopt;
}

// Within each Events element anywhere in the text, clip Times must not decrease; clips without a
// numeric Time are skipped. Times 0, 8, 4 return 4.
std::optional<double> DocIndex::first_clip_order_violation() const {
  for (ElementId e = 0; e < doc_.element_count(); ++e) {
    if (doc_.local_name(e) != "Events") continue;
    double previous = -std::numeric_limits<double>::infinity();
    for (ElementId c : doc_.children(e)) {
      if (!is_clip_tag(doc_.local_name(c))) continue;
      const auto text = doc_.attribute(c, "Time");
      const auto time = text ? reader::read_number(*text) : std::nullopt;
      if (!time) continue;
      if (*time < previous) return time;
      previous = *time;
    }
  }
  return std::nullopt;
}

// Each track's arrangement clips, in order, must start no earlier than the latest end so far, less
// kTolerance. At most one overlap is reported per track, the first. For clips spanning 0 to 8 then
// starting at 7.5, 7.5 is reported when kTolerance is below 0.5.
std::vector<DocIndex::ClipOverlap> DocIndex::clip_overlaps() const {
  std::vector<ClipOverlap> out;
  if (!tracks_) return out;
  for (ElementId t : doc_.children(*tracks_)) {
    if (!is_track_tag(doc_.local_name(t))) continue;
    const std::string_view id = doc_.attribute(t, "Id").value_or("");
    const MaybeNode events = arrangement_events(id);
    // A track whose Id an earlier track also has is skipped, since the lookup by id reaches the
    // earlier track.
    if (!events || track_node(id) != t) continue;
    double reach = -std::numeric_limits<double>::infinity();  // the latest end so far
    for (ElementId c : doc_.children(*events)) {
      if (!is_clip_tag(doc_.local_name(c))) continue;
      const auto start = reader::clip_start(doc_, c);
      const MaybeNode end_element = doc_.child(c, "CurrentEnd");
      const auto end_text = end_element ? doc_.attribute(*end_element, "Value") : std::nullopt;
      const auto end = end_text ? reader::read_number(*end_text) : std::nullopt;
      // Clips without a start or a numeric CurrentEnd neither count nor extend the reach.
      if (!start || !end) continue;
      if (*start < reach - differ::kTolerance) {
        out.push_back({std::string(id), *start});
        break;
      }
      reach = std::max(reach, *end);
    }
  }
  return out;
}

// The first track after any ReturnTrack, given as its Id, or "?" when it has none.
std::optional<std::string> DocIndex::track_after_returns() const {
  if (!tracks_) return std::nullopt;
  bool seen_return = false;
  for (ElementId t : doc_.children(*tracks_)) {
    const std::string_view name = doc_.local_name(t);
    if (name == "ReturnTrack") {
      seen_return = true;
    } else if (seen_return && is_track_tag(name)) {
      return std::string(doc_.attribute(t, "Id").value_or("?"));
    }
  }
  return std::nullopt;
}

namespace {

// Counts TrackSendHolder elements at any depth within the track.
std::size_t send_holders(const xml::Document& doc, ElementId track) {
  std::size_t holders = 0;
  for (ElementId e = track; e < doc.subtree_end(track); ++e) {
    if (doc.local_name(e) == "TrackSendHolder") ++holders;
  }
  return holders;
}

}  // namespace

std::size_t DocIndex::most_send_holders() const {
  std::size_t most = 0;
  if (!tracks_) return most;
  for (ElementId t : doc_.children(*tracks_)) {
    if (is_track_tag(doc_.local_name(t))) most = std::max(most, send_holders(doc_, t));
  }
  return most;
}

// The first track holding more send holders than there are return tracks and more than allowed.
std::optional<DocIndex::ExcessSends> DocIndex::excess_send_holder(std::size_t allowed) const {
  if (!tracks_) return std::nullopt;
  std::size_t returns = 0;
  for (ElementId t : doc_.children(*tracks_)) {
    if (doc_.local_name(t) == "ReturnTrack") ++returns;
  }
  for (ElementId t : doc_.children(*tracks_)) {
    if (!is_track_tag(doc_.local_name(t))) continue;
    const std::size_t holders = send_holders(doc_, t);
    if (holders > returns && holders > allowed) {
      return ExcessSends{std::string(doc_.attribute(t, "Id").value_or("?")), holders, returns};
    }
  }
  return std::nullopt;
}

// Maps each track's Id to its TrackGroupId Value, with "-1" when that is missing; a later track
// with the same Id overwrites an earlier one.
std::unordered_map<std::string, std::string> DocIndex::track_groups() const {
  std::unordered_map<std::string, std::string> groups;
  if (!tracks_) return groups;
  for (ElementId t : doc_.children(*tracks_)) {
    if (!is_track_tag(doc_.local_name(t))) continue;
    const MaybeNode group = doc_.child(t, "TrackGroupId");
    const auto value = group ? doc_.attribute(*group, "Value") : std::nullopt;
    groups.insert_or_assign(std::string(doc_.attribute(t, "Id").value_or("")),
                            std::string(value.value_or("-1")));
  }
  return groups;
}

// Tracks whose group id is neither missing nor -1 and names no GroupTrack in this text.
std::vector<std::string> DocIndex::tracks_in_missing_groups() const {
  std::vector<std::string> out;
  if (!tracks_) return out;
  std::unordered_set<std::string_view> groups;
  for (ElementId t : doc_.children(*tracks_)) {
    if (doc_.local_name(t) == "GroupTrack") groups.insert(doc_.attribute(t, "Id").value_or(""));
  }
  for (ElementId t : doc_.children(*tracks_)) {
    if (!is_track_tag(doc_.local_name(t))) continue;
    const MaybeNode group = doc_.child(t, "TrackGroupId");
    const auto value = group ? doc_.attribute(*group, "Value") : std::nullopt;
    if (!value || *value == "-1" || groups.contains(*value)) continue;
    out.emplace_back(doc_.attribute(t, "Id").value_or("?"));
  }
  return out;
}

// Walks the tracks in order, keeping the groups still open. An ungrouped track closes them all; a
// grouped track closes groups until its own is innermost, and is reported if its group is no
// longer open. For group G, track A in G, ungrouped B, then C in G, C is reported. Group ids
// naming no GroupTrack are not checked here.
std::vector<DocIndex::OutsideGroup> DocIndex::tracks_outside_their_groups() const {
  std::vector<OutsideGroup> out;
  if (!tracks_) return out;
  std::unordered_set<std::string_view> groups;
  for (ElementId t : doc_.children(*tracks_)) {
    if (doc_.local_name(t) == "GroupTrack") groups.insert(doc_.attribute(t, "Id").value_or(""));
  }
  std::vector<std::string_view> open;  // the groups whose tracks may follow, innermost last
  for (ElementId t : doc_.children(*tracks_)) {
    const std::string_view name = doc_.local_name(t);
    if (!is_track_tag(name)) continue;
    const std::string_view id = doc_.attribute(t, "Id").value_or("");
    const MaybeNode group = doc_.child(t, "TrackGroupId");
    const std::string_view in = group ? doc_.attribute(*group, "Value").value_or("-1") : "-1";
    if (in == "-1") {
      open.clear();
    } else if (groups.contains(in)) {
      while (!open.empty() && open.back() != in) open.pop_back();
      if (open.empty()) out.push_back({std::string(id), std::string(in)});
    }
    // A group track opens after its own check, so tracks nested in it can follow.
    if (name == "GroupTrack") open.push_back(id);
  }
  return out;
}

// 0 when the text defines no pointee.
std::uint64_t DocIndex::max_pointee_id() const {
  std::uint64_t most = 0;
  for (const NumberAt& d : pointee_definitions(doc_.root())) most = std::max(most, d.number);
  return most;
}

std::vector<NumberAt> DocIndex::all_pointee_references() const {
  return pointee_references(doc_.root());
}

bool DocIndex::defines_pointee(std::uint64_t number) const {
  const std::vector<std::uint8_t> pointees = pointee_names(doc_);
  for (ElementId e = 0; e < doc_.element_count(); ++e) {
    if (pointees[doc_.name_id(e)] != 0 && number_attr(doc_, e, "Id") == number) return true;
  }
  return false;
}

namespace {

// The model, device hashes and index of a parsed tree.
Result<models::ProjectAst> read_model(const xml::Document& tree, const ReadBeside& beside,
                                      const reader::KnownTracks& known_tracks = {},
                                      const reader::KnownDevices& known = {},
                                      const reader::KnownDeviceHash& known_device = {}) {
  auto model = reader::read_set(tree, known_tracks);
  if (!model) return std::move(model).error();
  // The beside callback runs on a side thread while device hashes are read on this one; the join
  // comes before the model is returned.
  if (beside) {
    threads::SideThread walk([&] { beside(tree, *model); });
    reader::read_device_hashes(tree, *model, known, known_device);
    walk.join();
  } else {
    reader::read_device_hashes(tree, *model, known, known_device);
  }
  return model;
}

Result<IndexedSet> read_tree(xml::Document tree, const ReadBeside& beside) {
  auto model = read_model(tree, beside);
  if (!model) return std::move(model).error();
  return IndexedSet{std::move(*model), DocIndex(std::move(tree))};
}

// One side after the other, as the set reader goes.
Result<IndexedAls> read_indexed_als_in_turn(std::string_view als, const ReadBeside& beside,
                                            const TextDecoded& decoded) {
  // The callback hears the decoded text, or nullopt when decoding failed, before any error is
  // returned.
  auto text = reader::decompress_als(als);
  if (decoded) decoded(text ? std::optional(text->view()) : std::nullopt);
  if (!text) return std::move(text).error();
  auto set = read_indexed(text->view(), beside);
  if (!set) return std::move(set).error();
  return IndexedAls{std::move(*text), std::move(*set)};
}

// Reads `als`; `owned`, when given, holds those bytes and is emptied once
// they are decoded in full.
Result<IndexedAls> read_als(std::string_view als, const ReadBeside& beside, std::string* owned,
                            const TextDecoded& told) {
  // The text's memory must not move while it is parsed: without room for
  // the whole member, decode first. One more byte than the trailer says
  // tells a member that decodes to more.
  const std::size_t hint = gzip::size_hint(als);
  // A size hint of 0, or one above the largest text allowed, makes the set be read in turn.
  if (hint == 0 || hint > reader::kMaxXmlBytes) return read_indexed_als_in_turn(als, beside, told);
  ByteBuffer text;
  try {
    // When the room cannot be allocated, the set is read in turn instead.
    text.reserve(hint + 1);
  } catch (const std::bad_alloc&) {
    return read_indexed_als_in_turn(als, beside, told);
  }
  const char* data = text.data();
  gzip::Progress progress;
  utf8::ValidAsWritten valid_text;
  Result<void> decoded = success();
  xml::Document tree;
  Result<void> parsed = success();
  bool in_turn = false;
  {
    // Decodes into text on a side thread, publishing progress, while this thread parses what has
    // arrived so far.
    threads::SideThread decoder([&] {
      decoded = gzip::decompress_published(als, text, progress,
                                           [&](std::string_view so_far) { valid_text.take(so_far); });
      // Decoding more than the hint, a decode error or text that is not valid UTF-8 all send the
      // read back to the in-turn path.
      in_turn = !decoded || text.size() > hint || !valid_text.valid(text.view());
      // Read in full: the bytes are not needed again, while the parse goes on.
      if (!in_turn && owned != nullptr) {
        // Swapping with an empty string frees the compressed bytes, and malloc_trim returns freed
        // memory to the system. This happens only when no retry will need them.
        std::string().swap(*owned);
        malloc_trim(0);
      }
      if (!in_turn && told) told(text.view());
    });
    // Parses from data, up to hint bytes, each time blocking until the decoder has produced the
    // wanted count or has ended.
    parsed = xml::parse_growing_into(
        data, hint,
        [&](std::size_t want) {
          const auto seen = progress.wait_for(want);
          return xml::Growing{seen.size, seen.ended};
        },
        tree);
    decoder.join();
  }
  // Decoding failures, a member longer than the room, and text that is not
  // UTF-8 are told as the reader tells them; they are rare enough that
  // reading again in turn costs nothing that matters.
  if (in_turn) {
    // The partial tree and buffer are dropped before decoding again from als, which still holds
    // its bytes because owned is emptied only when no retry follows.
    tree = {};
    text.release();
    return read_indexed_als_in_turn(als, beside, told);
  }
  if (!parsed) return std::move(parsed).error().context("Failed to parse XML");
  auto set = read_tree(std::move(tree), beside);
  if (!set) return std::move(set).error();
  return IndexedAls{std::move(text), std::move(*set)};
}

}  // namespace

Result<IndexedSet> read_indexed(std::string_view text, const ReadBeside& beside) {
  auto parsed = xml::parse(text);
  if (!parsed) return std::move(parsed).error().context("Failed to parse XML");
  return read_tree(std::move(*parsed), beside);
}

Result<IndexedAls> read_indexed_als(std::string_view als, const ReadBeside& beside) {
  return read_als(als, beside, nullptr, {});
}

Result<IndexedAls> read_indexed_als(std::string&& als, const ReadBeside& beside,
                                    const TextDecoded& decoded) {
  // The owned string is passed both as the bytes to read and as the buffer to free once they are
  // decoded.
  return read_als(als, beside, &als, decoded);
}

namespace {

// Where an element of the old text starts in the edited one, when no edit
// touches its bytes. `shift[i]` is how much the edits before edit i move
// what follows them.
std::optional<std::uint32_t> untouched_begin(xml::ByteRange r, std::span<const xml::TextEdit> edits,
                                             const std::vector<std::int64_t>& shift) {
  // The first edit that ends past the element's start.
  const auto next = std::partition_point(edits.begin(), edits.end(),
                                         [&](const xml::TextEdit& x) { return x.end <= r.begin; });
  // Elements that an edit overlaps give nothing. The edits must be sorted and must not overlap for
  // the partition to hold. For one edit replacing bytes 10 to 14 with 6 bytes, an element at 20 to
  // 30 moves to 22, one at 12 to 30 is touched, and one at 5 to 9 stays at 5.
  if (next != edits.end() && next->begin < r.end) return std::nullopt;
  return static_cast<std::uint32_t>(r.begin + shift[next - edits.begin()]);
}

}  // namespace

Untouched untouched_parts(const models::ProjectAst& old_model, const xml::Document& old_tree,
                          std::span<const xml::TextEdit> edits) {
  Untouched out;
  // Running totals of size change: an edit replacing 4 bytes with 6 adds 2 to everything after it.
  std::vector<std::int64_t> shift(edits.size() + 1, 0);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    shift[i + 1] = shift[i] + std::int64_t{edits[i].size} - (edits[i].end - edits[i].begin);
  }
  // Track ids that occur more than once in the old model are never reused, since a lookup by id
  // could not tell them apart.
  std::unordered_set<std::string_view> seen, shared;
  for (const models::Track& t : old_model.tracks) {
    if (!seen.insert(t.id.text).second) shared.insert(t.id.text);
  }
  // The tracks taken whole have their devices taken with them.
  std::unordered_set<const models::Track*> whole;
  // Tracks under LiveSet/Tracks whose bytes no edit touched are keyed by their start in the edited
  // text.
  if (const auto tracks = old_tree.path(old_tree.root(), "LiveSet/Tracks")) {
    std::unordered_map<std::string_view, const models::Track*> by_id;
    for (const models::Track& t : old_model.tracks) {
      if (!shared.contains(t.id.text)) by_id.emplace(t.id.text, &t);
    }
    for (const xml::ElementId e : old_tree.children(*tracks)) {
      const auto id = old_tree.attribute(e, "Id");
      const auto hit = id ? by_id.find(*id) : by_id.end();
      if (hit == by_id.end()) continue;
      if (const auto begin = untouched_begin(old_tree.range(e), edits, shift)) {
        out.tracks.emplace(*begin, hit->second);
        whole.insert(hit->second);
      }
    }
  }
  // True when no other device in the same list has this id.
  const auto one_of_its_id = [](const std::vector<models::Device>& devices, const models::Device& d) {
    return std::count_if(devices.begin(), devices.end(),
                         [&](const models::Device& other) { return other.id == d.id; }) == 1;
  };
  parsers::ableton::for_each_hashed_device(
      old_tree, old_model,
      [&](xml::ElementId e, const models::Device& device, const models::Track* track) {
        // Devices of tracks reused whole, or of tracks with shared ids, are not recorded one by
        // one.
        if (track != nullptr && (whole.contains(track) || shared.contains(track->id.text))) return;
        // A device with no track belongs to the master's list.
        if (!one_of_its_id(track != nullptr ? track->devices : old_model.master.devices, device)) return;
        if (const auto begin = untouched_begin(old_tree.range(e), edits, shift)) {
          // Keyed by the start in the edited text, keeping the old start and the old model's
          // device.
          out.devices.emplace(*begin, UntouchedDevice{old_tree.range(e).begin, &device});
        }
      });
  return out;
}

// The lookups keep references to untouched and, through it, to the old model, so both must outlive
// what is returned.
KnownReads known_reads(const Untouched& untouched) {
  const auto track = [&untouched](std::uint32_t track_begin) -> const models::Track* {
    const auto hit = untouched.tracks.find(track_begin);
    return hit == untouched.tracks.end() ? nullptr : hit->second;
  };
  return {track,
          [track](std::uint32_t track_begin) -> const std::vector<models::Device>* {
            const models::Track* t = track(track_begin);
            return t != nullptr ? &t->devices : nullptr;
          },
          [&untouched](std::uint32_t device_begin) -> const models::ContentHash* {
            const auto hit = untouched.devices.find(device_begin);
            return hit == untouched.devices.end() ? nullptr : &hit->second.model->content_hash;
          }};
}

// Reads the edited tree, taking the reused tracks, device lists and device hashes from untouched
// by their start offsets in the new text.
Result<models::ProjectAst> read_edited_model(const xml::Document& tree, const Untouched& untouched,
                                             const ReadBeside& beside) {
  const KnownReads known = known_reads(untouched);
  return read_model(tree, beside, known.tracks, known.devices, known.device_hash);
}

}  // namespace tarno::splice
