// Splicing approved changes into the into text: byte-exact output, bytes
// outside the edits untouched, skips with their reasons, and the result
// validating.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "differ.hpp"
#include "fixtures/merge_sweep.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/splice_run.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "fixtures/triple_builder.hpp"

namespace tarno::splice {
namespace {

using D = models::SemanticDelta;
using testing::SetSpec;
using testing::Triple;

// Collects one splice run for the tests to check: the three texts it ran on, what apply returned,
// and the verdict of validating the result. When apply fails, splice_texts returns it with outcome
// left default-built, so the failure shows as a failed expectation rather than a crash.
struct Spliced {
  testing::TripleTexts texts;
  ApplyOutcome outcome;
  // Starts as success, so a run that stopped before validation does not also report a validation
  // error.
  Result<void> valid = success();
};

using Approve = std::function<std::vector<std::string>(const SplicePlan&)>;

// Plans the three texts, applies `approve` (the auto-approved ids when empty)
// and validates the result.
Spliced splice_texts(testing::TripleTexts texts, const Approve& approve = {}) {
  // The texts are moved in first and every later step reads s.texts. A test can then compare the
  // output with the exact from or into text the splice was given.
  Spliced s{std::move(texts), {}, success()};
  // Parses and plans base, from and into in one call. m carries each side's index and model beside
  // the plan, and the rest of this function uses them in that form.
  const auto m = testing::plan_merge(s.texts.base, s.texts.from, s.texts.into);
  // An empty Approve means "what a user who ticks nothing would get": only the plan's
  // auto-approved ids. all_from and the per-test lambdas replace that choice.
  const auto ids = approve ? approve(m.plan) : testing::auto_approved(m.plan);
  // Into's index comes first: the result is into's text with from's pieces spliced in, never the
  // other way round.
  auto outcome = apply(m.into.index, m.from.index, m.plan, ApprovalSet::from_ids(ids));
  EXPECT_TRUE(outcome.ok()) << outcome.error().message();
  // Nothing more can be checked without an outcome. The default valid() stays success, so only the
  // failed EXPECT above reports the run.
  if (!outcome) return s;
  s.outcome = std::move(*outcome);
  // Turns the plan and the outcome into the list of changes that actually landed. Both checks
  // below and validate judge the result against that list, not against everything that was
  // approved.
  auto applied = testing::applied_changes(m.plan, s.outcome);
  // A copy of from's model. It goes to both checks and to both validations, so every judge sees
  // the same from.
  models::ProjectAst from = m.from.model;
  expect_kept(s.outcome.kept, m.into.model, from);
  expect_as_written(s.outcome.tracks_as_written, applied, from);
  // The verdict every test asserts on. It re-reads the output text and checks it against into's
  // model and index, from, and the applied changes.
  s.valid = validate(m.into.model, from, m.into.index, s.outcome.xml.view(), applied);
  // As a merge validates: the result's tree taken from into's and the
  // edits, which must judge the same.
  if (s.outcome.edits) {
    bool into_done = false;
    // This overload takes into_facts of into's index, into's document, the edits and an empty
    // document. It signals through the last callback once it has worked through into.
    const auto edited = validate(m.into.model, from, into_facts(m.into.index),
                                 s.outcome.xml.view(), applied, m.into.index.doc(), *s.outcome.edits,
                                 xml::Document(), [&] { into_done = true; });
    // The callback must have run, or the edited path never reached its check of into.
    EXPECT_TRUE(into_done);
    // Each verdict is compared as text, "<valid>" for success or the error message otherwise. Both
    // paths must accept the same result, and when they reject it they must give the same message.
    EXPECT_EQ(edited ? std::string("<valid>") : edited.error().message(),
              s.valid ? std::string("<valid>") : s.valid.error().message());
    // Rebuilding the tree from into's document and the edits must work whenever the output text
    // itself parses. It may fail only where xml::parse also rejects the output.
    auto tree = xml::edited_tree(m.into.index.doc(), s.outcome.xml.view(), *s.outcome.edits);
    EXPECT_TRUE(tree.has_value() || !xml::parse(s.outcome.xml.view()));
  }
  return s;
}

// Renders the triple's three specs to text and splices them. Tests that need to doctor the text
// call splice_texts directly instead.
Spliced splice_triple(const Triple& t, const Approve& approve = {}) {
  return splice_texts(testing::texts_of(t), approve);
}

// Every from-side change, ticked or not.
std::vector<std::string> all_from(const SplicePlan& plan) {
  // Collects every from-side change whether or not the plan would tick it, so whole-track rows,
  // parts and picks answered "from" are all approved. Into-side rows are left out.
  std::vector<std::string> ids;
  for (const SpliceChange& c : plan.changes) {
    if (c.side == Side::From) ids.push_back(c.id);
  }
  return ids;
}

// Like all_from, but only rows whose delta kind name matches, for example "ClipContentChanged".
// This lets a test approve one change and leave its neighbours unticked.
std::vector<std::string> from_of_kind(const SplicePlan& plan, std::string_view kind) {
  std::vector<std::string> ids;
  for (const SpliceChange& c : plan.changes) {
    if (c.side == Side::From && c.delta.kind_name() == kind) ids.push_back(c.id);
  }
  return ids;
}

// The element of `text` that starts with `start_tag_prefix`, up to its end tag.
std::string element_text(const std::string& text, const std::string& start_tag_prefix,
                         const std::string& end_tag) {
  // Finds the first element that opens with the given prefix. It ends at the first end tag after
  // that start, so the cut is exact only for elements with no same-named element inside them.
  const auto begin = text.find(start_tag_prefix);
  EXPECT_NE(begin, std::string::npos) << start_tag_prefix;
  // The end tag is included, so the slice can be searched for verbatim in the output or spliced
  // into an expected text.
  const auto end = text.find(end_tag, begin) + end_tag.size();
  return text.substr(begin, end - begin);
}

// Replaces only the first occurrence and flags a failure when the text is absent. The id and
// counter rewrites below rely on each search string appearing exactly once.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return text.replace(at, what.size(), with);
}

// With into untouched and every from change approved, the output must equal from's text byte for
// byte. That proves each value is written into the same element and attribute the reader took it
// from, including the alternate layouts the shape functions switch on: user names, speaker values,
// ColorIndex, tempo in the transport, a time signature list and the main track.
TEST(SpliceApply, ValueChangesLandWhereTheReaderReadsThem) {
  struct Case {
    const char* name;
    // Applied to base before the triple is made, so all three versions share one layout. A case
    // needs this when the value it changes can live in more than one place.
    std::function<void(SetSpec&)> shape;   // of all three versions
    std::function<void(SetSpec&)> change;  // of the from side
  };
  // No reshaping: the lean set's own layout.
  const auto plain = [](SetSpec&) {};
  const std::vector<Case> cases = {
      {"rename", plain, [](SetSpec& s) { s.tracks[1].name = "Piano"; }},
      {"rename of a user name", [](SetSpec& s) { s.tracks[1].name_in_user_name = true; },
       [](SetSpec& s) { s.tracks[1].name = "Piano"; }},
      {"mute", plain, [](SetSpec& s) { s.tracks[1].muted = true; }},
      {"mute on the speaker", [](SetSpec& s) { s.speaker_value_attribute = true; },
       [](SetSpec& s) { s.tracks[1].muted = true; }},
      {"volume", plain, [](SetSpec& s) { s.tracks[0].volume = 0.25; }},
      {"pan", plain, [](SetSpec& s) { s.tracks[0].pan = -0.5; }},
      {"colour", plain, [](SetSpec& s) { s.tracks[0].color = 9; }},
      {"colour index", [](SetSpec& s) { s.color_element = testing::ColorElement::ColorIndex; },
       [](SetSpec& s) { s.tracks[0].color = 9; }},
      {"clip rename", plain, [](SetSpec& s) { s.tracks[0].clips[1].name = "Chorus"; }},
      {"clip move", plain, [](SetSpec& s) { s.tracks[0].clips[1].start = 32; }},
      {"clip resize", plain, [](SetSpec& s) { s.tracks[0].clips[1].length = 12; }},
      {"clip move and resize", plain,
       [](SetSpec& s) {
         // A move and a resize of one clip in one save must both land, as two changes on one
         // element.
         s.tracks[0].clips[1].start = 32;
         s.tracks[0].clips[1].length = 12;
       }},
      {"clip content", plain, [](SetSpec& s) { s.tracks[0].clips[1].notes[0].key = 41; }},
      {"session clip content", plain, [](SetSpec& s) { s.tracks[0].clips[2].notes[0].key = 41; }},
      {"device switch", plain, [](SetSpec& s) { s.tracks[0].devices[1].enabled = false; }},
      {"device parameter", plain, [](SetSpec& s) { s.tracks[0].devices[1].params[0].value = 0.75; }},
      {"tempo", plain, [](SetSpec& s) { s.tempo = 128.5; }},
      {"tempo in the transport", [](SetSpec& s) { s.transport_tempo = true; },
       [](SetSpec& s) { s.tempo = 90; }},
      {"time signature count", plain, [](SetSpec& s) { s.numerator = 7; s.denominator = 8; }},
      {"time signature list", [](SetSpec& s) { s.time_signature_list = true; },
       [](SetSpec& s) { s.numerator = 3; }},
      {"master volume", plain, [](SetSpec& s) { s.master.volume = 0.5; }},
      {"main track volume", [](SetSpec& s) { s.master_element = testing::MasterElement::MainTrack; },
       [](SetSpec& s) { s.master.volume = 0.5; }},
  };
  // Each case builds a fresh triple from its own shaped base, so no case sees another's change.
  for (const Case& c : cases) {
    SetSpec base = testing::lean_set();
    c.shape(base);
    Triple t = testing::triple_of(base);
    // Only from changes; into stays equal to base, which is what makes the byte-for-byte
    // comparison below a fair test.
    c.change(t.from);
    // Approve everything the from side did: with into unchanged the result
    // is the from text byte for byte.
    const Spliced s = splice_triple(t, all_from);
    EXPECT_EQ(s.outcome.xml.view(), s.texts.from) << c.name;
    EXPECT_TRUE(s.outcome.skipped.empty()) << c.name;
    // A non-empty applied list guards against the trivial pass where nothing changed and from
    // already equalled into.
    EXPECT_FALSE(s.outcome.applied.empty()) << c.name;
    // The message is read only when validation failed; on success an empty string is streamed
    // instead.
    EXPECT_TRUE(s.valid.ok()) << c.name << ": " << (s.valid ? "" : s.valid.error().message());
  }
}

// The full fixture writes every element Live writes, pointee ids numbered in
// document order: a from side that adds or removes anything renumbers every
// later pointee, as Live's own saves do.
TEST(SpliceApply, EveryKindOfChangeMergesIntoTheFullFixture) {
  // Against the full fixture, additions and removals renumber every later pointee in from's text.
  // Texts can then no longer match byte for byte, so the merged set is compared by reading it back
  // into a model.
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> change;  // of the from side
  };
  // Covers each value kind plus additions and removals of devices, arrangement and session clips
  // and tracks, all in one from save.
  const std::vector<Case> cases = {
      {"rename", [](SetSpec& s) { s.tracks[0].name = "Sub"; }},
      {"rename of a user name", [](SetSpec& s) { s.tracks[2].name = "Rhodes"; }},
      {"mute", [](SetSpec& s) { s.tracks[0].muted = true; }},
      {"volume and pan", [](SetSpec& s) { s.tracks[1].volume = 0.4; s.tracks[1].pan = 0.5; }},
      {"colour", [](SetSpec& s) { s.tracks[0].color = 9; }},
      {"clip rename", [](SetSpec& s) { s.tracks[0].clips[0].name = "Opening"; }},
      {"clip move", [](SetSpec& s) { s.tracks[0].clips[1].start = 40; }},
      {"clip resize", [](SetSpec& s) { s.tracks[0].clips[1].length = 4; }},
      {"clip content", [](SetSpec& s) { s.tracks[0].clips[0].notes[0].key = 37; }},
      {"audio clip content", [](SetSpec& s) { s.tracks[1].clips[0].warp_markers[1].beat_time = 5; }},
      {"session clip content", [](SetSpec& s) { s.tracks[0].clips[2].notes[0].key = 50; }},
      {"device switch", [](SetSpec& s) { s.tracks[0].devices[0].enabled = false; }},
      {"device parameter", [](SetSpec& s) { s.tracks[2].devices[0].params[0].value = 0.9; }},
      {"tempo and time signature", [](SetSpec& s) { s.tempo = 97; s.numerator = 6; s.denominator = 8; }},
      {"master volume", [](SetSpec& s) { s.master.volume = 0.5; }},
      {"added device", [](SetSpec& s) { s.tracks[2].devices.push_back(s.tracks[1].devices[0]); }},
      {"added arrangement clip",
       [](SetSpec& s) {
         s.tracks[2].clips.push_back(testing::SetClip{.id = "1", .name = "Stab", .start = 56, .length = 2,
                                                      .notes = {{72, 0, 0.5, 100}}});
       }},
      {"added session clip",
       [](SetSpec& s) {
         s.tracks[0].clips.push_back(testing::SetClip{.id = "3", .name = "Jam", .length = 4, .session = true,
                                                      .notes = {{52, 0, 1, 90}}});
       }},
      {"added track",
       [](SetSpec& s) {
         testing::SetTrack copy = s.tracks[1];
         copy.id = "30";
         copy.name = "Drums 2";
         s.tracks.insert(s.tracks.begin() + 3, copy);
       }},
      {"removed clip", [](SetSpec& s) { s.tracks[1].clips.pop_back(); }},
      {"removed device", [](SetSpec& s) { s.tracks[0].devices.erase(s.tracks[0].devices.begin()); }},
      {"removed track", [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 2); }},
  };
  // Into turns down a return track that no case touches.
  const auto into_change = [](SetSpec& s) {
    // Into's only change is the volume of track "15". No case touches that track, so every case
    // must merge with no pick and nothing skipped.
    for (testing::SetTrack& t : s.tracks) {
      if (t.id == "15") t.volume = 0.2;
    }
  };
  const SetSpec base = testing::full_set();
  // from and into are both copies of base, changed independently; base itself is never altered.
  for (const Case& c : cases) {
    SetSpec from = base;
    c.change(from);
    SetSpec into = base;
    into_change(into);
    // set_xml renders the full fixture for each side.
    const Spliced s = splice_texts({testing::set_xml(base), testing::set_xml(from), testing::set_xml(into)},
                                   all_from);
    EXPECT_TRUE(s.outcome.skipped.empty()) << c.name;
    EXPECT_TRUE(s.valid.ok()) << c.name << ": " << (s.valid ? "" : s.valid.error().message());
    // The merged set reads as the from side with into's change.
    SetSpec both = from;
    into_change(both);
    auto merged = read_indexed(s.outcome.xml.view());
    auto expected = read_indexed(testing::set_xml(both));
    ASSERT_TRUE(merged.ok() && expected.ok()) << c.name;
    std::string differences;
    // Every semantic delta between the expected model and the merged one is collected as debug
    // text. An empty string means the two read the same, and a failure prints each difference on
    // its own line.
    for (const D& d : differ::diff(expected->model, merged->model)) differences += models::debug_text(d) + "\n";
    EXPECT_EQ(differences, "") << c.name;
  }
}

