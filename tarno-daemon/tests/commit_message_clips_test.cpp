// What commit messages say about clips and tracks on real sets, through the
// running daemon: a save that changes no music says so, one that does names
// exactly what changed. Each row is a real pair of saves or a real set with
// one edit of the kind Live, a newer Live or another computer makes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::replace_all;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;
using Edit = testing::SetEdit;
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

// Live 9.0.1: "2-Drum Rack" holds four unnamed copies of one 16-bar MIDI
// loop in the arrangement, at bars 1, 17, 33 and 49.
constexpr const char* kLive901 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
constexpr std::string_view kDrums = "<MidiTrack Id=\"8\">";
// In kLive8, unnamed audio track "2 Audio" (Id 0) holds six clips of one
// sample, at bars 9.1.1, 18.1.4, 28.3.1, 50.3.1, 61.1.1 and 79.1.1.
constexpr std::string_view kAudio = "<AudioTrack Id=\"0\">";
// The first of them, at beat 32, plays this many beats.
constexpr double kLive8ClipBeats = 65.861386009823505 - 32;
// In kLive9, "1-Pro-53" holds MIDI clips "p43025" at bars 17, 25, 33, …
constexpr std::string_view kPro53 = "<MidiTrack Id=\"20\">";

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

struct Span {
  std::size_t begin = std::string::npos;
  std::size_t end = std::string::npos;
};

// The arrangement clip of `track` whose start tag is `<Kind Time="time">`
// (after the session slots), with the line's indentation before it and its
// line break after it.
Span arrangement_clip(const std::string& xml, std::string_view track, std::string_view kind,
                      std::string_view time) {
  const std::size_t at = xml.find(track);
  const std::size_t arrangement = at == std::string::npos ? at : xml.find("</ClipSlotList>", at);
  const std::string open = "<" + std::string(kind) + " Time=\"" + std::string(time) + "\">";
  const std::size_t begin = arrangement == std::string::npos ? arrangement : xml.find(open, arrangement);
  const std::string close = "</" + std::string(kind) + ">";
  const std::size_t end = begin == std::string::npos ? begin : xml.find(close, begin);
  if (end == std::string::npos) {
    ADD_FAILURE() << "no clip " << open << " on " << track;
    return {};
  }
  return {xml.rfind('\n', begin) + 1, xml.find('\n', end) + 1};
}

std::string remove_clip(std::string xml, std::string_view track, std::string_view kind,
                        std::string_view time) {
  const Span clip = arrangement_clip(xml, track, kind, time);
  if (clip.end == std::string::npos) return xml;
  return xml.erase(clip.begin, clip.end - clip.begin);
}

// Replaces `from` by `to` once inside the clip.
std::string edit_clip(std::string xml, std::string_view track, std::string_view kind,
                      std::string_view time, std::string_view from, std::string_view to) {
  const Span clip = arrangement_clip(xml, track, kind, time);
  if (clip.end == std::string::npos) return xml;
  std::string text = replace_once(xml.substr(clip.begin, clip.end - clip.begin), from, to);
  return xml.replace(clip.begin, clip.end - clip.begin, text);
}

// A copy of the clip at `time` starting at `to` and `length` beats long,
// written after `after` (Live keeps arrangement clips in time order).
std::string copy_clip(std::string xml, std::string_view track, std::string_view kind,
                      std::string_view time, std::string_view after, double to, double length) {
  const Span from = arrangement_clip(xml, track, kind, time);
  const Span behind = arrangement_clip(xml, track, kind, after);
  if (from.end == std::string::npos || behind.end == std::string::npos) return xml;
  std::string clip = xml.substr(from.begin, from.end - from.begin);
  const auto number = [](double v) { return fmt::format("{}", v); };
  const std::string start = number(to);
  const std::string end = number(to + length);
  clip = replace_once(std::move(clip), " Time=\"" + std::string(time) + "\">", " Time=\"" + start + "\">");
  const auto value_of = [&clip](std::string_view element) {
    const std::string open = "<" + std::string(element) + " Value=\"";
    const std::size_t at = clip.find(open) + open.size();
    return clip.substr(at, clip.find('"', at) - at);
  };
  clip = replace_once(std::move(clip), "<CurrentStart Value=\"" + value_of("CurrentStart") + "\" />",
                      "<CurrentStart Value=\"" + start + "\" />");
  clip = replace_once(std::move(clip), "<CurrentEnd Value=\"" + value_of("CurrentEnd") + "\" />",
                      "<CurrentEnd Value=\"" + end + "\" />");
  return xml.insert(behind.end, clip);
}

