// Changes the set model does not read are carried or offered, never dropped:
// a new order of the tracks, a device changed inside (an EQ band, a nested
// parameter, named with its values as the commit tells them), values older
// sets keep as default automation events, the song's own settings. Edited copies of real sets, planned and spliced as the
// merge commands do, then through the real daemon's socket.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/merge_sweep.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "parsers/ableton.hpp"
#include "splice/splice.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using splice::Side;
using splice::SpliceChange;

// Reads a set from the corpus's sets folder and returns its decompressed XML text. It returns none
// when there is no corpus, the file is absent or decompression fails, so callers can skip a case
// instead of failing on a checkout without the corpus.
std::optional<std::string> corpus_xml(std::string_view name) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) return std::nullopt;
  const fs::path file = *corpus / "sets" / name;
  if (!fs::exists(file)) return std::nullopt;
  auto xml = parsers::ableton::decompress_als(testing::read_file(file));
  if (!xml) return std::nullopt;
  // Building a std::string from the view copies its bytes, so the returned text does not depend on
  // the decompressed buffer held by `xml`.
  return std::string(xml->view());
}

// The text with the Value found after the anchors (each searched after the
// one before) written as `value`; none when an anchor is missing.
std::optional<std::string> with_value(std::string xml, const std::vector<std::string>& anchors,
                                      std::string_view value) {
  // The search position moves forward through the anchors in turn. With {"<Eq8 ", "<Gain>",
  // "<Manual "} it finds the first EQ device, then the first Gain after it, then the first Manual
  // after that Gain.
  std::size_t at = 0;
  for (const std::string& anchor : anchors) {
    // `at` is left at the start of the found anchor, not its end, so the next anchor and the Value
    // search both begin at that anchor's own position.
    at = xml.find(anchor, at);
    if (at == std::string::npos) return std::nullopt;
  }
  // This takes the first Value=" at or after the last anchor, which may sit on the anchor's own
  // element or on a later one.
  const std::size_t begin = xml.find("Value=\"", at);
  if (begin == std::string::npos) return std::nullopt;
  // 7 is the length of `Value="`, so `start` is the first character of the value itself.
  const std::size_t start = begin + 7;
  const std::size_t end = xml.find('"', start);
  // Returning none when the value already equals `value` makes the case fail its "the edit finds
  // its place" assertion, instead of planning a merge with nothing in it.
  if (xml.compare(start, end - start, value) == 0) return std::nullopt;  // no edit at all
  // Only the value's characters are replaced and the rest stays byte for byte. The length may
  // change: "0.00" written as "4.5" shortens the text by one byte.
  xml.replace(start, end - start, value);
  return xml;
}

// The text with the first digit of a plug-in's saved state changed, as
// editing its patch in the plug-in's own window leaves it.
std::optional<std::string> plugin_state_changed(std::string xml, std::string_view after = {},
                                                std::string_view state = "<Buffer>") {
  // The search for `state` begins at the first occurrence of `after`. With `after` empty, find
  // returns 0, so the first `state` tag in the whole text is used.
  const std::size_t buffer = xml.find(state, xml.find(after));
  if (buffer == std::string::npos) return std::nullopt;
  // This picks the first upper-case hex digit after the tag's end, which skips any whitespace
  // between the tag and the saved bytes.
  const std::size_t digit = xml.find_first_of("0123456789ABCDEF", buffer + state.size());
  // Swapping between '0' and '1' always changes the byte ('A' becomes '0', '0' becomes '1'). The
  // text keeps its length and the character stays a hex digit.
  xml[digit] = xml[digit] == '0' ? '1' : '0';
  return xml;
}