// A removed track or device takes its lines with it: the result is the from
// side's text, with no line of blanks where it stood.
TEST(SpliceApply, ARemovalLeavesNoBlankLine) {
  // Plain function pointers suffice, since neither change captures anything. Each removes an
  // element spanning several lines: track 1 whole, or track 0's last device.
  const std::pair<const char*, void (*)(SetSpec&)> cases[] = {
      {"track", [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 1); }},
      {"device", [](SetSpec& s) { s.tracks[0].devices.pop_back(); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Triple t = testing::triple_of(testing::lean_set());
    change(t.from);
    // The output must equal from's text exactly, so the removed element's lines go with it and
    // leave no blank line.
    const Spliced s = splice_triple(t, all_from);
    EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
    EXPECT_EQ(s.outcome.xml.view(), testing::lean_set_xml(t.from));
    // Walks the output line by line. A line counts as blank when it has at least one character and
    // all of them are spaces, tabs or CRs. For example, "  \t\n" fails, while the empty line
    // between two consecutive newlines is not flagged here.
    for (std::size_t at = 0, next; at < s.outcome.xml.view().size(); at = next + 1) {
      next = s.outcome.xml.view().find('\n', at);
      if (next == std::string::npos) next = s.outcome.xml.view().size();
      const std::string_view line(s.outcome.xml.view().data() + at, next - at);
      EXPECT_FALSE(!line.empty() && line.find_first_not_of(" \t\r") == std::string_view::npos)
          << "blank line at byte " << at;
    }
  }
}

// From rewrites its time signature as a list and changes the numerator to 3. The expected text is
// into's spec with only the numerator changed, so the new value is written in into's plain form,
// not as from's list.
TEST(SpliceApply, TimeSignatureIsWrittenInTheFormIntoKeeps) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.time_signature_list = true;
  t.from.numerator = 3;
  const Spliced s = splice_triple(t, all_from);
  SetSpec expected = t.into;
  expected.numerator = 3;
  EXPECT_EQ(s.outcome.xml.view(), testing::lean_set_xml(expected));
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, AnArrangementClipMovedPastAnotherMovesInTheList) {
  Triple t = testing::triple_of(testing::lean_set());
  // Clip 1 moves from 0 to 40, past clip 2 at 16.
  t.from.tracks[0].clips[0].start = 40;  // Intro from 0 to after Verse (16)
  const Spliced s = splice_triple(t, all_from);
  // Records where each clip's start tag sits in a text. The clip list must be reordered as well as
  // retimed, so clip 1 now starts after clip 2 in the text.
  const auto clips_of = [](std::string_view text) {
    std::vector<std::size_t> at;
    for (const char* id : {"<MidiClip Id=\"1\"", "<MidiClip Id=\"2\""}) at.push_back(text.find(id));
    return at;
  };
  const auto order = clips_of(s.outcome.xml.view());
  EXPECT_GT(order[0], order[1]);
  // The moved clip arrives as from wrote it, character for character, not patched inside into's
  // copy.
  const std::string intro = element_text(s.texts.from, "<MidiClip Id=\"1\"", "</MidiClip>");
  EXPECT_NE(s.outcome.xml.view().find(intro), std::string::npos);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

// Every edit of an arrangement list leaves its clips in time order, however
// the edits meet: neighbours moved one place on, clips Live 9 names by name
// and rank, a removal beside an addition. Into changes the tempo meanwhile.
TEST(SpliceApply, ArrangementListsEndInTimeOrder) {
  using testing::SetClip;
  // Each case shapes the arrangement of Bass (track 0) in all three versions, then edits it in
  // from. Into meanwhile changes the tempo, so every case is a real merge and not a copy of from.
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> shape;  // of all three versions
    std::function<void(SetSpec&)> from;
  };
  const auto plain = [](SetSpec&) {};
  // Turns clip ids off in all three versions. Clips are then matched by name and rank, as the
  // comment above puts it.
  const auto no_clip_ids = [](SetSpec& s) { s.clip_ids = false; };
  // Returns a reference, so the cases edit the spec's clip list in place.
  const auto bass = [](SetSpec& s) -> std::vector<SetClip>& { return s.tracks[0].clips; };
  const std::vector<Case> cases = {
      {"neighbours moved one place on",
       [&](SetSpec& s) {
         // Adds A at 80 and B at 96, each 16 long. From then moves them to 96 and 112, so A lands
         // exactly where B stood.
         bass(s).push_back(SetClip{.id = "4", .name = "A", .start = 80, .length = 16, .notes = {{40, 0, 1, 90}}});
         bass(s).push_back(SetClip{.id = "5", .name = "B", .start = 96, .length = 16, .notes = {{41, 0, 1, 90}}});
       },
       [&](SetSpec& s) {
         bass(s)[3].start = 96;
         bass(s)[4].start = 112;
       }},
      {"neighbours moved one place back", plain,
       [&](SetSpec& s) {
         bass(s)[0].start = 8;
         bass(s)[1].start = 0;
       }},
      {"two moved clips of one name without clip ids",
       [&](SetSpec& s) {
         no_clip_ids(s);
         // Two clips both named "Hook" at 32 and 48 with no ids. From moves them to 64 and 40, so
         // the first clip ends up after the second.
         bass(s).push_back(SetClip{.id = "4", .name = "Hook", .start = 32, .length = 8, .notes = {{40, 0, 1, 90}}});
         bass(s).push_back(SetClip{.id = "5", .name = "Hook", .start = 48, .length = 8, .notes = {{40, 0, 1, 90}}});
       },
       [&](SetSpec& s) {
         bass(s)[3].start = 64;
         bass(s)[4].start = 40;
       }},
      {"moved past another", plain, [&](SetSpec& s) { bass(s)[0].start = 40; }},
      {"removed while one is added just before it", [&](SetSpec& s) { bass(s)[0].length = 8; },
       [&](SetSpec& s) {
         // Removes the second original clip and adds "Fill" at 12, just before where it stood.
         // Meanwhile all three versions shortened the first clip to 8, which leaves room for Fill.
         bass(s).erase(bass(s).begin() + 1);
         bass(s).push_back(SetClip{.id = "7", .name = "Fill", .start = 12, .length = 4, .notes = {{50, 0, 1, 90}}});
       }},
      {"renamed without clip ids", no_clip_ids, [&](SetSpec& s) { bass(s)[1].name = "Chorus"; }},
      {"moved onto the place of a removed clip", plain,
       [&](SetSpec& s) {
         bass(s).erase(bass(s).begin());
         bass(s)[0].start = 0;
       }},
      {"added between clips that move", plain,
       [&](SetSpec& s) {
         bass(s)[1].start = 40;
         bass(s).push_back(SetClip{.id = "8", .name = "Gap", .start = 20, .length = 4, .notes = {{52, 0, 1, 90}}});
       }},
      {"every clip removed and one added", plain,
       [&](SetSpec& s) {
         // The list keeps none of its original clips, only the one added.
         bass(s).erase(bass(s).begin(), bass(s).begin() + 2);
         bass(s).push_back(SetClip{.id = "9", .name = "Solo", .start = 4, .length = 4, .notes = {{60, 0, 1, 90}}});
       }},
      {"clips added to an empty list",
       [&](SetSpec& s) { s.tracks[1].clips.clear(); },
       [&](SetSpec& s) {
         // Added in the order 16 then 4, against time order. The merged list must still read as
         // from's spec does.
         s.tracks[1].clips.push_back(SetClip{.id = "2", .name = "Late", .start = 16, .notes = {{60, 0, 1, 90}}});
         s.tracks[1].clips.push_back(SetClip{.id = "1", .name = "Early", .start = 4, .notes = {{62, 0, 1, 90}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSpec base = testing::lean_set();
    c.shape(base);
    Triple t = testing::triple_of(base);
    c.from(t.from);
    // Every case merges into a tempo of 100, and the expected spec below carries the same tempo.
    t.into.tempo = 100;
    const Spliced s = splice_triple(t, all_from);
    EXPECT_TRUE(s.outcome.skipped.empty());
    EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
    SetSpec both = t.from;
    both.tempo = 100;
    auto merged = read_indexed(s.outcome.xml.view());
    auto expected = read_indexed(testing::lean_set_xml(both));
    ASSERT_TRUE(merged.ok() && expected.ok());
    // set_differences lists what differs between the two models; an empty list means the merge
    // reads as from plus into's tempo.
    EXPECT_EQ(testing::set_differences(expected->model, merged->model), std::vector<std::string>{});
  }
}

// What no delta carries comes with its whole track, or as the piece of it
// that changed, when that row is ticked, keeping the track's place and the
// pointee ids its automation uses.
TEST(SpliceApply, AWholeTrackTakesWhatNoDeltaCarries) {
  // Some changes no delta describes, such as a device replaced under its own id, a track's kind,
  // output, solo or clip flags. These arrive as a row for the whole track or for the changed piece
  // of it, and a ticked row keeps the track's place and the pointee ids its automation points at.
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from;
  };
  const std::vector<Case> cases = {
      {"device replaced under its id on a return track",
       [](SetSpec& s) { s.tracks[3].devices[0] = testing::SetDevice{.id = "1", .element = "Delay", .params = {{"DryWet", 0.3}}}; }},
      {"audio track that became a MIDI track",
       [](SetSpec& s) {
         s.tracks[2].kind = testing::SetTrackKind::Midi;
         s.tracks[2].clips = {testing::SetClip{.id = "1", .name = "Beat", .start = 0, .length = 8, .notes = {{36, 0, 1, 100}}}};
       }},
      {"new output and solo", [](SetSpec& s) { s.tracks[1].output = "AudioOut/GroupTrack.5"; s.tracks[1].soloed = true; }},
      {"clip flags",
       [](SetSpec& s) {
         s.tracks[0].clips[0].looping = false;
         s.tracks[0].clips[1].color = 3;
         s.tracks[1].clips[0].disabled = true;
       }},
      {"device replaced along with a rename and a clip move on its track",
       [](SetSpec& s) {
         s.tracks[1].devices[0] = testing::SetDevice{.id = "1", .element = "Chorus", .params = {{"Rate", 0.2}}};
         s.tracks[1].name = "Pads";
         s.tracks[1].clips[0].start = 24;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triple t = testing::triple_of(testing::lean_set());
    c.from(t.from);
    t.into.tempo = 100;
    const auto texts = testing::texts_of(t);
    const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
    // Gathers every row that carries a whole track or a piece of one; each case must produce at
    // least one.
    std::vector<const SpliceChange*> whole;
    for (const SpliceChange& ch : m.plan.changes) {
      if (ch.whole_track || ch.part) whole.push_back(&ch);
    }
    ASSERT_FALSE(whole.empty());
    for (const SpliceChange* row : whole) {
      EXPECT_EQ(row->side, Side::From);
      // A value goes as any value does; what replaces a device or a track waits for a tick.
      const bool value = row->part && is_value_part(*row->part);
      EXPECT_EQ(row->auto_approved, value);
      EXPECT_EQ(row->klass, value ? models::DeltaClass::Benign : models::DeltaClass::ContentOverwrite);
    }

    // Not ticked: into keeps its own track, and says so by what stays.
    const Spliced without = splice_texts(texts);
    EXPECT_TRUE(without.valid.ok()) << (without.valid ? "" : without.valid.error().message());
    // Ticked: the merged set is the from side's with into's tempo.
    const Spliced with = splice_texts(texts, all_from);
    EXPECT_TRUE(with.outcome.skipped.empty());
    EXPECT_TRUE(with.valid.ok()) << (with.valid ? "" : with.valid.error().message());
    SetSpec both = t.from;
    both.tempo = 100;
    auto merged = read_indexed(with.outcome.xml.view());
    auto expected = read_indexed(testing::lean_set_xml(both));
    ASSERT_TRUE(merged.ok() && expected.ok());
    EXPECT_EQ(testing::set_differences(expected->model, merged->model), std::vector<std::string>{});
    // The lean writer numbers pointees by their owners: a track taken whole
    // keeps them, so the text is the from side's but for into's tempo.
    EXPECT_EQ(with.outcome.xml.view(), testing::lean_set_xml(both));
  }
}

// A whole track keeps the ids Live gave its new device past into's counter;
// what is renumbered in the same splice starts above them.
TEST(SpliceApply, IdsAWholeTrackKeepsAreNeverGivenOutAgain) {
  // From puts a Delay in place of track 3's first device and adds Lead (id 13) before it. Its
  // device's two targets are then renumbered to 100000 and 100001, with the counter at 100002, as
  // Live would number them past into's counter of 100000.
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[3].devices[0].element = "Delay";
  t.from.tracks.insert(t.from.tracks.begin() + 3, testing::SetTrack{.id = "13", .name = "Lead"});
  auto texts = testing::texts_of(t);
  using testing::device_target;
  // device_target gives the id the lean writer uses for a given track, device and parameter. Here
  // that is track 20's device 1, parameters 0 and 1.
  texts.from = replaced(texts.from, "Id=\"" + std::to_string(device_target(20, 1, 0)) + "\"", "Id=\"100000\"");
  texts.from = replaced(texts.from, "Id=\"" + std::to_string(device_target(20, 1, 1)) + "\"", "Id=\"100001\"");
  // From's counter must sit past the two ids it now uses.
  texts.from = replaced(texts.from, "<NextPointeeId Value=\"100000\" />", "<NextPointeeId Value=\"100002\" />");
  const Spliced s = splice_texts(texts, all_from);
  EXPECT_TRUE(s.outcome.skipped.empty());
  EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
  // Track 20 is taken whole, exactly as from wrote it, so its device keeps 100000 and 100001.
  EXPECT_NE(s.outcome.xml.view().find(element_text(s.texts.from, "<ReturnTrack Id=\"20\"", "</ReturnTrack>")),
            std::string::npos);
  // Lead's three mixer targets follow the kept two.
  EXPECT_NE(s.outcome.xml.view().find("<AutomationTarget Id=\"100004\" />"), std::string::npos);
  // Lead's three new targets take 100002, 100003 and 100004, above the kept two. The counter then
  // moves on to 100005.
  EXPECT_NE(s.outcome.xml.view().find("<NextPointeeId Value=\"100005\" />"), std::string::npos);
}

// Drums (track 2) becomes a MIDI track in from, with two MIDI clips and an Arpeggiator. Everything
// except the whole-track row is approved.
TEST(SpliceApply, ATrackOfAnotherKindTakesNoClipOrDeviceButWhole) {
  Triple t = testing::triple_of(testing::lean_set());
  auto& drums = t.from.tracks[2];
  drums.kind = testing::SetTrackKind::Midi;
  drums.clips = {testing::SetClip{.id = "1", .name = "Beat", .start = 0, .length = 8, .notes = {{36, 0, 1, 100}}},
                 testing::SetClip{.id = "2", .name = "Fill", .start = 8, .length = 4, .notes = {{38, 0, 1, 100}}}};
  drums.devices = {testing::SetDevice{.id = "1", .element = "Arpeggiator"}};
  // Every change but the whole track: a MIDI clip or device on into's audio
  // track would be a broken set.
  const Spliced s = splice_triple(t, [](const SplicePlan& plan) {
    std::vector<std::string> ids;
    for (const SpliceChange& c : plan.changes) {
      if (c.side == Side::From && !c.whole_track) ids.push_back(c.id);
    }
    return ids;
  });
  // Beat's new content and name, Fill and the Arpeggiator.
  EXPECT_TRUE(s.outcome.applied.empty());
  // The four skipped rows are Beat's content and name, Fill and the Arpeggiator. Each is skipped
  // because its target in into is still an audio track, so nothing lands and the output is into's
  // text unchanged.
  ASSERT_EQ(s.outcome.skipped.size(), 4u);
  for (const auto& [id, reason] : s.outcome.skipped) EXPECT_EQ(reason, SkipReason::TargetChanged);
  EXPECT_EQ(s.outcome.xml.view(), s.texts.into);
}

// From's track as taken whole beside into's volume and pan of it.
models::ProjectAst with_intos_mixer(models::ProjectAst from, const models::ProjectAst& into,
                                    std::size_t track) {
  // Builds the model a whole-track take should read as. It is from's model with one track's volume
  // and pan taken from into, since into changed those beside the track that from replaced.
  from.tracks[track].volume = into.tracks[track].volume;
  from.tracks[track].pan = into.tracks[track].pan;
  return from;
}

// Into's volume and pan of a track from takes whole stay beside it: no
// choice, and taken it keeps them.
TEST(SpliceApply, ATrackTakenWholeKeepsIntosValuesBesideIt) {
  // From replaces track 3's first device and into changes that track's volume and pan. The plan
  // holds no pick, because the mixer values stand beside the whole track rather than against it.
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[3].devices[0].element = "Delay";
  t.into.tracks[3].volume = 0.5;
  t.into.tracks[3].pan = 0.25;
  const auto texts = testing::texts_of(t);
  const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
  EXPECT_TRUE(m.plan.picks.empty());
  // Ticked: from's track with into's volume and pan, nothing skipped.
  const Spliced taken = splice_texts(texts, all_from);
  EXPECT_TRUE(taken.outcome.skipped.empty());
  // The whole track is the single applied row, and into's mixer values survive it.
  ASSERT_EQ(taken.outcome.applied.size(), 1u);
  EXPECT_TRUE(taken.valid.ok()) << taken.valid.error().message();
  auto merged = parsers::ableton::parse_xml(taken.outcome.xml.view());
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(testing::set_differences(with_intos_mixer(m.from.model, m.into.model, 3), *merged),
            std::vector<std::string>{});
  // Not ticked: into's track stays as it is.
  const Spliced kept = splice_texts(texts, testing::auto_approved);
  EXPECT_EQ(kept.outcome.xml.view(), kept.texts.into);
}

// What from changed on a device it replaced under the same Id, or on the
// clips of a track that became another kind, has nothing of its own to land
// on in into: it goes with the whole track, however that is answered, and
// is never listed on its own to be skipped after Apply.
TEST(SpliceApply, ChangesOnWhatOnlyAWholeTrackCarriesGoWithIt) {
  // What from changed on a replaced device, or on clips of a track that changed kind, has nothing
  // in into to land on. Such a row must go with the whole-track row, and must never stand alone
  // where it could be skipped after apply.
  struct Case {
    const char* name;
    // Into changes this track's volume, so each case merges against an into that also touched the
    // same track.
    std::size_t track;  // the one into changes too
    std::function<void(SetSpec&)> from;
  };
  const std::vector<Case> cases = {
      {"a device replaced and switched off", 0,
       [](SetSpec& s) {
         s.tracks[0].devices[1] = testing::SetDevice{
             .id = "2", .element = "Eq8", .enabled = false, .params = {{"Frequency", 0.9}}};
       }},
      {"a MIDI track become an audio track with a clip renamed", 1,
       [](SetSpec& s) {
         s.tracks[1].kind = testing::SetTrackKind::Audio;
         s.tracks[1].clips[0].name = "Pads";
         s.tracks[1].devices[0].params[0].value = 0.8;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triple t = testing::triple_of(testing::lean_set());
    c.from(t.from);
    t.into.tracks[c.track].volume = 0.5;
    const auto texts = testing::texts_of(t);
    const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
    EXPECT_TRUE(m.plan.picks.empty());
    // Every from row must be tied to something else: whole track, part, forced pick, or carried by
    // another row. None may stand on its own.
    for (const splice::SpliceChange& change : m.plan.changes) {
      EXPECT_TRUE(change.side == Side::Into || change.whole_track || change.part || change.forced_pick ||
                  change.carried_by)
          << models::debug_text(change.delta);
    }
    const Spliced taken = splice_texts(texts, all_from);
    EXPECT_TRUE(taken.outcome.skipped.empty());
    EXPECT_TRUE(taken.valid.ok()) << (taken.valid ? "" : taken.valid.error().message());
    auto merged = parsers::ableton::parse_xml(taken.outcome.xml.view());
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(
        testing::set_differences(with_intos_mixer(m.from.model, m.into.model, c.track), *merged),
        std::vector<std::string>{});
    // Unticked, nothing is skipped either: the carried rows go down with the whole track they
    // belong to.
    const Spliced kept = splice_texts(texts, testing::auto_approved);
    EXPECT_TRUE(kept.outcome.skipped.empty());
    EXPECT_EQ(kept.outcome.xml.view(), kept.texts.into);
  }
}

// A rewrite of a clip takes it in whole, switches too, but keeps into's
// colour unless from's own new colour is taken with it.
TEST(SpliceApply, ARewrittenClipKeepsIntosColour) {
  // From rewrites the verse's content and switches it off. colour is what the merged verse must
  // end with; base gives it colour 5.
  struct Case {
    const char* name;
    std::function<void(Triple&)> edit;
    std::optional<std::uint32_t> colour;
  };
  // Into recolours the verse to 33: kept. From recolours it while into edits an envelope on the
  // track: from's 33 comes with the rewrite. Into recolours only clip 1: the verse keeps base's 5.
  const std::vector<Case> cases = {
      {"into recoloured it", [](Triple& t) { t.into.tracks[0].clips[1].color = 33; }, 33},
      {"from recoloured it beside into's envelope of its track",
       [](Triple& t) {
         t.from.tracks[0].clips[1].color = 33;
         t.into.tracks[0].envelopes[0].points = {{0, 0.2}, {8, 0.9}};
       },
       33},
      {"into recoloured another clip", [](Triple& t) { t.into.tracks[0].clips[0].color = 33; }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSpec base = testing::lean_set();
    base.tracks[0].clips[1].color = 5;
    Triple t = testing::triple_of(base);
    t.from.tracks[0].clips[1].notes[0].key = 45;
    t.from.tracks[0].clips[1].disabled = true;
    c.edit(t);
    const Spliced s = splice_triple(t, all_from);
    EXPECT_TRUE(s.outcome.skipped.empty());
    EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
    auto merged = parsers::ableton::parse_xml(s.outcome.xml.view());
    auto theirs = parsers::ableton::parse_xml(s.texts.from);
    ASSERT_TRUE(merged.ok() && theirs.ok());
    // Finds the clip with id "2", the verse, on track 0. The dereference assumes it is there.
    const auto verse_of = [](const models::ProjectAst& set) {
      const auto& clips = set.tracks[0].clips;
      return *std::find_if(clips.begin(), clips.end(),
                           [](const models::Clip& clip) { return clip.id.text == "2"; });
    };
    const models::Clip verse = verse_of(*merged);
    // Equal content hashes show the clip came in as from's rewrite. Disabled shows the switch came
    // with it.
    EXPECT_EQ(verse.content_hash, verse_of(*theirs).content_hash);
    EXPECT_TRUE(verse.disabled);
    EXPECT_EQ(verse.color, c.colour);
  }
}

// A clip's envelopes automate parameters of its track, outside the clip:
// where into holds the same parameter the reference stands as written.
TEST(SpliceApply, AClipsEnvelopeOnItsTracksParameterTravelsWithIt) {
  Triple t = testing::triple_of(testing::lean_set());
  // The target id of track 10's mixer parameter 3, as the lean writer numbers it. Into still has
  // this parameter, so an envelope pointing at it can stand as written.
  const std::string volume = std::to_string(testing::mixer_target(10, 3));
  // A new clip, Swell, carries an envelope on that parameter. The verse's content edit adds the
  // same envelope.
  t.from.tracks[0].clips.push_back(testing::SetClip{.id = "6", .name = "Swell", .start = 40, .length = 4,
                                                    .notes = {{48, 0, 1, 90}}, .envelope_targets = {volume}});
  t.from.tracks[0].clips[1].notes[0].key = 45;
  t.from.tracks[0].clips[1].envelope_targets = {volume};
  // A parameter the into side no longer has cannot be pointed at.
  t.from.tracks[1].clips.push_back(testing::SetClip{.id = "7", .name = "Orphan", .start = 40, .length = 4,
                                                    .notes = {{48, 0, 1, 90}},
                                                    .envelope_targets = {std::to_string(testing::device_target(11, 1, 1))}});
  t.into.tracks[1].devices.clear();
  const Spliced s = splice_triple(t, all_from);
  // Swell and the verse's content land; Orphan alone is skipped with ReferencesOutside.
  EXPECT_EQ(s.outcome.applied.size(), 2u);
  ASSERT_EQ(s.outcome.skipped.size(), 1u);
  EXPECT_EQ(s.outcome.skipped[0].second, SkipReason::ReferencesOutside);
  EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
  const std::string swell = element_text(s.texts.from, "<MidiClip Id=\"6\"", "</MidiClip>");
  EXPECT_NE(s.outcome.xml.view().find(swell), std::string::npos);
}

// Wherever both sides changed one thing differently, the pick answered
// "from" gives from's value and validates.
TEST(SpliceApply, EveryPickAnsweredFromValidates) {
  // Each case has both sides change one thing in different ways, including removals against edits.
  // all_from answers every pick "from", so the merged set must read as from's spec alone, into's
  // conflicting change gone.
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from;
    std::function<void(SetSpec&)> into;
  };
  // The verse is track 0's clip 1.
  const auto verse = [](SetSpec& s) -> testing::SetClip& { return s.tracks[0].clips[1]; };
  const std::vector<Case> cases = {
      {"track name", [](SetSpec& s) { s.tracks[1].name = "Piano"; }, [](SetSpec& s) { s.tracks[1].name = "Organ"; }},
      {"volume", [](SetSpec& s) { s.tracks[1].volume = 0.2; }, [](SetSpec& s) { s.tracks[1].volume = 0.7; }},
      {"pan", [](SetSpec& s) { s.tracks[1].pan = -0.2; }, [](SetSpec& s) { s.tracks[1].pan = 0.7; }},
      {"colour", [](SetSpec& s) { s.tracks[1].color = 3; }, [](SetSpec& s) { s.tracks[1].color = 4; }},
      {"clip place", [&](SetSpec& s) { verse(s).start = 40; }, [&](SetSpec& s) { verse(s).start = 48; }},
      {"clip length", [&](SetSpec& s) { verse(s).length = 4; }, [&](SetSpec& s) { verse(s).length = 12; }},
      {"clip name", [&](SetSpec& s) { verse(s).name = "A"; }, [&](SetSpec& s) { verse(s).name = "B"; }},
      {"clip content", [&](SetSpec& s) { verse(s).notes[0].key = 40; }, [&](SetSpec& s) { verse(s).notes[0].key = 41; }},
      {"clip content against a move", [&](SetSpec& s) { verse(s).notes[0].key = 40; },
       [&](SetSpec& s) { verse(s).start = 48; }},
      {"clip removed against a rename", [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       [&](SetSpec& s) { verse(s).name = "B"; }},
      {"device parameter", [](SetSpec& s) { s.tracks[0].devices[1].params[0].value = 0.1; },
       [](SetSpec& s) { s.tracks[0].devices[1].params[0].value = 0.9; }},
      {"device parameter against the device's replacement",
       [](SetSpec& s) { s.tracks[0].devices[1].params[0].value = 0.1; },
       [](SetSpec& s) {
         s.tracks[0].devices[1] = testing::SetDevice{.id = "2", .element = "Eq8", .params = {{"Frequency", 0.9}}};
       }},
      {"device removed against a parameter", [](SetSpec& s) { s.tracks[0].devices.pop_back(); },
       [](SetSpec& s) { s.tracks[0].devices[1].params[0].value = 0.9; }},
      {"track removed against a mute", [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 1); },
       [](SetSpec& s) { s.tracks[1].muted = true; }},
      {"tempo", [](SetSpec& s) { s.tempo = 128; }, [](SetSpec& s) { s.tempo = 100; }},
      {"time signature", [](SetSpec& s) { s.numerator = 3; }, [](SetSpec& s) { s.numerator = 7; s.denominator = 8; }},
      {"main volume", [](SetSpec& s) { s.master.volume = 0.3; }, [](SetSpec& s) { s.master.volume = 0.6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triple t = testing::triple_of(testing::lean_set());
    c.from(t.from);
    c.into(t.into);
    const Spliced s = splice_triple(t, all_from);
    EXPECT_TRUE(s.outcome.skipped.empty());
    EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
    auto merged = read_indexed(s.outcome.xml.view());
    auto expected = read_indexed(testing::lean_set_xml(t.from));
    ASSERT_TRUE(merged.ok() && expected.ok());
    EXPECT_EQ(testing::set_differences(expected->model, merged->model), std::vector<std::string>{});
  }
}

// From takes track 0's colour away. That removal cannot be copied, so it is skipped as
// TargetChanged and the output stays into's text.
TEST(SpliceApply, ATakenAwayColourCannotBeCopied) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[0].color.reset();
  const Spliced s = splice_triple(t, all_from);
  ASSERT_EQ(s.outcome.skipped.size(), 1u);
  EXPECT_EQ(s.outcome.skipped[0].second, SkipReason::TargetChanged);
  EXPECT_EQ(s.outcome.xml.view(), s.texts.into);
}

// From changes the tempo and a mute, into changes a volume: with no overlap, the auto-approved
// rows bring both sides together. apply is called directly here, without the edits-path checks of
// splice_texts.
TEST(SpliceApply, BothSidesChangesMeetAndRawNumbersAreCopied) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tempo = 128.5;
  t.from.tracks[1].muted = true;
  t.into.tracks[0].volume = 0.5;
  auto texts = testing::texts_of(t);
  // The same number written differently must arrive as written.
  texts.from = replaced(texts.from, "<Manual Value=\"128.5\" />", "<Manual Value=\"1.285e2\" />");
  const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
  auto outcome = apply(m.into.index, m.from.index, m.plan,
                       ApprovalSet::from_ids(testing::auto_approved(m.plan)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  SetSpec both = t.into;
  both.tempo = 128.5;
  both.tracks[1].muted = true;
  const std::string expected =
      replaced(testing::lean_set_xml(both), "<Manual Value=\"128.5\" />", "<Manual Value=\"1.285e2\" />");
  EXPECT_EQ(outcome->xml.view(), expected);
  EXPECT_TRUE(validate(m.into.model, m.from.model, m.into.index, outcome->xml.view(),
                       testing::applied_changes(m.plan, *outcome))
                  .ok());
}

// Lead is added before the return track, carrying a send. Under default approval it is the one
// applied row.
TEST(SpliceApply, AddedTrackGoesBeforeTheReturnsWithFreshPointeeIds) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks.insert(t.from.tracks.begin() + 3,
                       testing::SetTrack{.id = "13", .name = "Lead", .sends = {{.id = "0"}}});
  const Spliced s = splice_triple(t);
  ASSERT_EQ(s.outcome.applied.size(), 1u);
  // Lead's three ids, 13001 to 13003 in from, become 100000 to 100002, counted from into's
  // counter. The counter then reads 100003. The expected text is into's with the renumbered track
  // put just before the first ReturnTrack.
  std::string track = element_text(s.texts.from, "<MidiTrack Id=\"13\"", "</MidiTrack>");
  track = replaced(track, "Id=\"13001\"", "Id=\"100000\"");
  track = replaced(track, "Id=\"13002\"", "Id=\"100001\"");
  track = replaced(track, "Id=\"13003\"", "Id=\"100002\"");
  std::string expected = s.texts.into;
  expected.insert(expected.find("<ReturnTrack"), track);
  expected = replaced(expected, "<NextPointeeId Value=\"100000\" />", "<NextPointeeId Value=\"100003\" />");
  EXPECT_EQ(s.outcome.xml.view(), expected);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

// A regroup moves the track (a group with its tracks) among its new group's
// tracks, as from places it there, whatever else the sides did to the order.
TEST(SpliceApply, ARegroupedTrackStandsAmongItsNewGroupsTracks) {
  // Bass(10), Band(13): Keys(11), Beat(14): Drums(12), Hall(20).
  const auto move = [](SetSpec& s, const std::string& id, const std::string& group, std::size_t to) {
    auto at = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const testing::SetTrack& t) { return t.id == id; });
    testing::SetTrack track = *at;
    track.group_id = group;
    s.tracks.erase(at);
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(to), track);
  };
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from, into;
    // Each entry is a track's Id and its TrackGroupId value, where -1 means no group, in the order
    // they stand in the output.
    std::vector<std::string> order;  // ids, each with its group
  };
  const std::vector<Case> cases = {
      {"a track into another group, at its end", [&](SetSpec& s) { move(s, "11", "14", 4); },
       [](SetSpec& s) { s.tempo = 99; }, {"10 -1", "13 -1", "14 -1", "12 14", "11 14", "20 -1"}},
      {"a group with its track into another group", [&](SetSpec& s) {
         move(s, "14", "13", 3);
         move(s, "12", "14", 4);
       },
       [](SetSpec& s) { s.tempo = 99; }, {"10 -1", "13 -1", "11 13", "14 13", "12 14", "20 -1"}},
      {"a track out of its group beside into's reorder", [&](SetSpec& s) { move(s, "11", "-1", 2); },
       [&](SetSpec& s) { move(s, "10", "-1", 4); }, {"13 -1", "11 -1", "14 -1", "12 14", "10 -1", "20 -1"}},
      {"a track into another group where into added one at its end", [&](SetSpec& s) { move(s, "11", "14", 4); },
       [](SetSpec& s) {
         // Into copies Drums (index 4, group 14) as track 30 right after it. From's Keys still
         // goes to the end of group 14, after into's 30.
         testing::SetTrack copy = s.tracks[4];
         copy.id = "30";
         s.tracks.insert(s.tracks.begin() + 5, copy);
       },
       {"10 -1", "13 -1", "14 -1", "12 14", "30 14", "11 14", "20 -1"}},
  };
  for (const Case& c : cases) {
    Triple t = testing::triple_of(testing::grouped_lean_set());
    c.from(t.from);
    c.into(t.into);
    const Spliced s = splice_triple(t);
    EXPECT_TRUE(s.valid.ok()) << c.name << ": " << s.valid.error().message();
    EXPECT_TRUE(s.outcome.skipped.empty()) << c.name;
    auto merged = DocIndex::build(s.outcome.xml.view());
    ASSERT_TRUE(merged) << c.name;
    std::vector<std::string> order;
    const xml::Document& doc = merged->doc();
    // Only track elements whose parent is Tracks count. Track-like tags found anywhere else in the
    // set are skipped.
    for (ElementId e = 0; e < doc.element_count(); ++e) {
      if (!is_track_tag(doc.local_name(e)) || doc.local_name(*doc.parent(e)) != "Tracks") continue;
      const auto group = doc.child(e, "TrackGroupId");
      order.push_back(std::string(doc.attribute(e, "Id").value_or("")) + " " +
                      std::string(group ? doc.attribute(*group, "Value").value_or("") : ""));
    }
    EXPECT_EQ(order, c.order) << c.name;
  }
}

// Both sides add a track with id 13. Into keeps its own, and from's Lead is given 21, above every
// track id into holds: 10, 11, 12, 13 and the return's 20.
TEST(SpliceApply, ClashingTrackIdGetsTheNextFreeNumber) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks.insert(t.from.tracks.begin() + 3, testing::SetTrack{.id = "13", .name = "Lead"});
  t.into.tracks.insert(t.into.tracks.begin() + 3, testing::SetTrack{.id = "13", .name = "Pad"});
  const Spliced s = splice_triple(t);
  ASSERT_EQ(s.outcome.applied.size(), 1u);
  EXPECT_NE(s.outcome.xml.view().find("<MidiTrack Id=\"21\">"), std::string::npos);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, AddedDevicesKeepTheirPlaceInTheChain) {
  Triple t = testing::triple_of(testing::lean_set());
  // Eq8 goes in as track 0's second device, and Drums (track 2) gets Gate then Limiter. That makes
  // three applied rows.
  auto& chain = t.from.tracks[0].devices;
  chain.insert(chain.begin() + 1, testing::SetDevice{.id = "7", .element = "Eq8", .params = {{"Gain", 0.5}}});
  t.from.tracks[2].devices = {testing::SetDevice{.id = "1", .element = "Gate"},
                              testing::SetDevice{.id = "2", .element = "Limiter"}};
  const Spliced s = splice_triple(t);
  ASSERT_EQ(s.outcome.applied.size(), 3u);

  // Rewrites each listed id in a text, first occurrence only. It turns from's device target ids
  // into the ones the splice hands out.
  const auto renumbered = [](std::string text, std::vector<std::pair<std::uint64_t, std::uint64_t>> ids) {
    for (const auto& [from, to] : ids) {
      text = replaced(text, "Id=\"" + std::to_string(from) + "\"", "Id=\"" + std::to_string(to) + "\"");
    }
    return text;
  };
  using testing::device_target;
  // New ids are handed out in this order from into's 100000: Eq8's two targets, then Gate's one,
  // then Limiter's one, leaving the counter at 100004.
  const std::string eq = renumbered(element_text(s.texts.from, "<Eq8 Id=\"7\"", "</Eq8>"),
                                    {{device_target(10, 7, 0), 100000}, {device_target(10, 7, 1), 100001}});
  const std::string gate = renumbered(element_text(s.texts.from, "<Gate Id=\"1\"", "</Gate>"),
                                      {{device_target(12, 1, 0), 100002}});
  const std::string limiter = renumbered(element_text(s.texts.from, "<Limiter Id=\"2\"", "</Limiter>"),
                                         {{device_target(12, 2, 0), 100003}});
  std::string expected = s.texts.into;
  // After its predecessor, Operator 1.
  expected.insert(expected.find("</Operator>") + std::string("</Operator>").size(), eq);
  // Drums' empty list expands to hold both, in chain order.
  const auto drums = expected.find("<AudioTrack Id=\"12\"");
  // Drums' empty self-closing Devices element must open out, holding Gate and Limiter in chain
  // order, one per line.
  const auto empty = expected.find("<Devices />", drums);
  expected.replace(empty, std::string("<Devices />").size(),
                   "<Devices>\n" + gate + "\n" + limiter + "\n</Devices>");
  expected = replaced(expected, "<NextPointeeId Value=\"100000\" />", "<NextPointeeId Value=\"100004\" />");
  EXPECT_EQ(s.outcome.xml.view(), expected);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

// Live gives what both variations add to one track the same next free Id;
// two Max for Live devices share their element's name and show no
// parameters of their own, so only what the set holds of them tells them
// apart. Different ones are both kept; only the same one is into's already.
TEST(SpliceApply, AdditionsUnderOneIdMatchOnlyWhenTheSame) {
  // The two Max for Live devices are told apart only by their patch path, since both use id 7 and
  // the same element name.
  const std::string echo = "Devices/MIDI Effects/Note Echo.amxd";
  const std::string arp = "Devices/MIDI Effects/Arp Swing.amxd";
  const auto m4l = [](const std::string& patch) {
    return testing::SetDevice{.id = "7", .element = "MxDeviceMidiEffect", .patch = patch};
  };
  struct Case {
    std::string name;
    // In the track cases both sides add track 30 at index 3, holding the device.
    bool as_track;  // both add a track "30" holding the device, not the device alone
    std::string from_patch;
    std::string into_patch;
  };
  const std::vector<Case> cases = {
      {"the same device", false, echo, echo},
      {"other patches", false, arp, echo},
      {"tracks with the same device", true, echo, echo},
      {"tracks with other patches", true, arp, echo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triple t = testing::triple_of(testing::lean_set());
    const auto add = [&](SetSpec& side, const std::string& patch) {
      if (c.as_track) {
        testing::SetTrack track{.kind = testing::SetTrackKind::Midi, .id = "30", .name = "Max"};
        track.devices = {m4l(patch)};
        side.tracks.insert(side.tracks.begin() + 3, std::move(track));
      } else {
        side.tracks[0].devices.push_back(m4l(patch));
      }
    };
    add(t.from, c.from_patch);
    add(t.into, c.into_patch);
    // The same patch on both sides must be one dedupe with no from row left. Different patches
    // give no dedupe and one from row to add.
    const bool same = c.from_patch == c.into_patch;
    const auto m = testing::plan_merge(testing::texts_of(t).base, testing::texts_of(t).from,
                                       testing::texts_of(t).into);
    EXPECT_EQ(m.plan.dedupes.size(), same ? 1u : 0u);
    EXPECT_EQ(all_from(m.plan).size(), same ? 0u : 1u);

    const Spliced s = splice_triple(t);
    EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
    // Counts how often a patch path appears in the output. The same device must appear once, not
    // twice; different devices appear once each.
    const auto holds = [&](const std::string& patch) {
      std::size_t n = 0;
      for (auto at = s.outcome.xml.view().find(patch); at != std::string::npos;
           at = s.outcome.xml.view().find(patch, at + 1))
        ++n;
      return n;
    };
    if (same) {
      EXPECT_EQ(holds(echo), 1u);
    } else {
      EXPECT_EQ(holds(arp), 1u);
      EXPECT_EQ(holds(echo), 1u);
    }
  }
}

// Gate is added first in Keys' chain, so it must land inside Keys and before Reverb, its
// successor. Tracks 13 and 14 are both added at one place, before the returns, and must stay in
// from's order.
TEST(SpliceApply, AFirstDeviceGoesBeforeItsSuccessorAndTracksAtOnePlaceKeepPlanOrder) {
  Triple t = testing::triple_of(testing::lean_set());
  auto& chain = t.from.tracks[1].devices;
  chain.insert(chain.begin(), testing::SetDevice{.id = "9", .element = "Gate"});
  auto& tracks = t.from.tracks;
  tracks.insert(tracks.begin() + 3, testing::SetTrack{.id = "14", .name = "Second"});
  // Inserted at the same index after 14, so from reads 13 then 14.
  tracks.insert(tracks.begin() + 3, testing::SetTrack{.id = "13", .name = "First"});
  const Spliced s = splice_triple(t);
  ASSERT_EQ(s.outcome.applied.size(), 3u);
  const std::string_view out = s.outcome.xml.view();
  const auto keys = out.find("<MidiTrack Id=\"11\"");
  EXPECT_LT(out.find("<Gate Id=\"9\""), out.find("<Reverb Id=\"1\"", keys));
  EXPECT_GT(out.find("<Gate Id=\"9\""), keys);
  EXPECT_LT(out.find("<MidiTrack Id=\"13\""), out.find("<MidiTrack Id=\"14\""));
  EXPECT_LT(out.find("<MidiTrack Id=\"14\""), out.find("<ReturnTrack"));
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, AddedClipsGoToTheArrangementInTimeOrderOrToAnEmptySlot) {
  SetSpec base = testing::lean_set();
  // Lengthening clip 0 to 8 leaves exactly the gap from 8 to 16 that Fill fills.
  base.tracks[0].clips[0].length = 8;  // room after it
  Triple t = testing::triple_of(base);
  auto& clips = t.from.tracks[0].clips;
  clips.insert(clips.begin() + 1, testing::SetClip{.id = "5", .name = "Fill", .start = 8, .length = 4,
                                                   .notes = {{50, 0, 1, 90}}});
  clips.push_back(testing::SetClip{.id = "6", .name = "Jam", .length = 4, .session = true,
                                   .notes = {{52, 0, 1, 90}}});
  const Spliced s = splice_triple(t);
  ASSERT_EQ(s.outcome.applied.size(), 2u);
  const std::string fill = element_text(s.texts.from, "<MidiClip Id=\"5\"", "</MidiClip>");
  const std::string jam = element_text(s.texts.from, "<MidiClip Id=\"6\"", "</MidiClip>");
  std::string expected = s.texts.into;
  // Fill goes just before clip 2 in time order. Jam fills the first ClipSlot Id="1" found, whose
  // empty self-closing Value opens out to hold it.
  expected.insert(expected.find("<MidiClip Id=\"2\""), fill);
  const auto slot = expected.find("<ClipSlot Id=\"1\">");
  const auto value = expected.find("<Value />", slot);
  expected.replace(value, std::string("<Value />").size(), "<Value>\n" + jam + "\n</Value>");
  EXPECT_EQ(s.outcome.xml.view(), expected);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, AnAddedSessionClipTakesTheSlotItsIdNamesWhenThatOneIsFree) {
  struct Case {
    std::uint32_t from_slot;
    // When from's slot is free in into, the clip keeps it: 3 gives 3 and 5 gives 5. Slot 7 does
    // not exist in into, so the clip takes the first empty slot, 2.
    std::uint32_t merged_slot;  // the first empty one when into has no such slot
  };
  SetSpec base = testing::full_set();
  // Bass: Idea in slot 1, slots 2 and 3 empty, Later in slot 4, slot 5 empty.
  base.tracks[0].clips.push_back(testing::SetClip{.id = "4", .name = "Later", .session = true, .slot = 4,
                                                  .notes = {{55, 0, 1, 90}}});
  for (const Case c : {Case{3, 3}, Case{5, 5}, Case{7, 2}}) {
    SetSpec from = base;
    from.tracks[0].clips.push_back(testing::SetClip{.id = "5", .name = "Jam", .session = true,
                                                    .slot = c.from_slot, .notes = {{52, 0, 1, 90}}});
    // Into is base itself, so the only change is Jam's addition.
    const Spliced s = splice_texts({testing::set_xml(base), testing::set_xml(from), testing::set_xml(base)});
    ASSERT_EQ(s.outcome.applied.size(), 1u) << c.from_slot;
    EXPECT_TRUE(s.valid.ok()) << c.from_slot << ": " << (s.valid ? "" : s.valid.error().message());
    auto merged = read_indexed(s.outcome.xml.view());
    ASSERT_TRUE(merged.ok());
    std::optional<models::ClipId> id;
    for (const models::Clip& clip : merged->model.tracks[0].clips) {
      // A session clip's id is read from its slot. Comparing it with the id built from the
      // expected slot checks where Jam landed.
      if (clip.name == "Jam") id = clip.id;
    }
    EXPECT_EQ(id, parsers::clip_identity::to_clip_id(parsers::clip_identity::SessionSlot{c.merged_slot}))
        << c.from_slot;
  }
}

TEST(SpliceApply, SkipsWithTheirReasons) {
  struct Case {
    const char* name;
    std::function<void(Triple&)> shape;
    std::function<std::vector<std::string>(const SplicePlan&)> approve;
    std::string skipped_kind;
    SkipReason reason;
  };
  const std::vector<Case> cases = {
      {"no empty slot left",
       [](Triple& t) {
         // Three session clips are added to track 1. The last one finds no empty slot and is
         // skipped with NoEmptySlot.
         for (const char* id : {"6", "7", "8"}) {
           t.from.tracks[1].clips.push_back(
               testing::SetClip{.id = id, .name = id, .session = true, .notes = {{50, 0, 1, 90}}});
         }
       },
       all_from, "ClipAdded", SkipReason::NoEmptySlot},
      {"content with an unticked from change",
       [](Triple& t) {
         // The verse's content and name both change, but only the content is approved. With the
         // rename left unticked, the content is skipped as TargetChanged.
         t.from.tracks[0].clips[1].notes[0].key = 41;
         t.from.tracks[0].clips[1].name = "Chorus";
       },
       [](const SplicePlan& p) { return from_of_kind(p, "ClipContentChanged"); },
       "ClipContentChanged", SkipReason::TargetChanged},
  };
  for (const Case& c : cases) {
    Triple t = testing::triple_of(testing::lean_set());
    c.shape(t);
    const Spliced s = splice_triple(t, c.approve);
    ASSERT_FALSE(s.outcome.skipped.empty()) << c.name;
    // The plan is rebuilt from the same texts to find the kind of the last skipped row. This
    // relies on planning the same texts giving the same change ids.
    const auto m = testing::plan_merge(s.texts.base, s.texts.from, s.texts.into);
    std::string kind;
    for (const SpliceChange& ch : m.plan.changes) {
      if (ch.id == s.outcome.skipped.back().first) kind = std::string(ch.delta.kind_name());
    }
    EXPECT_EQ(kind, c.skipped_kind) << c.name;
    EXPECT_EQ(s.outcome.skipped.back().second, c.reason) << c.name;
    EXPECT_TRUE(s.valid.ok()) << c.name << ": " << (s.valid ? "" : s.valid.error().message());
  }
}

// What once ended as a skip after Apply: a removal into made already, a move
// and a resize of a clip the other side resized or moved, changes of what
// into removed (a choice: taken from, it comes back whole).
TEST(SpliceApply, ChangesWhoseTargetIntoMovedOrRemovedStillMerge) {
  // The pick the "takes from" answer keeps; the auto-approved ids otherwise.
  const Approve into_answer = testing::auto_approved;
  struct Case {
    const char* name;
    std::function<void(Triple&)> shape;
    Approve approve;
    std::function<void(const models::ProjectAst& merged)> check;
  };
  // Finds a clip by its track's id and its own id in a parsed set, or null when either is missing.
  const auto clip = [](const models::ProjectAst& set, std::string_view track,
                       std::string_view id) -> const models::Clip* {
    for (const auto& t : set.tracks) {
      if (t.id.text != track) continue;
      for (const auto& c : t.clips) {
        if (c.id.text == id) return &c;
      }
    }
    return nullptr;
  };
  const std::vector<Case> cases = {
      {"a removal into made already",
       [](Triple& t) {
         // From empties Keys while into removes Keys outright. The removal into made covers from's
         // change, leaving three tracks.
         t.from.tracks[1].clips.clear();
         t.into.tracks.erase(t.into.tracks.begin() + 1);
       },
       all_from, [](const models::ProjectAst& m) { EXPECT_EQ(m.tracks.size(), 3u); }},
      {"a move of a clip into resized: from's start, into's length",
       [](Triple& t) {
         // From moves the verse and into resizes it. The two touch different fields, so both hold:
         // start 32 and length 12.
         t.from.tracks[0].clips[1].start = 32;
         t.into.tracks[0].clips[1].length = 12;
       },
       all_from,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "10", "2"));
         EXPECT_EQ(clip(m, "10", "2")->start, 32);
         EXPECT_EQ(clip(m, "10", "2")->length, 12);
       }},
      {"a resize of a clip into moved: into's start, from's length",
       [](Triple& t) {
         t.from.tracks[0].clips[1].length = 4;
         t.into.tracks[0].clips[1].start = 40;
       },
       all_from,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "10", "2"));
         EXPECT_EQ(clip(m, "10", "2")->start, 40);
         EXPECT_EQ(clip(m, "10", "2")->length, 4);
       }},
      {"a clip renamed on a track into removed, taken from",
       [](Triple& t) {
         // From renames a clip on the track into removed. Answered "from", the track comes back
         // whole at its old place, index 1.
         t.from.tracks[1].clips[0].name = "Pads";
         t.into.tracks.erase(t.into.tracks.begin() + 1);
       },
       all_from,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "11", "1"));
         EXPECT_EQ(clip(m, "11", "1")->name, "Pads");
         EXPECT_EQ(m.tracks[1].id.text, "11");  // back where it stood
       }},
      {"the same, left removed",
       [](Triple& t) {
         t.from.tracks[1].clips[0].name = "Pads";
         t.into.tracks.erase(t.into.tracks.begin() + 1);
       },
       into_answer, [&](const models::ProjectAst& m) { EXPECT_FALSE(clip(m, "11", "1")); }},
      {"a clip edited and moved that into removed, taken from",
       [](Triple& t) {
         // The clip into removed comes back with from's edit and its move to 24.
         t.from.tracks[0].clips[1].notes[0].key = 45;
         t.from.tracks[0].clips[1].start = 24;
         t.into.tracks[0].clips.erase(t.into.tracks[0].clips.begin() + 1);
       },
       all_from,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "10", "2"));
         EXPECT_EQ(clip(m, "10", "2")->start, 24);
       }},
      // A clip from rewrote that into renamed and moved is one choice: the
      // clip as either side has it.
      {"a clip rewritten that into renamed and moved, taken from",
       [](Triple& t) {
         // From's content rewrite against into's rename and move is one choice. Answered "from",
         // the clip keeps neither of into's values; answered "into", it keeps both.
         t.from.tracks[0].clips[1].notes[0].key = 41;
         t.into.tracks[0].clips[1].name = "Chorus";
         t.into.tracks[0].clips[1].start = 32;
       },
       all_from,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "10", "2"));
         EXPECT_NE(clip(m, "10", "2")->name, "Chorus");
         EXPECT_NE(clip(m, "10", "2")->start, 32);
       }},
      {"the same, into's clip kept",
       [](Triple& t) {
         t.from.tracks[0].clips[1].notes[0].key = 41;
         t.into.tracks[0].clips[1].name = "Chorus";
         t.into.tracks[0].clips[1].start = 32;
       },
       into_answer,
       [&](const models::ProjectAst& m) {
         ASSERT_TRUE(clip(m, "10", "2"));
         EXPECT_EQ(clip(m, "10", "2")->name, "Chorus");
         EXPECT_EQ(clip(m, "10", "2")->start, 32);
       }},
      {"a device's parameter on a device into removed, taken from",
       [](Triple& t) {
         // Answered "from", the device into removed comes back at index 1 carrying from's 0.75,
         // giving two devices.
         t.from.tracks[0].devices[1].params[0].value = 0.75;
         t.into.tracks[0].devices.erase(t.into.tracks[0].devices.begin() + 1);
       },
       all_from,
       [](const models::ProjectAst& m) {
         ASSERT_EQ(m.tracks[0].devices.size(), 2u);
         EXPECT_EQ(m.tracks[0].devices[1].params[0].value, 0.75);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triple t = testing::triple_of(testing::lean_set());
    c.shape(t);
    const Spliced s = splice_triple(t, c.approve);
    EXPECT_TRUE(s.outcome.skipped.empty());
    EXPECT_TRUE(s.valid.ok()) << (s.valid ? "" : s.valid.error().message());
    auto merged = parsers::ableton::parse_xml(s.outcome.xml.view());
    ASSERT_TRUE(merged.ok());
    c.check(*merged);
  }
}

