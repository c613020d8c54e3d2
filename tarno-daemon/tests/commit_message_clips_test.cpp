// What commit messages say about clips and tracks on real sets, through the
// running daemon: a save that changes no music says so, one that does names
// exactly what changed. Each row is a real pair of saves or a real set with
// one edit of the kind Live, a newer Live or another computer makes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"
#include "gzip/gzip.hpp"

namespace tarno {
namespace {

using testing::corpus_xml;
using testing::MessageReplay;
using testing::replace_all;
using testing::replace_once;
using Edit = std::function<std::string(std::string)>;
using Lines = std::vector<std::string>;

constexpr std::string_view kNoChange = "no musical change detected";
constexpr const char* kExample = "history/offlinemark__dawtool__tests_als_example__v1.als";
constexpr const char* kExampleAt140 = "history/offlinemark__dawtool__tests_als_example__v2.als";
// Live 11.0: warped arrangement audio clips on "snr2" (Id 107), MIDI clips
// with notes in Live 11's note form on "8-Drums to MIDI".
constexpr const char* kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
// Live 12.2: MIDI track "1-MIDI" (Id 12) and audio tracks.
constexpr const char* kLive12 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
// Live 9.6: MIDI clips "p43025" on "1-Pro-53" with a clip envelope.
constexpr const char* kLive9 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
// Live 8.1: MIDI clip "a" with a clip modulation envelope, on an unnamed track.
constexpr const char* kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
constexpr const char* kSnareClip = "<AudioClip Id=\"8\" Time=\"704\">";

// Applies `edit` to the text from the first `open` to the end of the first
// `close` after it: one element of the set.
std::string edit_element(std::string text, std::string_view open, std::string_view close,
                         const Edit& edit) {
  const auto begin = text.find(open);
  const auto end = begin == std::string::npos ? begin : text.find(close, begin);
  if (end == std::string::npos) {
    ADD_FAILURE() << "no element " << open << " … " << close;
    return text;
  }
  const std::size_t length = end + close.size() - begin;
  return text.replace(begin, length, edit(text.substr(begin, length)));
}

std::string unchanged(std::string text) { return text; }

struct Row {
  const char* name;
  const char* first;   // corpus set
  Edit edit_first;
  const char* second;  // corpus set; null: the first set again
  Edit edit_second;
  Lines expected;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // Real consecutive saves.
      {"RealPairTempoOnlyWithUnwarpedClips", kExample, unchanged, kExampleAt140, unchanged,
       {"~ Tempo: 120 → 140 BPM"}},
      {"RealPairLive11ResavedByLive12", "history/LiveDBApp__node-als-parser__Michelle__v1.als",
       unchanged, "history/LiveDBApp__node-als-parser__Michelle__v2.als", unchanged,
       {std::string(kNoChange)}},
      {"RealPairTempoAndTwoTracks", "history/SanjoSolutions__song__Song2__v1.als", unchanged,
       "history/SanjoSolutions__song__Song2__v2.als", unchanged,
       {"~ Tempo: 120 → 128 BPM", "+ Track added: \"3-Eko\"", "+ Track added: \"4 Eko Reverb\""}},

      // Live recomputes unwarped clips at a new tempo; their audio stays.
      {"TempoChangeLeavesUnwarpedClips", kExample,
       [](std::string xml) {
         return replace_all(std::move(xml), "<Manual Value=\"119.999992\" />", "<Manual Value=\"120\" />");
       },
       kExampleAt140, unchanged, {"~ Tempo: 120 → 140 BPM"}},

      // Live stores 120 as 119.999992: no change a message can show.
      {"TempoChangeBelowWhatTheMessageShows", kExample, unchanged, nullptr,
       [](std::string xml) {
         return replace_all(std::move(xml), "<Manual Value=\"119.999992\" />", "<Manual Value=\"120\" />");
       },
       {std::string(kNoChange)}},

      // What Live rewrites on a save without a change of music.
      {"WarpMarkerIdsRenumbered", kLive11, unchanged, nullptr,
       [](std::string xml) { return replace_all(std::move(xml), "<WarpMarker Id=\"", "<WarpMarker Id=\"9"); },
       {std::string(kNoChange)}},
      {"NoteDefaultsLeftOutAndNoteIdsRenumbered", kLive11, unchanged, nullptr,
       [](std::string xml) {
         xml = replace_all(std::move(xml), " VelocityDeviation=\"0\"", "");
         xml = replace_all(std::move(xml), " Probability=\"1\"", "");
         xml = replace_all(std::move(xml), " IsEnabled=\"true\"", "");
         return replace_all(std::move(xml), " NoteId=\"", " NoteId=\"9");
       },
       {std::string(kNoChange)}},
      {"KeyTrackIdsRenumbered", kLive11, unchanged, nullptr,
       [](std::string xml) { return replace_all(std::move(xml), "<KeyTrack Id=\"", "<KeyTrack Id=\"9"); },
       {std::string(kNoChange)}},
      {"ProjectFolderMoved", kLive11, unchanged, nullptr,
       [](std::string xml) { return replace_all(std::move(xml), "D:/p64034/p66562/", "E:/Moved/Elsewhere/"); },
       {std::string(kNoChange)}},
      {"SampleFolderMovedOnAnotherComputer", kExample, unchanged, nullptr,
       [](std::string xml) {
         xml = replace_all(std::move(xml), "Dir=\"recording\"", "Dir=\"Aufnahmen\"");
         return replace_all(std::move(xml), "Dir=\"mark\"", "Dir=\"bandmate\"");
       },
       {std::string(kNoChange)}},
      {"ClipsPastedUnderNewIds", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioTrack Id=\"107\">", "</AudioTrack>",
                             [](std::string track) {
                               return replace_all(std::move(track), "<AudioClip Id=\"", "<AudioClip Id=\"9");
                             });
       },
       {std::string(kNoChange)}},

