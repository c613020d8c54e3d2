// The splice's document index: every place it locates is the place the set
// reader reads, found by walks over the one parsed tree.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "fixtures/support.hpp"
#include "fixtures/triple_builder.hpp"
#include "fixtures/xml_trees.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/index.hpp"
#include "utf8.hpp"

namespace tarno::splice {
namespace {

using D = models::SemanticDelta;
using testing::lean_set;
using testing::lean_set_xml;
using testing::SetSpec;

// Builds the index and records a test failure with the build's own message if it fails, then moves
// the index out so each case gets its own copy over `text`.
DocIndex index_of(const std::string& text) {
  auto index = DocIndex::build(text);
  EXPECT_TRUE(index.ok()) << index.error().message();
  return std::move(*index);
}

std::string located(const DocIndex& index, const D& delta) {
  const auto region = index.locate(delta);
  if (!region) return "<none>";
  return std::string(index.text().substr(region->start, region->end - region->start));
}

// Wrap plain strings in the model's id types so the delta initialisers below stay short.
models::TrackId track(std::string id) { return models::TrackId{std::move(id)}; }
models::ClipId clip(std::string id) { return models::ClipId{std::move(id)}; }
models::DeviceId device(std::string id) { return models::DeviceId{std::move(id)}; }

// Each case bends the lean set with `shape` so the value sits where a different writer would put
// it. It then checks that the index finds that same value, so the splice would edit what the
// reader reads.
TEST(SpliceIndex, LocatesEveryValueWhereTheReaderReadsIt) {
  struct Case {
    const char* name;
    void (*shape)(SetSpec&);
    D delta;
    std::string expected;
  };
  // Leaves the lean set as lean_set makes it, for cases that use the default layout.
  const auto none = [](SetSpec&) {};
  const Case cases[] = {
      {"effective name", none, D::TrackRenamed{.id = track("10"), .from = {}, .to = {}}, "Bass"},
      {"user name only", [](SetSpec& s) { s.tracks[0].name_in_user_name = true; },
       D::TrackRenamed{.id = track("10"), .from = {}, .to = {}}, "Bass"},
      {"mute on Speaker/Manual", none, D::TrackMuted{.id = track("10")}, "true"},
      {"mute on Speaker", [](SetSpec& s) { s.speaker_value_attribute = true; },
       D::TrackMuted{.id = track("10")}, "true"},
      {"volume", none, D::TrackVolumeChanged{.id = track("10")}, "0.85"},
      {"pan", none, D::TrackPanChanged{.id = track("10")}, "0"},
      {"colour", none, D::TrackColorChanged{.id = track("11"), .from = {}, .to = {}}, "20"},
      {"colour index", [](SetSpec& s) { s.color_element = testing::ColorElement::ColorIndex; },
       D::TrackColorChanged{.id = track("11"), .from = {}, .to = {}}, "20"},
      {"clip start from Time", none, D::ClipMoved{.track = track("10"), .clip = clip("2")}, "16"},
      {"clip end", none, D::ClipResized{.track = track("10"), .clip = clip("2")}, "24"},
      {"clip name", none, D::ClipRenamed{.track = track("10"), .clip = clip("2"), .from = {}, .to = {}}, "Verse"},
      {"session clip name by its slot", none,
       D::ClipRenamed{.track = track("10"),
                      .clip = parsers::clip_identity::to_clip_id(
                          parsers::clip_identity::SessionSlot{1}),
                      .from = {},
                      .to = {}},
       "Idea"},
      {"device switch", none, D::DeviceEnabled{.track = track("10"), .device = device("2")},
       "true"},
      {"device parameter", none,
       D::DeviceParamChanged{.track = track("10"), .device = device("2"), .param = "Frequency"},
       "0.25"},
      {"tempo on the master mixer", none, D::TempoChanged{}, "120"},
      {"tempo in the transport", [](SetSpec& s) { s.transport_tempo = true; }, D::TempoChanged{},
       "120"},
      {"time signature count", [](SetSpec& s) { s.numerator = 3; }, D::TimeSigChanged{}, "200"},
      {"master volume", none, D::MasterVolumeChanged{}, "0.9"},
      {"main track volume", [](SetSpec& s) { s.master_element = testing::MasterElement::MainTrack; },
       D::MasterVolumeChanged{}, "0.9"},
      {"missing track", none, D::TrackVolumeChanged{.id = track("77")}, "<none>"},
      {"automation", none, D::AutomationChanged{.track = track("10"), .param = "10003"}, "<none>"},
  };
  // A fresh spec per case, so one case's shape never carries into the next.
  for (const Case& c : cases) {
    SetSpec spec = lean_set();
    c.shape(spec);
    const std::string text = lean_set_xml(spec);
    EXPECT_EQ(located(index_of(text), c.delta), c.expected) << c.name;
  }
}

// With a time signature list turned on, the located region is a whole node and not a value. It
// must begin at the RemoteableTimeSignature element with Id 0.
TEST(SpliceIndex, TimeSignatureListEntryIsANodeAndClipsOwnListsAreIgnored) {
  SetSpec spec = lean_set();
  spec.time_signature_list = true;
  const std::string text = lean_set_xml(spec);
  const DocIndex index = index_of(text);
  const auto region = index.locate(D::TimeSigChanged{});
  ASSERT_TRUE(region);
  EXPECT_EQ(region->kind, Region::Kind::Node);
  EXPECT_TRUE(index.text().substr(region->start).starts_with("<RemoteableTimeSignature Id=\"0\">"));
}

// Only one value can be taken here. " 120" has a leading blank, the ScrollerTimeableView tempo is
// excluded and "abc" is not a number, so 133 is the one left. The model parser must land on the
// same 133.
TEST(SpliceIndex, TempoWalkSkipsExcludedElementsAndNonNumbers) {
  const std::string text =
      "<Ableton><LiveSet><Transport><Tempo><Manual Value=\" 120\"/></Tempo></Transport>"
      "<ScrollerTimeableView><Tempo><Manual Value=\"90\"/></Tempo></ScrollerTimeableView>"
      "<X><Tempo><Manual Value=\"abc\"/></Tempo><Tempo><Manual Value=\"133\"/></Tempo></X>"
      "</LiveSet></Ableton>";
  EXPECT_EQ(located(index_of(text), D::TempoChanged{}), "133");
  auto model = parsers::ableton::parse_xml(text);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model->tempo, 133.0);
}

// The MasterTrack's Id is not a track lookup result. When two tracks share Id 5, the first in
// document order (the MidiTrack) is the one returned.
TEST(SpliceIndex, TrackLookupSkipsTheMasterAndTakesTheFirstOfDuplicates) {
  const std::string text =
      "<A><LiveSet><Tracks><MidiTrack Id=\"5\"><N/></MidiTrack><AudioTrack Id=\"5\"/></Tracks>"
      "<MasterTrack Id=\"9\"/></LiveSet></A>";
  const DocIndex index = index_of(text);
  EXPECT_FALSE(index.track_node("9"));
  ASSERT_TRUE(index.track_node("5"));
  EXPECT_EQ(index.doc().local_name(*index.track_node("5")), "MidiTrack");
}

// Three layouts: an empty self-closing Tracks, a list holding return tracks, and a track's clip
// slots.
TEST(SpliceIndex, InsertionPointsForTracksAndClipSlots) {
  {
    const std::string text = "<A><LiveSet><Tracks /></LiveSet></A>";
    const DocIndex index = index_of(text);
    const auto at = index.insertion_point(D::TrackAdded{});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->kind, InsertAt::Kind::SelfClosing);
    // For a self-closing parent the span covers the whole tag, so an insert can rewrite it into an
    // open and close pair.
    EXPECT_EQ(text.substr(at->start, at->end - at->start), "<Tracks />");
  }
  {
    const std::string text =
        "<A><LiveSet><Tracks><MidiTrack Id=\"1\"/><ReturnTrack Id=\"2\"/><MidiTrack Id=\"3\"/>"
        "</Tracks></LiveSet></A>";
    const DocIndex index = index_of(text);
    const auto at = index.insertion_point(D::TrackAdded{});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->kind, InsertAt::Kind::Before);
    // A new track goes before the first ReturnTrack, even though a MidiTrack stands after it.
    EXPECT_EQ(at->start, text.find("<ReturnTrack"));
    models::Track group;
    group.kind = models::TrackKind::Group;
    // A group-kind track gets no insertion point from this call.
    EXPECT_FALSE(index.insertion_point(D::TrackAdded{.track = group}));
  }
  {
    const std::string text =
        "<A><LiveSet><Tracks><MidiTrack Id=\"1\"><DeviceChain><MainSequencer><ClipSlotList>"
        "<ClipSlot Id=\"0\"><ClipSlot><Value/></ClipSlot></ClipSlot>"
        "<ClipSlot Id=\"1\"><ClipSlot><Value><MidiClip Id=\"0\"/></Value></ClipSlot></ClipSlot>"
        "<ClipSlot Id=\"2\"><ClipSlot><Value></Value></ClipSlot></ClipSlot>"
        "</ClipSlotList></MainSequencer></DeviceChain></MidiTrack></Tracks></LiveSet></A>";
    const DocIndex index = index_of(text);
    const auto slots = index.empty_clip_slots("1");
    // Slot 1 holds a MidiClip, so only slots 0 and 2 count as empty.
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].kind, InsertAt::Kind::SelfClosing);
    EXPECT_EQ(text.substr(slots[0].start, slots[0].end - slots[0].start), "<Value/>");
    EXPECT_EQ(slots[1].kind, InsertAt::Kind::Before);
    // An open and close Value gives a Before point at its closing tag, so new content lands inside
    // the Value.
    EXPECT_EQ(slots[1].start, text.find("</Value></ClipSlot></ClipSlot></ClipSlotList>"));
  }
}

