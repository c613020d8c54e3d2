// End to end over the reader and the differ: a synthetic set, changed once in
// its XML, must read back and diff to exactly that one change with its exact
// summary text.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "differ.hpp"
#include "fixtures/set_builder.hpp"
#include "json/json.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno {
namespace {

using models::ProjectAst;
using models::SemanticDelta;
using testing::SetSpec;
using testing::SetTrack;

// On a parse failure this records a non-fatal failure and returns an empty ProjectAst, so the
// caller's later checks fail with messages instead of using an invalid result.
ProjectAst read_set(const SetSpec& spec) {
  auto ast = parsers::ableton::parse_xml(testing::set_xml(spec));
  EXPECT_TRUE(ast.ok()) << (ast.ok() ? "" : ast.error().message());
  return ast.ok() ? *std::move(ast) : ProjectAst{};
}

// Throws for an unknown id so a typo in a mutation row aborts that test rather than silently
// editing nothing.
SetTrack& track(SetSpec& spec, std::string_view id) {
  auto it = std::find_if(spec.tracks.begin(), spec.tracks.end(),
                         [&](const SetTrack& t) { return t.id == id; });
  if (it == spec.tracks.end()) throw std::logic_error("no such track in the fixture");
  return *it;
}

// The same lookup for any vector of fixture items that carry an id member, such as clips, devices
// or tracks.
template <class T>
T& with_id(std::vector<T>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& x) { return x.id == id; });
  if (it == items.end()) throw std::logic_error("no such id in the fixture");
  return *it;
}

// Removes every item with that id; an id that matches nothing is a no-op, and the mutation would
// then fail the one-delta check.
template <class T>
void erase_id(std::vector<T>& items, std::string_view id) {
  std::erase_if(items, [&](const T& x) { return x.id == id; });
}

// Linear search over the parsed tracks by their id text; returns nullptr when no track has that
// id.
const models::Track* model_track(const ProjectAst& ast, std::string_view id) {
  for (const auto& t : ast.tracks)
    if (t.id.text == id) return &t;
  return nullptr;
}

