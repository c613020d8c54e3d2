/*
 * Checks the project model's JSON writer and reader, the separate name and detail side channels,
 * enum name parsing, id hashing and ordering, the debug text layout and the exact equality of
 * RoutingInfo. base_model() and base_json() are a matched pair: most tests start from one, edit
 * it, and compare the result with the other. ReadingRules edits base_json() as text and describes
 * the expected model as an edit of base_model(). float_bits() lets round trips be compared bit for
 * bit, which == cannot do because it treats 0.0 and -0.0 as equal. Error messages from the reader
 * are checked word for word.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/json.hpp"
#include "models/ast.hpp"

namespace tarno::models {
namespace {

// Non-finite values for the null-writing test and for the debug text and equality cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets each byte to its own index, so a hash that is shifted, cut short or padded reads back
// visibly different; its length comes from hash.bytes, while counting_hash_json() assumes 32.
ContentHash counting_hash() {
  ContentHash hash;
  for (std::size_t i = 0; i < hash.bytes.size(); ++i) hash.bytes[i] = static_cast<std::uint8_t>(i);
  return hash;
}

// "[0,1,...,31]", the JSON of counting_hash().
std::string counting_hash_json() {
  std::string text = "[";
  // The separator is added only before elements after the first, so there is no leading or
  // trailing comma; the 32 must match the byte count of ContentHash, as the "invalid length 31/33"
  // cases show.
  for (int i = 0; i < 32; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "]";
}

// One track with one of everything; the model below is its JSON form.
ProjectAst base_model() {
  // daw and schema_version are left at their defaults, which base_json() writes as "Ableton" and
  // 1.
  return ProjectAst{
      .tracks = {Track{
          .id = {"12"},
          .name = "Bass",
          .kind = TrackKind::Midi,
          .color = 5,
          .clips = {Clip{.id = {"3"},
                         .name = "Riff",
                         .start = 8.0,
                         .length = 4.0,
                         .color = 17,
                         .content_hash = counting_hash(),
                         .looping = true,
                         .disabled = false}},
          .devices = {Device{
              .id = {"27"},
              .plugin_name = "Operator",
              .plugin_format = PluginFormat::AbletonBuiltin,
              .enabled = true,
              .params = {DeviceParam{.name = "Volume", .value = 0.5, .display_value = "-6.0 dB"}},
              .preset_name = "Init"}},
          .automation = {AutomationLane{.target_param = "88", .points = {{0.0, 1.0}, {4.0, 0.25}}}},
          .routing = RoutingInfo{.input = "Ext. In",
                                 .output = "Master",
                                 .sends = {SendInfo{.target = "0", .volume = 0.5}}},
          .volume = 0.85,
          .pan = -0.25,
          .muted = false,
          .soloed = true,
      }},
      .master = MasterSection{.volume = 1.0, .devices = {}},
      .tempo = 120.0,
      .time_sig = {4, 4},
      .sample_refs = {SampleRef{.relative_path = "Samples/kick.wav", .name = "kick.wav"}},
  };
}

// Keys appear in field declaration order and whole doubles keep ".0" (8.0, 120.0), because
// serialize() must reproduce this text byte for byte; ReadingRules finds its edits in this string,
// so each edited fragment must be unique here or be the first match.
std::string base_json() {
  return R"({"daw":"Ableton","schema_version":1,"tracks":[{"id":"12","name":"Bass","kind":"Midi",)"
         R"("color":5,"clips":[{"id":"3","name":"Riff","start":8.0,"length":4.0,"color":17,)"
         R"("content_hash":)" +
         counting_hash_json() +
         R"(,"looping":true,"disabled":false}],"devices":[{"id":"27","plugin_name":"Operator",)"
         R"("plugin_format":"AbletonBuiltin","enabled":true,"params":[{"name":"Volume",)"
         R"("value":0.5,"display_value":"-6.0 dB"}],"preset_name":"Init"}],"automation":[)"
         R"({"target_param":"88","points":[[0.0,1.0],[4.0,0.25]]}],"routing":{"input":"Ext. In",)"
         R"("output":"Master","sends":[{"target":"0","volume":0.5}]},"volume":0.85,"pan":-0.25,)"
         R"("muted":false,"soloed":true}],"master":{"volume":1.0,"devices":[]},"tempo":120.0,)"
         R"("time_sig":[4,4],"sample_refs":[{"relative_path":"Samples/kick.wav","name":"kick.wav"}]})";
}

// Every float of a model as its bit pattern, in a fixed walk order.
std::vector<std::uint64_t> float_bits(const ProjectAst& ast) {
  std::vector<std::uint64_t> bits;
  // bit_cast keeps the exact pattern, so -0.0 and 0.0 differ and a changed last digit shows up
  // even where == would hide it.
  auto add = [&](double v) { bits.push_back(std::bit_cast<std::uint64_t>(v)); };
  // Shared by track devices and master devices; it walks only each device's top-level params.
  auto add_devices = [&](const std::vector<Device>& devices) {
    for (const auto& d : devices)
      for (const auto& p : d.params) add(p.value);
  };
  for (const auto& t : ast.tracks) {
    // The comma operator pushes start and then length, keeping the walk order fixed.
    for (const auto& c : t.clips) add(c.start), add(c.length);
    add_devices(t.devices);
    for (const auto& lane : t.automation)
      for (const auto& [time, value] : lane.points) add(time), add(value);
    for (const auto& s : t.routing.sends) add(s.volume);
    add(t.volume), add(t.pan);
  }
  // The master and tempo come after every track, so two models compare only if they have the same
  // number of tracks in the same order.
  add(ast.master.volume);
  add_devices(ast.master.devices);
  add(ast.tempo);
  return bits;
}

// A default-constructed model must write exactly these bytes: daw Ableton, schema 1, no tracks,
// master volume 1.0, tempo 120.0, time 4/4.
TEST(ProjectAstJson, WritesTheEmptySetExactly) {
  ProjectAst empty;
  const std::string want =
      R"({"daw":"Ableton","schema_version":1,"tracks":[],"master":{"volume":1.0,"devices":[]},)"
      R"("tempo":120.0,"time_sig":[4,4],"sample_refs":[]})";
  EXPECT_EQ(empty.serialize(), want);

  // Reading the same bytes must restore every default, so the reader and the defaults agree.
  auto back = ProjectAst::deserialize(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->tracks.empty());
  EXPECT_EQ(back->master.volume, 1.0);
  EXPECT_EQ(back->tempo, 120.0);
  EXPECT_EQ(back->time_sig, TimeSignature(4, 4));
  EXPECT_EQ(*back, empty);
}

TEST(ProjectAstJson, WritesEveryRecordWithAllKeysInOrder) {
  // Each record kind is written with all its keys in order, and reading the text back gives the
  // model again.
  EXPECT_EQ(base_model().serialize(), base_json());
  auto back = ProjectAst::deserialize(base_json());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, base_model());
}

// The musician's names for devices and macros and what lanes drive stay out of the JSON
// form (the socket and the cache keep its shape) and out of equality; the
// cache carries them in an object of their own.
TEST(ProjectAstJson, NamesStayOutOfTheJsonFormAndTravelBesideIt) {
  // These four fields are ignored by serialize(), by == and by debug_text(), so a named model is
  // indistinguishable from the plain one in all three.
  ProjectAst named = base_model();
  named.tracks[0].devices[0].user_name = "Air";
  named.tracks[0].devices[0].product_name = "Pro-Q 3";
  named.tracks[0].devices[0].params[0].label = "Level";
  named.tracks[0].automation[0].target_name = "Volume";
  EXPECT_EQ(named.serialize(), base_json());
  EXPECT_EQ(named, base_model());
  EXPECT_EQ(debug_text(named), debug_text(base_model()));

  // Each entry is addressed by index: devices as [track, device, user_name, product_name], params
  // as [track, device, param, label], lanes as [track, lane, target_name], so only entries with a
  // name set are listed.
  json::Writer out;
  write_names_json(out, named);
  EXPECT_EQ(out.text(), R"({"devices":[[0,0,"Air","Pro-Q 3"]],"params":[[0,0,0,"Level"]],"lanes":[[0,0,"Volume"]]})");
  auto names = json::parse(out.text());
  ASSERT_TRUE(names);
  // Names are put back onto a fresh base_model() by those indices; the structure itself comes from
  // the main JSON.
  ProjectAst back = base_model();
  read_names_json(*names, back);
  EXPECT_EQ(back.tracks[0].devices[0].user_name, "Air");
  EXPECT_EQ(back.tracks[0].devices[0].product_name, "Pro-Q 3");
  EXPECT_EQ(back.tracks[0].devices[0].params[0].label, "Level");
  EXPECT_EQ(back.tracks[0].automation[0].target_name, "Volume");

  // Entries that do not fit the model are passed over.
  for (const char* odd : {R"({"devices":[[0,9,"a","b"],[9,0,"a","b"],[0,0,"a"],[-1,0,"a","b"]]})",
                          R"({"lanes":[[0,5,"x"],[0,0,1]]})", R"([])", R"({"devices":{}})",
                          R"({"params":[[0,0,4,"x"],[0,3,0,"x"],[0,0,"x"],[0,0,0,1]]})"}) {
    // Out-of-range or negative indices, short entries, non-string names, a root that is not an
    // object and a section that is not an array are each skipped without an error, leaving every
    // name empty.
    SCOPED_TRACE(odd);
    auto value = json::parse(odd);
    ASSERT_TRUE(value);
    ProjectAst plain = base_model();
    read_names_json(*value, plain);
    EXPECT_EQ(plain.tracks[0].devices[0].user_name, "");
    EXPECT_EQ(plain.tracks[0].devices[0].params[0].label, "");
    EXPECT_EQ(plain.tracks[0].automation[0].target_name, "");
  }
}

// Group, crossfade, plugin_params, state_hash, nested_params, samples and chains are all outside
// the JSON form and equality, and they travel through write_details_json/read_details_json.
TEST(ProjectAstJson, DetailsStayOutOfTheJsonFormAndTravelBesideIt) {
  ProjectAst detailed = base_model();
  detailed.tracks[0].group = "7";
  detailed.tracks[0].crossfade = 0;
  Device& rack = detailed.tracks[0].devices[0];
  rack.plugin_params = {DeviceParam{.name = "Mix", .value = 0.5, .display_value = "0.5"}};
  rack.state_hash = ContentHash{};
  rack.state_hash->bytes[0] = 9;
  rack.nested_params = {NestedParam{.path = "Bands.1/ParameterA/Gain", .value = 3},
                        NestedParam{.path = "Bands.1/ParameterA/IsOn", .value = 1, .on_off = true}};
  rack.samples = {"kick.wav", ""};
  // Copied before chains are set, so the inner device carries the same params, nested params and
  // samples but no chains; its state hash is then cleared.
  Device inner = rack;
  inner.id.text = "3";
  inner.user_name = "Air";
  inner.state_hash.reset();
  rack.chains = {Chain{.id = "0", .name = "Kick", .volume = 0.5, .pan = -0.25, .muted = true,
                       .devices = {inner}}};
  Device main_device = inner;
  main_device.product_name = "Pro-L 2";
  detailed.master.devices = {main_device};
  // Stripping every detail leaves a model equal to the detailed one, which proves == ignores them.
  ProjectAst plain = detailed;
  plain.tracks[0].group.clear();
  plain.tracks[0].crossfade.reset();
  plain.tracks[0].devices[0] = base_model().tracks[0].devices[0];
  EXPECT_EQ(detailed, plain);

  json::Writer out;
  write_details_json(out, detailed);
  auto details = json::parse(out.text());
  ASSERT_TRUE(details);
  // The model read from serialize() has lost all details; reading the detail text onto it and
  // writing again must give identical text, so the details round-trip completely.
  auto back = ProjectAst::deserialize(detailed.serialize());
  ASSERT_TRUE(back);
  EXPECT_TRUE(read_details_json(*details, *back));
  json::Writer again;
  write_details_json(again, *back);
  EXPECT_EQ(again.text(), out.text());
  EXPECT_EQ(back->tracks[0].group, "7");
  EXPECT_EQ(back->tracks[0].crossfade, 0u);
  ASSERT_EQ(back->tracks[0].devices[0].chains.size(), 1u);
  EXPECT_EQ(back->tracks[0].devices[0].chains[0].devices[0].user_name, "Air");
  EXPECT_EQ(back->master.devices[0].product_name, "Pro-L 2");
  EXPECT_EQ(back->tracks[0].devices[0].nested_params, rack.nested_params);
  EXPECT_EQ(back->tracks[0].devices[0].chains[0].devices[0].samples,
            (std::vector<std::string>{"kick.wav", ""}));

  // A device whose details do not read keeps none.
  auto odd = json::parse(R"({"devices":[[0,0,{"chains":[{"id":1}],"plugin_params":[],"state":null}]]})");
  ASSERT_TRUE(odd);
  ProjectAst bare = base_model();
  EXPECT_FALSE(read_details_json(*odd, bare));
  EXPECT_TRUE(bare.tracks[0].devices[0].chains.empty());
}

TEST(ProjectAstJson, RoundTripsEveryFloatBitForBitAndEveryOptional) {
  ProjectAst ast = base_model();
  Track& bass = ast.tracks[0];
  bass.volume = 0.1;
  bass.pan = -0.0;
  // The extremes here cover the smallest subnormal, the largest double, 0.1+0.2's result, 2/3,
  // 1e-300 and a negative zero pan, each of which needs a shortest exact form to survive.
  bass.clips[0].start = 5e-324;  // smallest subnormal
  bass.clips[0].length = std::numeric_limits<double>::max();
  bass.automation[0].points = {{1e16, 1e-7}, {0.30000000000000004, -123456.789}};
  bass.devices[0].params[0].value = 2.0 / 3.0;
  // The send target holds a tab, quotes, a backslash, a raw 0x01 and non-ASCII text, so the
  // writer's string escaping is exercised.
  bass.routing.sends.push_back({.target = "tab\there \"quoted\" \\ \x01 é ♪", .volume = 1e-300});
  // A session clip's launch box and a start marker, written only where present.
  bass.clips[0].start_marker = 0.1;
  // The launch box is indexed by LaunchSetting; as the oracle check below shows, only the entries
  // set are written, as an object keyed by setting name.
  bass.clips[0].launch = tarno::models::LaunchSettings{};
  (*bass.clips[0].launch)[static_cast<std::size_t>(tarno::models::LaunchSetting::Quantization)] = 8.0;
  (*bass.clips[0].launch)[static_cast<std::size_t>(tarno::models::LaunchSetting::ChancePercentB)] = 1.0 / 3.0;

  // The same record kinds with every optional absent.
  Track bare = bass;
  bare.id = {""};
  bare.name = "";
  bare.color = std::nullopt;
  bare.clips[0].color = std::nullopt;
  bare.devices[0].preset_name = std::nullopt;
  bare.routing.input = std::nullopt;
  // A start marker of 0.0 is not written at all, so it reads back the same as an absent one.
  bare.clips[0].start_marker = 0.0;
  bare.clips[0].launch = std::nullopt;
  bare.kind = TrackKind::Return;
  ast.tracks.push_back(bare);
  // A third track reuses id "12"; neither writer nor reader rejects repeated ids.
  ast.tracks.push_back(Track{.id = {"12"}, .kind = TrackKind::Group});  // repeated ids stay
  ast.master.devices.push_back(Device{.id = {"m"},
                                      .plugin_name = "Pro-Q 3",
                                      .plugin_format = PluginFormat::VST3,
                                      .enabled = false,
                                      .params = {{.name = "Gain", .value = -1.5e-5}}});
  ast.tempo = 174.00000000000003;
  // The u32 maximum and a zero denominator pass unchecked, so time signatures are not validated
  // here.
  ast.time_sig = {4294967295u, 0};
  ast.schema_version = 4294967295u;
  ast.daw = DawKind::Bitwig;

  const std::string bytes = ast.serialize();
  // Valid, compact JSON to an independent reader.
  auto oracle = nlohmann::ordered_json::parse(bytes);
  std::vector<std::string> track_keys;
  for (const auto& [key, value] : oracle["tracks"][0].items()) track_keys.push_back(key);
  EXPECT_EQ(track_keys, (std::vector<std::string>{"id", "name", "kind", "color", "clips", "devices",
                                                  "automation", "routing", "volume", "pan", "muted",
                                                  "soloed"}));
  // The oracle reading the same subnormal shows the written digits are exact, not merely enough
  // for this reader.
  EXPECT_EQ(oracle["tracks"][0]["clips"][0]["start"].get<double>(), 5e-324);
  EXPECT_EQ(oracle["tracks"][0]["routing"]["sends"][1]["target"],
            ast.tracks[0].routing.sends[1].target);

  auto back = ProjectAst::deserialize(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, ast);
  EXPECT_EQ(float_bits(*back), float_bits(ast));
  // Writing the read model again gives identical bytes, so the writer's output depends only on the
  // model.
  EXPECT_EQ(back->serialize(), bytes);
  EXPECT_EQ(back->tracks[0].clips[0].start_marker, 0.1);
  // 1/3 is written as the 16-digit shortest form that still reads back to the same double.
  EXPECT_EQ(oracle["tracks"][0]["clips"][0]["launch"],
            nlohmann::ordered_json::parse(R"({"Quantization":8.0,"ChancePercentB":0.3333333333333333})"));
  EXPECT_FALSE(oracle["tracks"][1]["clips"][0].contains("launch"));
  EXPECT_FALSE(oracle["tracks"][1]["clips"][0].contains("start_marker"));
  EXPECT_FALSE(back->tracks[1].clips[0].launch.has_value());
  // Track 0 kept its colour while the copy with it cleared reads back without one.
  EXPECT_FALSE(back->tracks[1].color.has_value());
  EXPECT_TRUE(back->tracks[0].color.has_value());
}

TEST(ProjectAstJson, NonFiniteFloatsWriteNullAndDoNotReadBack) {
  // serialize() does not refuse non-finite values; it writes null, and the reader then rejects the
  // text with the f64 type error, so such a model cannot be reloaded.
  for (double bad : {kNaN, kInf, -kInf}) {
    ProjectAst ast;
    ast.tempo = bad;
    const std::string bytes = ast.serialize();
    EXPECT_NE(bytes.find(R"("tempo":null)"), std::string::npos) << bytes;
    auto back = ProjectAst::deserialize(bytes);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), "invalid type: null, expected f64");
  }
}

TEST(ProjectAstJson, ReadingRules) {
  struct Case {
    const char* label;
    // Only the first occurrence of from is replaced.
    std::string from, to;                        // edit of base_json()
    std::string fault;                           // "" reads; "*" fails with any message
    // Called only when fault is empty, so failing cases leave it unset.
    std::function<void(ProjectAst&)> want = {};  // the read model, as an edit of base_model()
  };
  const std::string hash = counting_hash_json();
  // substr(3) drops "[0,", leaving "1,...,31]": "[" + tail makes 31 bytes, "[0,0," + tail makes
  // 33, and "[256," or "[-1," + tail swaps the first byte.
  const std::string hash_tail = hash.substr(3);  // after "[0,"
  // Matches the clip object in base_json() exactly, so a case can replace the whole clip.
  const std::string clip_json = R"({"id":"3","name":"Riff","start":8.0,"length":4.0,"color":17,)"
                                R"("content_hash":)" +
                                hash + R"(,"looping":true,"disabled":false})";
  // Null and missing optionals both read as absent; a missing required field names the first one
  // in declaration order, even when "soloed" is missing too; unknown keys are skipped at any
  // depth; enum names are case-sensitive but the {"Audio":null} object form is accepted; integer
  // 120 reads as a double; duplicate keys, wrong tuple lengths and out-of-range or fractional u32
  // values fail; records may be arrays in field order with an exact length.
  const std::vector<Case> cases = {
      {"track colour null", R"("kind":"Midi","color":5,)", R"("kind":"Midi","color":null,)", "",
       [](ProjectAst& a) { a.tracks[0].color.reset(); }},
      {"track colour missing", R"("kind":"Midi","color":5,)", R"("kind":"Midi",)", "",
       [](ProjectAst& a) { a.tracks[0].color.reset(); }},
      {"clip colour missing", R"("color":17,)", "", "",
       [](ProjectAst& a) { a.tracks[0].clips[0].color.reset(); }},
      {"preset null", R"("preset_name":"Init")", R"("preset_name":null)", "",
       [](ProjectAst& a) { a.tracks[0].devices[0].preset_name.reset(); }},
      {"preset missing", R"(,"preset_name":"Init")", "", "",
       [](ProjectAst& a) { a.tracks[0].devices[0].preset_name.reset(); }},
      {"input missing", R"("input":"Ext. In",)", "", "",
       [](ProjectAst& a) { a.tracks[0].routing.input.reset(); }},
      {"soloed missing", R"(,"soloed":true)", "", "missing field `soloed`"},
      {"first missing named", R"("name":"Bass",)", "", "missing field `name`"},
      {"name and soloed missing", R"("name":"Bass","kind":"Midi","color":5,"clips")",
       R"("kind":"Midi","color":5,"clips")", "missing field `name`"},
      {"unknown keys skipped", R"({"daw")", R"({"comment":{"a":[1,{"b":null}]},"daw")", "",
       [](ProjectAst&) {}},
      {"unknown key in clip", R"("looping":true,)", R"("looping":true,"note":[1,2],)", "",
       [](ProjectAst&) {}},
      {"kind lower case", R"("kind":"Midi")", R"("kind":"audio")",
       "unknown variant `audio`, expected one of `Audio`, `Midi`, `Return`, `Group`, `Master`"},
      {"kind as unit object", R"("kind":"Midi")", R"("kind":{"Audio":null})", "",
       [](ProjectAst& a) { a.tracks[0].kind = TrackKind::Audio; }},
      {"format unknown", R"("AbletonBuiltin")", R"("vst3")",
       "unknown variant `vst3`, expected one of `AbletonBuiltin`, `VST2`, `VST3`, `AU`, `Clap`"},
      {"daw unknown", R"("daw":"Ableton")", R"("daw":"Reaper")",
       "unknown variant `Reaper`, expected one of `Ableton`, `FLStudio`, `Logic`, `Bitwig`"},
      {"hash of 31", hash, "[" + hash_tail, "invalid length 31, expected an array of length 32"},
      {"hash of 33", hash, "[0,0," + hash_tail,
       "invalid length 33, expected an array of length 32"},
      {"hash byte 256", hash, "[256," + hash_tail, "invalid value: integer `256`, expected u8"},
      {"hash byte -1", hash, "[-1," + hash_tail, "invalid value: integer `-1`, expected u8"},
      {"tempo integer", R"("tempo":120.0)", R"("tempo":120)", "", [](ProjectAst&) {}},
      {"tempo null", R"("tempo":120.0)", R"("tempo":null)", "invalid type: null, expected f64"},
      {"tempo text", R"("tempo":120.0)", R"("tempo":"120")",
       R"(invalid type: string "120", expected f64)"},
      {"duplicate key", R"("tempo":120.0)", R"("tempo":120.0,"tempo":120.0)",
       "duplicate field `tempo`"},
      {"bool null", R"("muted":false)", R"("muted":null)",
       "invalid type: null, expected a boolean"},
      {"time_sig short", "[4,4]", "[4]", "invalid length 1, expected a tuple of size 2"},
      {"time_sig long", "[4,4]", "[4,4,4]", "invalid length 3, expected a tuple of size 2"},
      {"point short", "[4.0,0.25]", "[4.0]", "invalid length 1, expected a tuple of size 2"},
      {"u32 max", R"("schema_version":1)", R"("schema_version":4294967295)", "",
       [](ProjectAst& a) { a.schema_version = 4294967295u; }},
      {"u32 too big", R"("schema_version":1)", R"("schema_version":4294967296)",
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"("schema_version":1)", R"("schema_version":-1)",
       "invalid value: integer `-1`, expected u32"},
      {"u32 fraction", R"("schema_version":1)", R"("schema_version":1.5)",
       "invalid type: floating point `1.5`, expected u32"},
      {"record as array", R"({"relative_path":"Samples/kick.wav","name":"kick.wav"})",
       R"(["Samples/kick.wav","kick.wav"])", "", [](ProjectAst&) {}},
      {"clip as full array", clip_json, R"(["3","Riff",8.0,4.0,17,)" + hash + ",true,false]", "",
       [](ProjectAst&) {}},
      {"clip array short", clip_json, R"(["3","Riff",8.0,4.0,17,)" + hash + "]",
       "invalid length 6, expected struct Clip with 8 elements"},
      {"clip array long", clip_json, R"(["3","Riff",8.0,4.0,17,)" + hash + ",true,false,1]", "*"},
      {"track wrong type", R"("tracks":[{"id")", R"("tracks":[5,{"id")",
       "invalid type: integer `5`, expected struct Track"},
      {"master wrong type", R"("master":{"volume":1.0,"devices":[]})", R"("master":"loud")",
       R"(invalid type: string "loud", expected struct MasterSection)"},
      {"trailing text", R"("kick.wav"}]})", R"("kick.wav"}]} x)", "*"},
      {"whitespace around", R"({"daw")", " \n\t{\"daw\"", "", [](ProjectAst&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = base_json();
    auto at = text.find(c.from);
    // Guards against a case whose from no longer occurs in base_json(), which would otherwise test
    // the unedited text.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    auto read = ProjectAst::deserialize(text);
    if (c.fault.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      ProjectAst want = base_model();
      c.want(want);
      // A successful read must equal base_model() after the case's edit, so an edit read wrongly
      // but without an error is still caught.
      EXPECT_EQ(*read, want);
    } else {
      ASSERT_FALSE(read);
      // "*" accepts any message, for cases where only the failure matters.
      if (c.fault != "*") {
        EXPECT_EQ(read.error().message(), c.fault);
      }
    }
  }
}

TEST(ProjectAstJson, ReadsKeysInAnyOrderAndRecordsFromFullArrays) {
  // Keys are in reverse order and the track is a 12-element array in field order, with routing
  // itself as [input, output, sends]; fields not given in want keep their defaults, so the read
  // must use defaults exactly as the struct does.
  const std::string reordered =
      R"({"sample_refs":[],"time_sig":[3,4],"tempo":90,"master":{"devices":[],"volume":0.5},)"
      R"("tracks":[["1","Drums",{"Group":null},null,[],[],[],[null,"Master",[]],1.0,0.0,true,false]],)"
      R"("schema_version":1,"daw":"Ableton"})";
  auto read = ProjectAst::deserialize(reordered);
  ASSERT_TRUE(read) << read.error().message();
  ProjectAst want{.tracks = {Track{.id = {"1"},
                                   .name = "Drums",
                                   .kind = TrackKind::Group,
                                   .routing = {.output = "Master"},
                                   .muted = true}},
                  .master = {.volume = 0.5},
                  .tempo = 90.0,
                  .time_sig = {3, 4}};
  EXPECT_EQ(*read, want);

  // A track array with an element too many, and one with the optional colour left out.
  EXPECT_FALSE(ProjectAst::deserialize(
      R"({"daw":"Ableton","schema_version":1,"tracks":[["1","",)"
      R"("Audio",null,[],[],[],[null,"",[]],1.0,0.0,true,false,7]],"master":[1.0,[]],)"
      R"("tempo":1,"time_sig":[4,4],"sample_refs":[]})"));
  // In array form a track must have all twelve elements; with soloed dropped the eleven remaining
  // give the length message, although colour is null rather than absent.
  auto short_track = ProjectAst::deserialize(
      R"({"daw":"Ableton","schema_version":1,"tracks":[["1","","Audio",null,[],[],[],[null,"",[]],)"
      R"(1.0,0.0,true]],"master":[1.0,[]],"tempo":1,"time_sig":[4,4],"sample_refs":[]})");
  ASSERT_FALSE(short_track);
  EXPECT_EQ(short_track.error().message(),
            "invalid length 11, expected struct Track with 12 elements");
}

TEST(ModelEnums, NamesRoundTrip) {
  // to_string and each parse function invert each other for every enumerator listed here.
  for (auto v : {DawKind::Ableton, DawKind::FLStudio, DawKind::Logic, DawKind::Bitwig})
    EXPECT_EQ(*parse_daw_kind(to_string(v)), v);
  for (auto v :
       {TrackKind::Audio, TrackKind::Midi, TrackKind::Return, TrackKind::Group, TrackKind::Master})
    EXPECT_EQ(*parse_track_kind(to_string(v)), v);
  for (auto v : {PluginFormat::AbletonBuiltin, PluginFormat::VST2, PluginFormat::VST3,
                 PluginFormat::AU, PluginFormat::Clap})
    EXPECT_EQ(*parse_plugin_format(to_string(v)), v);
  EXPECT_EQ(to_string(PluginFormat::VST3), "VST3");
  // Parsing is case-sensitive and reports the same message the JSON reader gives for an unknown
  // variant.
  EXPECT_EQ(parse_plugin_format("Vst3").error().message(),
            "unknown variant `Vst3`, expected one of `AbletonBuiltin`, `VST2`, `VST3`, `AU`, "
            "`Clap`");
}

TEST(ModelIds, AreDistinctHashableAndOrdered) {
  // Ids with equal text hash and compare equal, so the repeated "1" collapses and two remain.
  std::unordered_set<TrackId> ids = {{"1"}, {"2"}, {"1"}};
  EXPECT_EQ(ids.size(), 2u);
  // Ordering compares text, so "10" sorts before "9".
  EXPECT_LT(TrackId{"10"}, TrackId{"9"});  // by text, not by number
  EXPECT_EQ(std::hash<ClipId>{}(ClipId{"x"}), std::hash<ClipId>{}(ClipId{"x"}));
}

TEST(DiagnosticText, Goldens) {
  struct Case {
    std::string got, want;
  };
  ContentHash hash;
  hash.bytes[1] = 17;
  hash.bytes[31] = 255;
  // Builds the expected text for all 32 bytes: 0 and 17, then 29 zeros from indices 2 to 30, then
  // 255.
  std::string hash_text = "ContentHash([0, 17";
  for (int i = 2; i < 31; ++i) hash_text += ", 0";
  hash_text += ", 255])";
  const Track track = base_model().tracks[0];
  // Doubles keep ".0" or use exponent form (1e16), negative zero stays "-0.0", NaN and -inf are
  // spelled out, optionals show as Some/None, and strings are escaped with quotes, backslashes and
  // \n.
  const std::vector<Case> cases = {
      {debug_text(TrackId{"12"}), R"(TrackId("12"))"},
      {debug_text(TrackId{"a\"b"}), R"(TrackId("a\"b"))"},
      {debug_text(ClipId{"3"}), R"(ClipId("3"))"},
      {debug_text(DeviceId{"back\\slash\n"}), R"(DeviceId("back\\slash\n"))"},
      {debug_text(TrackKind::Audio), "Audio"},
      {debug_text(PluginFormat::VST3), "VST3"},
      {debug_text(DawKind::Ableton), "Ableton"},
      {debug_text(hash), hash_text},
      {debug_text(RoutingInfo{.output = "Master"}),
       R"(RoutingInfo { input: None, output: "Master", sends: [] })"},
      {debug_text(track.routing),
       R"(RoutingInfo { input: Some("Ext. In"), output: "Master", sends: [SendInfo { target: "0", volume: 0.5 }] })"},
      {debug_text(track.automation[0]),
       R"(AutomationLane { target_param: "88", points: [(0.0, 1.0), (4.0, 0.25)] })"},
      {debug_text(AutomationPoint{kNaN, -kInf}), "(NaN, -inf)"},
      {debug_text(TimeSignature{4, 4}), "(4, 4)"},
      {debug_text(track.devices[0]),
       R"(Device { id: DeviceId("27"), plugin_name: "Operator", plugin_format: AbletonBuiltin, )"
       R"(enabled: true, params: [DeviceParam { name: "Volume", value: 0.5, display_value: "-6.0 dB" }], )"
       R"(preset_name: Some("Init") })"},
      {debug_text(Clip{.id = {"7"}, .length = 1e16, .color = 5, .content_hash = {}}),
       R"(Clip { id: ClipId("7"), name: "", start: 0.0, length: 1e16, color: Some(5), content_hash: )" +
           debug_text(ContentHash{}) + ", looping: false, disabled: false }"},
      {debug_text(Track{.id = {"1"}, .pan = -0.0, .soloed = true}),
       R"(Track { id: TrackId("1"), name: "", kind: Audio, color: None, clips: [], devices: [], )"
       R"(automation: [], routing: RoutingInfo { input: None, output: "", sends: [] }, volume: 1.0, )"
       R"(pan: -0.0, muted: false, soloed: true })"},
      {debug_text(SampleRef{.relative_path = "a/b.wav", .name = "b.wav"}),
       R"(SampleRef { relative_path: "a/b.wav", name: "b.wav" })"},
      {debug_text(ProjectAst{}),
       "ProjectAst { daw: Ableton, schema_version: 1, tracks: [], master: MasterSection { volume: "
       "1.0, devices: [] }, tempo: 120.0, time_sig: (4, 4), sample_refs: [] }"},
  };
  // A default Track shows kind Audio, volume 1.0 and an empty routing output, so those defaults
  // are also fixed by these goldens.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RoutingInfoEq, ComparesExactly) {
  auto with_send = [](double volume) {
    return RoutingInfo{
        .input = "In", .output = "Master", .sends = {{.target = "0", .volume = volume}}};
  };
  struct Case {
    const char* label;
    RoutingInfo a, b;
    bool want;
  };
  // Equality is exact: no tolerance, NaN never equal, yet 0.0 equals -0.0 as in IEEE comparison,
  // and an absent input differs from an empty one.
  const std::vector<Case> cases = {
      {"same", with_send(0.5), with_send(0.5), true},
      {"no tolerance", with_send(0.5), with_send(0.5000001), false},
      {"NaN volume", with_send(kNaN), with_send(kNaN), false},
      {"signed zero", with_send(0.0), with_send(-0.0), true},
      {"input absent vs empty", RoutingInfo{.output = "M"}, RoutingInfo{.input = "", .output = "M"},
       false},
      {"both inputs absent", RoutingInfo{.output = "M"}, RoutingInfo{.output = "M"}, true},
      {"output differs", RoutingInfo{.output = "M"}, RoutingInfo{.output = "m"}, false},
      {"send target differs", with_send(0.5),
       RoutingInfo{.input = "In", .output = "Master", .sends = {{.target = "1", .volume = 0.5}}},
       false},
      {"send count differs", with_send(0.5), RoutingInfo{.input = "In", .output = "Master"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case is checked both ways round and through ==, so eq must be symmetric and == must
    // agree with it.
    EXPECT_EQ(c.a.eq(c.b), c.want);
    EXPECT_EQ(c.b.eq(c.a), c.want);
    EXPECT_EQ(c.a == c.b, c.want);
  }
  const RoutingInfo nan = with_send(kNaN);
  // NaN makes a value unequal even to itself, so eq is not reflexive.
  EXPECT_FALSE(nan.eq(nan));
}

}  // namespace
}  // namespace tarno::models
