// Commit messages speak the musician's units: clip positions in bar.beat.sixteenth
// and lengths in bars of the set's own time signature, tempo, levels and pan
// as Live shows them, and a line repeated word for word written once with
// its count. Each row is
// an edit of a real set, saved over the original through the running daemon.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::live9_value;
using testing::replay_rows;
using testing::ReplayRow;
using testing::unchanged;

// A Live 9 song whose first track holds the arrangement clips C (0), F (16),
// C (32), F (48), C (64), each 16 beats, and whose drum track holds unnamed
// clips at 16, 32 and 48.
constexpr const char* kSong = "sets/SanjoSolutions__song__Song2.als";
constexpr const char* kPiano = "\"1-Grand Piano Equal Production\"";
constexpr const char* kDrums = "\"2-Kit-808 Classic\"";
constexpr std::string_view kDrumTrack = "<MidiTrack Id=\"15\">";
// Arrangement clips sit one level shallower than session clips in this set.
constexpr std::string_view kArrangementIndent = "\t\t\t\t\t\t\t\t\t<MidiClip Time=\"";

struct Block {
  std::size_t begin = std::string::npos;
  std::size_t end = std::string::npos;
};

// The arrangement clip starting at `time`, the first after `from`.
Block arrangement_clip(const std::string& xml, std::string_view time, std::size_t from = 0) {
  const std::string open = fmt::format("{}{}\">", kArrangementIndent, time);
  Block block;
  block.begin = xml.find(open, from);
  if (block.begin == std::string::npos) {
    ADD_FAILURE() << "no arrangement clip at " << time;
    return block;
  }
  constexpr std::string_view kClose = "</MidiClip>";
  block.end = xml.find(kClose, block.begin) + kClose.size();
  return block;
}

// Moves the clip at `from` to `to`, keeping its length.
std::string move_clip(std::string xml, double from, double to, std::size_t after = 0) {
  const Block at = arrangement_clip(xml, fmt::format("{}", from), after);
  std::string clip = xml.substr(at.begin, at.end - at.begin);
  const double end = from + 16.0;  // every clip of the song is 16 beats
  clip = replace_once(clip, fmt::format("Time=\"{}\"", from), fmt::format("Time=\"{}\"", to));
  clip = replace_once(clip, fmt::format("<CurrentStart Value=\"{}\" />", from),
                      fmt::format("<CurrentStart Value=\"{}\" />", to));
  clip = replace_once(clip, fmt::format("<CurrentEnd Value=\"{}\" />", end),
                      fmt::format("<CurrentEnd Value=\"{}\" />", end - from + to));
  return xml.replace(at.begin, at.end - at.begin, clip);
}

// Gives the clip at `start` a new end.
std::string resize_clip(std::string xml, double start, double new_end, std::size_t after = 0) {
  const Block at = arrangement_clip(xml, fmt::format("{}", start), after);
  std::string clip = xml.substr(at.begin, at.end - at.begin);
  clip = replace_once(clip, fmt::format("<CurrentEnd Value=\"{}\" />", start + 16.0),
                      fmt::format("<CurrentEnd Value=\"{}\" />", new_end));
  return xml.replace(at.begin, at.end - at.begin, clip);
}

// The song in another time signature: Live keeps it as one number on the
// master mixer, numerator - 1 + 99 * log2(denominator), 201 being 4/4.
std::string in_time_sig(std::string xml, int code) {
  return replace_all(std::move(xml), "<Manual Value=\"201\" />",
                     fmt::format("<Manual Value=\"{}\" />", code));
}
constexpr int k78 = 6 + 99 * 3;
constexpr int k34 = 2 + 99 * 2;

std::size_t drums(const std::string& xml) { return xml.find(kDrumTrack); }