// The text with its first two tracks swapped, as dragging one below the
// other in Live leaves it.
std::optional<std::string> first_tracks_swapped(const std::string& xml) {
  // The swap works on the index's byte ranges, so everything outside the two track elements stays
  // as it was, including the text between them.
  auto index = splice::DocIndex::build(xml);
  if (!index || !index->live_set()) return std::nullopt;
  const xml::Document& doc = index->doc();
  const auto tracks = doc.child(*index->live_set(), "Tracks");
  if (!tracks) return std::nullopt;
  std::vector<xml::ByteRange> ranges;
  // The ranges come in document order, so ranges[0] and ranges[1] are the first two tracks as Live
  // lists them.
  for (const xml::ElementId t : doc.children(*tracks)) ranges.push_back(doc.range(t));
  if (ranges.size() < 2) return std::nullopt;
  const auto part = [&](std::size_t a, std::size_t b) { return xml.substr(a, b - a); };
  const xml::ByteRange first = ranges[0];
  const xml::ByteRange second = ranges[1];
  // The result is the prefix, the second track, the text between the two, the first track, then
  // the rest. With tracks at [10,20) and [25,40) it yields bytes
  // [0,10)+[25,40)+[20,25)+[10,20)+[40,end).
  return part(0, first.begin) + part(second.begin, second.end) + part(first.end, second.begin) +
         part(first.begin, first.end) + xml.substr(second.end);
}

// Gives the track ids in the order the parsed model lists them, or an empty list when the text
// does not parse. Cases compare these lists to check that a merged set took from's order.
std::vector<std::string> track_order(std::string_view xml) {
  auto set = parsers::ableton::parse_xml(xml);
  std::vector<std::string> ids;
  if (set) {
    for (const models::Track& t : set->tracks) ids.push_back(t.id.text);
  }
  return ids;
}

// A failed read is recorded through EXPECT, which does not stop the test, and yields an empty
// residue, so the comparisons after it still run and report.
splice::SetResidue residue_of_text(std::string_view xml) {
  auto set = splice::read_indexed(xml);
  EXPECT_TRUE(set.ok());
  return set ? splice::residue_of(set->index.doc(), set->model) : splice::SetResidue{};
}

// What the plan must show for the edit of from.
enum class Shows {
  Order,      // a row of its own, taken without asking
  Row,        // a row of the value the set model reads
  WholeTrack, // its whole track, to be ticked
  Piece,      // the piece of its track that changed, to be ticked
  WholeFile,  // a region only a whole-file merge takes
  Nothing,    // no change of the song at all
};

// One case: a corpus set, an edit that turns base into from (none when its anchors are missing),
// and what the plan must show. For Order and WholeFile, `text` must begin the summary; for Row,
// WholeTrack and Piece, it must occur anywhere in it; for Nothing it is unused.
struct Case {
  const char* name;
  const char* set;
  std::function<std::optional<std::string>(const std::string&)> edit;
  Shows shows;
  std::string text;  // a part of the row's or region's text
};

