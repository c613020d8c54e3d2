// What the sweep of single edits over the corpus (bench/message_edit_sweep)
// found told as no change, or told wrongly, each as one save of a real set
// committed by the running daemon: a device's switches (parameters Live
// keeps as true or false, such as EQ Eight's Adaptive Q), in Manual, in
// Live 8's first arranger event, in a rack; a device on a Drum Rack's
// return chain; a track's output routing.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"
#include "gzip/gzip.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::ReplayRow;
using testing::unchanged;

// Live 11.3: "1-MIDI" holds a rack with an EQ Eight on its chain.
constexpr std::string_view kFoo = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 12.3: "5-drb130HOE27001tribal6" (Id 8) sits in the group "Haus".
constexpr std::string_view kMichelle =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
// Live 8: "3 Audio" holds a Compressor (the preset "Gentle Squeeze").
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 11.0: "Reference Chords" holds a rack "Grand Piano" with a Reverb;
// the Drum Rack of track 164 has a return chain holding a rack with a Glue
// Compressor.
constexpr std::string_view kTemplate = "sets/thekeypals__ableton-live-project-template__v0.1.als";

std::vector<ReplayRow> rows() {
  return {
      {"SwitchOfADeviceInARack", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<Eq8 Id=\"0\">", "<AdaptiveQ>"},
                           "<Manual Value=\"true\" />", "<Manual Value=\"false\" />");
       },
       {"~ Device param: \"EQ Eight\" in \"eq8\" on \"1-MIDI\" — Adaptive Q on → off"}},
      {"Live8SwitchInItsArrangerEvent", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<Compressor2 Id=\"0\">", "<SideEqOn>"},
                           "Value=\"false\"", "Value=\"true\"");
       },
       {"~ Device param: \"Gentle Squeeze\" on \"3 Audio\" — S/C EQ On off → on"}},
      {"SwitchOfADeviceInARackOfLive11", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"176\">", "<Reverb Id=\"5\">", "<BandHighOn>"},
                           "<Manual Value=\"false\" />", "<Manual Value=\"true\" />");
       },
       {"~ Device param: \"Reverb\" in \"Grand Piano\" on \"Reference Chords\" — In HighCut On off → on"}},
      {"DeviceOnADrumRackReturnChain", kTemplate, unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"164\">", "<ReturnBranch Id=\"2\">", "<GlueCompressor Id=\"3\">",
                            "<Range>"},
                           "<Manual Value=\"70\" />", "<Manual Value=\"35\" />");
       },
       {"~ Device param: \"Glue Compressor\" in \"Audio Effect Rack\" in \"808 Core Kit\" on \"Blank MIDI\" — "
        "Range 70.00 → 35.00"}},
      // An output routing changed is heard: it was told as no change.
      {"OutputToSendsOnly", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<AudioOutputRouting>"},
                           "<Target Value=\"AudioOut/Master\" />", "<Target Value=\"AudioOut/None\" />");
       },
       {"~ Output: \"1-MIDI\" — Master → Sends Only"}},
      // Live routes a track it takes out of its group to the main track:
      // the group line tells it.
      {"UngroupedOnlyOnce", kMichelle, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"8\""}, "<TrackGroupId Value=\"20\" />",
                        "<TrackGroupId Value=\"-1\" />");
         return edit_after(std::move(x), {"<AudioTrack Id=\"8\"", "<AudioOutputRouting>"},
                           "<Target Value=\"AudioOut/GroupTrack\" />", "<Target Value=\"AudioOut/Main\" />");
       },
       {"~ Track ungrouped: \"5-drb130HOE27001tribal6\" from \"Haus\""}},
      // A target Live writes in code names no place the line could show.
      {"OutputToACodedTarget", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<AudioOutputRouting>"},
                           "<Target Value=\"AudioOut/GroupTrack\" />",
                           "<Target Value=\"p76088/p41230/p36996\" />");
       },
       {"~ Output changed: \"3 Audio\""}},
  };
}

class SweepFinding : public testing::ReplayRowTest {};

TEST_P(SweepFinding, IsToldAsHeard) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Corpus, SweepFinding, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
