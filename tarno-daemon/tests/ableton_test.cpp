/*
 * Checks the Ableton set reader end to end. Small XML bodies are wrapped into a complete set by
 * set_xml and read through parse_xml, and read_set, read_track, read_clips and read_devices narrow
 * the result to the part a case checks. The tests run from the number and count grammars through
 * tempo, time signature, master, tracks, automation, clips and their content hashes, devices and
 * samples, then on to gzip decompression, the size cap, reusable read buffers and file faults.
 * Many tests are tables of cases run under SCOPED_TRACE, so a failing row names itself. Device
 * hashes are filled only by calling read_device_hashes after read_set on an already parsed
 * document; the plain parse leaves them value-initialised.
 */
#include "parsers/ableton.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "digest/digest.hpp"
#include "fixtures/message_replay.hpp"
#include "fixtures/support.hpp"
#include "gzip/gzip.hpp"
#include "models/readable.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::parsers::ableton {
namespace {

using models::PluginFormat;
using testing::replace_all;
using models::ProjectAst;
using models::TrackKind;

// Wraps a LiveSet body in the XML declaration and an Ableton root, so each case writes only what
// lies under LiveSet. The same wrapper also feeds compress_als and the file tests, so those read
// exactly what parse_xml reads.
std::string set_xml(std::string_view live_set_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">\n<LiveSet>\n" +
         std::string(live_set_body) + "\n</LiveSet>\n</Ableton>\n";
}

ProjectAst read_set(std::string_view live_set_body) {
  auto ast = parse_xml(set_xml(live_set_body));
  // On a failed parse the test is marked failed but goes on with a default ProjectAst, so the
  // later expectations report what is missing instead of the test stopping here.
  if (!ast) {
    ADD_FAILURE() << ast.error().message();
    return {};
  }
  return std::move(ast).value();
}

// One track of the given element, with `body` inside it.
models::Track read_track(std::string_view body, std::string_view element = "AudioTrack") {
  // Places body inside one track element with Id 1 under Tracks. The element defaults to
  // AudioTrack; callers pass MidiTrack and others where the kind changes what is read.
  const ProjectAst ast = read_set(fmt::format("<Tracks><{0} Id=\"1\">{1}</{0}></Tracks>",
                                              element, body));
  // Anything but exactly one track means the element was not taken as a track. A default Track is
  // returned so the caller's checks still run and fail visibly.
  if (ast.tracks.size() != 1) {
    ADD_FAILURE() << "expected one track, got " << ast.tracks.size();
    return {};
  }
  return ast.tracks[0];
}

// Clips are read from the MainSequencer inside the track's DeviceChain, the place
// WhichElementsAreClips shows is searched.
std::vector<models::Clip> read_clips(std::string_view sequencer_body) {
  return read_track(fmt::format("<DeviceChain><MainSequencer>{}</MainSequencer></DeviceChain>",
                                sequencer_body))
      .clips;
}

// The caller supplies the Devices element itself, so some cases can also place siblings around it
// inside the chain.
std::vector<models::Device> read_devices(std::string_view chain_body) {
  return read_track(fmt::format("<DeviceChain>{}</DeviceChain>", chain_body)).devices;
}

// Builds a DeviceChain whose Mixer holds body, for the mute, solo and mixer-default cases.
std::string mixer(std::string_view body) {
  return fmt::format("<DeviceChain><Mixer>{}</Mixer></DeviceChain>", body);
}

// Gives the hash a clip would carry for exactly these bytes, by taking SHA-256 of them directly.
// It is used to check that a clip with no music hashes as the empty input.
models::ContentHash sha(std::string_view bytes) {
  return models::ContentHash{.bytes = digest::sha256(bytes)};
}

// ---- conversions -----------------------------------------------------------

// Numbers are read through a device parameter, which is dropped when its
// value is not a number.
TEST(AbletonConversions, NumberGrammar) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> want;  // none: not a number
  };
  const Case kCases[] = {
      {"7", 7.0},         {"7.", 7.0},          {".5", 0.5},        {"-0.25", -0.25},
      {"+3", 3.0},        {"1e2", 100.0},       {"1E+2", 100.0},    {"2.5e-1", 0.25},
      {"inf", inf},       {"-Infinity", -inf},  {"INF", inf},       {"1e400", inf},
      {"-1e400", -inf},   {"1e-400", 0.0},      {"0.000e999", 0.0}, {"00012", 12.0},
      {".", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt}, {"-", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"1,5", std::nullopt},
      {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"++1", std::nullopt},
      {"e5", std::nullopt},
  };
  // Each text goes into the Manual Value of the single parameter P of device D. A rejected number
  // drops that parameter but still leaves the device, hence the size check of 1.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto devices = read_devices(
        fmt::format("<Devices><D Id='1'><P><Manual Value='{}'/></P></D></Devices>", c.text));
    ASSERT_EQ(devices.size(), 1u);
    if (!c.want) {
      // An unparsed value drops the whole parameter rather than storing a default, so params is
      // empty, not holding a zero.
      EXPECT_TRUE(devices[0].params.empty());
      continue;
    }
    ASSERT_EQ(devices[0].params.size(), 1u);
    // Exact equality holds for infinities and underflow too: "1e400" reads as infinity and
    // "1e-400" as 0. display_value keeps the text as written, so "00012" has the value 12 but
    // shows as "00012".
    EXPECT_EQ(devices[0].params[0].value, *c.want);
    EXPECT_EQ(devices[0].params[0].display_value, c.text);
  }
  // NaN is checked outside the table because NaN never compares equal to itself. "-NaN" is
  // accepted, while "nan(1)" in the table is not.
  const auto nan = read_devices("<Devices><D Id='1'><P><Manual Value='-NaN'/></P></D></Devices>");
  ASSERT_EQ(nan[0].params.size(), 1u);
  EXPECT_TRUE(std::isnan(nan[0].params[0].value));
}

// Plain decimals, most numbers of a set, take a short road: it must give
// the very double the general one gives, whatever the digits.
TEST(AbletonConversions, PlainDecimalsReadAsTheGeneralGrammarReadsThem) {
  // A fixed seed keeps the 20000 generated decimals the same on every run, so a failure
  // reproduces.
  std::mt19937_64 random(33);
  // Hand-picked edges come first: signed zero, 0.30000000000000004 at the limit of double
  // precision, 15- to 17-digit integers, and forms with a leading or trailing point.
  std::vector<std::string> texts = {"0", "-0", "0.0", "120", "119.999992", "-63072000", "0.1",
                                    "0.30000000000000004", "999999999999999", "9999999999999999",
                                    "123456789012345", "1234567890.12345", "0.000000000000001",
                                    "00000000000000012", "5.", ".5", "-.5"};
  for (int i = 0; i < 20000; ++i) {
    // About one text in four gets a leading minus sign.
    std::string text = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 17);
    // point ranges from -1 to digits. Both -1 and digits never equal a digit index, so either
    // gives a text with no point, while 0 gives a leading point such as ".5".
    const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Calls the reader's number routine directly, without the XML round trip used by
    // NumberGrammar.
    const auto read = parsers::ableton::read_number(text);
    ASSERT_TRUE(read);
    // strtod serves as the general grammar. signbit is compared separately because -0.0 == 0.0
    // holds, and equality alone would hide a lost sign on "-0".
    const double want = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(std::signbit(*read), std::signbit(want));
    EXPECT_EQ(*read, want);
  }
}

// Counts are read through a track colour.
TEST(AbletonConversions, CountGrammar) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> want;
  };
  // Counts reject a minus sign even on zero, surrounding spaces, a decimal point and values past
  // 32 bits. A plus sign and leading zeros are accepted, so "007" is 7.
  const Case kCases[] = {
      {"0", 0u},           {"007", 7u},          {"+5", 5u},
      {"-0", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt},
      {" 4", std::nullopt}, {"4 ", std::nullopt}, {"4.0", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A rejected count leaves the track colour empty rather than setting it to zero.
    EXPECT_EQ(read_track(fmt::format("<Color Value='{}'/>", c.text)).color, c.want);
  }
}

// ---- document shape --------------------------------------------------------

TEST(AbletonParseXml, EmptyLiveSetGivesDefaults) {
  // A LiveSet with no children yields these defaults: schema version 1, a master volume of 1,
  // tempo 120 and 4/4.
  ProjectAst want;
  want.daw = models::DawKind::Ableton;
  want.schema_version = 1;
  want.master.volume = 1.0;
  want.tempo = 120.0;
  want.time_sig = {4, 4};
  EXPECT_EQ(read_set(""), want);
  // The root element's name is not checked: any root whose direct child is LiveSet reads the same
  // as an Ableton root.
  auto other_root = parse_xml("<AnyRoot><LiveSet/></AnyRoot>");
  ASSERT_TRUE(other_root) << other_root.error().message();
  EXPECT_EQ(*other_root, want);
}

TEST(AbletonParseXml, FailsWithTheReadersTexts) {
  struct Case {
    std::string_view xml;
    std::string_view message;
  };
  // LiveSet must be a direct child of the root. As the root itself, or one level deeper, it is
  // reported missing. XML faults carry the reader's line and column, and a DOCTYPE is refused even
  // when it is well formed.
  const Case kCases[] = {
      {"<LiveSet><Tracks/></LiveSet>", "Missing <LiveSet> element"},
      {"<Ableton><Other><LiveSet/></Other></Ableton>", "Missing <LiveSet> element"},
      {"<Ableton><LiveSet></Ableton>",
       "Failed to parse XML: mismatched tag at line 1 column 20"},
      {"<!DOCTYPE Ableton [<!ENTITY x \"y\">]><Ableton><LiveSet/></Ableton>",
       "Failed to parse XML: document type declarations are not accepted at line 1 column 18"},
      {"", "Failed to parse XML: no element found at line 1 column 0"},
  };
  // Each input must fail with exactly the message shown, so any change in the reader's wording
  // breaks this test.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xml);
    auto ast = parse_xml(c.xml);
    ASSERT_FALSE(ast);
    EXPECT_EQ(ast.error().message(), c.message);
  }
}

// ---- tempo and time signature ---------------------------------------------

