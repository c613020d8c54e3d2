// Every real set of the shared corpus must read, with values that a simple
// look at its XML text confirms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "differ.hpp"
#include "fixtures/support.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::ableton {
namespace {

std::vector<std::filesystem::path> corpus_sets() {
  std::vector<std::filesystem::path> files;
  const auto dir = testing::corpus_dir();
  if (!dir) return files;
  for (const char* sub : {"sets", "history"}) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir / sub)) {
      if (entry.path().extension() == ".als") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The master mixer's encoded time signature, found by plain text search: the
// Manual inside the first TimeSignature after the master (or main) track's
// start tag. Live 8 keeps no Manual there.
std::optional<std::uint32_t> master_time_signature(std::string_view text) {
  auto master = text.find("<MasterTrack");
  if (master == std::string_view::npos) master = text.find("<MainTrack");
  if (master == std::string_view::npos) return std::nullopt;
  const auto ts = text.find("<TimeSignature>", master);
  if (ts == std::string_view::npos) return std::nullopt;
  const auto ts_end = text.find("</TimeSignature>", ts);
  const std::string_view marker = "<Manual Value=\"";
  const auto manual = text.find(marker, ts);
  if (manual == std::string_view::npos || manual > ts_end) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(text.substr(manual + marker.size()))));
}

TEST(AbletonCorpus, EverySetReadsWithPlausibleValues) {
  const auto files = corpus_sets();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto ast = parse(file);
    ASSERT_TRUE(ast) << ast.error().message();
    auto xml = decompress_als(testing::read_file(file));
    ASSERT_TRUE(xml) << xml.error().message();

    EXPECT_TRUE(std::isfinite(ast->tempo));
    EXPECT_GT(ast->tempo, 0.0);
    EXPECT_TRUE(std::isfinite(ast->master.volume));

    // Track elements appear nowhere but under Tracks in real sets.
    const std::size_t track_elements =
        count_of(*xml, "<AudioTrack Id=") + count_of(*xml, "<MidiTrack Id=") +
        count_of(*xml, "<ReturnTrack Id=") + count_of(*xml, "<GroupTrack Id=");
    EXPECT_EQ(ast->tracks.size(), track_elements);
    for (const auto& track : ast->tracks) {
      EXPECT_FALSE(track.id.text.empty());
      EXPECT_TRUE(std::isfinite(track.volume));
      for (const auto& clip : track.clips) EXPECT_TRUE(std::isfinite(clip.start));
    }

    const auto encoded = master_time_signature(*xml);
    const models::TimeSignature want =
        encoded ? models::TimeSignature{*encoded % 99 + 1, 1u << (*encoded / 99)}
                : models::TimeSignature{4, 4};
    EXPECT_EQ(ast->time_sig, want);
  }
}

TEST(AbletonCorpus, KnownValues) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus not present";
  struct Case {
    std::string file;
    double tempo;
  };
  const Case kCases[] = {
      {"history/offlinemark__dawtool__tests_als_example__v1.als", 120.0},
      {"history/offlinemark__dawtool__tests_als_example__v2.als", 140.0},
      {"sets/offlinemark__dawtool__tests_als_example-120.als", 120.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto ast = parse(*dir / c.file);
    ASSERT_TRUE(ast) << ast.error().message();
    EXPECT_NEAR(ast->tempo, c.tempo, 1e-3);
    EXPECT_EQ(ast->time_sig, (models::TimeSignature{4, 4}));
  }

  // Live 12 names the master MainTrack; its devices and volume still read.
  auto main = parse(*dir / "sets/offlinemark__dawtool__tests_als_L12-automation.als");
  ASSERT_TRUE(main) << main.error().message();
  EXPECT_GT(main->master.volume, 0.0);

  // Consecutive saves of one song read to comparable models.
  auto v1 = parse(*dir / "history/SanjoSolutions__song__Song2__v1.als");
  auto v2 = parse(*dir / "history/SanjoSolutions__song__Song2__v2.als");
  ASSERT_TRUE(v1 && v2);
  EXPECT_FALSE(v1->tracks.empty());
  EXPECT_EQ(v1->tracks.front().id, v2->tracks.front().id);
}

// ---- clip identity on real sets ---------------------------------------------

namespace identity = parsers::clip_identity;

std::string set_text(const std::filesystem::path& file) {
  auto text = decompress_als(testing::read_file(file));
  EXPECT_TRUE(text) << text.error().message();
  return text ? text->to_string() : std::string();
}

std::vector<xml::ElementId> track_elements(const xml::Document& doc) {
  std::vector<xml::ElementId> tracks;
  if (const auto list = doc.path(doc.root(), "LiveSet/Tracks")) {
    for (xml::ElementId t : doc.children(*list)) {
      const std::string_view name = doc.local_name(t);
      if (name == "AudioTrack" || name == "MidiTrack" || name == "ReturnTrack" ||
          name == "GroupTrack")
        tracks.push_back(t);
    }
  }
  return tracks;
}

