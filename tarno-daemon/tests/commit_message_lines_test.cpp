// One edit, one true line, through the running daemon on real sets: a line
// that names an edit is the only line about it (no settings line beside it
// for the same thing), Live 8 and 9 clips of one name stay where they sit
// when one comes to play what the other played, built-in devices'
// parameters go by Live's labels in Live's units, and the main track's
// output is told as a track's is.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"
#include "fixtures/set_edits.hpp"
#include "splice/index.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::element_at;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;
namespace edits = testing::edits;

// Live 8.1: "7 MIDI" (Id 4) holds clips "b" at bars 13, 17 and 21, each 4
// bars long.
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 9.7: "piano" (Id 13) holds clips "1 2-Grand Piano" of other notes at
// bars 9 and 17.
constexpr std::string_view kLive9 = "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";
// Live 9.6: "1-Pro-53" (Id 20) holds the plug-in Pro-53 with no saved
// state and an Auto Filter whose frequency is automated; the main track's
// output is written in code.
constexpr std::string_view kLive96 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
// Live 11.0: "Kick" holds an Operator in a rack.
constexpr std::string_view kLive110 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
// Live 11.3: the song's tempo (200 BPM) in a one-point envelope, the main
// track to outputs 1/2.
constexpr std::string_view kFoo = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 12.2: "A-Reverb" holds a Reverb and no envelopes.
constexpr std::string_view kLive12 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
// Live 11.0: "Melody 1" (Id 202) holds a rack with a Reverb, a Grain Delay
// and a Glue Compressor (the preset "Compressor 2: Glue"); a Limiter in a
// rack on the main track.
constexpr std::string_view kTemplate = "sets/thekeypals__ableton-live-project-template__v0.1.als";

// The arrangement clip of `track` starting at `at` made to play what its
// sibling of one name and length at `sibling` plays: the sibling's clip in
// its place, with its own start and end.
std::string plays_sibling(std::string xml, std::string_view track, std::string_view kind,
                          std::string_view at, std::string_view sibling) {
  const std::string close = "</" + std::string(kind) + ">";
  const auto open = [&](std::string_view time) { return "<" + std::string(kind) + " Time=\"" + std::string(time) + "\">"; };
  const std::size_t arrangement = xml.find("</ClipSlotList>", xml.find(track));
  const auto from = element_at(xml, open(sibling), close, arrangement);
  const auto to = element_at(xml, open(at), close, arrangement);
  if (!from || !to) return xml;
  std::string copy = xml.substr(from->first, from->second - from->first);
  const std::string place = xml.substr(to->first, to->second - to->first);
  const auto value = [](const std::string& clip, std::string_view name) {
    const std::string key = "<" + std::string(name) + " Value=\"";
    const std::size_t begin = clip.find(key);
    return begin == std::string::npos ? key : clip.substr(begin, clip.find("/>", begin) + 2 - begin);
  };
  copy = replace_once(std::move(copy), open(sibling), open(at));
  for (std::string_view name : {"CurrentStart", "CurrentEnd"}) {
    copy = replace_once(std::move(copy), value(copy, name), value(place, name));
  }
  return xml.replace(to->first, to->second - to->first, copy);
}

// The set with one edit of `kind` made as the message sweep makes it.
testing::SetEdit sweep_edit(edits::Kind kind) {
  return [kind](std::string xml) {
    auto base = splice::read_indexed(xml);
    if (!base) {
      ADD_FAILURE() << "set does not read";
      return xml;
    }
    edits::Rng rng(1);
    const auto edit = edits::make(kind, *base, rng, edits::Aim::anywhere(), 0);
    auto edited = edit ? edit->apply(xml) : std::nullopt;
    if (!edited) {
      ADD_FAILURE() << "no " << edits::name(kind) << " in the set";
      return xml;
    }
    return std::move(*edited);
  };
}

const std::string kTempoPoints = R"(<FloatEvent Id="900" Time="4" Value="140" /><FloatEvent Id="901" Time="8" Value="200" />)";

