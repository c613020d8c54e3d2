#pragma once
// Where the tracks of a merged set stand: the order a merge takes from one
// side, with the other side's own tracks kept beside their neighbours, and a
// track moved into another group placed among that group's tracks as Live
// keeps them, a group's tracks right after it, and a track added into a
// group among that group's tracks. Pure computation over lists
// of track ids; the apply half of a merge turns the result into moves of
// the track elements. Any thread.

#include <optional>
#include <string>
#include <vector>

#include "models/ast.hpp"

namespace tarno::splice {

// One track of a set's track list, as the set's text holds it.
struct TrackSlot {
  std::string id;
  std::string group = "-1";  // the Id of the group track it sits in; "-1" for none
  bool is_return = false;
  bool operator==(const TrackSlot&) const = default;
};
using TrackList = std::vector<TrackSlot>;

// The list with the tracks of `order` in that sequence. A track the order
// does not name goes along with the order's track before it in `list` (the
// first one's when none is before it), so a track one side added stays
// beside the track it was put beside. None when the list lacks a track of
// the order.
std::optional<TrackList> in_order(const TrackList& list, const std::vector<models::TrackId>& order);

// The list with `track` (and, for a group track, the tracks inside it) put
// into the group `from` holds it in, where `from` places it among that
// group's tracks: before the first track after it there that the list also
// holds in that group, else after the last before it (with what is inside
// that one), else at the end of the group's tracks (just after the group
// track when it was the first). At the top level the end is the first
// return track. None when the list lacks the track, or the group.
std::optional<TrackList> regrouped(const TrackList& list, const TrackList& from, const std::string& track);

// Where a track `from` added into a group goes in the list: among that
// group's tracks, placed as `regrouped` places a track. The index in `list`
// it goes before (the list's size: at its end). None when from holds it in
// no group, the list holds it already, or the list lacks its group.
std::optional<std::size_t> added_place(const TrackList& list, const TrackList& from, const std::string& track);

}  // namespace tarno::splice