TEST(SpliceApply, AnArrangementClipForATrackWithoutAnArrangementListIsSkipped) {
  SetSpec base = testing::lean_set();
  // Keys keeps only a session clip, so stripping its arrangement list below removes nothing else.
  base.tracks[1].clips[0].session = true;  // Keys keeps no arrangement clip
  Triple t = testing::triple_of(base);
  t.from.tracks[1].clips.push_back(
      testing::SetClip{.id = "9", .name = "Late", .start = 32, .notes = {{50, 0, 1, 90}}});
  auto texts = testing::texts_of(t);
  // Base and into carry no arrangement list on Keys at all.
  for (std::string* text : {&texts.base, &texts.into}) {
    // Cuts from the start of the line holding Keys' ArrangerAutomation through its end tag and
    // newline. Base and into are left with no arrangement list on Keys at all.
    const auto keys = text->find("<MidiTrack Id=\"11\"");
    const auto begin = text->rfind('\n', text->find("<ArrangerAutomation>", keys)) + 1;
    const std::string end_tag = "</ArrangerAutomation>\n";
    const auto end = text->find(end_tag, begin) + end_tag.size();
    text->erase(begin, end - begin);
  }
  const Spliced s = splice_texts(texts);
  // From's arrangement clip has no list to go into, so it is skipped as TargetChanged and the
  // output stays into's text.
  ASSERT_EQ(s.outcome.skipped.size(), 1u);
  EXPECT_EQ(s.outcome.skipped[0].second, SkipReason::TargetChanged);
  EXPECT_TRUE(s.outcome.applied.empty());
  EXPECT_EQ(s.outcome.xml.view(), s.texts.into);
}

