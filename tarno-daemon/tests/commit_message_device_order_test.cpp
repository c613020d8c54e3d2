// A device dragged elsewhere in its list changes the sound (a Saturator before
// an EQ is not an EQ before a Saturator): the message tells it by one line for
// the device moved, not for those that only shifted, placed by the device it
// now sits before (after, where it became the last). On a track, after a MIDI
// track's instrument, on a rack's chain and on the main track, in Live 9, 10
// and 11 sets, each committed by the running daemon.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::ReplayRow;
using testing::unchanged;

// Live 9.0: three plug-ins on the main track.
constexpr std::string_view kLive90 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
// Live 9.6: "1-Pro-53" (Id 20) plays a plug-in, then an Auto Filter, a
// Compressor and an EQ Eight.
constexpr std::string_view kLive96 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
// Live 9.7: "1-offline panda rack" (Id 12) holds a Drum Rack of Drum Racks;
// the second's first pad plays a Simpler, a Compressor and a Reverb.
constexpr std::string_view kLive97 = "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";
// Live 10.0: "Drum Bus" (Id 111) holds two plug-ins, an Audio Effect Rack and
// an EQ Eight; "Bass" (Id 105) plays a Sampler and four plug-ins after it;
// the main track holds an EQ Eight and three plug-ins.
constexpr std::string_view kLive10 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
// Live 11.0: "Kick" (Id 46) plays an Instrument Rack, then two Reverbs, an
// EQ Eight, a Saturator and a plug-in; the main track holds four plug-ins and
// an EQ Eight.
constexpr std::string_view kLive110 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
// Live 11.0.12: "snr2" (Id 107) holds a plug-in, an EQ Eight, a Utility and
// two plug-ins; the pad "Kick 606" of "8-Drums to MIDI" (Id 150) a Simpler, a
// Glue Compressor and an EQ Eight.
constexpr std::string_view kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";

// The element's name in its start tag: "Eq8" of "<Eq8 Id=\"4\">".
std::string_view tag_name(std::string_view open) {
  return open.substr(1, open.find_first_of(" >") - 1);
}

// The lines that hold the element that opens with `open`, found from `from`:
// from its line's start to past the line break after its end.
struct Lines {
  std::size_t begin = std::string::npos, end = std::string::npos;
};
Lines element_lines(const std::string& xml, std::string_view open, std::size_t from) {
  const std::string close = "</" + std::string(tag_name(open)) + ">";
  const auto at = testing::element_at(xml, open, close, from);
  if (!at) return {};
  return {xml.rfind('\n', at->first) + 1, xml.find('\n', at->second) + 1};
}

enum class Where { Before, After };

// The device that opens with `open` dragged just before or after the one
// that opens with `target`, both the first after the anchors in turn: the
// element moves whole and keeps its Id, as Live saves it.
std::string move_device(std::string xml, std::initializer_list<std::string_view> anchors, std::string_view open,
                        Where where, std::string_view target) {
  std::size_t from = 0;
  for (std::string_view anchor : anchors) {
    from = xml.find(anchor, from);
    if (from == std::string::npos) {
      ADD_FAILURE() << "no anchor " << anchor;
      return xml;
    }
  }
  const Lines moved = element_lines(xml, open, from);
  if (moved.end == std::string::npos) return xml;
  const std::string device = xml.substr(moved.begin, moved.end - moved.begin);
  xml.erase(moved.begin, moved.end - moved.begin);
  const Lines place = element_lines(xml, target, from);
  if (place.end == std::string::npos) return xml;
  return xml.insert(where == Where::Before ? place.begin : place.end, device);
}

