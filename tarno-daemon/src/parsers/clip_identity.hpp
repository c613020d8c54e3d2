#pragma once
// Which clip of a track a ClipId names, both ways: the set reader gives every
// clip element its id, and the merge engine finds the element of an id again.
//
// Live's own clip Id cannot serve alone: Live 10 to 12 give the session clips
// of one track the same Id (usually "0"), and Live 9 writes no clip Id at all.
// So:
// - a clip in a session slot is named by the slot's position in the track's
//   slot list, in every Live version;
// - an arrangement clip keeps its own Id;
// - an arrangement clip without one is named by its name and its rank among
//   the track's arrangement clips of that name, in time order, so adding or
//   moving a clip never renames the clips of other names.
// Derived ids start with U+001F, a character no XML attribute can hold, so
// they never equal an Id that a set carries.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::clip_identity {

// The session slot at this position of the track's slot list, counted from 1
// as Live shows scenes.
struct SessionSlot {
  std::uint32_t position = 0;
  bool operator==(const SessionSlot&) const = default;
};
// An arrangement clip by its own Id attribute text.
struct OwnId {
  std::string id{};
  bool operator==(const OwnId&) const = default;
};
// The rank-th (from 1) arrangement clip named `name`, in time order.
struct NameRank {
  std::string name{};
  std::uint32_t rank = 0;
  bool operator==(const NameRank&) const = default;
};
using ClipKey = std::variant<SessionSlot, OwnId, NameRank>;

models::ClipId to_clip_id(const ClipKey& key);
// Any id that is not a well-formed derived id is an OwnId.
ClipKey to_clip_key(const models::ClipId& id);
// True for ids the reader made up (session slots, name and rank).
bool is_derived(const models::ClipId& id);

// One clip element of a track and the id it goes by.
struct TrackClip {
  xml::ElementId element = 0;
  models::ClipId id{};
  // The slot-list entry (the outer ClipSlot) of a session clip; none for an
  // arrangement clip.
  std::optional<xml::ElementId> slot{};
};

// True for a clip element (MidiClip, AudioClip).
bool is_clip_element(const xml::Document& doc, xml::ElementId e);

// Every clip of a track element, in document order: the clip elements at any
// depth below DeviceChain/MainSequencer, outside excluded elements, not inside
// another clip. A slot gives at most one clip (its first). An arrangement clip
// needs no Id: without one it is named by NameRank.
std::vector<TrackClip> track_clips(const xml::Document& doc, xml::ElementId track);

// The element of the clip that `id` names in the track, or none. Of several
// clips with one own Id the last counts, as in the differ. Walks the track's
// clips once per call: index track_clips for many lookups.
std::optional<xml::ElementId> find_clip(const xml::Document& doc, xml::ElementId track,
                                        const models::ClipId& id);

// The entries (outer ClipSlot elements) of the track's slot list in order, so
// that entry k holds SessionSlot{k + 1}; empty when the track has no list.
std::vector<xml::ElementId> session_slots(const xml::Document& doc, xml::ElementId track);

// The ids the clips of one track's newer version go by beside its older
// version, one per new clip in order: what every comparison of two sets and
// every text about them goes by. A clip keeps its own id, except a NameRank
// one, whose rank shifts when a clip of its name comes, goes or is renamed:
// it is matched with an older NameRank clip by what it holds and where it
// sits, and takes that clip's id; one without a match gets an id the older
// clips do not use.
std::vector<models::ClipId> aligned_ids(const std::vector<models::Clip>& old_clips,
                                        const std::vector<models::Clip>& new_clips);

}  // namespace tarno::parsers::clip_identity