TEST(AbletonTempo, TransportThenWalkThenDefault) {
  struct Case {
    std::string name;
    std::string body;
    double tempo;
  };
  // Puts a tempo of 95 in the master mixer, a place only the document walk reaches. A result of 95
  // therefore shows that the walk took over from Transport.
  const std::string elsewhere =
      "<MasterTrack><DeviceChain><Mixer><Tempo><Manual Value='95'/></Tempo></Mixer>"
      "</DeviceChain></MasterTrack>";
  // Transport's Tempo/Manual is read first. When it is missing or not a number, the walk looks for
  // any Tempo, skipping excluded subtrees, and 120 is the fallback. A Tempo with no Manual is
  // searched inside, so 77 is found. A Tempo whose Manual fails to parse is passed over with
  // everything inside it, so 66 is never seen and the later 88 wins. The same rule makes ' 120'
  // give the default and ' 130' give 95.
  const Case kCases[] = {
      {"exponent", "<Transport><Tempo><Manual Value='1e2'/></Tempo></Transport>", 100.0},
      {"plus sign", "<Transport><Tempo><Manual Value='+120'/></Tempo></Transport>", 120.0},
      {"fraction", "<Transport><Tempo><Manual Value='127.5'/></Tempo></Transport>", 127.5},
      {"space before: walk finds none",
       "<Transport><Tempo><Manual Value=' 120'/></Tempo></Transport>", 120.0},
      {"space before: walk goes on",
       "<Transport><Tempo><Manual Value=' 130'/></Tempo></Transport>" + elsewhere, 95.0},
      {"no transport", elsewhere, 95.0},
      {"Tempo without Manual is searched inside",
       "<Tempo><Inner><Tempo><Manual Value='77'/></Tempo></Inner></Tempo>", 77.0},
      {"a Tempo with a bad Manual is not searched inside",
       "<Tempo><Manual Value='x'/><Tempo><Manual Value='66'/></Tempo></Tempo>"
       "<Tempo><Manual Value='88'/></Tempo>",
       88.0},
      {"excluded subtree skipped",
       "<ScrollerTimeableView><Tempo><Manual Value='55'/></Tempo></ScrollerTimeableView>" +
           elsewhere,
       95.0},
      {"nothing", "", 120.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_set(c.body).tempo, c.tempo);
  }
}

TEST(AbletonTimeSignature, RemoteableFirstThenMasterMixerCount) {
  // The inner text goes into the first RemoteableTimeSignature, and a fixed 9/8 goes into a second
  // one. A result of 9/8 would show that the reader went past the first.
  auto remoteable = [](std::string_view inner) {
    return fmt::format(
        "<TimeSignature><TimeSignatures><RemoteableTimeSignature>{}</RemoteableTimeSignature>"
        "<RemoteableTimeSignature><Numerator Value='9'/><Denominator Value='8'/>"
        "</RemoteableTimeSignature></TimeSignatures></TimeSignature>",
        inner);
  };
  // Puts a single encoded count in the given track element's mixer, the form read when no
  // remoteable list is present.
  auto master = [](std::string_view element, std::string_view value) {
    return fmt::format(
        "<{0}><DeviceChain><Mixer><TimeSignature><Manual Value='{1}'/></TimeSignature>"
        "</Mixer></DeviceChain></{0}>",
        element, value);
  };
  struct Case {
    std::string name;
    std::string body;
    models::TimeSignature want;
  };
  // Numerator and denominator fall back separately: -3 over 8 gives 4/8, a numerator past 32 bits
  // with no denominator gives 4/4, and a zero numerator is kept. The mixer counts fit numerator =
  // value mod 99 + 1 and denominator = 2 to the power value / 99. So 201 = 2·99+3 gives 4/4, 303 =
  // 3·99+6 gives 7/8, 494 = 4·99+98 gives 99/16, and 495 would need 32 and falls back to 4/4.
  const Case kCases[] = {
      {"3/4", remoteable("<Numerator Value='3'/><Denominator Value='4'/>"), {3, 4}},
      {"zero numerator", remoteable("<Numerator Value='0'/><Denominator Value='4'/>"), {0, 4}},
      {"negative", remoteable("<Numerator Value='-3'/><Denominator Value='8'/>"), {4, 8}},
      {"plus", remoteable("<Numerator Value='+7'/><Denominator Value='8'/>"), {7, 8}},
      {"too large", remoteable("<Numerator Value='4294967296'/>"), {4, 4}},
      {"missing denominator", remoteable("<Numerator Value='5'/>"), {5, 4}},
      {"remoteable wins over the mixer",
       remoteable("<Numerator Value='6'/><Denominator Value='8'/>") +
           master("MasterTrack", "200"),
       {6, 8}},
      {"201 is 4/4", master("MasterTrack", "201"), {4, 4}},
      {"200 is 3/4", master("MasterTrack", "200"), {3, 4}},
      {"300 is 4/8", master("MasterTrack", "300"), {4, 8}},
      {"303 is 7/8", master("MasterTrack", "303"), {7, 8}},
      {"0 is 1/1", master("MasterTrack", "0"), {1, 1}},
      {"494 is 99/16", master("MasterTrack", "494"), {99, 16}},
      {"495 would be x/32", master("MasterTrack", "495"), {4, 4}},
      {"huge", master("MasterTrack", "4294967295"), {4, 4}},
      {"not a count", master("MasterTrack", "201.0"), {4, 4}},
      {"Live 12 main track", master("MainTrack", "302"), {6, 8}},
      {"nothing", "", {4, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_set(c.body).time_sig, c.want);
  }
}

// ---- master ------------------------------------------------------------

TEST(AbletonMaster, VolumeAndDevicesFromMasterOrMainTrack) {
  // A mixer volume of 0.5 and, in a nested DeviceChain, one Limiter device: the same chain is
  // placed under MasterTrack and under MainTrack.
  const std::string chain =
      "<DeviceChain><Mixer><Volume><Manual Value='0.5'/></Volume></Mixer>"
      "<DeviceChain><Devices><Limiter Id='3'><Ceiling><Manual Value='-0.3'/></Ceiling></Limiter>"
      "</Devices></DeviceChain></DeviceChain>";
  // Both element names are run through the identical chain to show that they are read alike.
  for (std::string_view element : {"MasterTrack", "MainTrack"}) {
    SCOPED_TRACE(element);
    const ProjectAst ast = read_set(fmt::format("<{0}>{1}</{0}>", element, chain));
    EXPECT_EQ(ast.master.volume, 0.5);
    ASSERT_EQ(ast.master.devices.size(), 1u);
    EXPECT_EQ(ast.master.devices[0].plugin_name, "Limiter");
    // display_value keeps the text "-0.3" exactly as written.
    EXPECT_EQ(ast.master.devices[0].params[0].display_value, "-0.3");
  }
  // MasterTrack is preferred when both exist.
  EXPECT_EQ(read_set("<MasterTrack><DeviceChain><Mixer><Volume><Manual Value='0.25'/></Volume>"
                     "</Mixer></DeviceChain></MasterTrack>" +
                     fmt::format("<MainTrack>{}</MainTrack>", chain))
                .master.volume,
            0.25);
  // A MasterTrack with no content gives exactly a value-initialised MasterSection.
  EXPECT_EQ(read_set("<MasterTrack/>").master, models::MasterSection{});
}

// ---- tracks ------------------------------------------------------------

TEST(AbletonTracks, KindsAndWhichChildrenAreTracks) {
  // Only AudioTrack, MidiTrack, ReturnTrack and GroupTrack children become tracks, in document
  // order. Comments, text, a MasterTrack under Tracks and other elements are skipped. A track
  // without Id gets an empty id, and a repeated Id yields a second track rather than replacing the
  // first.
  const ProjectAst ast = read_set(
      "<Tracks><AudioTrack Id='1'/><MidiTrack Id='2'/><!-- note --> text "
      "<ReturnTrack Id='3'/><GroupTrack Id='4'/><MasterTrack Id='5'/><Other Id='6'/>"
      "<OverwriteProtectionNumber Id='7'/><AudioTrack/><MidiTrack Id='2'/></Tracks>");
  struct Want {
    std::string id;
    TrackKind kind;
  };
  const std::vector<Want> want = {{"1", TrackKind::Audio}, {"2", TrackKind::Midi},
                                  {"3", TrackKind::Return}, {"4", TrackKind::Group},
                                  {"", TrackKind::Audio},  {"2", TrackKind::Midi}};
  ASSERT_EQ(ast.tracks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ast.tracks[i].id.text, want[i].id);
    EXPECT_EQ(ast.tracks[i].kind, want[i].kind);
  }
}

TEST(AbletonTracks, TrackWithoutDeviceChainGetsDefaults) {
  // Without a DeviceChain a track still gets output "Master", volume 0.85 and centre pan. Every
  // other field stays value-initialised.
  models::Track want;
  want.id.text = "1";
  want.kind = TrackKind::Midi;
  want.routing.output = "Master";
  want.volume = 0.85;
  want.pan = 0.0;
  EXPECT_EQ(read_track("", "MidiTrack"), want);
}

TEST(AbletonTracks, Names) {
  struct Case {
    std::string body;
    std::string want;
  };
  // EffectiveName wins whenever the element exists, even with no Value, which gives an empty name
  // rather than falling back to UserName. Entity references such as &amp; are decoded.
  const Case kCases[] = {
      {"<Name><EffectiveName Value='Eff'/><UserName Value='User'/></Name>", "Eff"},
      {"<Name><UserName Value='User'/></Name>", "User"},
      {"<Name><EffectiveName/><UserName Value='User'/></Name>", ""},
      {"<Name><EffectiveName Value='Bass &amp; Drums'/></Name>", "Bass & Drums"},
      {"<Name/>", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_track(c.body).name, c.want);
  }
}

TEST(AbletonTracks, ColourFromColorOrColorIndex) {
  struct Case {
    std::string body;
    std::optional<std::uint32_t> want;
  };
  // Color is preferred over ColorIndex. Values cover the full 32-bit unsigned range, so 4294967295
  // is kept, while 4294967296 or -1 leave no colour.
  const Case kCases[] = {
      {"<Color Value='5'/>", 5},
      {"<Color Value='+5'/>", 5},
      {"<Color Value='-1'/>", std::nullopt},
      {"<Color Value='4294967296'/>", std::nullopt},
      {"<Color Value='4294967295'/>", 4294967295u},
      {"<ColorIndex Value='140'/>", 140},
      {"<Color Value='3'/><ColorIndex Value='140'/>", 3},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_track(c.body).color, c.want);
    // The same body inside a MidiClip must give the clip the same colour, so tracks and clips
    // share one colour rule.
    const auto clips = read_clips(fmt::format("<MidiClip Id='0'>{}</MidiClip>", c.body));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].color, c.want);
  }
}