TEST(SpliceApply, AContentPickTakenFromTheOtherSideValidates) {
  Triple t = testing::triple_of(testing::lean_set());
  // From's content edit meets into's move of the same clip. all_from answers the pick "from", and
  // the result must still validate.
  t.from.tracks[0].clips[1].notes[0].key = 41;
  t.into.tracks[0].clips[1].start = 32;
  const Spliced s = splice_triple(t, all_from);
  EXPECT_EQ(s.outcome.applied.size(), 1u);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, ARewrittenClipCarriesItsOwnMoveResizeAndRename) {
  // The whole clip goes in; its move, resize and rename come with it instead
  // of editing inside it.
  Triple t = testing::triple_of(testing::lean_set());
  // Content, start, length and name all change on the verse. Four rows are applied, yet the output
  // is from's text, because the whole clip goes in carrying its own move, resize and rename.
  auto& verse = t.from.tracks[0].clips[1];
  verse.notes[0].key = 41;
  verse.start = 32;
  verse.length = 12;
  verse.name = "Chorus";
  const Spliced s = splice_triple(t, all_from);
  EXPECT_EQ(s.outcome.applied.size(), 4u);
  EXPECT_TRUE(s.outcome.skipped.empty());
  EXPECT_EQ(s.outcome.xml.view(), s.texts.from);
  EXPECT_TRUE(s.valid.ok()) << s.valid.error().message();
}