// Clip elements below the track's main sequencer, counted by a plain look at
// the tree: real sets nest no clip in another and put none in excluded parts.
std::size_t clip_elements(const xml::Document& doc, xml::ElementId track) {
  const auto sequencer = doc.path(track, "DeviceChain/MainSequencer");
  if (!sequencer) return 0;
  std::size_t n = 0;
  for (xml::ElementId e = *sequencer; e < doc.subtree_end(*sequencer); ++e) {
    const std::string_view name = doc.local_name(e);
    n += name == "MidiClip" || name == "AudioClip";
  }
  return n;
}

// Live 8 and 9 write no clip Id, Live 10 to 12 one Id for all session clips of
// a track: every clip must still be read, under an id of its own that leads
// back to its element.
TEST(AbletonCorpus, EveryClipReadsUnderItsOwnIdAndIsFoundAgain) {
  const auto files = corpus_sets();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t clips = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = set_text(file);
    auto doc = xml::parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    auto ast = parse_xml(text);
    ASSERT_TRUE(ast) << ast.error().message();
    const auto tracks = track_elements(*doc);
    ASSERT_EQ(tracks.size(), ast->tracks.size());
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      SCOPED_TRACE(ast->tracks[k].name);
      const auto& model = ast->tracks[k].clips;
      EXPECT_EQ(model.size(), clip_elements(*doc, tracks[k]));
      std::set<std::string> ids;
      for (const auto& clip : model) EXPECT_TRUE(ids.insert(clip.id.text).second) << clip.id.text;
      const auto found = identity::track_clips(*doc, tracks[k]);
      ASSERT_EQ(found.size(), model.size());
      for (std::size_t c = 0; c < found.size(); ++c) {
        EXPECT_EQ(found[c].id, model[c].id);
        EXPECT_EQ(identity::find_clip(*doc, tracks[k], model[c].id), found[c].element);
      }
      clips += model.size();
    }
  }
  EXPECT_GT(clips, 500u);
}

// Byte edits on a set's XML text, applied from the end so ranges stay valid.
class TextEdits {
 public:
  explicit TextEdits(std::string text) : text_(std::move(text)) {}
  void replace(xml::ByteRange range, std::string with) { edits_.emplace_back(range, std::move(with)); }
  std::string apply() const {
    auto edits = edits_;
    std::sort(edits.begin(), edits.end(),
              [](const auto& a, const auto& b) { return a.first.begin > b.first.begin; });
    std::string out = text_;
    for (const auto& [range, with] : edits) out.replace(range.begin, range.size(), with);
    return out;
  }

 private:
  std::string text_;
  std::vector<std::pair<xml::ByteRange, std::string>> edits_;
};

struct ClipChange {
  std::size_t kind;
  std::string track;
  models::ClipId clip;
  auto operator<=>(const ClipChange&) const = default;
};

std::multiset<ClipChange> clip_changes(const models::ProjectAst& older,
                                       const models::ProjectAst& newer, std::string& summaries) {
  std::multiset<ClipChange> out;
  const auto names = models::NameMap::from_asts({older, newer});
  for (const auto& d : differ::diff(older, newer)) {
    summaries += d.display_summary(names) + "\n";
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, models::SemanticDelta::ClipAdded>) {
            out.insert({d.index(), v.track.text, v.clip.id});
          } else if constexpr (requires { v.clip; }) {
            out.insert({d.index(), v.track.text, v.clip});
          } else {
            out.insert({d.index(), "", models::ClipId{"(not a clip delta)"}});
          }
        },
        d.value);
  }
  return out;
}

models::ClipId slot(std::uint32_t position) {
  return identity::to_clip_id(identity::SessionSlot{position});
}