TEST(AbletonTracks, MixerValues) {
  // Input and output come from the routing Target values. Sends come only from TrackSendHolder
  // children and are named by their Id, so Other Id='9' is skipped.
  const models::Track t = read_track(
      "<DeviceChain>"
      "<AudioInputRouting><Target Value='AudioIn/External/S0'/></AudioInputRouting>"
      "<AudioOutputRouting><Target Value='AudioOut/Master'/></AudioOutputRouting>"
      "<Mixer><Sends><TrackSendHolder Id='0'><Send><Manual Value='0.25'/></Send>"
      "</TrackSendHolder><Other Id='9'/><TrackSendHolder Id='1'><Send/></TrackSendHolder></Sends>"
      "<Volume><Manual Value='0.5011872053'/></Volume><Pan><Manual Value='-0.4'/></Pan>"
      "<SoloSink Value='true'/></Mixer></DeviceChain>");
  EXPECT_EQ(t.routing.input, std::optional<std::string>("AudioIn/External/S0"));
  EXPECT_EQ(t.routing.output, "AudioOut/Master");
  ASSERT_EQ(t.routing.sends.size(), 2u);
  EXPECT_EQ(t.routing.sends[0].target, "0");
  EXPECT_EQ(t.routing.sends[0].volume, 0.25);
  EXPECT_EQ(t.routing.sends[1].target, "1");
  // A Send with no Manual still makes a send, with volume 0.
  EXPECT_EQ(t.routing.sends[1].volume, 0.0);
  EXPECT_EQ(t.volume, 0.5011872053);
  EXPECT_EQ(t.pan, -0.4);
  // SoloSink 'true' solos the track. Muting is separate and is read from Speaker, which is absent
  // here.
  EXPECT_TRUE(t.soloed);
  EXPECT_FALSE(t.muted);

  // Booleans are case-sensitive: 'True' is not true, so this track is not soloed. With no routing
  // there is no input, and the output is "Master".
  const models::Track defaults = read_track(mixer("<SoloSink Value='True'/>"));
  EXPECT_EQ(defaults.routing.input, std::nullopt);
  EXPECT_EQ(defaults.routing.output, "Master");
  EXPECT_EQ(defaults.volume, 0.85);
  EXPECT_FALSE(defaults.soloed);
}

// Live writes the speaker switch as Speaker/Manual; a Value on Speaker itself
// is read where Manual is absent.
TEST(AbletonTracks, MuteFromSpeakerManualOrSpeakerValue) {
  struct Case {
    std::string speaker;
    bool muted;
  };
  // Speaker is on when its value is 'true', so 'false' mutes the track. Only the exact lowercase
  // 'false' mutes; 'FALSE' does not. Manual wins over a Value on Speaker itself. A Manual with no
  // Value, an empty Speaker, or no Speaker at all leaves the track unmuted.
  const Case kCases[] = {
      {"<Speaker><Manual Value='false'/></Speaker>", true},
      {"<Speaker><Manual Value='true'/></Speaker>", false},
      {"<Speaker><Manual Value='FALSE'/></Speaker>", false},
      {"<Speaker Value='false'/>", true},
      {"<Speaker Value='true'/>", false},
      {"<Speaker Value='FALSE'/>", false},
      {"<Speaker Value='false'><Manual Value='true'/></Speaker>", false},
      {"<Speaker Value='true'><Manual Value='false'/></Speaker>", true},
      {"<Speaker><Manual/></Speaker>", false},
      {"<Speaker/>", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.speaker);
    EXPECT_EQ(read_track(mixer(c.speaker)).muted, c.muted);
  }
}

TEST(AbletonTracks, AutomationLanes) {
  // An AutomationEnvelope becomes a lane only when it holds an Automation. The third envelope has
  // a target but no Automation and is dropped, and OtherEnvelope is never a lane.
  const models::Track t = read_track(
      "<AutomationEnvelopes><Envelopes>"
      "<AutomationEnvelope Id='0'><EnvelopeTarget><PointeeId Value='16136'/></EnvelopeTarget>"
      "<Automation><Events><FloatEvent Id='1' Time='-63072000' Value='1'/>"
      "<FloatEvent Time='4' Value='0.5'/><BoolEvent Time='8' Value='true'/>"
      "<BoolEvent Time='9' Value='false'/><BoolEvent Time='9.5' Value='True'/>"
      "<FloatEvent Time='x' Value='1'/><FloatEvent Value='1'/><FloatEvent Time='1e1' Value='nan'/>"
      "</Events></Automation></AutomationEnvelope>"
      "<AutomationEnvelope><Automation><Events/></Automation></AutomationEnvelope>"
      "<AutomationEnvelope><EnvelopeTarget><PointeeId Value='7'/></EnvelopeTarget>"
      "</AutomationEnvelope>"
      "<OtherEnvelope><Automation><Events/></Automation></OtherEnvelope>"
      "</Envelopes></AutomationEnvelopes>");
  // Three of the eight events are dropped: the BoolEvent 'True' is no boolean, Time 'x' is no
  // number, and one FloatEvent has no Time at all. A 'nan' value is kept, so the fifth point sits
  // at 1e1 = 10 with NaN.
  ASSERT_EQ(t.automation.size(), 2u);
  EXPECT_EQ(t.automation[0].target_param, "16136");
  // On/off lanes read as 1 and 0.
  ASSERT_EQ(t.automation[0].points.size(), 5u);
  EXPECT_EQ(t.automation[0].points[0], (models::AutomationPoint{-63072000.0, 1.0}));
  EXPECT_EQ(t.automation[0].points[1], (models::AutomationPoint{4.0, 0.5}));
  EXPECT_EQ(t.automation[0].points[2], (models::AutomationPoint{8.0, 1.0}));
  EXPECT_EQ(t.automation[0].points[3], (models::AutomationPoint{9.0, 0.0}));
  EXPECT_EQ(t.automation[0].points[4].first, 10.0);
  EXPECT_TRUE(std::isnan(t.automation[0].points[4].second));
  // The second lane has no EnvelopeTarget and so keeps an empty target id.
  EXPECT_EQ(t.automation[1].target_param, "");
  EXPECT_TRUE(t.automation[1].points.empty());
}

// A lane of more points than one reader takes at a time is shared among
// threads; the points come back whole and in order, the events that hold
// none left out wherever they fall, for Live 10's envelopes and Live 8's
// lanes (read from the song's start) alike.
TEST(AbletonTracks, LongLanesReadWholeAndInOrder) {
  // The counts sit just below, at and just above 16384, plus one far larger, so the points meet
  // the edges of any split at that size.
  for (const std::size_t count : {16383u, 16384u, 16385u, 50001u}) {
    SCOPED_TRACE(count);
    std::string events;
    std::vector<models::AutomationPoint> want;
    std::vector<models::AutomationPoint> want_from_start;
    for (std::size_t i = 0; i < count; ++i) {
      // Times start at -3, so the first three points lie before the song's start.
      const double time = static_cast<double>(i) - 3;
      // Every seventh event has Time 'x' and holds no point. It must be left out wherever it falls
      // relative to how the lane is split.
      if (i % 7 == 5) {
        events += fmt::format("<FloatEvent Id='{}' Time='x' Value='1'/>", i);
        continue;
      }
      events += fmt::format("<FloatEvent Id='{}' Time='{}' Value='{}.5'/>", i, time, i);
      want.emplace_back(time, static_cast<double>(i) + 0.5);
      // The Pan lane is read from the song's start, so only points at time 0 or later are expected
      // there; time 0 itself is kept.
      if (time >= 0) want_from_start.emplace_back(time, static_cast<double>(i) + 0.5);
    }
    // The same events go into an envelope lane and into Pan's ArrangerAutomation, so both readers
    // see identical input.
    const models::Track t = read_track(fmt::format(
        "<AutomationEnvelopes><Envelopes><AutomationEnvelope Id='0'>"
        "<EnvelopeTarget><PointeeId Value='9'/></EnvelopeTarget>"
        "<Automation><Events>{0}</Events></Automation></AutomationEnvelope></Envelopes>"
        "</AutomationEnvelopes><DeviceChain><Mixer><Pan><ArrangerAutomation><Events>{0}"
        "</Events></ArrangerAutomation></Pan></Mixer></DeviceChain>",
        events));
    ASSERT_EQ(t.automation.size(), 2u);
    EXPECT_EQ(t.automation[0].points, want);
    EXPECT_EQ(t.automation[1].points, want_from_start);
  }
}

// Live 8 writes no Manual: a parameter's value is the first event of its own
// automation. Manual, where there is one, wins.
TEST(AbletonLive8, MixerMasterTempoAndDeviceValuesFromTheirFirstEvent) {
  // Writes two events: the first at Time -63072000 with the given value, and a second at Time 4
  // with a 9 appended to it. Reading 0.259 instead of 0.25 would show that the wrong event was
  // taken.
  const auto events = [](std::string_view kind, std::string_view first) {
    return fmt::format("<ArrangerAutomation><Events><{0} Time='-63072000' Value='{1}'/>"
                       "<{0} Time='4' Value='{1}9'/></Events></ArrangerAutomation>",
                       kind, first);
  };
  // In this layout every value exists only as an ArrangerAutomation. The master sits under
  // MasterChain, the devices in a nested DeviceChain, Speaker and On carry BoolEvents, and the
  // time signature carries an EnumEvent.
  const ProjectAst set = read_set(fmt::format(
      "<Tracks><AudioTrack Id='1'><DeviceChain><Mixer>"
      "<Sends><TrackSendHolder Id='0'><Send>{}</Send></TrackSendHolder></Sends>"
      "<Speaker>{}</Speaker><Pan>{}</Pan><Volume>{}</Volume></Mixer>"
      "<DeviceChain><Devices><Compressor2 Id='0'><On>{}</On><Threshold>{}</Threshold>"
      "</Compressor2></Devices></DeviceChain></DeviceChain></AudioTrack></Tracks>"
      "<MasterTrack><MasterChain><Mixer><Volume>{}</Volume><Tempo>{}</Tempo>"
      "<TimeSignature>{}</TimeSignature></Mixer></MasterChain></MasterTrack>",
      events("FloatEvent", "0.25"), events("BoolEvent", "false"), events("FloatEvent", "-0.5"),
      events("FloatEvent", "0.5"), events("BoolEvent", "false"), events("FloatEvent", "0.75"),
      events("FloatEvent", "0.125"), events("FloatEvent", "95.5"), events("EnumEvent", "299")));
  ASSERT_EQ(set.tracks.size(), 1u);
  const models::Track& t = set.tracks[0];
  EXPECT_EQ(t.volume, 0.5);
  EXPECT_EQ(t.pan, -0.5);
  // Speaker's first event is false, so the track is muted.
  EXPECT_TRUE(t.muted);
  ASSERT_EQ(t.routing.sends.size(), 1u);
  EXPECT_EQ(t.routing.sends[0].volume, 0.25);
  ASSERT_EQ(t.devices.size(), 1u);
  // On's first event is false, so the device is disabled. On is not counted as a parameter, which
  // leaves only Threshold in params.
  EXPECT_FALSE(t.devices[0].enabled);
  ASSERT_EQ(t.devices[0].params.size(), 1u);
  EXPECT_EQ(t.devices[0].params[0].value, 0.75);
  EXPECT_EQ(set.master.volume, 0.125);
  EXPECT_EQ(set.tempo, 95.5);
  // The first event, 299 = 3·99 + 2, reads as 3/8 under the same count rule as the mixer's Manual.
  EXPECT_EQ(set.time_sig, (models::TimeSignature{3, 8}));

  // When both are present, Manual's 0.7 wins over the first event's 0.5.
  const models::Track later = read_track(mixer(
      "<Volume><ArrangerAutomation><Events><FloatEvent Time='-63072000' Value='0.5'/></Events>"
      "</ArrangerAutomation><Manual Value='0.7'/></Volume>"));
  EXPECT_EQ(later.volume, 0.7);
}