// The Live 9 loop's first note, louder: an edit of the clip's music.
constexpr std::string_view kNote = "<MidiNoteEvent Time=\"2\" Duration=\"0.5\" Velocity=\"100\"";
constexpr std::string_view kLouder = "<MidiNoteEvent Time=\"2\" Duration=\"0.5\" Velocity=\"127\"";

// The Live 8 track's clips without their names, as a musician may leave them.
std::string live8_unnamed(std::string xml) {
  return replace_all(std::move(xml), "<Name Value=\"edsheeran-ateam\" />", "<Name Value=\"\" />");
}

const std::vector<ReplayRow>& rows() {
  static const std::vector<ReplayRow> kRows = {
      // Real consecutive saves.
      {"RealPairTempoOnlyWithUnwarpedClips", kExample, unchanged, unchanged,
       {"~ Tempo: 120 → 140 BPM"}, kExampleAt140},
      {"RealPairLive11ResavedByLive12", "history/LiveDBApp__node-als-parser__Michelle__v1.als",
       unchanged, unchanged,
       // Beside Live 12's renames, the second save holds another Diva patch
       // (its Frequency Manual 53.55 → 70.96, Resonance 29.99 → 13.21) and
       // other saved states of four plug-ins.
       {"~ Plug-in state changed: \"UADx Manley Massive Passive MST\" on the main track",
        "~ Device param: \"Diva\" on \"7-Diva\" — Frequency 53.55 → 70.96",
        "~ Device param: \"Diva\" on \"7-Diva\" — Resonance 29.99 → 13.21",
        "~ Plug-in state changed: \"Diva\" on \"7-Diva\"",
        "~ Plug-in state changed: \"Quanta 2\" on \"10-Quanta 2\"",
        "~ Plug-in state changed: \"Delay BRIGADE\" in \"Delay Brigade Return\" on \"C-Delay Brigade Return\""},
       "history/LiveDBApp__node-als-parser__Michelle__v2.als"},
      {"RealPairTempoAndTwoTracks", "history/SanjoSolutions__song__Song2__v1.als", unchanged, unchanged,
       {"~ Tempo: 120 → 128 BPM", "+ Track added: \"3-Eko\"", "+ Track added: \"4 Eko Reverb\""},
       "history/SanjoSolutions__song__Song2__v2.als"},

      // The same saves the other way round: a musician going back. Live 12's
      // rewrite of the rest (samples found under the same file, sends' switch
      // renamed, new defaults, scales by number) is nothing heard either way.
      {"RealPairTempoOnlyBack", kExampleAt140, unchanged, unchanged, {"~ Tempo: 140 → 120 BPM"}, kExample},
      {"RealPairLive12BackToLive11", "history/LiveDBApp__node-als-parser__Michelle__v2.als", unchanged,
       unchanged,
       {"~ Plug-in state changed: \"UADx Manley Massive Passive MST\" on the main track",
        "~ Device param: \"Diva\" on \"7-Diva\" — Frequency 70.96 → 53.55",
        "~ Device param: \"Diva\" on \"7-Diva\" — Resonance 13.21 → 29.99",
        "~ Plug-in state changed: \"Diva\" on \"7-Diva\"",
        "~ Plug-in state changed: \"Quanta 2\" on \"10-Quanta 2\"",
        "~ Plug-in state changed: \"Delay BRIGADE\" in \"Delay Brigade Return\" on \"C-Delay Brigade Return\""},
       "history/LiveDBApp__node-als-parser__Michelle__v1.als"},
      {"RealPairTempoAndTwoTracksBack", "history/SanjoSolutions__song__Song2__v2.als", unchanged,
       unchanged,
       {"~ Tempo: 128 → 120 BPM", "- Track removed: \"3-Eko\"", "- Track removed: \"4 Eko Reverb\""},
       "history/SanjoSolutions__song__Song2__v1.als"},

      // Live recomputes unwarped clips at a new tempo; their audio stays.
      {"TempoChangeLeavesUnwarpedClips", kExample,
       [](std::string xml) {
         return replace_all(std::move(xml), "<Manual Value=\"119.999992\" />", "<Manual Value=\"120\" />");
       },
       unchanged, {"~ Tempo: 120 → 140 BPM"}, kExampleAt140},

      // Live stores 120 as 119.999992: no change a message can show.
      {"TempoChangeBelowWhatTheMessageShows", kExample, unchanged,
       [](std::string xml) {
         return replace_all(std::move(xml), "<Manual Value=\"119.999992\" />", "<Manual Value=\"120\" />");
       },
       {std::string(kNoChange)}},

      // What Live rewrites on a save without a change of music.
      {"WarpMarkerIdsRenumbered", kLive11, unchanged,
       [](std::string xml) { return replace_all(std::move(xml), "<WarpMarker Id=\"", "<WarpMarker Id=\"9"); },
       {std::string(kNoChange)}},
      {"NoteDefaultsLeftOutAndNoteIdsRenumbered", kLive11, unchanged,
       [](std::string xml) {
         xml = replace_all(std::move(xml), " VelocityDeviation=\"0\"", "");
         xml = replace_all(std::move(xml), " Probability=\"1\"", "");
         xml = replace_all(std::move(xml), " IsEnabled=\"true\"", "");
         return replace_all(std::move(xml), " NoteId=\"", " NoteId=\"9");
       },
       {std::string(kNoChange)}},
      {"KeyTrackIdsRenumbered", kLive11, unchanged,
       [](std::string xml) { return replace_all(std::move(xml), "<KeyTrack Id=\"", "<KeyTrack Id=\"9"); },
       {std::string(kNoChange)}},
      {"ProjectFolderMoved", kLive11, unchanged,
       [](std::string xml) { return replace_all(std::move(xml), "D:/p64034/p66562/", "E:/Moved/Elsewhere/"); },
       {std::string(kNoChange)}},
      {"SampleFolderMovedOnAnotherComputer", kExample, unchanged,
       [](std::string xml) {
         xml = replace_all(std::move(xml), "Dir=\"recording\"", "Dir=\"Aufnahmen\"");
         return replace_all(std::move(xml), "Dir=\"mark\"", "Dir=\"bandmate\"");
       },
       {std::string(kNoChange)}},
      {"ClipsPastedUnderNewIds", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioTrack Id=\"107\">", "</AudioTrack>",
                             [](std::string track) {
                               return replace_all(std::move(track), "<AudioClip Id=\"", "<AudioClip Id=\"9");
                             });
       },
       {std::string(kNoChange)}},

      // Live gives a deleted clip's Id to a new clip elsewhere.
      {"ClipIdGivenToAnotherClip", kLive11, unchanged,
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
      {"TrackKindChangedUnderOneId", kLive12, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), "<MidiTrack Id=\"12\"", "</MidiTrack>", [](std::string track) {
           track = replace_once(std::move(track), "<MidiTrack Id=\"12\"", "<AudioTrack Id=\"12\"");
           track = replace_once(std::move(track), "</MidiTrack>", "</AudioTrack>");
           return replace_all(std::move(track), "\"1-MIDI\"", "\"1-Guitar\"");
         });
       },
       {"- Track removed: \"1-MIDI\"", "+ Track added: \"1-Guitar\""}},

      // Changes of music still show.
      {"NoteVelocityChanged", kLive11, unchanged,
       [](std::string xml) {
         return replace_once(std::move(xml), "Velocity=\"86.9309158\"", "Velocity=\"100\"");
       },
       {"~ Clip edited: \"p01587\" on \"8-Drums to MIDI\""}},
      {"WarpMarkerMovedOnWarpedClip", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioClip Id=\"8\" Time=\"704\">", "</AudioClip>",
                             [](std::string clip) {
                               return replace_once(std::move(clip), "BeatTime=\"0.03125\"", "BeatTime=\"0.0625\"");
                             });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"SampleSwappedForAnotherFile", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), "<AudioClip Id=\"8\" Time=\"704\">", "</AudioClip>",
                             [](std::string clip) { return replace_all(std::move(clip), "p75576.wav", "p75577.wav"); });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"LoopEndChanged", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<LoopEnd Value=\"4\" />", "<LoopEnd Value=\"2\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipTransposed", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<PitchCoarse Value=\"0\" />", "<PitchCoarse Value=\"-5\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipGainChanged", kLive11, unchanged,
       [](std::string xml) {
         return edit_element(std::move(xml), kSnareClip, "</AudioClip>", [](std::string clip) {
           return replace_once(std::move(clip), "<SampleVolume Value=\"0.9942783117\" />",
                               "<SampleVolume Value=\"0.5\" />");
         });
       },
       {"~ Clip edited: \"p75576\" on \"snr2\""}},
      {"ClipEnvelopePointMoved", kLive9, unchanged,
       [](std::string xml) {
         return replace_once(std::move(xml), "<FloatEvent Time=\"0\" Value=\"69\" />",
                             "<FloatEvent Time=\"0\" Value=\"42\" />");
       },
       {"~ Clip edited: \"p43025\" on \"1-Pro-53\""}},
      {"Live8ClipModulationPointMoved", kLive8, unchanged,
       [](std::string xml) {
         return replace_once(std::move(xml), "<FloatEvent Time=\"0\" Value=\"-0.3988439441\" />",
                             "<FloatEvent Time=\"0\" Value=\"0.5\" />");
       },
       {"~ Clip edited: \"a\" on \"7 MIDI\""}},
      // Live 8 and 9 write arrangement clips without an Id: a line names the
      // clip at its own place in the set it speaks of (a removed one in the
      // older, an edited, moved or added one in the newer), whatever became
      // of the other clips of its name, and one removal is one line.
      {"Live9EditOneOfFourCopies", kLive901, unchanged,
       [](std::string xml) { return edit_clip(std::move(xml), kDrums, "MidiClip", "128", kNote, kLouder); },
       {"~ Clip edited: clip at bar 33.1.1 on \"2-Drum Rack\""}},
      {"Live9RemoveFirstEditThird", kLive901, unchanged,
       [](std::string xml) {
         xml = remove_clip(std::move(xml), kDrums, "MidiClip", "0");
         return edit_clip(std::move(xml), kDrums, "MidiClip", "128", kNote, kLouder);
       },
       {"- Clip removed: clip at bar 1.1.1 on \"2-Drum Rack\"",
        "~ Clip edited: clip at bar 33.1.1 on \"2-Drum Rack\""}},
      {"Live9RemoveSecond", kLive901, unchanged,
       [](std::string xml) { return remove_clip(std::move(xml), kDrums, "MidiClip", "64"); },
       {"- Clip removed: clip at bar 17.1.1 on \"2-Drum Rack\""}},
      {"Live9MoveSecondPastTheLast", kLive901, unchanged,
       [](std::string xml) {
         xml = copy_clip(std::move(xml), kDrums, "MidiClip", "64", "192", 256, 64);
         return remove_clip(std::move(xml), kDrums, "MidiClip", "64");
       },
       {"~ Clip moved: clip at bar 65.1.1 on \"2-Drum Rack\" — bar 17.1.1 → bar 65.1.1"}},
      // Another clip drawn where none was: no clip removed moved there.
      {"Live9RemoveFirstDrawAnotherAfterTheLast", kLive901, unchanged,
       [](std::string xml) {
         xml = copy_clip(std::move(xml), kDrums, "MidiClip", "192", "192", 288, 32);
         xml = edit_clip(std::move(xml), kDrums, "MidiClip", "288", kNote, kLouder);
         return remove_clip(std::move(xml), kDrums, "MidiClip", "0");
       },
       {"- Clip removed: clip at bar 1.1.1 on \"2-Drum Rack\"",
        "+ Clip added: clip at bar 73.1.1 on \"2-Drum Rack\""}},
      {"Live8RemoveFirstEditThird", kLive8, live8_unnamed,
       [](std::string xml) {
         xml = live8_unnamed(std::move(xml));
         xml = remove_clip(std::move(xml), kAudio, "AudioClip", "32");
         return edit_clip(std::move(xml), kAudio, "AudioClip", "110", "<PitchCoarse Value=\"0\" />",
                          "<PitchCoarse Value=\"3\" />");
       },
       {"- Clip removed: clip at bar 9.1.1 on \"2 Audio\"",
        "~ Clip edited: clip at bar 28.3.1 on \"2 Audio\""}},
      // A copy at a later bar, then edited apart from its original: each
      // clip is found where it sits before by what it plays.
      {"Live8CopyLaterThenEachEditedApart", kLive8,
       [](std::string xml) {
         return copy_clip(std::move(xml), kAudio, "AudioClip", "32", "312", 376, kLive8ClipBeats + 1);
       },
       [](std::string xml) {
         xml = copy_clip(std::move(xml), kAudio, "AudioClip", "32", "312", 376, kLive8ClipBeats);
         return edit_clip(std::move(xml), kAudio, "AudioClip", "32", "<PitchCoarse Value=\"0\" />",
                          "<PitchCoarse Value=\"2\" />");
       },
       {"~ Clip edited: \"edsheeran-ateam\" on \"2 Audio\"",
        "~ Clip resized: \"edsheeran-ateam\" on \"2 Audio\" — 8.72 → 8.47 bars"}},
      {"Live8UnnamedCopyLaterThenEachEditedApart", kLive8,
       [](std::string xml) {
         xml = live8_unnamed(std::move(xml));
         return copy_clip(std::move(xml), kAudio, "AudioClip", "32", "312", 376, kLive8ClipBeats + 1);
       },
       [](std::string xml) {
         xml = live8_unnamed(std::move(xml));
         xml = copy_clip(std::move(xml), kAudio, "AudioClip", "32", "312", 376, kLive8ClipBeats);
         return edit_clip(std::move(xml), kAudio, "AudioClip", "32", "<PitchCoarse Value=\"0\" />",
                          "<PitchCoarse Value=\"2\" />");
       },
       {"~ Clip edited: clip at bar 9.1.1 on \"2 Audio\"",
        "~ Clip resized: clip at bar 95.1.1 on \"2 Audio\" — 8.72 → 8.47 bars"}},
      {"Live96RemoveOneOfSeveralOfOneName", kLive9, unchanged,
       [](std::string xml) {
         xml = remove_clip(std::move(xml), kPro53, "MidiClip", "96");
         return edit_clip(std::move(xml), kPro53, "MidiClip", "160", "Velocity=\"81\"", "Velocity=\"100\"");
       },
       {"- Clip removed: \"p43025\" on \"1-Pro-53\"", "~ Clip edited: \"p43025\" on \"1-Pro-53\""}},
      // A newer Live leaves a clip's settings out at their defaults.
      {"ClipSettingDefaultsLeftOut", kLive11, unchanged,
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

class ClipMessages : public testing::ReplayRowTest {};

TEST_P(ClipMessages, SayExactlyWhatChanged) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, ClipMessages, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