TEST(CommitMessageUnits, ClipPositionsAndLengthsInBarsOfTheSetsTimeSignature) {
  const std::string piano = kPiano;
  const std::string drum_track = kDrums;
  const std::vector<ReplayRow> rows = {
      {"4/4: beat 32 to 34.5 is bar 9.1.1 to 9.3.3", kSong,
       unchanged,
       [](const std::string& x) { return move_clip(x, 32, 34.5); },
       {"~ Clip moved: \"C\" on " + piano + " — bar 9.1.1 → bar 9.3.3"}},
      {"4/4: 16 beats shortened to 12 are 4 bars to 3", kSong,
       unchanged,
       [](const std::string& x) { return resize_clip(x, 32, 44); },
       {"~ Clip resized: \"C\" on " + piano + " — 4.0 → 3.0 bars"}},
      {"4/4: an unnamed clip is placed by its bar", kSong,
       unchanged,
       [](const std::string& x) { return resize_clip(x, 48, 56, drums(x)); },
       {"~ Clip resized: clip at bar 13.1.1 on " + drum_track + " — 4.0 → 2.0 bars"}},
      {"7/8: a bar is seven eighths", kSong,
       [](const std::string& x) { return in_time_sig(x, k78); },
       [](const std::string& x) { return move_clip(in_time_sig(x, k78), 32, 35); },
       {"~ Clip moved: \"C\" on " + piano + " — bar 10.2.1 → bar 11.1.1"}},
      {"7/8: lengths in bars of 3.5 beats", kSong,
       [](const std::string& x) { return in_time_sig(x, k78); },
       [](const std::string& x) { return resize_clip(in_time_sig(x, k78), 48, 62, drums(x)); },
       {"~ Clip resized: clip at bar 14.6.1 on " + drum_track + " — 4.57 → 4.0 bars"}},
      {"3/4: a bar is three beats", kSong,
       [](const std::string& x) { return in_time_sig(x, k34); },
       [](const std::string& x) { return move_clip(in_time_sig(x, k34), 32, 36); },
       {"~ Clip moved: \"C\" on " + piano + " — bar 11.3.1 → bar 13.1.1"}},
      {"4/4 to 3/4: positions read in the newer signature", kSong,
       unchanged,
       [](const std::string& x) { return move_clip(in_time_sig(x, k34), 32, 36); },
       {"~ Time sig: 4/4 → 3/4", "~ Clip moved: \"C\" on " + piano + " — bar 11.3.1 → bar 13.1.1"}},
  };
  replay_rows(rows);
}

// One mixer value of the drum track (or of the main track's mixer when
// `track` is the MasterTrack).
std::string with_mixer_value(std::string xml, std::string_view track, std::string_view param,
                             std::string_view value) {
  return live9_value(std::move(xml), {track, "<Mixer>", param}, value);
}

std::string drum_volume(const std::string& xml, std::string_view value) {
  return with_mixer_value(xml, kDrumTrack, "<Volume>", value);
}
std::string drum_pan(const std::string& xml, std::string_view value) {
  return with_mixer_value(xml, kDrumTrack, "<Pan>", value);
}

// The unnamed drum clip at beat 48 named.
std::string drum_clip_named(const std::string& xml, std::string_view name) {
  const Block at = arrangement_clip(xml, "48", drums(xml));
  std::string clip = xml.substr(at.begin, at.end - at.begin);
  clip = replace_once(clip, "<Name Value=\"\" />", "<Name Value=\"" + std::string(name) + "\" />");
  return std::string(xml).replace(at.begin, at.end - at.begin, clip);
}