// Checks the pointee counter parse, which tags count as pointee targets, and automation labels.
TEST(SpliceIndex, CountersNumbersAndLabels) {
  const auto counter = [](const std::string& value) {
    const std::string text = "<A><LiveSet><NextPointeeId Value=\"" + value + "\"/></LiveSet></A>";
    auto index = DocIndex::build(text);
    const auto n = index->next_pointee_id();
    return n ? std::optional<std::uint64_t>(n->number) : std::nullopt;
  };
  // A leading plus is accepted. A minus, an empty value and 2^64, which overflows uint64, all give
  // no counter.
  EXPECT_EQ(counter("+42"), 42u);
  EXPECT_EQ(counter("-1"), std::nullopt);
  EXPECT_EQ(counter(""), std::nullopt);
  EXPECT_EQ(counter("18446744073709551616"), std::nullopt);

  // Tag names in these cases: singular *Target names pass, the plural "ModulationTargets" does
  // not, and "ControllerTargets.0" passes while "ControllerTarget" does not.
  EXPECT_TRUE(is_pointee_tag("AutomationTarget"));
  EXPECT_TRUE(is_pointee_tag("VolumeModulationTarget"));
  EXPECT_FALSE(is_pointee_tag("ModulationTargets"));
  EXPECT_TRUE(is_pointee_tag("ControllerTargets.0"));
  EXPECT_FALSE(is_pointee_tag("ControllerTarget"));

  const std::string text = lean_set_xml(lean_set());
  const DocIndex index = index_of(text);
  // A mixer target id built for track 10, index 3, is labelled "Volume". A bare 4 names no
  // parameter and gets no label.
  EXPECT_EQ(index.automation_param_label(testing::mixer_target(10, 3)), "Volume");
  EXPECT_EQ(index.automation_param_label(4), std::nullopt);
}