// Builds the full fixture, reads it back through the XML reader and compares the model with the
// spec field by field.
TEST(SyntheticSet, ReadsAsDescribed) {
  const SetSpec spec = testing::full_set();
  const ProjectAst ast = read_set(spec);

  EXPECT_EQ(ast.tempo, 124.0);
  EXPECT_EQ(ast.time_sig, (models::TimeSignature{4, 4}));
  EXPECT_EQ(ast.master.volume, 0.9);
  ASSERT_EQ(ast.master.devices.size(), 2u);
  EXPECT_EQ(ast.master.devices[0].plugin_name, "Limiter");
  EXPECT_EQ(ast.master.devices[1].plugin_format, models::PluginFormat::VST3);

  ASSERT_EQ(ast.tracks.size(), spec.tracks.size());
  // Expected kinds, listed in the fixture's track order.
  const models::TrackKind kinds[] = {models::TrackKind::Midi,   models::TrackKind::Audio,
                                     models::TrackKind::Midi,   models::TrackKind::Group,
                                     models::TrackKind::Return, models::TrackKind::Return};
  for (std::size_t i = 0; i < spec.tracks.size(); ++i) {
    const SetTrack& want = spec.tracks[i];
    const models::Track& got = ast.tracks[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.id.text, want.id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, kinds[i]);
    EXPECT_EQ(got.color, want.color);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.pan, want.pan);
    EXPECT_EQ(got.muted, want.muted);
    EXPECT_EQ(got.soloed, want.soloed);
    // A MIDI track hears its MIDI input, which the builder writes as Live's own.
    EXPECT_EQ(got.routing.input, want.kind == testing::SetTrackKind::Midi
                                     ? std::optional<std::string>("MidiIn/External.All/-1")
                                     : want.input);
    EXPECT_EQ(got.routing.output, want.output);
    ASSERT_EQ(got.routing.sends.size(), want.sends.size());
    for (std::size_t s = 0; s < want.sends.size(); ++s) {
      EXPECT_EQ(got.routing.sends[s].target, want.sends[s].id);
      EXPECT_EQ(got.routing.sends[s].volume, want.sends[s].volume);
    }
    ASSERT_EQ(got.clips.size(), want.clips.size());
    // Slot index of each clip within its track, used to derive the identity of session clips.
    const std::vector<std::uint32_t> slots = testing::session_positions(want);
    for (std::size_t k = 0; k < want.clips.size(); ++k) {
      const testing::SetClip& c = want.clips[k];
      // Session clips go by their slot, arrangement clips by their own Id.
      const models::ClipId id =
          c.session ? parsers::clip_identity::to_clip_id(parsers::clip_identity::SessionSlot{slots[k]})
                    : models::ClipId{c.id};
      auto it = std::find_if(got.clips.begin(), got.clips.end(),
                             [&](const models::Clip& m) { return m.id == id; });
      // The clip is located by identity rather than by position, so the reader may order clips
      // differently from the spec.
      ASSERT_NE(it, got.clips.end()) << c.id;
      EXPECT_EQ(it->name, c.name);
      EXPECT_EQ(it->start, c.start);
      EXPECT_EQ(it->length, c.length);
      EXPECT_EQ(it->color, c.color);
      EXPECT_EQ(it->looping, c.looping);
      EXPECT_EQ(it->disabled, c.disabled);
    }
    ASSERT_EQ(got.devices.size(), want.devices.size());
    for (std::size_t d = 0; d < want.devices.size(); ++d) {
      EXPECT_EQ(got.devices[d].id.text, want.devices[d].id);
      EXPECT_EQ(got.devices[d].enabled, want.devices[d].enabled);
      EXPECT_EQ(got.devices[d].preset_name, want.devices[d].preset_name);
      ASSERT_EQ(got.devices[d].params.size(), want.devices[d].params.size());
      for (std::size_t p = 0; p < want.devices[d].params.size(); ++p) {
        EXPECT_EQ(got.devices[d].params[p].name, want.devices[d].params[p].name);
        EXPECT_EQ(got.devices[d].params[p].value, want.devices[d].params[p].value);
      }
    }
    ASSERT_EQ(got.automation.size(), want.envelopes.size());
    for (std::size_t e = 0; e < want.envelopes.size(); ++e) {
      EXPECT_EQ(got.automation[e].target_param, want.envelopes[e].target);
      EXPECT_EQ(got.automation[e].points, want.envelopes[e].points);
    }
  }

  // One device of every plug-in format, named by its element.
  const models::Track* bass = model_track(ast, "10");
  const models::Track* drums = model_track(ast, "11");
  const models::Track* keys = model_track(ast, "12");
  ASSERT_TRUE(bass && drums && keys);
  EXPECT_EQ(bass->devices[0].plugin_format, models::PluginFormat::AbletonBuiltin);
  EXPECT_EQ(bass->devices[0].plugin_name, "Operator");
  EXPECT_EQ(bass->devices[1].plugin_format, models::PluginFormat::VST3);
  EXPECT_EQ(bass->devices[1].plugin_name, "PluginDevice");
  EXPECT_EQ(drums->devices[1].plugin_format, models::PluginFormat::VST2);
  EXPECT_EQ(keys->devices[0].plugin_format, models::PluginFormat::AU);
  EXPECT_EQ(keys->devices[1].plugin_format, models::PluginFormat::Clap);

  // Samples of audio clips and of a sampler, each pair once, in document order.
  const std::vector<models::SampleRef> samples = {
      {"/Users/me/Music/break.wav", "break.wav"},
      {"/Users/me/Music/fill.wav", ""},
      {"/Users/me/piano.wav", "piano"},
  };
  EXPECT_EQ(ast.sample_refs, samples);

  // Clip contents differ from each other and from the empty digest.
  EXPECT_NE(bass->clips[0].content_hash, bass->clips[1].content_hash);
  EXPECT_NE(drums->clips[0].content_hash, drums->clips[1].content_hash);
}