TEST(CommitMessageUnits, MixerValuesAndUnnamedClipsAsLiveShowsThem) {
  const std::string drum_track = kDrums;
  const auto volume = [&](std::string_view text) {
    return "~ Track volume: " + drum_track + " — " + std::string(text);
  };
  const auto pan = [&](std::string_view text) {
    return "~ Track pan: " + drum_track + " — " + std::string(text);
  };
  const auto drum_volume_at = [](std::string value) {
    return [value](const std::string& x) { return drum_volume(x, value); };
  };
  const auto drum_pan_at = [](std::string value) {
    return [value](const std::string& x) { return drum_pan(x, value); };
  };
  const std::vector<ReplayRow> rows = {
      {"-6 dB", kSong, unchanged, drum_volume_at("0.5011872336"), {volume("0.00 dB → -6.00 dB")}},
      {"from 10 dB down, one decimal", kSong, unchanged, drum_volume_at("0.25"),
       {volume("0.00 dB → -12.0 dB")}},
      {"the fader's floor is -inf", kSong, unchanged, drum_volume_at("0.0003162277571"),
       {volume("0.00 dB → -inf dB")}},
      {"the top of the fader", kSong, unchanged, drum_volume_at("1.995262315"), {volume("0.00 dB → 6.00 dB")}},
      {"a change Live's rounding hides gets more digits", kSong, unchanged, drum_volume_at("1.00001"),
       {volume("0.0000 dB → 0.0001 dB")}},
      {"below the floor both ends show their number", kSong, drum_volume_at("0.0003162277571"),
       drum_volume_at("0.0002"), {volume("-70.0 dB → -74.0 dB")}},
      {"pan left", kSong, unchanged, drum_pan_at("-0.5"), {pan("C → 25L")}},
      {"pan hard right", kSong, unchanged, drum_pan_at("1"), {pan("C → 50R")}},
      {"a pan change inside one step", kSong, drum_pan_at("0.5"), drum_pan_at("0.504"),
       {pan("25.0R → 25.2R")}},
      {"the main track's volume", kSong, unchanged,
       [](const std::string& x) { return with_mixer_value(x, "<MasterTrack>", "<Volume>", "0.5"); },
       {"~ Master volume: 0.00 dB → -6.02 dB"}},
      {"an unnamed clip named is placed", kSong, unchanged,
       [](const std::string& x) { return drum_clip_named(x, "Hook"); },
       {"~ Clip renamed: clip at bar 13.1.1 → \"Hook\" on " + drum_track}},
      {"a clip's name removed", kSong, [](const std::string& x) { return drum_clip_named(x, "Hook"); }, unchanged,
       {"~ Clip renamed: \"Hook\" → clip at bar 13.1.1 on " + drum_track}},
  };
  replay_rows(rows);
}

TEST(CommitMessageUnits, TempoAsLiveShowsIt) {
  // Live 10 stores 120 BPM as 119.999992.
  const auto first = corpus_xml("history/offlinemark__dawtool__tests_als_example__v1.als");
  const auto second = corpus_xml("history/offlinemark__dawtool__tests_als_example__v2.als");
  if (!first || !second) GTEST_SKIP() << "corpus absent";
  {
    MessageReplay replay(gzip::compress(*first));
    EXPECT_EQ(replay.save(gzip::compress(replace_once(*first, "<Manual Value=\"119.999992\" />",
                                                      "<Manual Value=\"127.25\" />"))),
              std::vector<std::string>{"~ Tempo: 120 → 127.25 BPM"});
  }
  // The real next save of the unchanged set, at 140.
  MessageReplay replay(gzip::compress(*first));
  const auto items = replay.save(gzip::compress(*second));
  EXPECT_NE(std::find(items.begin(), items.end(), "~ Tempo: 120 → 140 BPM"), items.end())
      << replay.tip_message();
}

TEST(CommitMessageUnits, IdenticalLinesAreWrittenOnceWithTheirCount) {
  const auto song = corpus_xml(kSong);
  if (!song) GTEST_SKIP() << "corpus absent";
  // A hundred copies of one drum clip, named Kick, one bar apart after the
  // song's end.
  const Block source = arrangement_clip(*song, "48", drums(*song));
  const std::string clip = song->substr(source.begin, source.end - source.begin);
  std::string copies;
  for (int i = 0; i < 100; ++i) {
    const int start = 128 + 4 * i;
    std::string copy = replace_once(clip, "Time=\"48\"", fmt::format("Time=\"{}\"", start));
    copy = replace_once(copy, "<CurrentStart Value=\"48\" />",
                        fmt::format("<CurrentStart Value=\"{}\" />", start));
    copy = replace_once(copy, "<CurrentEnd Value=\"64\" />",
                        fmt::format("<CurrentEnd Value=\"{}\" />", start + 4));
    copy = replace_once(copy, "<Name Value=\"\" />", "<Name Value=\"Kick\" />");
    copies += "\n" + copy;
  }
  std::string after = *song;
  after.insert(source.end, copies);
  MessageReplay replay(gzip::compress(*song));
  EXPECT_EQ(
      replay.save(gzip::compress(after)),
      std::vector<std::string>{std::string("+ Clip added: \"Kick\" on ") + kDrums + " (×100)"});
}

}  // namespace
}  // namespace tarno
