// Clip identity: the ids the reader gives clips, the way back from an id to
// its element, and what the differ makes of them on sets laid out as Live 9
// (no clip Id) and Live 10 to 12 (one Id shared by a track's session clips)
// write them.

#include "parsers/clip_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "differ.hpp"
#include "fixtures/set_builder.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "xml/xml.hpp"

namespace tarno {
namespace {

namespace identity = parsers::clip_identity;
using identity::ClipKey;
using identity::NameRank;
using identity::OwnId;
using identity::SessionSlot;
using models::ClipId;
using models::SemanticDelta;
using testing::SetClip;
using testing::SetSpec;
using testing::SetTrack;

ClipId slot(std::uint32_t position) { return identity::to_clip_id(SessionSlot{position}); }
ClipId named(std::string name, std::uint32_t rank) {
  return identity::to_clip_id(NameRank{std::move(name), rank});
}

TEST(ClipIdText, RoundTripsAndNeverMeetsAnOwnId) {
  const ClipKey keys[] = {SessionSlot{1},        SessionSlot{17},
                          SessionSlot{4294967295}, NameRank{"", 1},
                          NameRank{"C", 2},      NameRank{"2 5-Eko", 12},
                          NameRank{" lead ", 3}, OwnId{"0"},
                          OwnId{"slot 1"},       OwnId{""}};
  std::set<std::string> texts;
  for (const ClipKey& key : keys) {
    const ClipId id = identity::to_clip_id(key);
    SCOPED_TRACE(id.text);
    EXPECT_EQ(identity::to_clip_key(id), key);
    EXPECT_EQ(identity::is_derived(id), !std::holds_alternative<OwnId>(key));
    EXPECT_TRUE(texts.insert(id.text).second);
  }

  // Texts that only look derived are own ids: the forms are exact.
  for (const char* text : {"\x1fslot 0", "\x1fslot 01", "\x1fslot ", "\x1fslot 4294967296",
                           "\x1fslot 1 ", "\x1f" "arrangement 1", "\x1f" "arrangement 0 C",
                           "\x1fother 1", "\x1f", "slot 1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(identity::is_derived(ClipId{text}));
    EXPECT_EQ(identity::to_clip_key(ClipId{text}), ClipKey(OwnId{text}));
  }

  // The mark cannot reach an Id attribute, not even as a reference.
  EXPECT_FALSE(xml::parse("<A Id='&#x1F;slot 1'/>").ok());
  EXPECT_FALSE(xml::parse("<A Id='\x1fslot 1'/>").ok());
}

// A MIDI track in Live 11's layout: every session clip carries Id "0", the
// arrangement clips 0, 1, ...
SetTrack live11_track() {
  SetTrack t{.kind = testing::SetTrackKind::Midi, .id = "20", .name = "Lead"};
  t.clips = {
      SetClip{.id = "0", .name = "A", .start = 0, .notes = {{60, 0, 1, 100}}},
      SetClip{.id = "1", .name = "B", .start = 8, .notes = {{62, 0, 1, 100}}},
      SetClip{.id = "0", .name = "Verse", .session = true, .slot = 1, .notes = {{64, 0, 1, 100}}},
      SetClip{.id = "0", .name = "Hook", .session = true, .slot = 2, .notes = {{65, 0, 1, 100}}},
      SetClip{.id = "0", .name = "", .session = true, .slot = 4, .notes = {{67, 0, 1, 100}}},
  };
  return t;
}

// A Live 9 track: no clip Id anywhere; names repeat, and the document order
// is not the time order.
SetSpec live9_set() {
  SetSpec spec;
  spec.creator = "Ableton Live 9.7.7";
  spec.clip_ids = false;
  spec.color_element = testing::ColorElement::ColorIndex;
  SetTrack t{.kind = testing::SetTrackKind::Midi, .id = "12", .name = "Chords"};
  // The ids are written only when clip_ids is switched on again.
  t.clips = {
      SetClip{.id = "0", .name = "C", .start = 32, .notes = {{60, 0, 1, 100}}},
      SetClip{.id = "1", .name = "F", .start = 16, .notes = {{65, 0, 1, 100}}},
      SetClip{.id = "2", .name = "C", .start = 0, .notes = {{60, 0, 2, 100}}},
      SetClip{.id = "3", .name = "", .start = 48, .notes = {{67, 0, 1, 100}}},
      SetClip{.id = "4", .name = "C", .session = true, .notes = {{48, 0, 1, 100}}},
  };
  spec.tracks = {t};
  return spec;
}

std::vector<std::string> ids_of(const models::Track& t) {
  std::vector<std::string> ids;
  for (const auto& c : t.clips) ids.push_back(c.id.text);
  return ids;
}

models::ProjectAst read(const SetSpec& spec) {
  auto ast = parsers::ableton::parse_xml(testing::set_xml(spec));
  EXPECT_TRUE(ast.ok()) << (ast.ok() ? "" : ast.error().message());
  return ast.ok() ? *std::move(ast) : models::ProjectAst{};
}

TEST(ClipIdentity, ReaderNamesSlotsOwnIdsAndNameRanks) {
  SetSpec live11;
  live11.tracks = {live11_track()};
  EXPECT_EQ(ids_of(read(live11).tracks.at(0)),
            (std::vector<std::string>{slot(1).text, slot(2).text, slot(4).text, "0", "1"}));

  // Ranks count within one name in time order: C at 0 is the first C.
  EXPECT_EQ(ids_of(read(live9_set()).tracks.at(0)),
            (std::vector<std::string>{slot(1).text, named("C", 2).text, named("F", 1).text,
                                      named("C", 1).text, named("", 1).text}));
}

// Both ways agree on every clip: the element the reader read for an id is the
// element find_clip gives back for it.
TEST(ClipIdentity, FindClipGivesBackTheElementOfEveryId) {
  SetSpec spec = live9_set();
  spec.tracks.push_back(live11_track());
  for (bool with_ids : {true, false}) {
    SCOPED_TRACE(with_ids ? "own ids" : "no ids");
    spec.clip_ids = with_ids;
    const std::string text = testing::set_xml(spec);
    auto doc = xml::parse(text);
    ASSERT_TRUE(doc.ok());
    auto ast = parsers::ableton::parse_xml(text);
    ASSERT_TRUE(ast.ok());
    const auto tracks_element = doc->path(doc->root(), "LiveSet/Tracks");
    ASSERT_TRUE(tracks_element);
    std::size_t k = 0;
    for (xml::ElementId track : doc->children(*tracks_element)) {
      const auto clips = identity::track_clips(*doc, track);
      const auto& model = ast->tracks.at(k++);
      ASSERT_EQ(clips.size(), model.clips.size());
      const auto slots = identity::session_slots(*doc, track);
      for (std::size_t c = 0; c < clips.size(); ++c) {
        SCOPED_TRACE(clips[c].id.text);
        EXPECT_EQ(clips[c].id, model.clips[c].id);
        EXPECT_EQ(identity::find_clip(*doc, track, clips[c].id), clips[c].element);
        // A session clip's slot entry sits at its position in the slot list.
        const ClipKey key = identity::to_clip_key(clips[c].id);
        if (const auto* s = std::get_if<SessionSlot>(&key)) {
          ASSERT_TRUE(clips[c].slot);
          EXPECT_EQ(slots.at(s->position - 1), *clips[c].slot);
        } else {
          EXPECT_FALSE(clips[c].slot);
        }
      }
      EXPECT_FALSE(identity::find_clip(*doc, track, slot(3)));  // an empty slot
      EXPECT_FALSE(identity::find_clip(*doc, track, named("C", 9)));
      EXPECT_FALSE(identity::find_clip(*doc, track, ClipId{"77"}));
    }
  }
}

struct DiffCase {
  const char* name;
  std::function<void(SetSpec&)> change;
  // Every delta as its kind index and clip id, in any order.
  std::vector<std::pair<std::size_t, ClipId>> want;
};

std::pair<std::size_t, ClipId> clip_delta(const SemanticDelta& d) {
  return std::visit(
      [&](const auto& v) -> std::pair<std::size_t, ClipId> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SemanticDelta::ClipAdded>) {
          return {d.index(), v.clip.id};
        } else if constexpr (requires { v.clip; }) {
          return {d.index(), v.clip};
        } else {
          return {d.index(), ClipId{"(not a clip delta)"}};
        }
      },
      d.value);
}

void expect_deltas(const SetSpec& base, const DiffCase& c) {
  SCOPED_TRACE(c.name);
  SetSpec changed = base;
  c.change(changed);
  const auto old_set = read(base);
  const auto new_set = read(changed);
  const auto deltas = differ::diff(old_set, new_set);
  const auto names = models::NameMap::from_asts({old_set, new_set});
  std::multiset<std::pair<std::size_t, ClipId>> got, want(c.want.begin(), c.want.end());
  std::string text;
  for (const auto& d : deltas) {
    got.insert(clip_delta(d));
    text += d.display_summary(names) + "\n";
  }
  EXPECT_EQ(got, want) << text;
}

// Kind indexes of the clip deltas.
constexpr std::size_t kAdded = 7;
constexpr std::size_t kRemoved = 8;
constexpr std::size_t kMoved = 9;
constexpr std::size_t kRenamed = 11;
constexpr std::size_t kEdited = 12;

SetClip& clip_named(SetSpec& s, std::string_view name, double start) {
  auto& clips = s.tracks.at(0).clips;
  auto it = std::find_if(clips.begin(), clips.end(),
                         [&](const SetClip& c) { return c.name == name && c.start == start; });
  if (it == clips.end()) throw std::logic_error("no such clip in the fixture");
  return *it;
}

TEST(ClipIdentityDiff, SessionSlotsCompareSlotBySlot) {
  SetSpec base;
  base.tracks = {live11_track()};
  auto in_slot = [](SetSpec& s, std::uint32_t position) -> SetClip& {
    for (SetClip& c : s.tracks.at(0).clips)
      if (c.session && c.slot == position) return c;
    throw std::logic_error("no such slot in the fixture");
  };
  auto filled = [](std::uint32_t position) {
    return SetClip{.id = "0", .session = true, .slot = position, .notes = {{70, 0, 1, 100}}};
  };
  const DiffCase cases[] = {
      {"an edit in the second of three slots that share Id 0",
       [&](SetSpec& s) { in_slot(s, 2).notes[0].velocity = 1; },
       {{kEdited, slot(2)}}},
      {"edits in every slot",
       [&](SetSpec& s) {
         for (std::uint32_t p : {1u, 2u, 4u}) in_slot(s, p).notes[0].key += 1;
       },
       {{kEdited, slot(1)}, {kEdited, slot(2)}, {kEdited, slot(4)}}},
      {"empty slots filled",
       [&](SetSpec& s) {
         for (std::uint32_t p : {3u, 5u, 6u, 9u}) s.tracks[0].clips.push_back(filled(p));
       },
       {{kAdded, slot(3)}, {kAdded, slot(5)}, {kAdded, slot(6)}, {kAdded, slot(9)}}},
      {"a session clip renamed: its slot keeps it",
       [&](SetSpec& s) { in_slot(s, 4).name = "Bridge"; },
       {{kRenamed, slot(4)}}},
      {"a clip dragged to another slot", [&](SetSpec& s) { in_slot(s, 2).slot = 3; },
       {{kRemoved, slot(2)}, {kAdded, slot(3)}}},
      {"a slot emptied", [&](SetSpec& s) { std::erase_if(s.tracks[0].clips, [](const SetClip& c) {
                             return c.session && c.slot == 1;
                           }); },
       {{kRemoved, slot(1)}}},
      {"an arrangement clip with the session clips' Id moved",
       [&](SetSpec& s) { clip_named(s, "A", 0).start = 4; },
       {{kMoved, ClipId{"0"}}}},
  };
  for (const DiffCase& c : cases) expect_deltas(base, c);
}

TEST(ClipIdentityDiff, ArrangementClipsWithoutIdGoByNameAndRank) {
  const SetSpec base = live9_set();
  const DiffCase cases[] = {
      {"the second C moved, still after the first",
       [](SetSpec& s) { clip_named(s, "C", 32).start = 40; },
       {{kMoved, named("C", 2)}}},
      {"the only F moved before every C", [](SetSpec& s) { clip_named(s, "F", 16).start = 0; },
       {{kMoved, named("F", 1)}}},
      {"an unnamed clip edited", [](SetSpec& s) { clip_named(s, "", 48).notes[0].key = 50; },
       {{kEdited, named("", 1)}}},
      {"a clip of a new name added first in time",
       [](SetSpec& s) {
         s.tracks[0].clips.push_back(SetClip{.name = "G", .start = 0, .notes = {{55, 0, 1, 90}}});
       },
       {{kAdded, named("G", 1)}}},
      {"a C added after the others",
       [](SetSpec& s) {
         s.tracks[0].clips.push_back(SetClip{.name = "C", .start = 64, .notes = {{60, 0, 1, 90}}});
       },
       {{kAdded, named("C", 3)}}},
      {"an F removed", [](SetSpec& s) { std::erase_if(s.tracks[0].clips, [](const SetClip& c) {
                          return c.name == "F";
                        }); },
       {{kRemoved, named("F", 1)}}},
      // Beside the older set a clip is found again by what it holds and
      // where it sits: a new name, or a clip of its name coming or going,
      // leaves the others as they were.
      {"the only F renamed", [](SetSpec& s) { clip_named(s, "F", 16).name = "G"; },
       {{kRenamed, named("F", 1)}}},
      {"the first C renamed while a second follows",
       [](SetSpec& s) { clip_named(s, "C", 0).name = "Am"; },
       {{kRenamed, named("C", 1)}}},
      {"the first C removed", [](SetSpec& s) { std::erase_if(s.tracks[0].clips, [](const SetClip& c) {
                                 return c.name == "C" && !c.session && c.start == 0;
                               }); },
       {{kRemoved, named("C", 1)}}},
      {"a C added before the others",
       [](SetSpec& s) {
         s.tracks[0].clips.push_back(SetClip{.name = "C", .start = 8, .notes = {{62, 0, 1, 90}}});
       },
       {{kAdded, named("C", 3)}}},
      {"both Cs moved past each other",
       [](SetSpec& s) {
         clip_named(s, "C", 0).start = 40;
         clip_named(s, "C", 32).start = 4;
       },
       {{kMoved, named("C", 1)}, {kMoved, named("C", 2)}}},
      // A clip that still sits where it sat stayed there: the second C now
      // playing what the first played is a copy edited apart, not the first
      // moved.
      {"the first C edited and the second made to play what the first played",
       [](SetSpec& s) {
         clip_named(s, "C", 32).notes = clip_named(s, "C", 0).notes;
         clip_named(s, "C", 0).notes[0].key = 61;
       },
       {{kEdited, named("C", 1)}, {kEdited, named("C", 2)}}},
      {"the first C dragged over the second",
       [](SetSpec& s) {
         std::erase_if(s.tracks[0].clips, [](const SetClip& c) { return c.name == "C" && c.start == 32; });
         clip_named(s, "C", 0).start = 32;
       },
       {{kMoved, named("C", 1)}, {kRemoved, named("C", 2)}}},
      {"the session clip edited", [](SetSpec& s) { s.tracks[0].clips.back().notes[0].key = 49; },
       {{kEdited, slot(1)}}},
  };
  for (const DiffCase& c : cases) expect_deltas(base, c);
}

}  // namespace
}  // namespace tarno