TEST(SpliceApply, APlanThatDisagreesWithItsDocumentsFails) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[0].name = "Sub";
  const auto texts = testing::texts_of(t);
  auto m = testing::plan_merge(texts.base, texts.from, texts.into);
  ASSERT_EQ(m.plan.changes.size(), 1u);
  // Points the one planned rename at track 77, which from does not hold. apply must fail with a
  // plan-bug error instead of writing anything.
  m.plan.changes[0].delta = D::TrackRenamed{.id = {"77"}, .from = "Bass", .to = "Sub"};
  auto outcome = apply(m.into.index, m.from.index, m.plan, ApprovalSet::from_ids(all_from(m.plan)));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(),
            "splice plan bug: approved change " + m.plan.changes[0].id + " did not locate in from_xml");
}

TEST(SpliceApply, NothingApprovedGivesTheIntoText) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tempo = 100;
  // No id is approved: the output is into's text, and the unapproved tempo change counts as
  // neither applied nor skipped.
  const Spliced s = splice_triple(t, [](const SplicePlan&) { return std::vector<std::string>{}; });
  EXPECT_EQ(s.outcome.xml.view(), s.texts.into);
  EXPECT_TRUE(s.outcome.applied.empty());
  EXPECT_TRUE(s.outcome.skipped.empty());
}

