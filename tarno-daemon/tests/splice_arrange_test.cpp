// Where a merged set's tracks stand: an order taken with the other side's
// tracks beside their neighbours, a track placed among its new group's, and
// a track added into a group among that group's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "splice/arrange.hpp"

namespace tarno::splice {
namespace {

// "G:-1 a:G b:G c:-1 R:-1r": ids, each with its group, "r" marking a return.
TrackList list_of(std::string_view text) {
  TrackList out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view item = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::size_t colon = item.find(':');
    std::string group(item.substr(colon + 1));
    const bool is_return = group.ends_with('r');
    if (is_return) group.pop_back();
    out.push_back({std::string(item.substr(0, colon)), group, is_return});
  }
  return out;
}

std::string text_of(const std::optional<TrackList>& list) {
  if (!list) return "none";
  std::string out;
  for (const TrackSlot& slot : *list) {
    if (!out.empty()) out += ' ';
    out += slot.id + ':' + slot.group + (slot.is_return ? "r" : "");
  }
  return out;
}

std::vector<models::TrackId> ids(std::initializer_list<const char*> list) {
  std::vector<models::TrackId> out;
  for (const char* id : list) out.push_back(models::TrackId{id});
  return out;
}

TEST(SpliceArrange, AnOrderKeepsTheOtherSidesTracksBesideTheirNeighbours) {
  struct Case {
    const char* name;
    const char* list;
    std::vector<models::TrackId> order;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the order alone", "a:-1 b:-1 c:-1 R:-1r", ids({"b", "c", "a", "R"}), "b:-1 c:-1 a:-1 R:-1r"},
      // The other side's duplicate stays below its original, whichever moved.
      {"a copy of the second track, the first moved to the end", "a:-1 b:-1 x:-1 c:-1 R:-1r",
       ids({"b", "c", "a", "R"}), "b:-1 x:-1 c:-1 a:-1 R:-1r"},
      {"a copy of the third track, the first moved to the end", "a:-1 b:-1 c:-1 x:-1 d:-1 R:-1r",
       ids({"b", "c", "d", "a", "R"}), "b:-1 c:-1 x:-1 d:-1 a:-1 R:-1r"},
      {"a copy of the first track, the second moved to the end", "a:-1 x:-1 b:-1 c:-1 R:-1r",
       ids({"a", "c", "b", "R"}), "a:-1 x:-1 c:-1 b:-1 R:-1r"},
      {"a copy above the first track goes with it", "x:-1 a:-1 b:-1 R:-1r", ids({"b", "a", "R"}),
       "b:-1 x:-1 a:-1 R:-1r"},
      {"a track the order lacks", "a:-1 b:-1", ids({"b", "z"}), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(in_order(list_of(c.list), c.order)), c.expected) << c.name;
}

TEST(SpliceArrange, ARegroupedTrackStandsAmongItsGroupsTracks) {
  struct Case {
    const char* name;
    const char* list;  // into's, the track still where it was
    const char* from;  // where from has it
    const char* track;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the last of its new group", "G:-1 a:G H:-1 b:H c:-1 R:-1r", "G:-1 H:-1 b:H a:H c:-1 R:-1r", "a",
       "G:-1 H:-1 b:H a:H c:-1 R:-1r"},
      // Into's own track at the end of the group stays there: a stays last.
      {"the last where into added one", "G:-1 a:G H:-1 b:H y:H c:-1 R:-1r", "G:-1 H:-1 b:H a:H c:-1 R:-1r",
       "a", "G:-1 H:-1 b:H y:H a:H c:-1 R:-1r"},
      {"before the track after it there", "G:-1 a:G H:-1 b:H d:H c:-1", "G:-1 H:-1 b:H a:H d:H c:-1", "a",
       "G:-1 H:-1 b:H a:H d:H c:-1"},
      {"after the track before it, with what that one holds", "a:-1 H:-1 b:H I:H i:I d:-1",
       "H:-1 b:H I:H i:I a:H e:H d:-1", "a", "H:-1 b:H I:H i:I a:H d:-1"},
      {"the first, the others gone", "a:-1 H:-1 c:-1", "H:-1 a:H b:H c:-1", "a", "H:-1 a:H c:-1"},
      {"out of its group before the next track at the top", "G:-1 a:G b:G c:-1 R:-1r",
       "G:-1 b:G a:-1 c:-1 R:-1r", "a", "G:-1 b:G a:-1 c:-1 R:-1r"},
      {"out of its group at the end of the top", "G:-1 a:G b:G R:-1r S:-1r", "G:-1 b:G a:-1 R:-1r S:-1r", "a",
       "G:-1 b:G a:-1 R:-1r S:-1r"},
      {"a group moves with its tracks", "I:-1 i:I j:I H:-1 b:H c:-1", "H:-1 b:H I:H i:I j:I c:-1", "I",
       "H:-1 b:H I:H i:I j:I c:-1"},
      {"a group the list lacks", "a:-1 c:-1", "H:-1 a:H c:-1", "a", "none"},
      {"a track the list lacks", "c:-1", "a:-1 c:-1", "a", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(regrouped(list_of(c.list), list_of(c.from), c.track)), c.expected) << c.name;
  }
}

// A track from added into a group lands among that group's tracks, though
// its neighbours on from's side stand elsewhere in the list.
TEST(SpliceArrange, AnAddedTrackStandsAmongItsGroupsTracks) {
  struct Case {
    const char* name;
    const char* list;  // into's, without the track
    const char* from;
    const char* track;
    std::optional<std::size_t> place;  // the index it goes before
  };
  const std::vector<Case> cases = {
      {"after a track brought into a new group there", "H:-1 a:H b:H x:-1 R:-1r",
       "H:-1 N:H x:N n:H a:H b:H R:-1r", "n", 1},
      {"the last of its group, its neighbour gone elsewhere", "H:-1 a:H c:-1 x:-1", "H:-1 a:H x:H n:H c:-1",
       "n", 2},
      {"after the track before it, with what that one holds", "H:-1 I:H i:I d:-1", "H:-1 I:H i:I n:H d:-1",
       "n", 3},
      {"at the end of the list", "H:-1 a:H", "H:-1 a:H n:H", "n", 2},
      {"at the top: none", "a:-1 b:-1", "a:-1 n:-1 b:-1", "n", std::nullopt},
      {"a group the list lacks", "a:-1", "N:-1 n:N a:-1", "n", std::nullopt},
      {"a track the list holds", "H:-1 n:H", "H:-1 n:H", "n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(added_place(list_of(c.list), list_of(c.from), c.track), c.place) << c.name;
  }
}

}  // namespace
}  // namespace tarno::splice