// The table is built once, on the first call. Each entry's set is looked up in the corpus, and a
// missing set skips only that entry.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a track moved", "SanjoSolutions__song__Song2.als", first_tracks_swapped, Shows::Order,
       "~ Track order — "},
      {"an EQ Eight band's gain", "elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als",
       [](const std::string& x) { return with_value(x, {"<Eq8 ", "<Gain>", "<Manual "}, "4.5"); },
       Shows::Piece, "~ Device param: \"EQ Eight\" on \"snr2\" — 1 Gain A 0.00 → 4.50"},
      {"an EQ Eight band's frequency", "elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als",
       [](const std::string& x) { return with_value(x, {"<Eq8 ", "<Freq>", "<Manual "}, "2500"); },
       Shows::Piece, "~ Device param: \"EQ Eight\" on \"snr2\" — 1 Frequency A 111.24 → 2500.00"},
      {"an EQ Eight band inside an instrument rack", "SanjoSolutions__song__Song2.als",
       [](const std::string& x) { return with_value(x, {"<Eq8 ", "<Gain>", "<Manual "}, "4.5"); },
       Shows::Piece,
       "~ Device param: \"EQ Eight\" in \"Grand Piano Equal Production\" on \"1-Grand Piano Equal Production\" — 1 "
       "Gain A 0.00 → 4.50"},
      {"Saturator's WaveShaper drive", "thekeypals__ableton-live-project-template__v0.1.als",
       [](const std::string& x) {
         // Four anchors reach the drive: the Saturator, its WaveShaper block, the Drive parameter
         // inside it, then that parameter's manual value.
         return with_value(x, {"<Saturator ", "<WaveShaper>", "<Drive>", "<Manual "}, "7.5");
       },
       Shows::Piece,
       "~ Device param: \"Saturator\" in \"Audio Effect Rack\" in \"808 Core Kit\" on \"Blank MIDI\" — Wave Shaper "
       "Drive 1.00 → 7.50"},
      // What no piece holds goes with the whole track.
      {"a track's delay", "SanjoSolutions__song__Song2.als",
       [](const std::string& x) { return with_value(x, {"<Tracks>", "<TrackDelay>", "<Value "}, "12"); },
       Shows::WholeTrack, "~ Whole track \"1-Grand Piano Equal Production\" — its other settings changed"},
      {"a plug-in's own state", "LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als",
       [](const std::string& x) { return plugin_state_changed(x); }, Shows::Piece,
       "~ Plug-in state changed: \"RoughRider3\" in \"Drum Rack\" on \"1-Drum Rack\""},
      {"an Audio Unit's own state", "offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als",
       [](const std::string& x) { return plugin_state_changed(x, "<AuPluginDevice Id=\"0\">"); },
       Shows::Piece, "~ Plug-in state changed: \"FF Saturn\" on \"Bass\""},
      {"a Live 8 compressor threshold", "offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als",
       [](const std::string& x) {
         // In this older set format the value lives on a FloatEvent rather than a Manual element.
         // The row must show the written 0.5 as "-6.02 dB", as the case's text expects.
         return with_value(x, {"<Compressor2 ", "<Threshold>", "<FloatEvent "}, "0.5");
       },
       Shows::Row, "Threshold -14.9 dB → -6.02 dB"},
      {"a Live 8 track's on switch", "offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als",
       [](const std::string& x) { return with_value(x, {"<Tracks>", "<Speaker>", "<BoolEvent "}, "false"); },
       Shows::Row, "Track muted"},
      {"a Live 8 Auto Filter cutoff", "offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als",
       [](const std::string& x) { return with_value(x, {"<AutoFilter ", "<Cutoff>", "<FloatEvent "}, "99"); },
       Shows::Row, "Frequency"},
      // As the commit tells it, not as "other settings".
      {"a main-track plug-in's own state",
       "LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als",
       [](const std::string& x) { return plugin_state_changed(x, "<MainTrack", "<ProcessorState>"); },
       Shows::WholeFile, "~ Plug-in state changed: \"UADx Manley Massive Passive MST\" on the main track"},
      {"a locator renamed", "offlinemark__dawtool__tests_als_example-120.als",
       [](const std::string& x) { return with_value(x, {"<Locators>", "<Locator ", "<Name "}, "Drop"); },
       Shows::WholeFile, "~ Song: other settings changed"},
      {"the play position and a view", "SanjoSolutions__song__Song2.als",
       [](const std::string& x) -> std::optional<std::string> {
         // The two edits are chained: when the first anchor is missing, the second is not tried
         // and the case has no from. Neither edit may yield a change or a fallback in the plan.
         auto moved = with_value(x, {"<Transport>", "<CurrentTime "}, "64");
         return moved ? with_value(*moved, {"<HighlightedTrackIndex "}, "3") : std::nullopt;
       },
       Shows::Nothing, ""},
  };
  // The reference points at the function-local static, which lives until the program ends.
  return table;
}