// Devices count when they sit in a Devices list under the track's DeviceChain, even under another
// element like Other. Inner 7 lies inside Rack 4's own Devices, so it is not found.
TEST(SpliceIndex, DevicesAreFoundInChainListsButNotInsideDevices) {
  const std::string text =
      "<A><LiveSet><Tracks><MidiTrack Id=\"1\"><DeviceChain><DeviceChain><Devices>"
      "<Rack Id=\"4\"><Devices><Inner Id=\"7\"/></Devices></Rack></Devices></DeviceChain>"
      "<Other><Devices><Eq Id=\"9\"/></Devices></Other></DeviceChain></MidiTrack></Tracks>"
      "</LiveSet></A>";
  const DocIndex index = index_of(text);
  EXPECT_TRUE(index.device_node("1", "4"));
  EXPECT_TRUE(index.device_node("1", "9"));
  EXPECT_FALSE(index.device_node("1", "7"));
  const auto chain = index.doc().path(*index.track_node("1"), "DeviceChain");
  // Ids come back in document order: the rack, then the Eq.
  EXPECT_EQ(collect_device_ids(index.doc(), *chain), (std::vector<std::uint64_t>{4, 9}));
}

// read_indexed must give the same model as parse_xml alone, plus a usable index. Its failure
// messages must match the reader's, while DocIndex::build uses its own parse prefix.
TEST(SpliceIndex, OneParseGivesTheModelAndTheIndex) {
  const std::string text = lean_set_xml(lean_set());
  auto read = read_indexed(text);
  ASSERT_TRUE(read.ok()) << read.error().message();
  auto alone = parsers::ableton::parse_xml(text);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(read->model, *alone);
  EXPECT_TRUE(read->index.track_node("12"));
  EXPECT_EQ(read_indexed("<A/>").error().message(), "Missing <LiveSet> element");
  EXPECT_TRUE(read_indexed("<A>").error().message().starts_with("Failed to parse XML: "));
  EXPECT_TRUE(DocIndex::build("<A>").error().message().starts_with(
      "Failed to parse XML for splice index: "));
}

