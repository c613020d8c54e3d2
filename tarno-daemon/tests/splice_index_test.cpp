// The splice's document index: every place it locates is the place the set
// reader reads, found by walks over the one parsed tree.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/triple_builder.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/index.hpp"

namespace tarno::splice {
namespace {

using D = models::SemanticDelta;
using testing::lean_set;
using testing::lean_set_xml;
using testing::SetSpec;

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

models::TrackId track(std::string id) { return models::TrackId{std::move(id)}; }
models::ClipId clip(std::string id) { return models::ClipId{std::move(id)}; }
models::DeviceId device(std::string id) { return models::DeviceId{std::move(id)}; }

TEST(SpliceIndex, LocatesEveryValueWhereTheReaderReadsIt) {
  struct Case {
    const char* name;
    void (*shape)(SetSpec&);
    D delta;
    std::string expected;
  };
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
  for (const Case& c : cases) {
    SetSpec spec = lean_set();
    c.shape(spec);
    const std::string text = lean_set_xml(spec);
    EXPECT_EQ(located(index_of(text), c.delta), c.expected) << c.name;
  }
}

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

TEST(SpliceIndex, TrackLookupSkipsTheMasterAndTakesTheFirstOfDuplicates) {
  const std::string text =
      "<A><LiveSet><Tracks><MidiTrack Id=\"5\"><N/></MidiTrack><AudioTrack Id=\"5\"/></Tracks>"
      "<MasterTrack Id=\"9\"/></LiveSet></A>";
  const DocIndex index = index_of(text);
  EXPECT_FALSE(index.track_node("9"));
  ASSERT_TRUE(index.track_node("5"));
  EXPECT_EQ(index.doc().local_name(*index.track_node("5")), "MidiTrack");
}

TEST(SpliceIndex, InsertionPointsForTracksAndClipSlots) {
  {
    const std::string text = "<A><LiveSet><Tracks /></LiveSet></A>";
    const DocIndex index = index_of(text);
    const auto at = index.insertion_point(D::TrackAdded{});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->kind, InsertAt::Kind::SelfClosing);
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
    EXPECT_EQ(at->start, text.find("<ReturnTrack"));
    models::Track group;
    group.kind = models::TrackKind::Group;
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
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].kind, InsertAt::Kind::SelfClosing);
    EXPECT_EQ(text.substr(slots[0].start, slots[0].end - slots[0].start), "<Value/>");
    EXPECT_EQ(slots[1].kind, InsertAt::Kind::Before);
    EXPECT_EQ(slots[1].start, text.find("</Value></ClipSlot></ClipSlot></ClipSlotList>"));
  }
}

TEST(SpliceIndex, CountersNumbersAndLabels) {
  const auto counter = [](const std::string& value) {
    const std::string text = "<A><LiveSet><NextPointeeId Value=\"" + value + "\"/></LiveSet></A>";
    auto index = DocIndex::build(text);
    const auto n = index->next_pointee_id();
    return n ? std::optional<std::uint64_t>(n->number) : std::nullopt;
  };
  EXPECT_EQ(counter("+42"), 42u);
  EXPECT_EQ(counter("-1"), std::nullopt);
  EXPECT_EQ(counter(""), std::nullopt);
  EXPECT_EQ(counter("18446744073709551616"), std::nullopt);

  EXPECT_TRUE(is_pointee_tag("AutomationTarget"));
  EXPECT_TRUE(is_pointee_tag("VolumeModulationTarget"));
  EXPECT_FALSE(is_pointee_tag("ModulationTargets"));
  EXPECT_TRUE(is_pointee_tag("ControllerTargets.0"));
  EXPECT_FALSE(is_pointee_tag("ControllerTarget"));

  const std::string text = lean_set_xml(lean_set());
  const DocIndex index = index_of(text);
  EXPECT_EQ(index.automation_param_label(testing::mixer_target(10, 3)), "Volume");
  EXPECT_EQ(index.automation_param_label(4), std::nullopt);
}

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
  EXPECT_EQ(collect_device_ids(index.doc(), *chain), (std::vector<std::uint64_t>{4, 9}));
}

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

}  // namespace
}  // namespace tarno::splice