// Every case planned and spliced with every change of from taken, into
// left as the base: what from changed is in the plan and, unless it merges
// whole-file, in the merged set.
TEST(MergeDrops, WhatTheModelLeavesOutIsCarriedOrOffered) {
  // Counts only the cases whose set exists. The test is skipped only when none ran, so a partial
  // corpus still checks what it holds.
  int ran = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto base = corpus_xml(c.set);
    if (!base) continue;
    const auto from = c.edit(*base);
    // An ASSERT inside the loop returns from the whole test, so a failed edit also ends every case
    // after it.
    ASSERT_TRUE(from) << "the edit finds its place";
    ++ran;
    // Into is the base itself, so every change in the plan comes from from's side and nothing can
    // conflict.
    auto song = testing::plan_texts(*base, *from, *base);
    ASSERT_TRUE(song);
    const splice::SplicePlan& plan = song->plan;
    // Only rows of from's side count toward the expected single row.
    std::vector<const SpliceChange*> rows;
    for (const SpliceChange& change : plan.changes) {
      if (change.side == Side::From) rows.push_back(&change);
    }
    switch (c.shows) {
      case Shows::Order:
        // A reordering must be exactly one track-order row that is approved without asking and
        // filed under "Tracks arranged".
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0]->track_order);
        EXPECT_TRUE(rows[0]->auto_approved);
        EXPECT_EQ(splice::change_category(*rows[0]), "Tracks arranged");
        EXPECT_TRUE(splice::change_summary(*rows[0], song->names).starts_with(c.text))
            << splice::change_summary(*rows[0], song->names);
        EXPECT_TRUE(plan.fallbacks.empty());
        break;
      case Shows::Row:
        ASSERT_EQ(rows.size(), 1u);
        // A value the model reads becomes an ordinary row rather than a whole-track one, with no
        // whole-file fallback.
        EXPECT_FALSE(rows[0]->whole_track);
        EXPECT_NE(splice::change_summary(*rows[0], song->names).find(c.text), std::string::npos)
            << splice::change_summary(*rows[0], song->names);
        EXPECT_TRUE(plan.fallbacks.empty());
        break;
      case Shows::WholeTrack:
        ASSERT_EQ(rows.size(), 1u);
        // What no piece holds must come as the whole track, and that row has to be ticked: it is
        // not auto-approved.
        ASSERT_TRUE(rows[0]->whole_track);
        EXPECT_FALSE(rows[0]->auto_approved);
        EXPECT_NE(splice::change_summary(*rows[0], song->names).find(c.text), std::string::npos)
            << splice::change_summary(*rows[0], song->names);
        EXPECT_TRUE(plan.fallbacks.empty());
        break;
      case Shows::Piece:
        ASSERT_EQ(rows.size(), 1u);
        // A changed device or plug-in state must be offered as its piece of the track (`part`
        // set), again not approved without asking.
        ASSERT_TRUE(rows[0]->part);
        EXPECT_FALSE(rows[0]->auto_approved);
        EXPECT_NE(splice::change_summary(*rows[0], song->names).find(c.text), std::string::npos)
            << splice::change_summary(*rows[0], song->names);
        EXPECT_TRUE(plan.fallbacks.empty());
        break;
      case Shows::WholeFile:
        // A whole-file region gives no row of its own, only a single fallback whose summary begins
        // with the case's text.
        EXPECT_TRUE(rows.empty());
        ASSERT_EQ(plan.fallbacks.size(), 1u);
        EXPECT_TRUE(splice::fallback_summary(plan.fallbacks[0], song->names).starts_with(c.text));
        break;
      case Shows::Nothing:
        // Changes that are not part of the song leave both the change list and the fallbacks
        // empty.
        EXPECT_TRUE(plan.changes.empty());
        EXPECT_TRUE(plan.fallbacks.empty());
        break;
    }
    // A WholeFile case has no row to approve and a Nothing case has nothing to splice, so only the
    // other kinds are spliced and compared.
    if (c.shows == Shows::WholeFile || c.shows == Shows::Nothing) continue;
    // The residue of the edited text is what the merged set must carry for tracks and devices.
    const splice::SetResidue wanted = residue_of_text(*from);
    auto spliced = splice::splice_song(
        *song, splice::ApprovalSet::from_ids(testing::every_from_change(song->plan)));
    ASSERT_TRUE(spliced) << spliced.error().message();
    // An empty `skipped` means no approved change was dropped while splicing.
    EXPECT_TRUE(spliced->outcome.skipped.empty());
    auto merged = parsers::ableton::decompress_als(spliced->als);
    ASSERT_TRUE(merged);
    const splice::SetResidue got = residue_of_text(merged->view());
    // The merged set must match from in its track residue, its device residue and its track order.
    EXPECT_EQ(got.tracks, wanted.tracks);
    EXPECT_EQ(got.devices, wanted.devices);
    EXPECT_EQ(track_order(merged->view()), track_order(*from));
  }
  // Reached only when every case's set was missing from the corpus.
  if (ran == 0) GTEST_SKIP() << "no corpus beside the checkout";
}