const std::vector<ReplayRow>& rows() {
  static const std::vector<ReplayRow> kRows = {
      // On a track, after a MIDI track's instrument.
      {"Live96EqBeforeTheAutoFilter", kLive96, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"20\">"}, "<Eq8 Id=\"4\">", Where::Before,
                            "<AutoFilter Id=\"2\">");
       },
       {"~ Device moved: \"EQ Eight\" on \"1-Pro-53\" — before \"Auto Filter\""}},
      {"Live10EqBeforeTheRack", kLive10, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<AudioTrack Id=\"111\">"}, "<Eq8 Id=\"4\">", Where::Before,
                            "<AudioEffectGroupDevice Id=\"3\">");
       },
       {"~ Device moved: \"EQ Eight\" on \"Drum Bus\" — before \"Audio Effect Rack\""}},
      {"Live10LastPlugInRightAfterTheSampler", kLive10, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"105\">"}, "<PluginDevice Id=\"6\">", Where::After,
                            "<MultiSampler Id=\"2\">");
       },
       {"~ Device moved: \"Flux STTool.64\" on \"Bass\" — before \"FabFilter Volcano 2.64\""}},
      {"Live11SaturatorBeforeTheEq", kLive110, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"46\">"}, "<Saturator Id=\"5\">", Where::Before,
                            "<Eq8 Id=\"0\">");
       },
       {"~ Device moved: \"Saturator\" on \"Kick\" — before \"EQ Eight\""}},
      {"Live11UtilityAndEqSwapped", kLive11, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<AudioTrack Id=\"107\">"}, "<StereoGain Id=\"2\">", Where::Before,
                            "<Eq8 Id=\"1\">");
       },
       {"~ Device moved: \"Utility\" on \"snr2\" — before \"EQ Eight\""}},
      {"Live11FirstReverbToTheEnd", kLive110, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"46\">"}, "<Reverb Id=\"3\">", Where::After,
                            "<PluginDevice Id=\"7\">");
       },
       {"~ Device moved: \"Reverb\" on \"Kick\" — after \"FabFilter Pro-C.64\""}},
      // On a rack's chain.
      {"Live97ReverbBeforeTheCompressorOnAPad", kLive97, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"12\">"}, "<Reverb Id=\"2\">", Where::Before,
                            "<Compressor2 Id=\"1\">");
       },
       {"~ Device moved: \"Reverb\" in \"Drum Rack\" in \"offline panda rack\" on \"1-offline panda rack\" — "
        "before \"Compressor\""}},
      {"Live11EqBeforeTheGlueOnAPad", kLive11, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MidiTrack Id=\"150\">"}, "<Eq8 Id=\"2\">", Where::Before,
                            "<GlueCompressor Id=\"1\">");
       },
       {"~ Device moved: \"EQ Eight\" in \"Kick 606\" in \"Drums to MIDI\" on \"8-Drums to MIDI\" — before "
        "\"Glue Compressor\""}},
      // On the main track.
      {"Live9LastPlugInToTheFront", kLive90, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MasterTrack>"}, "<PluginDevice Id=\"2\">", Where::Before,
                            "<PluginDevice Id=\"1\">");
       },
       {"~ Device moved: \"FabFilter Pro-Q\" on the main track — before \"SatsonChannel\""}},
      {"Live10EqToTheEnd", kLive10, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MasterTrack>"}, "<Eq8 Id=\"4\">", Where::After,
                            "<PluginDevice Id=\"3\">");
       },
       {"~ Device moved: \"EQ Eight\" on the main track — after \"SPAN\""}},
      {"Live11EqToTheFront", kLive110, unchanged,
       [](std::string xml) {
         return move_device(std::move(xml), {"<MasterTrack>"}, "<Eq8 Id=\"6\">", Where::Before,
                            "<PluginDevice Id=\"0\">");
       },
       {"~ Device moved: \"EQ Eight\" on the main track — before \"FabFilter Pro-Q.64\""}},
      // A device taken out shifts the rest: no move.
      {"Live11ReverbRemovedTheRestShifted", kLive110, unchanged,
       [](std::string xml) {
         const std::size_t track = xml.find("<MidiTrack Id=\"46\">");
         const auto lines = element_lines(xml, "<Reverb Id=\"3\">", track);
         return xml.erase(lines.begin, lines.end - lines.begin);
       },
       {"- Device removed: \"Reverb\" on \"Kick\""}},
  };
  return kRows;
}

class DeviceOrderMessages : public testing::ReplayRowTest {};

TEST_P(DeviceOrderMessages, TellTheDeviceMoved) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, DeviceOrderMessages, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