// decompress_als, then read_indexed: what read_indexed_als must give.
Result<IndexedAls> read_in_turn(std::string_view als) {
  // Reference path: decompress, then parse. Errors are passed on unchanged so messages can be
  // compared exactly.
  auto text = parsers::ableton::decompress_als(als);
  if (!text) return std::move(text).error();
  auto set = read_indexed(text->view());
  if (!set) return std::move(set).error();
  return IndexedAls{std::move(*text), std::move(*set)};
}

// Two reads agree when both fail with the same message, or both succeed with the same text, model
// and tree.
void expect_same_read(const Result<IndexedAls>& got, const Result<IndexedAls>& want) {
  // When success differs, exactly one side failed, so this prints that side's message.
  ASSERT_EQ(got.ok(), want.ok()) << (got ? want.error().message() : got.error().message());
  if (!want) {
    EXPECT_EQ(got.error().message(), want.error().message());
    return;
  }
  EXPECT_EQ(got->text, want->text.view());
  EXPECT_EQ(got->set.model, want->set.model);
  // The index's text must point into the returned text buffer itself, not into some other string
  // with equal contents.
  EXPECT_EQ(got->set.index.text().data(), got->text.data());
  EXPECT_EQ(testing::tree_difference(got->set.index.doc(), want->set.index.doc()), std::nullopt);
}