// Both sides moved tracks: one choice between the two orders. Into's own
// order is kept unless from's is picked; both sides moving the same way
// leaves nothing to ask.
TEST(MergeDrops, TwoNewOrdersAreAChoice) {
  // The three sets in this test all derive from one corpus set: base, from with its first two
  // tracks swapped, and into with its second and third tracks swapped.
  const auto base = corpus_xml("SanjoSolutions__song__Song2.als");
  if (!base) GTEST_SKIP() << "no corpus beside the checkout";
  const auto from = first_tracks_swapped(*base);
  ASSERT_TRUE(from);
  // Into moves the second and third instead.
  auto index = splice::DocIndex::build(*base);
  ASSERT_TRUE(index);
  const auto tracks = index->doc().child(*index->live_set(), "Tracks");
  std::vector<xml::ByteRange> r;
  for (const xml::ElementId t : index->doc().children(*tracks)) r.push_back(index->doc().range(t));
  // Into's own reordering needs a third track.
  ASSERT_GE(r.size(), 3u);
  const std::string& b = *base;
  // This is the same splice as first_tracks_swapped, done on ranges 1 and 2: prefix, third track,
  // gap, second track, rest.
  const std::string into = b.substr(0, r[1].begin) + b.substr(r[2].begin, r[2].end - r[2].begin) +
                           b.substr(r[1].end, r[2].begin - r[1].end) +
                           b.substr(r[1].begin, r[1].end - r[1].begin) + b.substr(r[2].end);

  auto song = testing::plan_texts(*base, *from, into);
  ASSERT_TRUE(song);
  // The two new orders are one pick, which pairs from's order row with into's.
  ASSERT_EQ(song->plan.picks.size(), 1u);
  const SpliceChange* theirs = splice::find_change(song->plan, song->plan.picks[0].from_id);
  const SpliceChange* ours = splice::find_change(song->plan, song->plan.picks[0].into_id);
  // Both ids of the pick must resolve to rows of the plan, and both rows must be track-order
  // changes.
  ASSERT_TRUE(theirs && ours && theirs->track_order && ours->track_order);
  // Approving only from's row chooses its order, so the merged order must be exactly from's.
  auto taken = splice::splice_song(*song, splice::ApprovalSet::from_ids({theirs->id}));
  ASSERT_TRUE(taken) << taken.error().message();
  auto merged = parsers::ableton::decompress_als(taken->als);
  ASSERT_TRUE(merged);
  EXPECT_EQ(track_order(merged->view()), track_order(*from));

  // When both sides moved the tracks the same way, there is no change to take and no pick to make.
  auto same = testing::plan_texts(*base, *from, *from);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->plan.changes.empty());
  EXPECT_TRUE(same->plan.picks.empty());
}

// The values of the default events kept beside the tempo.
std::vector<std::string> tempo_events(std::string_view xml) {
  // Returns an empty list when the set cannot be read, has no live set or has no tempo element.
  std::vector<std::string> values;
  auto set = splice::read_indexed(xml);
  if (!set || !set->index.live_set()) return values;
  const xml::Document& doc = set->index.doc();
  const auto tempo = parsers::ableton::tempo_element(doc, *set->index.live_set());
  if (!tempo) return values;
  for (const xml::ElementId e : splice::default_events(doc, *tempo)) {
    // An event without a Value attribute is recorded as an empty string, so the list still holds
    // one entry per default event.
    values.emplace_back(doc.attribute(e, "Value").value_or(""));
  }
  return values;
}