      // Live gives a deleted clip's Id to a new clip elsewhere.
      {"ClipIdGivenToAnotherClip", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioClip Id=\"8\" Time=\"704\">", "</AudioClip>",
                             [](std::string clip) {
                               clip = replace_all(std::move(clip), "704", "900");
                               clip = replace_once(std::move(clip), "764.5", "916");
                               clip = replace_once(std::move(clip), "<Name Value=\"p75576\" />",
                                                   "<Name Value=\"Shaker\" />");
                               return replace_all(std::move(clip), "p75576.wav", "shaker.wav");
                             });
       },
       {"- Clip removed: \"p75576\" on \"snr2\"", "+ Clip added: \"Shaker\" on \"snr2\""}},

      // A set saved over from another copy: another track under one Id.
      {"TrackKindChangedUnderOneId", kLive12, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), "<MidiTrack Id=\"12\"", "</MidiTrack>", [](std::string track) {
           track = replace_once(std::move(track), "<MidiTrack Id=\"12\"", "<AudioTrack Id=\"12\"");
           track = replace_once(std::move(track), "</MidiTrack>", "</AudioTrack>");
           return replace_all(std::move(track), "\"1-MIDI\"", "\"1-Guitar\"");
         });
       },
       {"- Track removed: \"1-MIDI\"", "+ Track added: \"1-Guitar\""}},

      // Changes of music still show.
      {"NoteVelocityChanged", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return replace_once(std::move(xml), "Velocity=\"86.9309158\"", "Velocity=\"100\"");
       },
       {"~ Clip edited: \"p01587\" on \"8-Drums to MIDI\""}},
      {"WarpMarkerMovedOnWarpedClip", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioClip Id=\"8\" Time=\"704\">", "</AudioClip>",
                             [](std::string clip) {
                               return replace_once(std::move(clip), "BeatTime=\"0.03125\"", "BeatTime=\"0.0625\"");
                             });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"SampleSwappedForAnotherFile", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioClip Id=\"8\" Time=\"704\">", "</AudioClip>",
                             [](std::string clip) { return replace_all(std::move(clip), "p75576.wav", "p75577.wav"); });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"LoopEndChanged", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<LoopEnd Value=\"4\" />", "<LoopEnd Value=\"2\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipTransposed", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<PitchCoarse Value=\"0\" />", "<PitchCoarse Value=\"-5\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipGainChanged", kLive11, unchanged, nullptr,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<SampleVolume Value=\"0.9942783117\" />",
                               "<SampleVolume Value=\"0.5\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipEnvelopePointMoved", kLive9, unchanged, nullptr,
       [](std::string xml) {
         return replace_once(std::move(xml), "<FloatEvent Time=\"0\" Value=\"69\" />",
                             "<FloatEvent Time=\"0\" Value=\"42\" />");
       },
       {"~ Clip edited: \"p43025\" on \"1-Pro-53\""}},
      {"Live8ClipModulationPointMoved", kLive8, unchanged, nullptr,
       [](std::string xml) {
         return replace_once(std::move(xml), "<FloatEvent Time=\"0\" Value=\"-0.3988439441\" />",
                             "<FloatEvent Time=\"0\" Value=\"0.5\" />");
       },
       {"~ Clip edited: \"a\" on \"7 MIDI\""}},
      // A newer Live leaves a clip's settings out at their defaults.
      {"ClipSettingDefaultsLeftOut", kLive11, unchanged, nullptr,
       [](std::string xml) {
         xml = replace_all(std::move(xml), "<PitchCoarse Value=\"0\" />", "");
         xml = replace_all(std::move(xml), "<PitchFine Value=\"0\" />", "");
         xml = replace_all(std::move(xml), "<FadeInLength Value=\"0\" />", "");
         return replace_all(std::move(xml), "<GrooveId Value=\"-1\" />", "");
       },
       {std::string(kNoChange)}},
  };
  return kRows;
}

class ClipMessages : public ::testing::TestWithParam<Row> {};

TEST_P(ClipMessages, SayExactlyWhatChanged) {
  const Row& row = GetParam();
  const auto first = corpus_xml(row.first);
  const auto second = corpus_xml(row.second != nullptr ? row.second : row.first);
  if (!first || !second) GTEST_SKIP() << "corpus absent";
  const std::string before = row.edit_first(*first);
  std::string after = row.edit_second(*second);
  // An edit that changed nothing would prove nothing.
  ASSERT_NE(before, after);
  MessageReplay replay(gzip::compress(before));
  EXPECT_EQ(replay.save(gzip::compress(after)), row.expected);
}

INSTANTIATE_TEST_SUITE_P(RealSets, ClipMessages, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tarno