// A Live 10 and a Live 12 track whose session clips all carry Id "0": renaming
// some and filling every empty slot names each slot that changed.
TEST(AbletonCorpus, SessionClipsSharingOneIdChangeSlotBySlot) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus not present";
  struct Case {
    const char* file;
    std::size_t track;                   // index among the set's tracks
    std::vector<std::uint32_t> renamed;  // slot positions, from 1
  };
  const Case cases[] = {
      {"sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als", 5, {2, 4, 6}},
      {"sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.4.5b.als", 1, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = set_text(*dir / c.file);
    auto doc = xml::parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    const xml::ElementId track = track_elements(*doc).at(c.track);
    const auto slots = doc->path(track, "DeviceChain/MainSequencer/ClipSlotList");
    ASSERT_TRUE(slots);

    TextEdits edits(text);
    std::optional<xml::ElementId> first_clip;
    std::vector<std::uint32_t> empty;
    std::uint32_t position = 0;
    std::size_t shared_zero = 0;
    for (xml::ElementId entry : doc->children(*slots)) {
      ++position;
      const auto value = doc->path(entry, "ClipSlot/Value");
      ASSERT_TRUE(value);
      const auto clip = doc->first_child(*value);
      if (!clip) {
        empty.push_back(position);
        continue;
      }
      shared_zero += doc->attribute(*clip, "Id") == std::optional<std::string_view>("0");
      if (!first_clip) first_clip = clip;
      if (std::find(c.renamed.begin(), c.renamed.end(), position) != c.renamed.end()) {
        const auto name = doc->child(*clip, "Name");
        ASSERT_TRUE(name);
        edits.replace(*doc->attribute_range(*name, "Value"), "renamed " + std::to_string(position));
      }
    }
    ASSERT_TRUE(first_clip);
    ASSERT_GE(shared_zero, 2u) << "the set no longer shows the shared Id";
    ASSERT_FALSE(empty.empty());
    // Fill every empty slot with a copy of the first clip, as a drag in Live does.
    const xml::ByteRange copied = doc->range(*first_clip);
    for (xml::ElementId entry : doc->children(*slots)) {
      const auto value = *doc->path(entry, "ClipSlot/Value");
      if (doc->first_child(value)) continue;
      edits.replace(doc->range(value),
                    "<Value>" + text.substr(copied.begin, copied.size()) + "</Value>");
    }

    auto older = parse_xml(text);
    auto newer = parse_xml(edits.apply());
    ASSERT_TRUE(older && newer);
    const std::string track_id = older->tracks.at(c.track).id.text;
    std::multiset<ClipChange> want;
    for (std::uint32_t p : c.renamed) want.insert({11, track_id, slot(p)});
    for (std::uint32_t p : empty) want.insert({7, track_id, slot(p)});
    std::string summaries;
    EXPECT_EQ(clip_changes(*older, *newer, summaries), want) << summaries;
  }
}

// A Live 9 set: its arrangement clips carry no Id, and several share a name.
// Moving one of them reports that one move, by the clip's name and rank.
TEST(AbletonCorpus, Live9ArrangementClipMovesByNameAndRank) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus not present";
  const std::string text = set_text(*dir / "sets/SanjoSolutions__song__Song2.als");
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const xml::ElementId track = track_elements(*doc).at(0);
  const auto events = doc->path(track, "DeviceChain/MainSequencer/ClipTimeable/ArrangerAutomation/Events");
  ASSERT_TRUE(events);

  // The clip named C that starts at 32: the second C in time order.
  TextEdits edits(text);
  bool moved = false;
  for (xml::ElementId clip : doc->children(*events)) {
    ASSERT_FALSE(doc->attribute(clip, "Id")) << "the set carries clip ids after all";
    if (doc->attribute(*doc->child(clip, "Name"), "Value") != std::optional<std::string_view>("C") ||
        doc->attribute(clip, "Time") != std::optional<std::string_view>("32"))
      continue;
    edits.replace(*doc->attribute_range(clip, "Time"), "40");
    for (const char* bound : {"CurrentStart", "CurrentEnd"}) {
      const auto at = doc->child(clip, bound);
      const double value = std::stod(std::string(*doc->attribute(*at, "Value")));
      edits.replace(*doc->attribute_range(*at, "Value"), std::to_string(value + 8));
    }
    moved = true;
  }
  ASSERT_TRUE(moved);

  auto older = parse_xml(text);
  auto newer = parse_xml(edits.apply());
  ASSERT_TRUE(older && newer);
  const auto deltas = differ::diff(*older, *newer);
  ASSERT_EQ(deltas.size(), 1u);
  const auto* move = std::get_if<models::SemanticDelta::ClipMoved>(&deltas[0].value);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->clip, identity::to_clip_id(identity::NameRank{"C", 2}));
  EXPECT_EQ(move->from, 32.0);
  EXPECT_EQ(move->to, 40.0);
  EXPECT_EQ(deltas[0].display_summary(models::NameMap::from_asts({*older, *newer})),
            "~ Clip moved: \"C\" on \"" + older->tracks[0].name + "\" — bar 9.1.1 → bar 11.1.1");
}

// Consecutive real saves: clips both saves hold keep their ids, in a Live 9
// song and in a Live 11 song re-saved by Live 12.
TEST(AbletonCorpus, HistoryPairsKeepTheIdsOfUnchangedClips) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus not present";
  for (const char* song : {"SanjoSolutions__song__Song2", "LiveDBApp__node-als-parser__Michelle"}) {
    SCOPED_TRACE(song);
    auto older = parse(*dir / "history" / (std::string(song) + "__v1.als"));
    auto newer = parse(*dir / "history" / (std::string(song) + "__v2.als"));
    ASSERT_TRUE(older && newer);
    std::string summaries;
    const auto changes = clip_changes(*older, *newer, summaries);
    for (const auto& change : changes) {
      EXPECT_NE(change.kind, 7u) << summaries;
      EXPECT_NE(change.kind, 8u) << summaries;
    }
  }
}

}  // namespace
}  // namespace tarno::parsers::ableton