// Two real consecutive saves: the newer has another tempo, which Live keeps
// both as the value and as the default event of its envelope, and fewer
// locators. Merged into the older, the tempo lands in both places; the
// locators are a whole-file region, not a silent drop.
TEST(MergeDrops, ARealSaveKeepsItsTempoInBothPlacesAndOffersItsLocators) {
  const auto corpus = testing::corpus_dir();
  // Each path is built only when a corpus exists and is empty otherwise. The check below skips the
  // test before either empty path is used.
  const fs::path older = corpus ? *corpus / "history" / "offlinemark__dawtool__tests_als_example__v1.als" : fs::path();
  const fs::path newer = corpus ? *corpus / "history" / "offlinemark__dawtool__tests_als_example__v2.als" : fs::path();
  if (!corpus || !fs::exists(older) || !fs::exists(newer)) GTEST_SKIP() << "no corpus beside the checkout";
  const std::string base = testing::read_file(older);
  const std::string from = testing::read_file(newer);
  // plan_song takes the two saves' bytes as read, without the decompression step the other tests
  // perform first.
  auto song = splice::plan_song(base, from, base);
  ASSERT_TRUE(song);
  bool tempo_row = false;
  for (const SpliceChange& change : song->plan.changes) {
    // The flag becomes true if any change of the plan holds a TempoChanged delta.
    tempo_row = tempo_row || std::holds_alternative<models::SemanticDelta::TempoChanged>(change.delta.value);
  }
  EXPECT_TRUE(tempo_row);
  // The locator change must be the plan's only fallback, summarized as a song-level region.
  ASSERT_EQ(song->plan.fallbacks.size(), 1u);
  EXPECT_TRUE(splice::fallback_summary(song->plan.fallbacks[0], song->names).starts_with("~ Song: "));
  // Keeps from's XML as the plan read it, so its default tempo events can be compared with the
  // merged set's.
  const std::string from_xml(song->from_xml.view());
  auto spliced = splice::splice_song(
      *song, splice::ApprovalSet::from_ids(testing::every_from_change(song->plan)));
  ASSERT_TRUE(spliced) << spliced.error().message();
  auto merged = parsers::ableton::decompress_als(spliced->als);
  ASSERT_TRUE(merged);
  // The merged set's default tempo events must equal from's, which hold one event of value "140".
  EXPECT_EQ(tempo_events(merged->view()), tempo_events(from_xml));
  EXPECT_EQ(tempo_events(from_xml), std::vector<std::string>{"140"});
}

// ---- through the socket --------------------------------------------------------

class MergeDropsDaemon : public ::testing::Test {
 protected:
  // Song.als holds `base` on main and alt; the daemon runs on the project.
  bool start(const std::string& base_xml) {
    // Home and state folders live inside the temp directory; both environment variables below
    // point the daemon at them.
    env_ = testing::DaemonEnv{dir_.path() / "home", dir_.path() / "state"};
    project_ = dir_.path() / "Demo";
    fs::create_directories(env_.home);
    fs::create_directories(project_);
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    // Writes base compressed to Song.als so the project holds a real set before git and the daemon
    // see it.
    testing::write_file(project_ / "Song.als", parsers::ableton::compress_als(base_xml));
    // Any failed setup step returns false, so the test's ASSERT on start reports it along with the
    // daemon's errors.
    if (!git::init_repo(project_)) return false;
    if (!testing::register_one_project(env_, project_, "Demo")) return false;
    daemon_ = std::make_unique<testing::DaemonProcess>(env_);
    // The client connects to daemon.sock in the state folder and waits up to ten seconds.
    client_ = std::make_unique<testing::DaemonClient>(env_.state / "daemon.sock", 10s);
    if (!client_->connected()) return false;
    // Its reply is not read. The git call after it branches alt off song/Song.als/main.
    client_->request(R"({"cmd":"branch_list","repo":"Demo"})");
    git("branch song/Song.als/alt song/Song.als/main");
    return true;
  }
  // Only TARNO_DIR is unset here; HOME keeps the temp value set in start.
  void TearDown() override { ::unsetenv("TARNO_DIR"); }

