// Edits of the song's time and of a clip's switches are heard, and each gets
// its own line: tempo automation, time signature markers, Live 8 and 9
// automation kept in each parameter, a clip deactivated, a clip's loop
// switch. Markers Live rewrites on its own are no clip edit, and bars count
// through the song's time signature markers. Each row is one edit of a real
// set, saved over the original through the running daemon.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::replace_all;
using testing::replace_once;
using testing::replay_rows;
using testing::ReplayRow;
using testing::unchanged;

// Live 12, with a tempo envelope (60 → 120 → 200) and a one-point time
// signature envelope on its main track.
constexpr const char* kLive12 = "sets/offlinemark__dawtool__tests_als_L12-automation.als";
// Live 8.1, whose tempo and a Compressor's switch are automated in the
// parameters themselves.
constexpr const char* kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 9.7: arrangement clips C (0), F (16), C (32) … on its first track.
constexpr const char* kLive9 = "sets/SanjoSolutions__song__Song2.als";
// Live 10.0: unlooped audio clips of 16 beats at 256, 272, … on "3-Audio".
constexpr const char* kLive10 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";

constexpr const char* kPiano = "\"1-Grand Piano Equal Production\"";

// Live 9's time signature lane on the main track, with a 3/4 marker at bar 9.
std::string with_three_four_at_bar_9(const std::string& xml) {
  constexpr std::string_view kDefault =
      "<EnumEvent Time=\"-63072000\" Value=\"201\" />\n\t\t\t\t\t\t\t</Events>";
  return replace_once(xml, kDefault,
                      "<EnumEvent Time=\"-63072000\" Value=\"201\" />\n"
                      "<EnumEvent Time=\"32\" Value=\"200\" />\n\t\t\t\t\t\t\t</Events>");
}

// The first arrangement clip at `time` of Song2, moved to `to`.
std::string move_piano_clip(const std::string& xml, int time, int to) {
  const std::string open = "<MidiClip Time=\"" + std::to_string(time) + "\">";
  const std::size_t at = xml.find(open);
  EXPECT_NE(at, std::string::npos);
  std::string out = xml;
  out.replace(at, open.size(), "<MidiClip Time=\"" + std::to_string(to) + "\">");
  const std::string start = "<CurrentStart Value=\"" + std::to_string(time) + "\" />";
  const std::string end = "<CurrentEnd Value=\"" + std::to_string(time + 16) + "\" />";
  const std::size_t s = out.find(start, at);
  out.replace(s, start.size(), "<CurrentStart Value=\"" + std::to_string(to) + "\" />");
  const std::size_t e = out.find(end, at);
  out.replace(e, end.size(), "<CurrentEnd Value=\"" + std::to_string(to + 16) + "\" />");
  return out;
}

TEST(CommitMessageTime, EachEditOfTheSongsTimeOrAClipsSwitchesIsTold) {
  const std::string piano = kPiano;
  const std::vector<ReplayRow> rows = {
      {"Live 12: a tempo automation point moved", kLive12, unchanged,
       [](const std::string& x) {
         return replace_once(x, "<FloatEvent Id=\"291\" Time=\"8\" Value=\"120\" />",
                             "<FloatEvent Id=\"291\" Time=\"8\" Value=\"130\" />");
       },
       {"~ Automation changed: main track — Song Tempo"}},
      {"Live 12: a 3/4 marker added at bar 9", kLive12, unchanged,
       [](const std::string& x) {
         return replace_once(x, "<EnumEvent Id=\"0\" Time=\"-63072000\" Value=\"201\" />",
                             "<EnumEvent Id=\"0\" Time=\"-63072000\" Value=\"201\" />"
                             "<EnumEvent Id=\"1\" Time=\"32\" Value=\"200\" />");
       },
       {"+ Time sig change: 3/4 at bar 9.1.1"}},
      {"Live 8: a tempo automation point in the parameter's own events", kLive8, unchanged,
       [](const std::string& x) {
         return replace_once(x, "<FloatEvent Time=\"4\" Value=\"138.3\" />",
                             "<FloatEvent Time=\"4\" Value=\"140\" />");
       },
       {"~ Automation changed: main track — Song Tempo"}},
      {"Live 9: a track's volume automated in its parameter", kLive9, unchanged,
       [](const std::string& x) {
         return replace_once(x,
                             "<FloatEvent Time=\"-63072000\" Value=\"1\" />\n"
                             "\t\t\t\t\t\t\t\t</Events>",
                             "<FloatEvent Time=\"-63072000\" Value=\"1\" />\n"
                             "<FloatEvent Time=\"16\" Value=\"0.5\" />\n"
                             "\t\t\t\t\t\t\t\t</Events>");
       },
       {"~ Automation changed: " + piano + " — Volume"}},
      {"Live 9: a 3/4 marker removed", kLive9, with_three_four_at_bar_9, unchanged,
       {"- Time sig change removed: 3/4 at bar 9.1.1"}},
      {"Live 9: bars count through a 3/4 marker at bar 9", kLive9, with_three_four_at_bar_9,
       [](const std::string& x) { return move_piano_clip(with_three_four_at_bar_9(x), 48, 44); },
       {"~ Clip moved: \"F\" on " + piano + " — bar 14.2.1 → bar 13.1.1"}},
      {"Live 9: a clip deactivated", kLive9, unchanged,
       [](const std::string& x) {
         return edit_after(x, {"<MidiClip Time=\"32\">"}, "<Disabled Value=\"false\" />",
                              "<Disabled Value=\"true\" />");
       },
       {"~ Clip deactivated: \"C\" on " + piano}},
      {"Live 9: a clip's loop switched off", kLive9, unchanged,
       [](const std::string& x) {
         return edit_after(x, {"<MidiClip Time=\"16\">"}, "<LoopOn Value=\"true\" />",
                              "<LoopOn Value=\"false\" />");
       },
       {"~ Clip loop off: \"F\" on " + piano}},
      {"Live 10: an unlooped clip trimmed moves its loop end with it", kLive10, unchanged,
       [](const std::string& x) {
         std::string out = edit_after(x, {"<AudioClip Id=\"0\" Time=\"256\">"},
                                         "<CurrentEnd Value=\"272\" />", "<CurrentEnd Value=\"268\" />");
         return edit_after(out, {"<AudioClip Id=\"0\" Time=\"256\">"}, "<LoopEnd Value=\"16\" />",
                              "<LoopEnd Value=\"12\" />");
       },
       {"~ Clip resized: \"p51721\" on \"3-Audio\" — 4.0 → 3.0 bars"}},
      {"Live 10: out markers Live rewrote on every clip", kLive10, unchanged,
       [](const std::string& x) {
         return replace_all(x, "<OutMarker Value=\"19.668799950049952\" />",
                            "<OutMarker Value=\"19.75\" />");
       },
       {"no musical change detected"}},
  };
  replay_rows(rows);
}

}  // namespace
}  // namespace tarno