// Writes a 32-bit little-endian value at `at`; for example 16 becomes bytes 10 00 00 00. The
// callers aim it at the last four bytes, the gzip trailer's length field.
void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// A generated set of a few parse slices with a comment of random two-,
// three- and four-byte characters between blanks: it hardly compresses, so
// many decoded pieces end inside a character.
std::string multibyte_set_xml() {
  // Sized to about 1.5 MB of XML, so the text spans several parse slices.
  std::string text = lean_set_xml(testing::scaled_set(testing::scale_for_xml_bytes(1'500'000)));
  // A fixed seed makes the same comment every run, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::string comment = "<!--";
  while (comment.size() < 600'000) {
    comment += ' ';
    const std::uint32_t r = rng();
    switch (r % 3) {
      // 0x80 to 0x7FF: the two-byte range.
      case 0: utf8::append(comment, 0x80 + r / 3 % 0x780); break;
      // 0x800 to 0xD7FF: three-byte characters below the surrogates.
      case 1: utf8::append(comment, 0x800 + r / 3 % 0xD000); break;  // below the surrogates
      // 0x10000 to 0x10FFFF: the four-byte range.
      default: utf8::append(comment, 0x10000 + r / 3 % 0x100000); break;
    }
  }
  comment += "-->";
  // The offset 9 is the length of "<LiveSet>", so the comment goes right after the opening tag.
  text.insert(text.find("<LiveSet>") + 9, comment);
  return text;
}

// Runs the generated set, the lean set and any corpus .als files, comparing the combined read
// against decoding then parsing.
TEST(SpliceReadAls, SameReadAsDecodingThenParsingOnCorpusAndGeneratedSets) {
  std::vector<std::pair<std::string, std::string>> sets;  // name, .als bytes
  sets.emplace_back("generated", parsers::ableton::compress_als(multibyte_set_xml()));
  sets.emplace_back("lean", parsers::ableton::compress_als(lean_set_xml(lean_set())));
  if (const auto dir = testing::corpus_dir()) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir / "sets")) {
      if (entry.path().extension() == ".als") {
        sets.emplace_back(entry.path().filename().string(), testing::read_file(entry.path()));
      }
    }
  }
  for (const auto& [name, als] : sets) {
    SCOPED_TRACE(name);
    // The callback is handed the tree and model during the read. Its element count must match the
    // final index's tree, which shows it saw the same tree.
    std::size_t beside_saw = 0;
    auto got = read_indexed_als(
        als, [&](const xml::Document& tree, const models::ProjectAst&) { beside_saw = tree.element_count(); });
    auto want = read_in_turn(als);
    expect_same_read(got, want);
    if (got) {
      EXPECT_EQ(beside_saw, got->set.index.doc().element_count());
    }
  }
}