TEST(SpliceApply, WithoutACounterNewPointeeIdsStartAboveTheLargest) {
  Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks.insert(t.from.tracks.begin() + 3, testing::SetTrack{.id = "13", .name = "Lead"});
  auto texts = testing::texts_of(t);
  // Removes NextPointeeId from all three texts, so new ids must be found from the ids actually in
  // use.
  for (std::string* text : {&texts.base, &texts.from, &texts.into}) {
    *text = replaced(*text, "<NextPointeeId Value=\"100000\" />", "");
  }
  const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
  // This apply overload takes the texts themselves and not indexes.
  auto outcome = apply(texts.into, texts.from, m.plan, ApprovalSet::from_ids(all_from(m.plan)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  // The largest id in use is the master's time signature target, 99003.
  EXPECT_NE(outcome->xml.view().find("<AutomationTarget Id=\"99004\" />"), std::string::npos);
  EXPECT_NE(outcome->xml.view().find("<AutomationTarget Id=\"99006\" />"), std::string::npos);
  EXPECT_TRUE(validate(m.into.model, m.from.model, m.into.index, outcome->xml.view(),
                       testing::applied_changes(m.plan, *outcome))
                  .ok());
  // An into text that does not parse fails with an error naming into_xml and the parse failure.
  auto broken = apply("<A>", texts.from, m.plan, ApprovalSet{});
  EXPECT_TRUE(broken.error().message().starts_with(
      "splice apply: into_xml failed to parse: Failed to parse XML for splice index: "));
}

// fixup_ids renumbers the ids defined inside one element from a given start, together with the
// references to them. It returns only that element's text, plus how many definitions it
// renumbered.
TEST(SpliceApply, FixupRenumbersDefinitionsAndTheirReferences) {
  const std::string text =
      "<A><LiveSet><X><AutomationTarget Id=\"100\"/><VolumeModulationTarget Id=\"101\"/>"
      "<PointeeId Value=\"100\"/></X><Y><PointeeId Value=\"7\"/></Y></LiveSet></A>";
  auto index = DocIndex::build(text);
  ASSERT_TRUE(index.ok());
  const auto x = index->doc().path(*index->live_set(), "X");
  // Starting at 500, X's definitions 100 and 101 become 500 and 501, in document order. The
  // PointeeId 100 that refers to the first becomes 500, giving a count of 2.
  auto fixed = fixup_ids(*index, *x, 500);
  ASSERT_TRUE(fixed.ok() && *fixed);
  EXPECT_EQ((*fixed)->text,
            "<X><AutomationTarget Id=\"500\"/><VolumeModulationTarget Id=\"501\"/>"
            "<PointeeId Value=\"500\"/></X>");
  EXPECT_EQ((*fixed)->count, 2u);
  const auto y = index->doc().path(*index->live_set(), "Y");
  // Y holds only a reference and no definition. The call succeeds but returns an empty optional:
  // nothing to renumber.
  auto outside = fixup_ids(*index, *y, 500);
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(*outside);
  // Starting at the largest uint64 leaves no room for a second id, and the call fails.
  auto overflow = fixup_ids(*index, *x, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(overflow.ok());
}

// Another side's device put in place of one inside a transplant brings its
// own ids: a reference to one stands, and the transplant's own definition
// of a number it uses takes a fresh one, its references with it.
TEST(SpliceApply, FixupGivesWayToTheIdsOfAnElementPutInPlace) {
  const std::string text =
      "<A><LiveSet><X><D><AutomationTarget Id=\"100\"/></D><E><AutomationTarget Id=\"200\"/></E>"
      "<PointeeId Value=\"100\"/><PointeeId Value=\"200\"/></X></LiveSet></A>";
  auto index = DocIndex::build(text);
  ASSERT_TRUE(index.ok());
  const auto x = index->doc().path(*index->live_set(), "X");
  const auto d = index->doc().path(*x, "D");
  // D's range is marked as replaced by another side's device that defines 100 and 200.
  // keeps_number lets every number stand unless it clashes.
  FixupRules rules;
  rules.keeps_number = [](std::uint64_t) { return true; };
  rules.replaced = {index->doc().range(*d)};
  rules.replacing = {100, 200};
  const Replacements device{{index->doc().range(*d), "<D><AutomationTarget Id=\"100\"/><AutomationTarget Id=\"200\"/></D>"}};
  // Starting at 200: D's replacement keeps 100 and 200, and the reference to 100 stands. E's own
  // definition of 200 clashes with the incoming device's 200, so it takes 201, and its reference
  // follows to 201.
  auto fixed = fixup_ids(*index, *x, 200, rules, device);
  ASSERT_TRUE(fixed.ok() && *fixed);
  EXPECT_EQ((*fixed)->text,
            "<X><D><AutomationTarget Id=\"100\"/><AutomationTarget Id=\"200\"/></D><E><AutomationTarget Id=\"201\"/></E>"
            "<PointeeId Value=\"100\"/><PointeeId Value=\"201\"/></X>");
}

}  // namespace
}  // namespace tarno::splice