TEST(AbletonDevices, NamesTheMusicianKnows) {
  // Device 0 has an empty UserName, so its VstPluginInfo PlugName shows, and device 1 shows its
  // Vst3PluginInfo Name. The AU device's UserName 'Amp' wins over its product name. A UserName of
  // spaces alone counts as none, so the element name 'Reverb' shows.
  const auto devices = read_devices(
      "<Devices>"
      "<PluginDevice Id='0'><UserName Value=''/><PluginDesc><VstPluginInfo>"
      "<PlugName Value='Pro-Q 3'/></VstPluginInfo></PluginDesc></PluginDevice>"
      "<PluginDevice Id='1'><PluginDesc><Vst3PluginInfo><Name Value='Serum'/></Vst3PluginInfo>"
      "</PluginDesc></PluginDevice>"
      "<AuPluginDevice Id='2'><UserName Value='Amp'/><PluginDesc><AuPluginInfo>"
      "<Name Value='AmpliTube 4'/></AuPluginInfo></PluginDesc></AuPluginDevice>"
      "<Reverb Id='3'><UserName Value='  '/></Reverb>"
      "</Devices>");
  ASSERT_EQ(devices.size(), 4u);
  const std::vector<std::string_view> want = {"Pro-Q 3", "Serum", "Amp", "Reverb"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(models::display_name(devices[i]), want[i]);
  // The product name is kept next to the user name, so both texts survive even though display_name
  // shows only one.
  EXPECT_EQ(devices[2].product_name, "AmpliTube 4");
  EXPECT_EQ(devices[2].user_name, "Amp");
}

// A name runs to what people read, whatever the set holds: each text the
// model keeps for people is cut as it is read; ids and element names, which
// find things again, stay whole.
TEST(AbletonNames, LongNamesAreCutAsTheyAreRead) {
  // The name is 100,003 bytes, far past what readable_text keeps. The assertion makes sure the
  // text really gets cut, so each case compares against a shortened text.
  const std::string long_name = std::string(100'000, 'n') + "end";
  const std::string cut = models::readable_text(long_name);
  ASSERT_LT(cut.size(), long_name.size());
  using Text = std::function<std::string(const models::Track&)>;
  struct Case {
    std::string what, body;
    Text text;
  };
  // A format string with one placeholder for the plug-in device's body. fmt::runtime is needed
  // because these formats are not compile-time constants.
  const std::string device =
      "<DeviceChain><Devices><PluginDevice Id='4'>{}</PluginDevice></Devices></DeviceChain>";
  // Each body holds a placeholder for the long text, and text picks the field that must come back
  // cut exactly as readable_text cuts it.
  const Case kCases[] = {
      {"track name", "<Name><EffectiveName Value='{}'/></Name>",
       [](const auto& t) { return t.name; }},
      {"clip name",
       "<DeviceChain><MainSequencer><MidiClip Id='2' Time='0'><Name Value='{}'/></MidiClip>"
       "</MainSequencer></DeviceChain>",
       [](const auto& t) { return t.clips.at(0).name; }},
      {"device's own name", fmt::format(fmt::runtime(device), "<UserName Value='{}'/>"),
       [](const auto& t) { return t.devices.at(0).user_name; }},
      {"plug-in's name",
       fmt::format(fmt::runtime(device),
                   "<PluginDesc><Vst3PluginInfo><Name Value='{}'/></Vst3PluginInfo></PluginDesc>"),
       [](const auto& t) { return t.devices.at(0).product_name; }},
      {"preset", fmt::format(fmt::runtime(device), "<PresetRef><Name Value='{}'/></PresetRef>"),
       [](const auto& t) { return t.devices.at(0).preset_name.value_or(""); }},
      {"parameter's shown value",
       fmt::format(fmt::runtime(device), "<Gain><Manual Value='1.{}'/></Gain>"),
       [](const auto& t) { return t.devices.at(0).params.at(0).display_value; }},
      {"plug-in parameter",
       fmt::format(fmt::runtime(device),
                   "<ParameterList><PluginFloatParameter><ParameterName Value='{}'/>"
                   "<ParameterValue><Manual Value='1'/></ParameterValue>"
                   "</PluginFloatParameter></ParameterList>"),
       [](const auto& t) { return t.devices.at(0).plugin_params.at(0).name; }},
      {"rack chain",
       "<DeviceChain><Devices><AudioEffectGroupDevice Id='4'><Branches><AudioEffectBranch Id='0'>"
       "<Name><EffectiveName Value='{}'/></Name></AudioEffectBranch></Branches>"
       "</AudioEffectGroupDevice></Devices></DeviceChain>",
       [](const auto& t) { return t.devices.at(0).chains.at(0).name; }},
      {"output",
       "<DeviceChain><AudioOutputRouting><Target Value='{}'/></AudioOutputRouting></DeviceChain>",
       [](const auto& t) { return t.routing.output; }},
      {"input",
       "<DeviceChain><AudioInputRouting><Target Value='{}'/></AudioInputRouting></DeviceChain>",
       [](const auto& t) { return t.routing.input.value_or(""); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A parameter's value text must read as a number: its digits run on.
    const std::string text =
        c.what == "parameter's shown value" ? std::string(100'000, '5') : long_name;
    const models::Track track = read_track(fmt::format(fmt::runtime(c.body), text));
    // For the parameter case the expected text is the whole Manual value, "1." followed by the
    // fives, cut by readable_text. Every other case expects the cut long_name.
    const std::string want =
        models::readable_text(c.what == "parameter's shown value" ? "1." + text : text);
    EXPECT_EQ(c.text(track), want);
    // Besides matching readable_text, every kept text must stay within kReadableBytes.
    EXPECT_LE(c.text(track).size(), models::kReadableBytes);
  }

  // What identifies a thing stays whole, so a merge finds it again.
  const std::string long_id(10'000, '7');
  // A 10,000-character element name and Id come back whole, as plugin_name and id, since they are
  // what finds the device again.
  const models::Track track =
      read_track(fmt::format("<DeviceChain><Devices><{0} Id='{1}'><On><Manual Value='true'/></On>"
                             "</{0}></Devices></DeviceChain>",
                             std::string(10'000, 'E'), long_id));
  ASSERT_EQ(track.devices.size(), 1u);
  EXPECT_EQ(track.devices[0].id.text, long_id);
  EXPECT_EQ(track.devices[0].plugin_name, std::string(10'000, 'E'));
}

// A lane is named after the parameter whose automation target it points at.
TEST(AbletonTracks, LanesNameWhatTheyDrive) {
  // lane builds an envelope pointing at an automation target id. target builds the
  // AutomationTarget element that carries such an id inside a parameter.
  const auto lane = [](std::string_view target) {
    return fmt::format("<AutomationEnvelope><EnvelopeTarget><PointeeId Value='{}'/></EnvelopeTarget>"
                       "<Automation><Events/></Automation></AutomationEnvelope>",
                       target);
  };
  const auto target = [](std::string_view id) {
    return fmt::format("<AutomationTarget Id='{}'/>", id);
  };
  // Thirteen lanes are built. Ids 1 to 11 are placed below, while 12 and 99 match no target and
  // get an empty name.
  std::string lanes;
  for (std::string_view id : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "99"})
    lanes += lane(id);
  const models::Track t = read_track(fmt::format(
      "<AutomationEnvelopes><Envelopes>{}</Envelopes></AutomationEnvelopes>"
      "<DeviceChain><Mixer><Volume>{}</Volume><Pan>{}</Pan><Speaker>{}</Speaker><Sends>"
      "<TrackSendHolder Id='0'><Send>{}</Send></TrackSendHolder>"
      "<TrackSendHolder Id='1'><Send>{}</Send></TrackSendHolder></Sends></Mixer>"
      "<DeviceChain><Devices><Saturator Id='0'><On>{}</On><Drive>{}</Drive></Saturator>"
      "<PluginDevice Id='1'><PluginDesc><VstPluginInfo><PlugName Value='Pro-Q 3'/>"
      "</VstPluginInfo></PluginDesc><ParameterList><PluginFloatParameter>"
      "<ParameterName Value='Band 1 Gain'/><ParameterValue>{}</ParameterValue>"
      "</PluginFloatParameter></ParameterList></PluginDevice>"
      "<AudioEffectGroupDevice Id='2'><UserName Value='Glue'/><MacroControls.1>{}</MacroControls.1>"
      "<MacroDisplayNames.1 Value='Macro 2'/><Branches><AudioEffectBranch><DeviceChain>"
      "<Devices><Eq8 Id='0'><Bands.2><ParameterB><Gain>{}</Gain></ParameterB></Bands.2>"
      "<Other>{}</Other></Eq8></Devices></DeviceChain></AudioEffectBranch></Branches>"
      "</AudioEffectGroupDevice></Devices></DeviceChain></DeviceChain>",
      lanes, target("1"), target("2"), target("3"), target("4"), target("5"), target("6"),
      target("7"), target("8"), target("9"), target("10"), target("11")));
  // Mixer targets get fixed names, with Speaker as "Track Activator" and the sends in holders 0
  // and 1 as "Send A" and "Send B". Device parameters read as the device's display name, a colon
  // and the parameter. That parameter is a plug-in's ParameterName, or for a rack macro the
  // MacroDisplayNames label. An Eq8 path Bands.2/ParameterB/Gain reads "3 Gain B", with the band
  // counted from one.
  const std::vector<std::string> want = {
      "Volume",          "Pan",           "Track Activator",  "Send A",        "Send B",
      "Saturator: Device On", "Saturator: Drive", "Pro-Q 3: Band 1 Gain", "Glue: Macro 2",
      "EQ Eight: 3 Gain B", "EQ Eight: Other", "",              ""};
  ASSERT_EQ(t.automation.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(t.automation[i].target_param);
    EXPECT_EQ(t.automation[i].target_name, want[i]);
  }
}

// ---- clips ---------------------------------------------------------------

TEST(AbletonClips, Fields) {
  struct Case {
    std::string name;
    std::string clip;
    double start;
    double length;
  };
  // Time gives the start, and length is CurrentEnd minus that start: 20 − 4 = 16, not 20 − 8. A
  // Time that is no number falls back to CurrentStart, giving 16 − 8 = 8. With no usable start at
  // all, start and length both stay 0, and without CurrentEnd the length is 0.
  const Case kCases[] = {
      {"own time", "<MidiClip Id='0' Time='4'><CurrentStart Value='8'/><CurrentEnd Value='20'/>"
                   "</MidiClip>",
       4.0, 16.0},
      {"bad time falls back", "<MidiClip Id='0' Time='abc'><CurrentStart Value='8'/>"
                              "<CurrentEnd Value='16'/></MidiClip>",
       8.0, 8.0},
      {"no start at all", "<MidiClip Id='0'><CurrentStart Value='x'/><CurrentEnd Value='16'/>"
                          "</MidiClip>",
       0.0, 0.0},
      {"no end", "<MidiClip Id='0' Time='2'/>", 2.0, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto clips = read_clips(c.clip);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].start, c.start);
    EXPECT_EQ(clips[0].length, c.length);
  }

  // Clips under ClipTimeable/ArrangerAutomation/Events inside the sequencer are found as well, in
  // document order.
  const auto clips = read_clips(
      "<ClipTimeable><ArrangerAutomation><Events>"
      "<AudioClip Id='7' Time='0'><Name Value='Vox'/><Loop><LoopOn Value='true'/></Loop>"
      "<Disabled Value='true'/></AudioClip>"
      "<MidiClip Id='8' Time='0'><Loop><LoopOn Value='True'/></Loop><Disabled Value='false'/>"
      "</MidiClip></Events></ArrangerAutomation></ClipTimeable>");
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].id.text, "7");
  EXPECT_EQ(clips[0].name, "Vox");
  // Only the exact 'true' counts, so the second clip's LoopOn 'True' reads as false, and so does
  // its Disabled 'false'.
  EXPECT_TRUE(clips[0].looping);
  EXPECT_TRUE(clips[0].disabled);
  EXPECT_EQ(clips[1].id.text, "8");
  EXPECT_EQ(clips[1].name, "");
  EXPECT_FALSE(clips[1].looping);
  EXPECT_FALSE(clips[1].disabled);
}

TEST(AbletonClips, WhichElementsAreClips) {
  // Only clips within MainSequencer are read, at any depth but not inside another clip.
  // DetailClipKeyMidis is excluded, and both the FreezeSequencer clip and the clip outside the
  // DeviceChain are ignored.
  const models::Track t = read_track(
      "<DeviceChain><MainSequencer>"
      "<MidiClip><MidiClip Id='inside-unnamed'/></MidiClip>"
      "<DetailClipKeyMidis><MidiClip Id='excluded'/></DetailClipKeyMidis>"
      "<A><B><AudioClip Id='deep'/></B></A>"
      "<MidiClip Id='outer'><MidiClip Id='nested'/></MidiClip>"
      "</MainSequencer>"
      "<FreezeSequencer><AudioClip Id='frozen'/></FreezeSequencer></DeviceChain>"
      "<MidiClip Id='outside-chain'/>");
  std::vector<std::string> ids;
  for (const auto& c : t.clips) ids.push_back(c.id.text);
  // A clip without Id is still a clip (Live 9 writes none), named by its
  // name and rank; nothing inside a clip is read.
  const std::string unnamed =
      parsers::clip_identity::to_clip_id(parsers::clip_identity::NameRank{"", 1}).text;
  // The first MidiClip has no Id, so it takes the id clip_identity derives from an empty name and
  // rank 1. The clip inside it, and 'nested' inside 'outer', are not read.
  EXPECT_EQ(ids, (std::vector<std::string>{unnamed, "deep", "outer"}));
}

TEST(AbletonClips, ContentHashIsTheMusicAlone) {
  // Reads the single clip in the text and returns its content hash. When no clip was read, it
  // returns a value-initialised hash after recording a failure.
  auto hash_of = [](std::string_view clip) {
    const auto clips = read_clips(clip);
    EXPECT_EQ(clips.size(), 1u) << clip;
    return clips.empty() ? models::ContentHash{} : clips[0].content_hash;
  };
  // midi wraps a MidiClip, and notes places key tracks and optional siblings under Notes. key
  // makes one KeyTrack with a pitch and an Id, and the Id is expected not to matter.
  auto midi = [](std::string_view body) {
    return fmt::format("<MidiClip Id='0' Time='0'>{}</MidiClip>", body);
  };
  auto notes = [&](std::string_view key_tracks, std::string_view rest = "") {
    return midi(fmt::format("<Notes><KeyTracks>{}</KeyTracks>{}</Notes>", key_tracks, rest));
  };
  auto key = [](int pitch, std::string_view events, int id = 0) {
    return fmt::format("<KeyTrack Id='{}'><Notes>{}</Notes><MidiKey Value='{}'/></KeyTrack>", id,
                       events, pitch);
  };
  auto audio = [](std::string_view body) {
    return fmt::format("<AudioClip Id='0' Time='0'>{}</AudioClip>", body);
  };
  // Builds an audio clip from an IsWarped flag and warp markers, so a case can change either one
  // alone.
  auto warped = [&](std::string_view is_warped, std::string_view markers) {
    return audio(fmt::format("<IsWarped Value='{}'/><WarpMarkers>{}</WarpMarkers>", is_warped, markers));
  };
  // Live 11 on: relative path, absolute path, size and CRC.
  auto sample11 = [&](std::string_view relative, std::string_view path, std::string_view size,
                      std::string_view crc) {
    return audio(fmt::format(
        "<SampleRef><FileRef><RelativePath Value='{}'/><Path Value='{}'/>"
        "<OriginalFileSize Value='{}'/><OriginalCrc Value='{}'/></FileRef></SampleRef>",
        relative, path, size, crc));
  };
  // Live 9 and 10: folders, file name, and a search hint with size and CRC.
  auto sample10 = [&](std::string_view folder, std::string_view name, std::string_view crc) {
    return audio(fmt::format(
        "<SampleRef><FileRef><RelativePath><RelativePathElement Id='4' Dir='{}'/></RelativePath>"
        "<Name Value='{}'/><SearchHint><FileSize Value='10'/><Crc Value='{}'/></SearchHint>"
        "</FileRef></SampleRef>",
        folder, name, crc));
  };
  // One note. Variants are made from it with replace_all, so each case changes a single attribute.
  const std::string note = "<MidiNoteEvent Time='0.5' Duration='1' Velocity='100' OffVelocity='64' NoteId='1'/>";
  // Clip envelopes as Live 9 on writes them; Live 10 on adds event ids.
  auto envelopes = [&](std::string_view body) {
    return midi(fmt::format("<Envelopes><Envelopes>{}</Envelopes></Envelopes>", body));
  };
  auto envelope = [](std::string_view target, std::string_view events) {
    return fmt::format(
        "<ClipEnvelope Id='0'><EnvelopeTarget><PointeeId Value='{}'/></EnvelopeTarget>"
        "<Automation><Events>{}</Events></Automation></ClipEnvelope>",
        target, events);
  };
  // Two envelope events with Ids 3 and 4. Prefixing those Ids with 9 changes the event ids and
  // nothing else.
  const std::string points = "<FloatEvent Id='3' Time='0' Value='69'/><FloatEvent Id='4' Time='2' Value='100'/>";
  // A clip looping from 0 to 4 with its out marker at 4. Variants toggle LoopOn or move LoopEnd
  // and the markers.
  const std::string loop =
      "<Loop><LoopStart Value='0'/><LoopEnd Value='4'/><StartRelative Value='0'/><LoopOn Value='true'/>"
      "<OutMarker Value='4'/></Loop>";
  // The same note as note, with VelocityDeviation, Probability and IsEnabled written at their
  // defaults, which must hash as if they were absent.
  const std::string with_defaults =
      "<MidiNoteEvent Time='0.5' Duration='1' Velocity='100' VelocityDeviation='0' OffVelocity='64' "
      "Probability='1' IsEnabled='true' NoteId='1'/>";
  const std::string other = "<MidiNoteEvent Time='2' Duration='1' Velocity='90' OffVelocity='64' NoteId='2'/>";
  // A format string whose placeholder is the NoteId the per-note events belong to, so the same
  // expression can follow a renumbered note.
  const std::string expression =
      "<PerNoteEventStore><EventLists><PerNoteEventList Id='0' NoteId='{}' CC='-2'><Events>"
      "<PerNoteEvent TimeOffset='0' Value='1'/></Events></PerNoteEventList></EventLists></PerNoteEventStore>";

  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  };
  // Values compare within a millionth: 0.50000000001 and 99.9999924 match 0.5 and 100, while
  // 0.500002 is two millionths off and does not. A loop end counts only while LoopOn is true, and
  // sample files match by size and CRC when those are present.
  const Case kCases[] = {
      // What Live rewrites without a change of music.
      {"note ids", notes(key(60, note)), notes(key(60, replace_all(note, "NoteId='1'", "NoteId='7'"))), true},
      {"defaults written out", notes(key(60, note)), notes(key(60, with_defaults)), true},
      {"key tracks reordered under other Ids", notes(key(60, note, 1) + key(62, other, 2)),
       notes(key(62, other, 5) + key(60, note, 9)), true},
      {"a number written longer", notes(key(60, note)),
       notes(key(60, replace_all(note, "Time='0.5'", "Time='0.50000'"))), true},
      // Numbers in their shortest form are taken as written, others by value:
      // the two ways must agree on every value.
      {"whole numbers written with a point or an exponent", notes(key(60, note)),
       notes(key(60, replace_all(replace_all(note, "Velocity='100'", "Velocity='1e2'"),
                                 "Duration='1'", "Duration='1.0'"))), true},
      {"a small time written with an exponent", notes(key(60, replace_all(note, "'0.5'", "'0.0001'"))),
       notes(key(60, replace_all(note, "'0.5'", "'1e-4'"))), true},
      {"a time too small to be written plainly", notes(key(60, replace_all(note, "'0.5'", "'0.00001'"))),
       notes(key(60, replace_all(note, "'0.5'", "'1e-05'"))), true},
      {"twelve digits and more", notes(key(60, replace_all(note, "'0.5'", "'123456789012'"))),
       notes(key(60, replace_all(note, "'0.5'", "'123456789012.0000001'"))), true},
      {"minus zero", notes(key(60, replace_all(note, "'0.5'", "'0'"))),
       notes(key(60, replace_all(note, "'0.5'", "'-0'"))), true},
      // Within a millionth, one value (another Live's rounding); past it not.
      {"a time off in its eleventh digit", notes(key(60, note)),
       notes(key(60, replace_all(note, "'0.5'", "'0.50000000001'"))), true},
      {"a velocity as a float a Live 9 writes", notes(key(60, note)),
       notes(key(60, replace_all(note, "Velocity='100'", "Velocity='99.9999924'"))), true},
      {"a time off by two millionths", notes(key(60, note)),
       notes(key(60, replace_all(note, "'0.5'", "'0.500002'"))), false},
      {"id generators and empty lists", notes(key(60, note), "<NoteIdGenerator><NextId Value='2'/></NoteIdGenerator>"),
       notes(key(60, note), "<NoteProbabilityGroups/><PerNoteEventStore><EventLists/></PerNoteEventStore>"
                            "<ProbabilityGroupIdGenerator><NextId Value='1'/></ProbabilityGroupIdGenerator>"),
       true},
      {"expression of one note under another note id",
       notes(key(60, note), fmt::format(fmt::runtime(expression), 1)),
       notes(key(60, replace_all(note, "NoteId='1'", "NoteId='7'")), fmt::format(fmt::runtime(expression), 7)), true},
      {"excluded elements", notes(key(60, note)),
       notes(key(60, note) + "<ScrollerTimeableView><X Value='1'/></ScrollerTimeableView>"), true},
      {"envelope event ids", envelopes(envelope("17", points)),
       envelopes(envelope("17", replace_all(points, "Id='", "Id='9"))), true},
      {"envelopes reordered", envelopes(envelope("17", points) + envelope("18", "<BoolEvent Time='0' Value='true'/>")),
       envelopes(envelope("18", "<BoolEvent Time='0' Value='true'/>") + envelope("17", points)), true},
      {"settings at their defaults left out", midi(loop + "<PitchCoarse Value='0'/><SampleVolume Value='1'/>"
                                                   "<GrooveSettings><GrooveId Value='-1'/></GrooveSettings>"),
       midi(loop), true},
      {"clip activator, compared on its own", midi(loop + "<Disabled Value='false'/>"),
       midi(loop + "<Disabled Value='true'/>"), true},
      {"markers Live rewrites: the out marker and the hidden loop", midi(loop),
       midi(replace_all(loop, "<OutMarker Value='4'/>",
                        "<OutMarker Value='7.5'/><HiddenLoopStart Value='1'/><HiddenLoopEnd Value='3'/>")),
       true},
      {"the loop end of a clip that does not loop", midi(replace_all(loop, "'true'", "'false'")),
       midi(replace_all(replace_all(loop, "'true'", "'false'"), "<LoopEnd Value='4'/>", "<LoopEnd Value='3'/>")),
       true},
      {"a MIDI clip's warp markers", notes(key(60, note)),
       midi("<Notes><KeyTracks>" + key(60, note) +
            "</KeyTracks></Notes><WarpMarkers><WarpMarker Id='1' SecTime='0' BeatTime='0'/></WarpMarkers>"),
       true},
      {"warp marker ids", warped("true", "<WarpMarker Id='1' SecTime='0.5' BeatTime='1'/>"),
       warped("true", "<WarpMarker Id='8' SecTime='0.5' BeatTime='1'/>"), true},
      {"an unwarped clip's markers", warped("false", "<WarpMarker Id='1' SecTime='0.5' BeatTime='1'/>"),
       warped("false", "<WarpMarker Id='3' SecTime='0.43' BeatTime='1'/>"), true},
      {"sample moved with the same size and CRC", sample11("../a/k.wav", "/Users/a/k.wav", "10", "7"),
       sample11("../../b/k.wav", "D:/b/k.wav", "10", "7"), true},
      {"project moved, no CRC", sample11("Samples/k.wav", "/Users/a/P/Samples/k.wav", "0", "0"),
       sample11("Samples/k.wav", "E:/P/Samples/k.wav", "0", "0"), true},
      {"Live 10 folders renamed, same size and CRC", sample10("mark", "k.wav", "7"),
       sample10("bandmate", "k.wav", "7"), true},
      // Music.
      {"velocity", notes(key(60, note)), notes(key(60, replace_all(note, "'100'", "'90'"))), false},
      {"a note switched off", notes(key(60, with_defaults)),
       notes(key(60, replace_all(with_defaults, "'true'", "'false'"))), false},
      {"pitch", notes(key(60, note)), notes(key(61, note)), false},
      {"a note added", notes(key(60, note)), notes(key(60, note + other)), false},
      {"probability", notes(key(60, with_defaults)),
       notes(key(60, replace_all(with_defaults, "Probability='1'", "Probability='0.5'"))), false},
      {"expression added", notes(key(60, note)), notes(key(60, note), fmt::format(fmt::runtime(expression), 1)),
       false},
      {"warp marker moved", warped("true", "<WarpMarker Id='1' SecTime='0.5' BeatTime='1'/>"),
       warped("true", "<WarpMarker Id='1' SecTime='0.5' BeatTime='2'/>"), false},
      {"warping switched on", warped("false", "<WarpMarker Id='1' SecTime='0.5' BeatTime='1'/>"),
       warped("true", "<WarpMarker Id='1' SecTime='0.5' BeatTime='1'/>"), false},
      {"envelope point", envelopes(envelope("17", points)),
       envelopes(envelope("17", replace_all(points, "'69'", "'42'"))), false},
      {"envelope drives another parameter", envelopes(envelope("17", points)), envelopes(envelope("18", points)),
       false},
      {"on/off envelope switched", envelopes(envelope("17", "<BoolEvent Time='0' Value='true'/>")),
       envelopes(envelope("17", "<BoolEvent Time='0' Value='false'/>")), false},
      {"Live 8 clip modulation point",
       midi("<ModulationList><Modulations><Modulation><ModulationTarget><PointeeId Value='8'/></ModulationTarget>"
            "<Automation><Events><FloatEvent Time='0' Value='1'/></Events></Automation></Modulation></Modulations>"
            "</ModulationList>"),
       midi("<ModulationList><Modulations><Modulation><ModulationTarget><PointeeId Value='8'/></ModulationTarget>"
            "<Automation><Events><FloatEvent Time='0' Value='0.5'/></Events></Automation></Modulation></Modulations>"
            "</ModulationList>"),
       false},
      {"loop end", midi(loop), midi(replace_all(loop, "<LoopEnd Value='4'/>", "<LoopEnd Value='2'/>")), false},
      // The loop switch is the clip's own field; the loop end counts only
      // while the clip loops.
      {"loop switched off", midi(loop), midi(replace_all(loop, "'true'", "'false'")), false},
      {"transposed", midi(loop), midi(loop + "<PitchCoarse Value='-5'/>"), false},
      {"clip gain", audio("<SampleVolume Value='1'/>"), audio("<SampleVolume Value='0.5'/>"), false},
      {"warp mode", audio("<WarpMode Value='0'/>"), audio("<WarpMode Value='4'/>"), false},
      {"fade in", audio("<Fades><FadeInLength Value='0'/></Fades>"), audio("<Fades><FadeInLength Value='0.25'/></Fades>"),
       false},
      {"groove", midi(loop), midi(loop + "<GrooveSettings><GrooveId Value='0'/></GrooveSettings>"), false},
      {"another file", sample11("../a/k.wav", "/a/k.wav", "10", "7"),
       sample11("../a/s.wav", "/a/s.wav", "10", "7"), false},
      {"the same name, other audio", sample10("mark", "k.wav", "7"), sample10("mark", "k.wav", "8"), false},
      {"another file in the project, no CRC", sample11("Samples/k.wav", "/P/Samples/k.wav", "0", "0"),
       sample11("Samples/Old/k.wav", "/P/Samples/Old/k.wav", "0", "0"), false},
  };
  // Only whether the two hashes are equal is checked, never a hash's bytes.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hash_of(c.a) == hash_of(c.b), c.same);
  }
  // A clip without notes, sample or warping: the digest of nothing.
  EXPECT_EQ(hash_of(midi("")), sha(""));
  // Name and CurrentEnd do not feed the hash, so a clip holding only those hashes like an empty
  // one.
  EXPECT_EQ(hash_of(midi("<Name Value='only a name'/><CurrentEnd Value='4'/>")), sha(""));
  // An empty KeyTracks adds nothing to the hash either.
  EXPECT_EQ(hash_of(midi("<Notes><KeyTracks/></Notes>")), sha(""));
}

// ---- devices ----------------------------------------------------------

TEST(AbletonDevices, FormatsAndSwitch) {
  struct Case {
    std::string body;
    PluginFormat format;
    bool enabled;
  };
  // A device with no PluginDesc, or an empty one, is built in, and VstPluginInfo wins when both
  // VST kinds are present. On is read only from its Manual: exactly 'true' enables, 'True' or
  // 'false' disables, and a missing Value or missing Manual leaves the device enabled.
  const Case kCases[] = {
      {"", PluginFormat::AbletonBuiltin, true},
      {"<PluginDesc/>", PluginFormat::AbletonBuiltin, true},
      {"<PluginDesc><VstPluginInfo/></PluginDesc>", PluginFormat::VST2, true},
      {"<PluginDesc><Vst3PluginInfo/><VstPluginInfo/></PluginDesc>", PluginFormat::VST2, true},
      {"<PluginDesc><Vst3PluginInfo/></PluginDesc>", PluginFormat::VST3, true},
      {"<PluginDesc><AuPluginInfo/></PluginDesc>", PluginFormat::AU, true},
      {"<PluginDesc><ClapPluginInfo/></PluginDesc>", PluginFormat::Clap, true},
      {"<On><Manual Value='true'/></On>", PluginFormat::AbletonBuiltin, true},
      {"<On><Manual Value='True'/></On>", PluginFormat::AbletonBuiltin, false},
      {"<On><Manual Value='false'/></On>", PluginFormat::AbletonBuiltin, false},
      {"<On><Manual/></On>", PluginFormat::AbletonBuiltin, true},
      {"<On/>", PluginFormat::AbletonBuiltin, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto devices = read_devices(fmt::format("<Devices><Eq8 Id='4'>{}</Eq8></Devices>", c.body));
    ASSERT_EQ(devices.size(), 1u);
    // The device id is its Id attribute and plugin_name is its element name, whatever the format.
    EXPECT_EQ(devices[0].id.text, "4");
    EXPECT_EQ(devices[0].plugin_name, "Eq8");
    EXPECT_EQ(devices[0].plugin_format, c.format);
    EXPECT_EQ(devices[0].enabled, c.enabled);
  }
}

TEST(AbletonDevices, ParamsAndPreset) {
  // Params are direct children holding a Manual whose Value is a number, named after the child; On
  // is not among them. 'nan' is kept as NaN, '1,5' is dropped, and a child with a Value but no
  // Manual is ignored. PluginDesc, ParameterList, AudioEffectChain, MidiToAudioDeviceChain,
  // Devices and PresetRef are skipped even with a Manual. PresetRef's Name gives preset_name.
  const auto devices = read_devices(
      "<Devices><Compressor2 Id='9'>"
      "<On><Manual Value='true'/></On><Threshold><Manual Value='0.5'/></Threshold>"
      "<Ratio><Manual Value='nan'/></Ratio><Comma><Manual Value='1,5'/></Comma>"
      "<NoManual Value='1'/><Attack><Manual Value='+1E-3'/></Attack>"
      "<PluginDesc><Manual Value='1'/></PluginDesc><ParameterList><Manual Value='1'/></ParameterList>"
      "<AudioEffectChain><Manual Value='1'/></AudioEffectChain>"
      "<MidiToAudioDeviceChain><Manual Value='1'/></MidiToAudioDeviceChain>"
      "<Devices><Manual Value='1'/></Devices>"
      "<PresetRef><Name Value='Punchy'/><Manual Value='1'/></PresetRef>"
      "</Compressor2></Devices>");
  ASSERT_EQ(devices.size(), 1u);
  const auto& params = devices[0].params;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], (models::DeviceParam{"Threshold", 0.5, "0.5"}));
  EXPECT_EQ(params[1].name, "Ratio");
  EXPECT_TRUE(std::isnan(params[1].value));
  EXPECT_EQ(params[1].display_value, "nan");
  EXPECT_EQ(params[2], (models::DeviceParam{"Attack", 0.001, "+1E-3"}));
  EXPECT_EQ(devices[0].preset_name, std::optional<std::string>("Punchy"));
}

// A device's parameters below its top level, by their path from it, at any
// depth and in Live 8's first arranger event too; and the samples it holds
// itself, by their file's name. Neither a rack's chains (their mixers and
// devices are the chain's), nor a plug-in's list, nor anything inside a
// parameter, nor a value that is no number.
TEST(AbletonDevices, ParametersBelowTheTopLevelAndOwnSamples) {
  const auto devices = read_devices(
      "<Devices><OriginalSimpler Id='0'><Volume><Manual Value='-12'/></Volume>"
      "<VolumeAndPan><Envelope><AttackTime><Manual Value='0.1'/><AutomationTarget Id='5'>"
      "<LockEnvelope Value='0'/></AutomationTarget></AttackTime></Envelope>"
      "<Panorama><ArrangerAutomation><Events><FloatEvent Time='-63072000' Value='0.25'/>"
      "</Events></ArrangerAutomation></Panorama></VolumeAndPan>"
      "<Filter><IsOn><Manual Value='true'/></IsOn><Slot><Value><SimplerFilter Id='0'>"
      "<Freq><Manual Value='800'/><Inner><Manual Value='1'/></Inner></Freq>"
      "<Mode><Manual Value='abc'/></Mode></SimplerFilter></Value></Slot></Filter>"
      "<Player><MultiSampleMap><SampleParts>"
      "<MultiSamplePart Id='0'><SampleRef><FileRef><Name Value='kick.wav'/></FileRef></SampleRef>"
      "</MultiSamplePart>"
      "<MultiSamplePart Id='1'><SampleRef><FileRef><RelativePath Value='Samples/snare.wav'/>"
      "<Path Value='C:\\Music\\Samples\\snare.wav'/></FileRef></SampleRef></MultiSamplePart>"
      "<MultiSamplePart Id='2'><SampleRef><FileRef><Path Value=''/></FileRef></SampleRef>"
      "</MultiSamplePart><MultiSamplePart Id='3'><SampleRef/></MultiSamplePart>"
      "</SampleParts></MultiSampleMap></Player></OriginalSimpler>"
      "<InstrumentGroupDevice Id='1'><Branches><InstrumentBranch Id='0'><MixerDevice><Volume>"
      "<Manual Value='1'/></Volume></MixerDevice><DeviceChain><Devices><Eq8 Id='0'><Bands.1>"
      "<ParameterA><Gain><Manual Value='3'/></Gain></ParameterA></Bands.1></Eq8></Devices>"
      "</DeviceChain></InstrumentBranch></Branches></InstrumentGroupDevice>"
      "<PluginDevice Id='2'><ParameterList><PluginFloatParameter><ParameterName Value='Mix'/>"
      "<ParameterValue><Manual Value='0.5'/></ParameterValue></PluginFloatParameter>"
      "<PluginFloatParameter><ParameterName Value=''/><ParameterId Value='7'/>"
      "<ParameterValue><Manual Value='0.25'/></ParameterValue></PluginFloatParameter>"
      "<PluginFloatParameter><ParameterName Value=''/><ParameterId Value='-1'/>"
      "<ParameterValue><Manual Value='0.1234567687'/></ParameterValue></PluginFloatParameter>"
      "</ParameterList><SideChain><OnOff><Manual Value='false'/></OnOff></SideChain>"
      "</PluginDevice></Devices>");
  ASSERT_EQ(devices.size(), 3u);
  const auto& simpler = devices[0];
  // Only Volume is a top-level parameter. Deeper ones go into nested_params, named by their path
  // from the device.
  EXPECT_EQ(simpler.params, (std::vector<models::DeviceParam>{{"Volume", -12, "-12"}}));
  // Panorama's 0.25 comes from its first arranger event, and IsOn 'true' becomes 1 flagged as
  // boolean. Freq's Inner is not read, because nothing inside a parameter is, and Mode 'abc' is no
  // number and is dropped.
  EXPECT_EQ(simpler.nested_params,
            (std::vector<models::NestedParam>{{"VolumeAndPan/Envelope/AttackTime", 0.1, false},
                                              {"VolumeAndPan/Panorama", 0.25, false},
                                              {"Filter/IsOn", 1, true},
                                              {"Filter/Slot/Value/SimplerFilter/Freq", 800, false}}));
  // One entry comes from each sample part with a FileRef: kick.wav from its Name, snare.wav from
  // its paths, and an empty string from the empty Path. The part whose SampleRef has no FileRef
  // adds nothing.
  EXPECT_EQ(simpler.samples, (std::vector<std::string>{"kick.wav", "snare.wav", ""}));
  const auto& rack = devices[1];
  // The rack's own nested_params stay empty. Its chain's mixer volume belongs to the chain, and
  // the Eq8 inside the chain reports its own band path.
  EXPECT_TRUE(rack.nested_params.empty());
  ASSERT_EQ(rack.chains.size(), 1u);
  ASSERT_EQ(rack.chains[0].devices.size(), 1u);
  EXPECT_EQ(rack.chains[0].devices[0].nested_params,
            (std::vector<models::NestedParam>{{"Bands.1/ParameterA/Gain", 3, false}}));
  // A plug-in's ParameterList is not walked for nested params, while SideChain/OnOff 'false' gives
  // 0 flagged as boolean.
  EXPECT_EQ(devices[2].nested_params, (std::vector<models::NestedParam>{{"SideChain/OnOff", 0, true}}));
  // A parameter the plug-in leaves unnamed goes by its number; an empty slot is none.
  ASSERT_EQ(devices[2].plugin_params.size(), 2u);
  // ParameterId 7 with an empty name becomes "Parameter 7". ParameterId -1 with no name is
  // dropped, which leaves two plug-in params.
  EXPECT_EQ(devices[2].plugin_params[1].name, "Parameter 7");
}

// Max for Live devices by their patch's title (Live 10 and later keep its
// path, Live 8 and 9 its file name), rack macros by the names Live shows.
TEST(AbletonDevices, MaxPatchTitlesAndMacroNames) {
  // A Max device is titled from its patch file. An absolute Path wins over RelativePath, and only
  // the last extension is stripped, so "euclidean sequencer 1.1.amxd" gives "euclidean sequencer
  // 1.1". With only a Name, that name's stem is used. A UserName names the device directly, and a
  // device with none of these falls back to a generic name by its kind, as does the rack.
  const auto devices = read_devices(
      "<Devices><MxDeviceMidiEffect Id='0'><PatchSlot><Value><MxDPatchRef Id='0'><FileRef>"
      "<RelativePath Value='../M4L/euclid.amxd'/><Path Value='/Users/j/M4L/euclidean sequencer 1.1.amxd'/>"
      "</FileRef></MxDPatchRef></Value></PatchSlot></MxDeviceMidiEffect>"
      "<MxDeviceAudioEffect Id='1'><PatchSlot><Value><MxPatchRef Id='0'><FileRef>"
      "<RelativePath><RelativePathElement Dir='M4L'/></RelativePath><Name Value='LFO.amxd'/>"
      "</FileRef></MxPatchRef></Value></PatchSlot></MxDeviceAudioEffect>"
      "<MxDeviceInstrument Id='2'><UserName Value='Bells'/></MxDeviceInstrument>"
      "<MxDeviceAudioEffect Id='3'/>"
      "<InstrumentGroupDevice Id='4'><MacroControls.0><Manual Value='3'/></MacroControls.0>"
      "<MacroControls.1><Manual Value='4'/></MacroControls.1>"
      "<MacroDisplayNames.0 Value='Cutoff'/><MacroDisplayNames.1 Value=' '/>"
      "</InstrumentGroupDevice></Devices>");
  ASSERT_EQ(devices.size(), 5u);
  std::vector<std::string_view> names;
  for (const auto& d : devices) names.push_back(models::display_name(d));
  EXPECT_EQ(names, (std::vector<std::string_view>{"euclidean sequencer 1.1", "LFO", "Bells",
                                                  "Max Audio Effect", "Instrument Rack"}));
  // Macros are params named by their element, labelled from the matching MacroDisplayNames. A
  // blank display name gives a default counted from one, so MacroControls.1 is labelled "Macro 2".
  const auto& params = devices[4].params;
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name, "MacroControls.0");
  EXPECT_EQ(params[0].label, "Cutoff");
  EXPECT_EQ(params[1].label, "Macro 2");
}

TEST(AbletonDevices, WhichElementsAreDevices) {
  // Devices are the children of Devices elements below the track, including outside the
  // DeviceChain. Excluded are devices inside another device, elements without an Id, and anything
  // under an excluded element.
  const auto devices = read_devices(
      "<DeviceChain><Devices>"
      "<AudioEffectGroupDevice Id='1'><Branches><Devices><Reverb Id='nested'/></Devices>"
      "</Branches></AudioEffectGroupDevice>"
      "<NoId/><Delay Id='2'/></Devices></DeviceChain>"
      "<Elsewhere><Devices><Chorus Id='3'/></Devices></Elsewhere>"
      "<ScrollerTimeableView><Devices><Excluded Id='x'/></Devices></ScrollerTimeableView>");
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.id.text);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
}

// A merge compares devices by a hash of what the set holds of them; the
// plain read, which every save makes, leaves it zero. Asked for, it skips
// Ids and view state, and reaches the devices of every track the reader
// reads, past Tracks children that are no tracks.
TEST(AbletonDevices, HashesOnlyWhenAMergeAsks) {
  // The master Limiter, two Max devices on the MIDI track and one on the audio track. The audio
  // track's Echo differs from the MIDI track's only in its Ids and the IsExpanded view flag.
  // Inside Tracks, ScrollerTimeableView and NoTrack are not tracks and must be stepped over.
  const std::string body =
      "<MasterTrack><DeviceChain><Devices><Limiter Id='0'><Ceiling Value='1'/></Limiter>"
      "</Devices></DeviceChain></MasterTrack><Tracks>"
      "<MidiTrack Id='1'><DeviceChain><Devices>"
      "<MxDeviceMidiEffect Id='2'><Patch Value='Echo.amxd'/><Inner Id='5'/></MxDeviceMidiEffect>"
      "<MxDeviceMidiEffect Id='3'><Patch Value='Arp.amxd'/></MxDeviceMidiEffect>"
      "</Devices></DeviceChain></MidiTrack>"
      "<ScrollerTimeableView><DeviceChain><Devices><Reverb Id='6'/></Devices></DeviceChain>"
      "</ScrollerTimeableView><NoTrack Id='8'/>"
      "<AudioTrack Id='4'><DeviceChain><Devices>"
      "<MxDeviceMidiEffect Id='9'><Patch Value='Echo.amxd'/><Inner Id='7'/>"
      "<IsExpanded Value='true'/></MxDeviceMidiEffect>"
      "</Devices></DeviceChain></AudioTrack></Tracks>";
  const models::ContentHash none{};
  // The ordinary read must leave every device hash value-initialised, the master's included.
  const ProjectAst plain = read_set(body);
  ASSERT_EQ(plain.tracks.size(), 2u);
  EXPECT_EQ(plain.master.devices.at(0).content_hash, none);
  for (const auto& t : plain.tracks) {
    for (const auto& d : t.devices) EXPECT_EQ(d.content_hash, none) << d.id.text;
  }

  // The merge path parses the XML once, reads the set from that document, then passes the same
  // document to read_device_hashes to fill hashes into the set just read.
  const std::string text = set_xml(body);
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc.ok());
  auto hashed = ableton::read_set(*doc);
  ASSERT_TRUE(hashed.ok());
  read_device_hashes(*doc, *hashed);
  const auto& midi = hashed->tracks.at(0).devices;
  const auto& audio = hashed->tracks.at(1).devices;
  ASSERT_EQ(midi.size(), 2u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_NE(hashed->master.devices.at(0).content_hash, none);
  EXPECT_NE(midi[0].content_hash, none);
  // Different patches give different hashes. Equal content under other Ids and view state gives
  // equal hashes, even across tracks.
  EXPECT_NE(midi[0].content_hash, midi[1].content_hash);
  EXPECT_EQ(midi[0].content_hash, audio[0].content_hash);
  // The hash stays out of the model's JSON form.
  EXPECT_EQ(hashed->serialize(), plain.serialize());
}

// ---- samples ----------------------------------------------------------

TEST(AbletonSamples, WalkAndDeduplication) {
  // SampleRefs are gathered across the whole set in document order, once per distinct path and
  // name pair: the clip's a.wav/A is not repeated, but a.wav/B is kept. FileRef attributes are
  // used when Path has no Value. An empty path and name give nothing, a SampleRef nested in
  // another is not read, and nothing under OverwriteProtectionNumber is.
  const ProjectAst ast = read_set(
      "<Tracks><AudioTrack Id='1'><DeviceChain><MainSequencer>"
      "<AudioClip Id='0'><SampleRef><FileRef><Path Value='a.wav'/><Name Value='A'/></FileRef>"
      "</SampleRef></AudioClip></MainSequencer></DeviceChain></AudioTrack></Tracks>"
      "<SampleRef><FileRef><Path Value='a.wav'/><Name Value='A'/></FileRef></SampleRef>"
      "<SampleRef><FileRef><Path Value='a.wav'/><Name Value='B'/></FileRef></SampleRef>"
      "<SampleRef><FileRef Path='attr.wav' Name='attrname'><Path/></FileRef></SampleRef>"
      "<SampleRef><FileRef><Path Value=''/><Name Value=''/></FileRef></SampleRef>"
      "<SampleRef><NoFileRef/><SampleRef><FileRef><Path Value='inner'/></FileRef></SampleRef>"
      "</SampleRef>"
      "<OverwriteProtectionNumber><SampleRef><FileRef><Path Value='excluded'/></FileRef>"
      "</SampleRef></OverwriteProtectionNumber>"
      "<SampleRef><FileRef><Name Value='name only'/></FileRef></SampleRef>");
  const std::vector<models::SampleRef> want = {
      {"a.wav", "A"}, {"a.wav", "B"}, {"attr.wav", "attrname"}, {"", "name only"}};
  EXPECT_EQ(ast.sample_refs, want);
}

// ---- bytes and files ----------------------------------------------------

TEST(AbletonDecompress, RoundTripAndFaults) {
  // Non-ASCII UTF-8 and a CRLF after the root must survive the round trip byte for byte.
  const std::string xml = set_xml("<Tracks/>") + "caf\xc3\xa9\r\n";
  const std::string als = compress_als(xml);
  // compress_als writes a fixed ten-byte gzip header, so the same text always compresses to the
  // same leading bytes.
  EXPECT_EQ(als.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto back = decompress_als(als);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, xml);

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // Besides gzip faults, the decompressed text must be valid UTF-8. A Latin-1 byte, an overlong
  // form, a surrogate and a sequence cut at the end all give the same message. Dropping the
  // stream's last byte gives an unexpected end of file instead.
  const Case kCases[] = {
      {"plain xml", xml,
       "Failed to decompress .als (not valid gzip?): invalid gzip header"},
      {"latin-1", compress_als("<a b='caf\xe9'/>"),
       "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8"},
      {"overlong", compress_als("\xc0\xaf"),
       "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8"},
      {"surrogate", compress_als("\xed\xa0\x80"),
       "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8"},
      {"cut sequence", compress_als("ok \xe2\x80"),
       "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8"},
      {"truncated", als.substr(0, als.size() - 1),
       "Failed to decompress .als (not valid gzip?): unexpected end of file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = decompress_als(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(AbletonDecompress, SizeCap) {
  const std::string kTooLarge =
      "Decompressed .als exceeds 256 MB — refusing (corrupt or hostile file)";
  // A text of exactly kMaxXmlBytes passes. One byte more is refused with the size message, which
  // states the limit as 256 MB.
  std::string text(kMaxXmlBytes, ' ');
  {
    auto r = decompress_als(compress_als(text));
    ASSERT_TRUE(r) << r.error().message();
    // The limit applies to the decompressed text; the compressed input of spaces is far smaller.
    EXPECT_EQ(r->size(), kMaxXmlBytes);
  }
  text.push_back(' ');
  {
    auto r = decompress_als(compress_als(text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kTooLarge);
  }
  // The cut falls inside a two-byte sequence: that reads as bad UTF-8.
  text.back() = '\xc3';
  // The bytes themselves are valid UTF-8 throughout, yet the read fails with the UTF-8 message
  // rather than the size message.
  text += "\xa9 and more";
  {
    auto r = decompress_als(compress_als(text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Failed to decompress .als (not valid gzip?): stream did not contain valid UTF-8");
  }
}

// One set of buffers carried from read to read gives what fresh reads give,
// across a larger set, a smaller one, a failed read and bytes in memory.
TEST(AbletonReadBuffers, ReusedBuffersReadEachSetAsAFreshRead) {
  // TempDir gives the written files a fresh folder of their own.
  testing::TempDir dir;
  const std::string large = set_xml(
      "<Tracks><MidiTrack Id='12'><Name><EffectiveName Value='Keys &amp; Pads'/></Name></MidiTrack>"
      "<AudioTrack Id='13'><Name><EffectiveName Value='Drums'/></Name></AudioTrack></Tracks>"
      "<Transport><Tempo><Manual Value='98'/></Tempo></Transport>");
  const std::string small = set_xml("<Tracks><ReturnTrack Id='2'/></Tracks>");
  testing::write_file(dir / "large.als", compress_als(large));
  testing::write_file(dir / "small.als", compress_als(small));
  // broken.als is valid gzip of unfinished XML, so its read fails at the XML stage after the
  // buffers have been used.
  testing::write_file(dir / "broken.als", compress_als("<Ableton><LiveSet>"));

  ReadBuffers buffers;
  // This order takes the buffers through growth, shrinking, a failure and reuse after that
  // failure. Each reused read is compared with a fresh read of the same file, errors included.
  for (const char* name : {"large.als", "small.als", "broken.als", "large.als", "small.als"}) {
    SCOPED_TRACE(name);
    auto reused = parse(dir / name, buffers);
    auto fresh = parse(dir / name);
    ASSERT_EQ(reused.ok(), fresh.ok());
    if (fresh) {
      EXPECT_EQ(*reused, *fresh);
    } else {
      EXPECT_EQ(reused.error(), fresh.error());
    }
  }
  // parse_bytes reads a compressed set straight from memory with the same buffers. "not gzip" must
  // fail without spoiling them for the read that follows.
  auto from_bytes = parse_bytes(compress_als(large), buffers);
  ASSERT_TRUE(from_bytes) << from_bytes.error().message();
  EXPECT_EQ(*from_bytes, *parse_xml(large));
  EXPECT_FALSE(parse_bytes("not gzip", buffers));
  // release frees the buffers' storage, leaving text with no capacity, and the buffers stay usable
  // for a later parse.
  release(buffers);
  EXPECT_EQ(buffers.text.capacity(), 0u);
  EXPECT_EQ(*parse(dir / "small.als", buffers), *parse_xml(small));
}

TEST(AbletonParseFile, ReadsARegularFileAndNamesFaults) {
  testing::TempDir dir;
  const std::string xml = set_xml(
      "<Tracks><MidiTrack Id='12'><Name><EffectiveName Value='Keys'/></Name></MidiTrack></Tracks>"
      "<Transport><Tempo><Manual Value='98'/></Tempo></Transport>");
  testing::write_file(dir / "Song.als", compress_als(xml));
  // A compressed file must read the same as parsing its XML directly.
  auto ast = parse(dir / "Song.als");
  ASSERT_TRUE(ast) << ast.error().message();
  EXPECT_EQ(*ast, *parse_xml(xml));
  EXPECT_EQ(ast->tempo, 98.0);
  ASSERT_EQ(ast->tracks.size(), 1u);
  EXPECT_EQ(ast->tracks[0].name, "Keys");

  testing::write_file(dir / "plain.als", xml);
  testing::write_file(dir / "dtd.als", compress_als("<!DOCTYPE a><a/>"));
  testing::write_file(dir / "nolive.als", compress_als("<Ableton/>"));
  std::filesystem::create_directory(dir / "folder.als");
  // Makes a FIFO with owner-only access to reach the reader's regular-file check; if creation
  // failed, that case would show nothing.
  ASSERT_EQ(::mkfifo((dir / "fifo.als").c_str(), 0600), 0);
  const std::string d = dir.path().string();
  struct Case {
    std::string file;
    std::string message;
  };
  // Failures to read the file name the full path with the system's error text, and a FIFO gets the
  // reader's own "not a regular file". The later stages report gzip, XML and LiveSet faults
  // without the path.
  const Case kCases[] = {
      {"missing.als", "Failed to read " + d + "/missing.als: No such file or directory"},
      {"folder.als", "Failed to read " + d + "/folder.als: Is a directory"},
      {"fifo.als", "Failed to read " + d + "/fifo.als: not a regular file"},
      {"plain.als", "Failed to decompress .als (not valid gzip?): invalid gzip header"},
      {"dtd.als",
       "Failed to parse XML: document type declarations are not accepted at line 1 column 11"},
      {"nolive.als", "Missing <LiveSet> element"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto r = parse(dir / c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(AbletonExcluded, ExactNamesOnly) {
  // Element ids follow document order, starting from the root R at 0, so the wanted flags line up
  // with R and its five children.
  auto doc = xml::parse(
      "<R><DetailClipKeyMidis/><OverwriteProtectionNumber/><ScrollerTimeableView/>"
      "<detailclipkeymidis/><Other/></R>");
  ASSERT_TRUE(doc);
  // Only the three exact names are excluded. The root, the lower-case detailclipkeymidis and Other
  // are not.
  const std::vector<bool> want = {false, true, true, true, false, false};
  for (xml::ElementId e = 0; e < want.size(); ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(is_excluded(*doc, e), want[e]);
  }
}

}  // namespace
}  // namespace tarno::parsers::ableton