// Live 12's MainTrack, Live 9/10's ColorIndex, Windows line ends, a tempo in
// the transport, a time signature list and a mute flag on Speaker itself are
// other spellings of the same set.
TEST(SyntheticSet, LayoutVariantsReadTheSame) {
  // Each variant changes only the XML layout. It must give a model equal to the base and an empty
  // diff, which also checks that the differ sees no spurious change.
  const ProjectAst base = read_set(testing::full_set());
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> change;
  };
  const Case cases[] = {
      {"MainTrack", [](SetSpec& s) { s.master_element = testing::MasterElement::MainTrack; }},
      {"ColorIndex", [](SetSpec& s) { s.color_element = testing::ColorElement::ColorIndex; }},
      {"CRLF", [](SetSpec& s) { s.crlf = true; }},
      {"transport tempo", [](SetSpec& s) { s.transport_tempo = true; }},
      {"time signature list", [](SetSpec& s) { s.time_signature_list = true; }},
      {"mute on Speaker@Value", [](SetSpec& s) { s.speaker_value_attribute = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSpec spec = testing::full_set();
    c.change(spec);
    const ProjectAst ast = read_set(spec);
    EXPECT_EQ(ast, base);
    EXPECT_TRUE(differ::diff(base, ast).empty());
  }
}

// Each pair checks two things: the fixture's encoder gives the listed count, and the reader
// recovers the same numerator and denominator from a set written with it. The pairs include the
// extreme 1/1, whose count is 0.
TEST(SyntheticSet, TimeSignatureCountDecodes) {
  struct Case {
    std::uint32_t num, den, count;
  };
  const Case cases[] = {{4, 4, 201},  {3, 4, 200}, {7, 8, 303}, {6, 8, 302},
                        {5, 16, 400}, {1, 1, 0},   {12, 2, 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.num << "/" << c.den);
    EXPECT_EQ(testing::encode_time_signature(c.num, c.den), c.count);
    SetSpec spec;
    spec.numerator = c.num;
    spec.denominator = c.den;
    EXPECT_EQ(read_set(spec).time_sig, (models::TimeSignature{c.num, c.den}));
  }
}

TEST(SyntheticSet, ScaledSetReadsWithItsCounts) {
  // Sixteen tracks with four clips each and eight notes per clip; two of the tracks come out as
  // returns.
  const testing::SetScale scale{.tracks = 16, .clips_per_track = 4, .notes_per_clip = 8};
  const SetSpec spec = testing::scaled_set(scale);
  const std::string xml = testing::set_xml(spec);
  // The estimate must be an upper bound on the real XML size.
  EXPECT_LE(xml.size(), testing::estimate_xml_size(spec));

  // The .als bytes are one gzip member that the reader takes back unchanged.
  auto text = parsers::ableton::decompress_als(testing::gzip_text(xml));
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The decompressed text must equal the XML byte for byte.
  EXPECT_TRUE(*text == xml);

  const ProjectAst ast = read_set(spec);
  ASSERT_EQ(ast.tracks.size(), 16u);
  std::size_t returns = 0;
  std::vector<models::ContentHash> hashes;
  for (const auto& t : ast.tracks) {
    SCOPED_TRACE(t.name);
    if (t.kind == models::TrackKind::Return) {
      ++returns;
      EXPECT_TRUE(t.clips.empty());
      continue;
    }
    EXPECT_EQ(t.clips.size(), 4u);
    EXPECT_EQ(t.devices.size(), 3u);
    EXPECT_EQ(t.routing.sends.size(), 2u);
    ASSERT_EQ(t.automation.size(), 1u);
    EXPECT_EQ(t.automation[0].points.size(), 8u);
    for (const auto& c : t.clips) hashes.push_back(c.content_hash);
  }
  EXPECT_EQ(returns, 2u);
  // Sorting by the raw bytes puts equal hashes next to each other, so adjacent_find then detects
  // any duplicate.
  std::sort(hashes.begin(), hashes.end(),
            [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end())
      << "two generated clips share their content";
  EXPECT_EQ(ast.sample_refs.size(), 7u * 4u);  // one sample per audio clip
}

TEST(SyntheticSet, SizeKnobReachesItsTarget) {
  // Targets are 512 KiB and 3 MiB; a 10 % tolerance on the ratio means that 3 MiB (3,145,728
  // bytes) accepts roughly 2.83 to 3.46 million bytes.
  for (std::size_t target : {std::size_t{512} << 10, std::size_t{3} << 20}) {
    SCOPED_TRACE(target);
    const auto size = static_cast<double>(
        testing::set_xml(testing::scaled_set(testing::scale_for_xml_bytes(target))).size());
    EXPECT_NEAR(size / static_cast<double>(target), 1.0, 0.1);
  }
}

// One table row: a single edit to a copy of the base spec, the SemanticDelta variant index it must
// produce, and that delta's exact display text.
struct Mutation {
  const char* name;
  std::function<void(SetSpec&)> change;
  std::size_t kind;  // index of the one delta expected
  std::string summary;
};

// Most rows use literal indices 0 to 21. The clip switch rows take their index from the variant
// type itself, so they stay right if those alternatives move.
std::vector<Mutation> mutations() {
  using testing::SetClip;
  using testing::SetDevice;
  using testing::SetEnvelope;
  using testing::SetPluginFormat;
  return {
      {"track added",
       [](SetSpec& s) {
         s.tracks.push_back(
             SetTrack{.kind = testing::SetTrackKind::Audio, .id = "16", .name = "Vox"});
       },
       0, "+ Track added: \"Vox\""},
      {"track removed", [](SetSpec& s) { erase_id(s.tracks, "13"); }, 1,
       "- Track removed: \"Band\""},
      {"track renamed", [](SetSpec& s) { track(s, "10").name = "Sub Bass"; }, 2,
       "~ Track renamed: \"Bass\" → \"Sub Bass\""},
      {"track renamed with markup characters",
       [](SetSpec& s) { track(s, "10").name = "Kick & <Sub> \"808\""; }, 2,
       "~ Track renamed: \"Bass\" → \"Kick & <Sub> \"808\"\""},
      {"track renamed through UserName", [](SetSpec& s) { track(s, "12").name = "Piano"; }, 2,
       "~ Track renamed: \"Keys\" → \"Piano\""},
      {"track muted", [](SetSpec& s) { track(s, "10").muted = true; }, 3,
       "~ Track muted: \"Bass\""},
      {"track unmuted", [](SetSpec& s) { track(s, "12").muted = false; }, 3,
       "~ Track unmuted: \"Keys\""},
      {"track volume", [](SetSpec& s) { track(s, "10").volume = 1.0; }, 4,
       "~ Track volume: \"Bass\" — -1.41 dB → 0.00 dB"},
      {"track pan", [](SetSpec& s) { track(s, "11").pan = 0.5; }, 5,
       "~ Track pan: \"Drums\" — 13L → 25R"},
      {"track color", [](SetSpec& s) { track(s, "10").color = 9; }, 6,
       "~ Track color changed: \"Bass\""},
      {"track color removed", [](SetSpec& s) { track(s, "14").color.reset(); }, 6,
       "~ Track color changed: \"A-Reverb\""},
      {"clip added",
       [](SetSpec& s) {
         track(s, "10").clips.push_back(SetClip{
             .id = "3", .name = "Outro", .start = 24, .length = 8, .notes = {{40, 0, 1, 90}}});
       },
       7, "+ Clip added: \"Outro\" on \"Bass\""},
      {"unnamed clip added",
       [](SetSpec& s) {
         track(s, "11").clips.push_back(SetClip{.id = "7", .start = 12, .length = 4});
       },
       7, "+ Clip added: clip at bar 4.1.1 on \"Drums\""},
      {"clip removed", [](SetSpec& s) { erase_id(track(s, "11").clips, "1"); }, 8,
       "- Clip removed: \"Fill\" on \"Drums\""},
      {"session clip removed", [](SetSpec& s) { erase_id(track(s, "10").clips, "2"); }, 8,
       "- Clip removed: \"Idea\" on \"Bass\""},
      {"clip moved", [](SetSpec& s) { with_id(track(s, "10").clips, "0").start = 32; }, 9,
       "~ Clip moved: \"Intro\" on \"Bass\" — bar 1.1.1 → bar 9.1.1"},
      {"clip resized", [](SetSpec& s) { with_id(track(s, "10").clips, "0").length = 24; }, 10,
       "~ Clip resized: \"Intro\" on \"Bass\" — 4.0 → 6.0 bars"},
      {"clip renamed", [](SetSpec& s) { with_id(track(s, "11").clips, "0").name = "Break 2"; }, 11,
       "~ Clip renamed: \"Break\" → \"Break 2\" on \"Drums\""},
      {"clip renamed with a line break and a tab",
       [](SetSpec& s) { with_id(track(s, "11").clips, "0").name = "Break\nA\tB"; }, 11,
       "~ Clip renamed: \"Break\" → \"Break\nA\tB\" on \"Drums\""},
      {"note velocity",
       [](SetSpec& s) { with_id(track(s, "10").clips, "0").notes[0].velocity = 64; }, 12,
       "~ Clip edited: \"Intro\" on \"Bass\""},
      {"note added to an unnamed clip",
       [](SetSpec& s) {
         with_id(track(s, "10").clips, "1").notes.push_back({38, 2, 1, 100});
       },
       12, "~ Clip edited: clip at bar 5.1.1 on \"Bass\""},
      {"sample swapped",
       [](SetSpec& s) {
         // Another file: its path in the project and its absolute path change.
         auto& sample = *with_id(track(s, "11").clips, "1").sample;
         sample.relative_path = "Samples/Imported/fill2.wav";
         sample.path = "/Users/me/Music/fill2.wav";
       },
       12, "~ Clip edited: \"Fill\" on \"Drums\""},
      {"warp marker moved",
       [](SetSpec& s) { with_id(track(s, "11").clips, "0").warp_markers[1].beat_time = 5; }, 12,
       "~ Clip edited: \"Break\" on \"Drums\""},
      {"device added",
       [](SetSpec& s) {
         track(s, "11").devices.push_back(
             SetDevice{.id = "112", .element = "Saturator", .params = {{"Drive", 0.3}}});
       },
       13, "+ Device added: \"Saturator\" on \"Drums\""},
      {"device removed", [](SetSpec& s) { erase_id(track(s, "10").devices, "101"); }, 14,
       "- Device removed: \"Serum\" on \"Bass\""},
      {"device enabled", [](SetSpec& s) { with_id(track(s, "11").devices, "111").enabled = true; },
       15, "~ Device enabled: \"Pro-Q 3\" on \"Drums\""},
      {"device disabled",
       [](SetSpec& s) { with_id(track(s, "10").devices, "100").enabled = false; }, 15,
       "~ Device disabled: \"Operator\" on \"Bass\""},
      {"builtin param",
       [](SetSpec& s) { with_id(track(s, "14").devices, "140").params[0].value = 0.75; }, 16,
       "~ Device param: \"Reverb\" on \"A-Reverb\" — Dry/Wet 100 % → 75 %"},
      {"plug-in param",
       [](SetSpec& s) { with_id(track(s, "10").devices, "101").params[0].value = 0.5; }, 16,
       "~ Device param: \"Serum\" on \"Bass\" — Cutoff 0.25 → 0.50"},
      {"automation point", [](SetSpec& s) { track(s, "10").envelopes[0].points[1].second = 0.75; },
       17, "~ Automation changed: \"Bass\" — 5001"},
      {"automation lane added",
       [](SetSpec& s) {
         track(s, "11").envelopes.push_back(SetEnvelope{.target = "6001", .points = {{0, 1}}});
       },
       17, "~ Automation changed: \"Drums\" — 6001"},
      {"automation lane removed", [](SetSpec& s) { track(s, "12").envelopes.pop_back(); }, 18,
       "- Automation removed: \"Keys\" — 5102"},
      {"tempo", [](SetSpec& s) { s.tempo = 128.5; }, 19, "~ Tempo: 124 → 128.5 BPM"},
      {"time signature 7/8",
       [](SetSpec& s) {
         s.numerator = 7;
         s.denominator = 8;
       },
       20, "~ Time sig: 4/4 → 7/8"},
      {"time signature 3/4", [](SetSpec& s) { s.numerator = 3; }, 20, "~ Time sig: 4/4 → 3/4"},
      {"master volume", [](SetSpec& s) { s.master.volume = 0.5; }, 21,
       "~ Master volume: -0.92 dB → -6.02 dB"},
      {"clip deactivated", [](SetSpec& s) { with_id(track(s, "10").clips, "0").disabled = true; },
       SemanticDelta(SemanticDelta::ClipActivated{}).index(),
       "~ Clip deactivated: \"Intro\" on \"Bass\""},
      {"clip loop switch", [](SetSpec& s) { with_id(track(s, "10").clips, "0").looping = false; },
       SemanticDelta(SemanticDelta::ClipLoopSwitched{}).index(),
       "~ Clip loop off: \"Intro\" on \"Bass\""},
  };
}

// Changes the differ must not report: things outside the compared fields.
std::vector<Mutation> silent_changes() {
  // kind and summary are unused here; the test only requires that no delta appears.
  return {
      {"solo", [](SetSpec& s) { track(s, "10").soloed = true; }, 0, ""},
      {"send level", [](SetSpec& s) { track(s, "10").sends[0].volume = 0.9; }, 0, ""},
      {"output routing", [](SetSpec& s) { track(s, "11").output = "AudioOut/Group"; }, 0, ""},
      {"clip colour", [](SetSpec& s) { with_id(track(s, "10").clips, "0").color = 1; }, 0, ""},
      {"master device param", [](SetSpec& s) { s.master.devices[0].params[0].value = 0.5; }, 0, ""},
      {"preset name",
       [](SetSpec& s) { with_id(track(s, "10").devices, "100").preset_name = "Other"; }, 0, ""},
  };
}

// First pass: MasterTrack layout, where the old set comes straight from the reader. Second pass:
// MainTrack layout, where the old set is first rebuilt from its serialized form. covered records
// which delta kinds any row produced.
TEST(SetMutation, EachKindGivesExactlyItsDelta) {
  const std::vector<Mutation> table = mutations();
  std::vector<bool> covered(SemanticDelta::kKindCount, false);
  for (auto master : {testing::MasterElement::MasterTrack, testing::MasterElement::MainTrack}) {
    SCOPED_TRACE(master == testing::MasterElement::MainTrack ? "MainTrack" : "MasterTrack");
    SetSpec base = testing::full_set();
    base.master_element = master;
    // The second pass diffs against the model cache's copy, as a save does.
    ProjectAst old_set = read_set(base);
    if (master == testing::MasterElement::MainTrack) {
      // The deserialized copy replaces old_set only after the names and details have been merged
      // back into it.
      auto cached = ProjectAst::deserialize(old_set.serialize());
      ASSERT_TRUE(cached.ok()) << cached.error().message();
      // The cache keeps the names and details the JSON form leaves out beside it.
      json::Writer names;
      models::write_names_json(names, old_set);
      auto names_back = json::parse(names.text());
      ASSERT_TRUE(names_back.ok());
      models::read_names_json(*names_back, *cached);
      json::Writer details;
      models::write_details_json(details, old_set);
      auto details_back = json::parse(details.text());
      ASSERT_TRUE(details_back.ok());
      models::read_details_json(*details_back, *cached);
      old_set = *std::move(cached);
    }
    // Baseline: if the unchanged set already differed, every row would show extra deltas.
    EXPECT_TRUE(differ::diff(old_set, read_set(base)).empty()) << "regenerated set differs";
    for (const Mutation& m : table) {
      SCOPED_TRACE(m.name);
      SetSpec changed = base;
      m.change(changed);
      const ProjectAst new_set = read_set(changed);
      const auto deltas = differ::diff(old_set, new_set);
      // Names come from both sets so that added items and removed items can both be named in the
      // summaries.
      const auto names = models::NameMap::from_asts({old_set, new_set});
      std::string got;
      // All summaries are gathered so that a failing size or kind check prints what the differ
      // actually produced.
      for (const auto& d : deltas) got += d.display_summary(names) + "\n";
      ASSERT_EQ(deltas.size(), 1u) << got;
      EXPECT_EQ(deltas[0].index(), m.kind) << got;
      EXPECT_EQ(deltas[0].display_summary(names), m.summary);
      covered[deltas[0].index()] = true;
    }
  }
  // The kinds after MasterVolumeChanged but the clip switches are told as
  // heard only (song time, sends, groups, devices inside racks): the daemon
  // tests of the commit messages make each from real sets.
  const std::size_t heard_only = SemanticDelta(SemanticDelta::ClipActivated{}).index();
  // Every kind before the clip switches, indices 0 up to heard_only − 1, must have come from some
  // row.
  for (std::size_t k = 0; k < heard_only; ++k) EXPECT_TRUE(covered[k]) << "kind " << k;
}

TEST(SetMutation, UncomparedChangesGiveNoDelta) {
  const SetSpec base = testing::full_set();
  const ProjectAst old_set = read_set(base);
  for (const Mutation& m : silent_changes()) {
    SCOPED_TRACE(m.name);
    SetSpec changed = base;
    m.change(changed);
    const ProjectAst new_set = read_set(changed);
    // This check proves the reader picked up the change, so an empty diff shows that the differ
    // ignores the field rather than that the reader dropped it.
    EXPECT_NE(new_set, old_set) << "the change did not reach the model";
    const auto deltas = differ::diff(old_set, new_set);
    const auto names = models::NameMap::from_asts({old_set, new_set});
    // Each unexpected delta becomes its own failure carrying its summary.
    for (const auto& d : deltas) ADD_FAILURE() << d.display_summary(names);
  }
}

// Several changes at once come out as song settings first, then the tracks.
TEST(SetMutation, CombinedChangesKeepSongSettingsFirst) {
  const SetSpec base = testing::full_set();
  SetSpec changed = base;
  track(changed, "10").volume = 0.5;
  erase_id(changed.tracks, "15");
  changed.tempo = 90;
  changed.master.volume = 1.0;
  // Four edits: the tempo and master volume come first (19 and 21), then the track removal (1)
  // before the other track's volume change (4).
  const auto deltas = differ::diff(read_set(base), read_set(changed));
  ASSERT_EQ(deltas.size(), 4u);
  EXPECT_EQ(deltas[0].index(), 19u);
  EXPECT_EQ(deltas[1].index(), 21u);
  EXPECT_EQ(deltas[2].index(), 1u);
  EXPECT_EQ(deltas[3].index(), 4u);
}

}  // namespace
}  // namespace tarno