TEST(SpliceReadAls, EveryFailureReadsAsDecodingThenParsingSays) {
  const std::string text = multibyte_set_xml();
  const std::string gz = parsers::ableton::compress_als(text);
  // Offsets near this edge put bytes on either side of a slice boundary.
  const std::size_t edge = 262'144;  // where the second parse slice starts
  const auto with_text = [&](std::size_t at, std::size_t erase, std::string_view insert) {
    std::string changed = text;
    changed.replace(at, erase, insert);
    return parsers::ableton::compress_als(changed);
  };
  const auto with_isize = [&](std::uint32_t isize) {
    std::string changed = gz;
    put_le32(changed, changed.size() - 4, isize);
    return changed;
  };
  const auto with_flipped = [&](std::size_t at, std::size_t count) {
    std::string changed = gz;
    for (std::size_t i = at; i < at + count; ++i) changed[i] = static_cast<char>(~changed[i]);
    return changed;
  };
  // The member's own trailer stays intact; only the four bytes past it read as a small or large
  // length. Both cases must still succeed.
  std::string trailing_small = gz + "junk";
  put_le32(trailing_small, trailing_small.size() - 4, 16);
  std::string trailing_large = gz + "junk";
  put_le32(trailing_large, trailing_large.size() - 4, static_cast<std::uint32_t>(text.size() * 3));
  // Bytes that start two before the slice edge, in place of a blank of the
  // comment (which a whole character follows).
  const std::size_t blank = text.rfind(' ', edge - 2);
  // The blank must lie inside the comment, so the changed bytes stay comment text and the XML
  // stays well formed.
  ASSERT_GT(blank, text.find("<!--"));
  const auto at_edge = [&](std::string_view bytes) {
    // Replaces the blank with enough 'a's to end at edge-2, then the given bytes. If the blank is
    // at edge-10, eight 'a's follow, and the bytes start two before the edge, right before a whole
    // character.
    return with_text(blank, 1, std::string(edge - 2 - blank, 'a').append(bytes));
  };
  // A blank in the middle: the bytes before it end a character.
  const std::size_t middle = text.find(' ', text.find("<!--") + 300'000);

  struct Case {
    std::string name;
    std::string als;
    std::string_view says;  // the start of the message; empty for success
  };
  const std::string_view kDecode = "Failed to decompress .als (not valid gzip?): ";
  // A UTF-8 failure reports through the decompression message, with kDecode as its prefix.
  const std::string_view kUtf8 =
      "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8";
  const std::string_view kXml = "Failed to parse XML: ";
  const Case kCases[] = {
      {"whole", gz, ""},
      {"not gzip", "<?xml version=\"1.0\"?><Ableton><LiveSet/></Ableton>", kDecode},
      {"corrupt deflate mid-stream", with_flipped(gz.size() / 2, 16), kDecode},
      {"truncated member", gz.substr(0, gz.size() / 2), kDecode},
      {"cut in the trailer", gz.substr(0, gz.size() - 2), kDecode},
      {"bad checksum", with_flipped(gz.size() - 8, 1), kDecode},
      {"length smaller than the text", with_isize(static_cast<std::uint32_t>(text.size() / 2)),
       kDecode},
      {"length larger than the text", with_isize(static_cast<std::uint32_t>(text.size() * 2)),
       kDecode},
      {"length zero", with_isize(0), kDecode},
      {"trailing junk that reads as a small length", trailing_small, ""},
      {"trailing junk that reads as a large length", trailing_large, ""},
      {"a second member after the first", gz + parsers::ableton::compress_als("<Other/>"), ""},
      {"invalid UTF-8 in the middle", with_text(middle, 1, "\xff"), kUtf8},
      {"a surrogate in the middle", with_text(middle, 0, "\xed\xa0\x80"), kUtf8},
      {"a sequence cut short at the slice edge", at_edge("\xf0\x9d\x84"), kUtf8},
      {"a sequence across the slice edge", at_edge("\xf0\x9d\x84\x9e"), ""},
      {"a sequence cut short at the end", parsers::ableton::compress_als(text + "\xe2\x82"), kUtf8},
      {"malformed XML early", with_text(text.find("<LiveSet"), 1, "<<"), kXml},
      {"malformed XML late", with_text(text.rfind("</LiveSet>"), 10, ""), kXml},
      {"malformed XML at the slice edge", at_edge("--x"), kXml},
      {"no LiveSet", parsers::ableton::compress_als("<Ableton><Other/></Ableton>"),
       "Missing <LiveSet> element"},
  };
  // Every case must match the reference read exactly. `says` also pins success, or the message
  // prefix; a read that succeeds where a failure was expected fails the test.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = read_indexed_als(c.als);
    auto want = read_in_turn(c.als);
    expect_same_read(got, want);
    if (c.says.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else if (!got.ok()) {
      EXPECT_TRUE(got.error().message().starts_with(c.says)) << got.error().message();
    } else {
      ADD_FAILURE() << "read";
    }
  }
}

// Past the size cap, whether the trailer tells the size or hides it.
TEST(SpliceReadAls, TextsPastTheSizeCapReadAsDecodingSays) {
  // The text is just blanks, so it compresses small while its decoded size is past the cap.
  std::string text(parsers::ableton::kMaxXmlBytes + 1000, ' ');
  std::string gz = parsers::ableton::compress_als(text);
  // Frees the large text once the compressed copy is made.
  text = {};
  std::string hidden = gz;
  // Rewrites the trailer length to 1000, so the trailer understates the size. The read must still
  // fail with the cap message.
  put_le32(hidden, hidden.size() - 4, 1000);
  for (const std::string* als : {&gz, &hidden}) {
    auto got = read_indexed_als(*als);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "Decompressed .als exceeds 256 MB — refusing (corrupt or hostile file)");
  }
}

}  // namespace
}  // namespace tarno::splice