  std::string git(const std::string& args) { return testing::git_out(project_, args); }
  // Waits up to sixty seconds for one reply line. On no reply it records a failure with the
  // daemon's output and returns a null json.
  json request(const json& command) {
    auto line = client_->request(command.dump(), 60s);
    EXPECT_TRUE(line) << daemon_->output();
    return line ? json::parse(*line) : json();
  }
  // Commits the compressed set straight onto the alt branch through the repository. Song.als on
  // disk and main keep base.
  void save_alt(const std::string& xml) {
    auto repo = git::open_repo(project_);
    ASSERT_TRUE(repo);
    auto tip = git::commit_bytes_to_branch(**repo, "song/Song.als/alt", "Song.als",
                                           parsers::ableton::compress_als(xml), "alt", std::nullopt);
    ASSERT_TRUE(tip) << tip.error().message();
  }
  json plan() {
    // Asks for the plan of merging alt into main for Song.als alone.
    return request({{"cmd", "merge_plan"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"}, {"into", "main"}});
  }
  // Sends the plan's fingerprint back together with the ticked ids, and no picks or fallback
  // sides.
  json apply(const json& fingerprint, const json& approved) {
    return request({{"cmd", "merge_apply"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"},
                    {"into", "main"}, {"fingerprint", fingerprint}, {"approved_ids", approved},
                    {"picks", json::array()}, {"fallback_sides", json::array()}});
  }
  // Reads the merged Song.als back from the project folder, or returns an empty text with a
  // recorded failure when it does not decompress.
  std::string song_on_disk() {
    auto xml = parsers::ableton::decompress_als(testing::read_file(project_ / "Song.als"));
    EXPECT_TRUE(xml);
    return xml ? std::string(xml->view()) : std::string();
  }

  testing::TempDir dir_;
  testing::DaemonEnv env_;
  fs::path project_;
  std::unique_ptr<testing::DaemonProcess> daemon_;
  std::unique_ptr<testing::DaemonClient> client_;
};

// Across the socket, a track move alone is planned as one benign row that needs no tick.
TEST_F(MergeDropsDaemon, AMovedTrackIsMergedAsARow) {
  const auto base = corpus_xml("SanjoSolutions__song__Song2.als");
  if (!base) GTEST_SKIP() << "no corpus beside the checkout";
  ASSERT_TRUE(start(*base)) << (daemon_ ? daemon_->errors() : "");
  const auto from = first_tracks_swapped(*base);
  ASSERT_TRUE(from);
  save_alt(*from);

  const json planned = plan();
  ASSERT_EQ(planned["type"], "merge_plan_result") << planned.dump();
  // The plan is clean because the order row is approved without asking.
  EXPECT_EQ(planned["clean"], true);
  ASSERT_EQ(planned["changes"].size(), 1u) << planned.dump();
  EXPECT_EQ(planned["changes"][0]["category"], "Tracks arranged");
  EXPECT_EQ(planned["changes"][0]["class"], "benign");
  // No ids are ticked, yet the auto-approved order row is merged, which the reply counts as one
  // auto-merged change.
  const json reply = apply(planned["fingerprint"], json::array());
  ASSERT_EQ(reply["type"], "merge_result") << reply.dump();
  EXPECT_EQ(reply["auto_merged"], 1);
  EXPECT_EQ(track_order(song_on_disk()), track_order(*from));
  // Merged: nothing is left to offer.
  EXPECT_EQ(plan()["changes"], json::array());
}

// Across the socket, an EQ band's gain is offered as its own device-settings row, and it merges
// only once that row is ticked.
TEST_F(MergeDropsDaemon, AnEqBandIsOfferedAsItsPieceAndMergedWhenTicked) {
  const auto base = corpus_xml("elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als");
  if (!base) GTEST_SKIP() << "no corpus beside the checkout";
  ASSERT_TRUE(start(*base)) << (daemon_ ? daemon_->errors() : "");
  const auto from = with_value(*base, {"<Eq8 ", "<Gain>", "<Manual "}, "4.5");
  ASSERT_TRUE(from);
  save_alt(*from);

  const json planned = plan();
  ASSERT_EQ(planned["type"], "merge_plan_result") << planned.dump();
  // The row is not auto-approved, so the plan is not clean until the musician ticks it.
  EXPECT_EQ(planned["clean"], false) << "the change is not taken without asking";
  ASSERT_EQ(planned["changes"].size(), 1u) << planned.dump();
  const json row = planned["changes"][0];
  EXPECT_EQ(row["category"], "Device settings");
  EXPECT_EQ(row["auto_approved"], false);
  EXPECT_EQ(row["summary"], "~ Device param: \"EQ Eight\" on \"snr2\" — 1 Gain A 0.00 → 4.50");
  // Ticks the single row by the id the plan gave it.
  const json reply = apply(planned["fingerprint"], json::array({row["id"]}));
  ASSERT_EQ(reply["type"], "merge_result") << reply.dump();
  EXPECT_EQ(reply["auto_merged"], 1);
  const splice::SetResidue got = residue_of_text(song_on_disk());
  const splice::SetResidue wanted = residue_of_text(*from);
  // The devices on disk after the merge must match the edited set's devices.
  EXPECT_EQ(got.devices, wanted.devices);
  // Once merged, planning again finds nothing left to offer.
  EXPECT_EQ(plan()["changes"], json::array());
}

}  // namespace
}  // namespace tarno