std::vector<ReplayRow> rows() {
  return {
      // A line that names the edit, and no settings line beside it.
      {"FirstPointsOfTheSongsTempo", kFoo, unchanged,
       [](std::string x) {
         constexpr std::string_view kValue = R"(<FloatEvent Id="1" Time="-63072000" Value="199.990005" />)";
         return edit_after(std::move(x), {"<MasterTrack>", "<PointeeId Value=\"8\" />"}, kValue,
                           std::string(kValue) + kTempoPoints);
       },
       {"~ Automation changed: main track — Song Tempo"}},
      {"FirstPointsOfATracksMixerInANewEnvelope", kLive12, unchanged, sweep_edit(edits::Kind::FirstTrackPoints),
       {"~ Automation changed: \"A-Reverb\" — Pan"}},
      {"FirstPointsOfADeviceParameterInANewEnvelope", kLive12, unchanged,
       sweep_edit(edits::Kind::FirstDevicePoints), {"~ Automation changed: \"A-Reverb\" — Reverb: All Pass Gain"}},
      {"PluginStateSavedWhereItHeldNone", kLive96, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"20\">", "<PluginDevice Id=\"0\">"}, "<Buffer />",
                           "<Buffer>\n4B65794461746100AB12\n</Buffer>");
       },
       {"~ Plug-in state changed: \"Pro-53\" on \"1-Pro-53\""}},
      // Clips of one name without an Id: the one edited stays where it sits.
      {"Live8ClipPlaysItsSiblingsMusic", kLive8, unchanged,
       [](std::string x) { return plays_sibling(std::move(x), "<MidiTrack Id=\"4\">", "MidiClip", "48", "64"); },
       {"~ Clip edited: \"b\" on \"7 MIDI\""}},
      {"Live9ClipPlaysItsSiblingsMusic", kLive9, unchanged,
       [](std::string x) { return plays_sibling(std::move(x), "<MidiTrack Id=\"13\">", "MidiClip", "32", "64"); },
       {"~ Clip edited: \"1 2-Grand Piano\" on \"piano\""}},
      // Live's labels and units.
      {"ReverbsDryWet", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"202\">", "<Reverb Id=\"10\">", "<MixDirect>"},
                           "<Manual Value=\"0\" />", "<Manual Value=\"0.3\" />");
       },
       {"~ Device param: \"Reverb\" in \"Vocal Rack\" on \"Melody 1\" — Dry/Wet 0 % → 30 %"}},
      {"GrainDelaysDryWet", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"202\">", "<GrainDelay Id=\"11\">", "<NewDryWet>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.3\" />");
       },
       {"~ Device param: \"Grain Delay\" in \"Vocal Rack\" on \"Melody 1\" — Dry/Wet 100 % → 30 %"}},
      {"GlueCompressorsThreshold", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"202\">", "<GlueCompressor Id=\"4\">", "<Threshold>"},
                           "<Manual Value=\"-25\" />", "<Manual Value=\"-10\" />");
       },
       {"~ Device param: \"Compressor 2: Glue\" in \"Vocal Rack\" on \"Melody 1\" — Threshold -25.0 dB → -10.0 dB"}},
      {"LimitersGainOnTheMainTrack", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MasterTrack>", "<Limiter Id=\"8\">", "<Gain>"}, "<Manual Value=\"0\" />",
                           "<Manual Value=\"3\" />");
       },
       {"~ Device param: \"Limiter\" in \"Mastering Rack\" on the main track — Gain 0.00 dB → 3.00 dB"}},
      {"OperatorsOscillatorLevel", kLive110, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<Operator Id=\"0\">", "<Operator.1>", "<Volume>"},
                           "<Manual Value=\"0.2493942529\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"Operator\" in \"Instrument Rack\" on \"Kick\" — Osc-B Level -12.1 dB → -6.02 dB"}},
      {"AutomationGoesByLivesLabel", kLive96, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"20\">", "<AutoFilter Id=\"2\">", "<Cutoff>"},
                           "<FloatEvent Time=\"64.594353563103567\" Value=\"135\" />",
                           "<FloatEvent Time=\"64.594353563103567\" Value=\"100\" />");
       },
       {"~ Automation changed: \"1-Pro-53\" — Auto Filter: Frequency"}},
      // The main track's output, as a track's.
      {"MainTrackToTheNextPairOfOutputs", kFoo, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MasterTrack>", "<AudioOutputRouting>"},
                        "<Target Value=\"AudioOut/External/S0\" />", "<Target Value=\"AudioOut/External/S1\" />");
         return edit_after(std::move(x), {"<MasterTrack>", "<AudioOutputRouting>"},
                           "<LowerDisplayString Value=\"1/2\" />", "<LowerDisplayString Value=\"3/4\" />");
       },
       {"~ Output: main track — Ext. Out 1/2 → Ext. Out 3/4"}},
      {"MainTrackToAnOutputWrittenInCode", kLive96, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MasterTrack>", "<AudioOutputRouting>"},
                           "<Target Value=\"p76088/p41230/p36996\" />", "<Target Value=\"p76088/p41230/p36997\" />");
       },
       {"~ Output changed: main track"}},
  };
}

class OneEditOneLine : public testing::ReplayRowTest {};

TEST_P(OneEditOneLine, IsToldByItsLineAlone) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Corpus, OneEditOneLine, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
