#pragma once
// The set model: plain records for one parsed Ableton Live set, their compact
// JSON form (model cache and control socket) and their one-line diagnostic
// text. Built by the set reader, read by the differ, the protocol writer and
// the merge engine. No shared state; safe to use from any thread.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tarno::json {
class Value;
class Writer;
}  // namespace tarno::json

namespace tarno::models {

// Identifiers keep the element's Id attribute text exactly as found.
struct TrackId {
  std::string text{};
  auto operator<=>(const TrackId&) const = default;
};
struct ClipId {
  std::string text{};
  auto operator<=>(const ClipId&) const = default;
};
struct DeviceId {
  std::string text{};
  auto operator<=>(const DeviceId&) const = default;
};

enum class DawKind { Ableton, FLStudio, Logic, Bitwig };
enum class TrackKind { Audio, Midi, Return, Group, Master };
enum class PluginFormat { AbletonBuiltin, VST2, VST3, AU, Clap };

// The enumeration value's name ("Ableton", "Midi", "VST3").
std::string_view to_string(DawKind value);
std::string_view to_string(TrackKind value);
std::string_view to_string(PluginFormat value);

// A name back to its value (case-sensitive); any other text fails with
// "unknown variant `x`, expected one of `A`, `B`, ...".
Result<DawKind> parse_daw_kind(std::string_view name);
Result<TrackKind> parse_track_kind(std::string_view name);
Result<PluginFormat> parse_plugin_format(std::string_view name);

// SHA-256 of a clip's musical content.
struct ContentHash {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const ContentHash&) const = default;
};

// (time, value)
using AutomationPoint = std::pair<double, double>;
// (numerator, denominator)
using TimeSignature = std::pair<std::uint32_t, std::uint32_t>;

// What a session clip's launch box holds, one number per setting: a count
// for a chooser (launch mode, quantization, follow actions), 0 or 1 for a
// switch, else the value as the set stores it (beats, 0 to 1, a chance).
// Live 8 to 10 keep the follow actions' settings in the clip, Live 11 on in
// its FollowAction, with a switch, percentages for the chances, a link to
// the clip's length and jump targets.
enum class LaunchSetting {
  LaunchMode,
  Quantization,
  Legato,
  Velocity,
  FollowAction,      // Live 11 on: the follow action's switch
  FollowTime,        // beats
  FollowLinked,      // Live 11 on: the time is the clip's length
  FollowMultiplier,  // Live 11 on: how often a linked clip plays first
  ActionA,
  ActionB,
  ChanceA,  // Live 8 to 10: weights
  ChanceB,
  ChancePercentA,  // Live 11 on: percentages
  ChancePercentB,
  JumpA,  // Live 11 on: the clip a jump goes to
  JumpB,
};
inline constexpr std::size_t kLaunchSettingCount = static_cast<std::size_t>(LaunchSetting::JumpB) + 1;
// The setting's name as the model's JSON form writes it ("LaunchMode").
std::string_view to_string(LaunchSetting setting);
std::optional<LaunchSetting> parse_launch_setting(std::string_view name);

// Each setting the clip has, by LaunchSetting.
using LaunchSettings = std::array<std::optional<double>, kLaunchSettingCount>;

// What the set holds of a part beyond what the model reads into its fields
// (parsers::unread), as two digests: of its values, and of its shape (which
// elements and attributes it writes, values aside). Another Live writes
// other elements, so only parts of one shape compare across versions. 0
// where unknown. Not in the JSON form nor in ==: the model cache keeps it
// beside it (write_details_json).
//
// `pieces` splits both digests by the part's child elements, which a hash
// of their names puts into one of kUnreadPieces groups (the part's own
// attributes go with the group of its name): a later Live that adds a
// setting to a part changes the shape of that setting's group alone, and
// the values of the groups both Lives write alike still compare. Each is
// unread_piece(); sorted by group, none for a group the part has nothing in.
struct Unread {
  std::uint64_t value = 0;
  std::uint64_t shape = 0;
  std::vector<std::uint64_t> pieces{};
  bool operator==(const Unread&) const = default;
};

inline constexpr std::size_t kUnreadPieces = 16;
// A group's digests in one number: 32 bits of its value's digest, 28 of its
// shape's and the group's index below them.
constexpr std::uint64_t unread_piece(std::size_t group, std::uint64_t value, std::uint64_t shape) {
  return (value >> 32 << 32) | ((shape & 0x0fff'ffffULL) << 4) | (group & 0xf);
}

struct Clip {
  ClipId id{};
  std::string name{};
  double start = 0.0;
  double length = 0.0;
  std::optional<std::uint32_t> color{};
  ContentHash content_hash{};
  bool looping = false;
  bool disabled = false;
  // A digest of what the set holds of the clip beyond the fields above, its
  // content and Live's own writing (parsers::unread); 0 where unknown. Not
  // in the JSON form nor in ==: the model cache keeps it beside it
  // (write_details_json), as it does for the digests below.
  Unread unread{};
  // A digest of the clip's content beside its loop and its markers (which
  // Live moves when the loop is switched); 0 where unknown. Kept like unread.
  std::uint64_t loop_free = 0;
  // content_hash without the clip's start marker (below). Absent where it
  // equals content_hash. Messages compare played_hash(clip); merges compare
  // content_hash, which carries the marker. Neither holds the markers Live
  // rewrites on its own (parsers::live_writing).
  // Left out of ==, as it follows from what content_hash digests.
  std::optional<ContentHash> played_hash{};
  // Where in its material the clip starts playing (its start marker: the
  // loop start, plus the start's offset into the loop), in the clip's beats.
  // played_hash leaves it out, with the loop start of a clip that does not
  // loop, so that a clip trimmed from its left edge (its start and its start
  // marker moved on together) is no edit of its music. Left out of == like
  // played_hash.
  double start_marker = 0.0;
  // Where in its material a clip that does not loop stops playing (its loop
  // end, which Live moves with every trim of its right edge and the hashes
  // leave out); 0 for a clip that loops, whose loop end its content holds.
  // Left out of == like start_marker.
  double end_marker = 0.0;
  // A session clip's launch box; none for an arrangement clip, whose launch
  // settings play no part.
  std::optional<LaunchSettings> launch{};
  bool operator==(const Clip& other) const {
    return id == other.id && name == other.name && start == other.start &&
           length == other.length && color == other.color &&
           content_hash == other.content_hash && looping == other.looping &&
           disabled == other.disabled && launch == other.launch;
  }
};

// What of the clip is heard: its played_hash, else its content_hash.
inline const ContentHash& played_hash(const Clip& clip) {
  return clip.played_hash ? *clip.played_hash : clip.content_hash;
}

struct DeviceParam {
  std::string name{};
  double value = 0.0;
  std::string display_value{};
  // What Live lists the parameter as where that is not its element name: a
  // rack's macro by the name the musician gave it, else "Macro 1". Empty
  // otherwise. Kept out of the JSON form and of ==, like a device's names.
  std::string label{};
  bool operator==(const DeviceParam& other) const {
    return name == other.name && value == other.value && display_value == other.display_value;
  }
};

// A parameter below its device's top level (EQ Eight's bands, a Simpler's
// envelopes): the path of elements from the device down
// ("Bands.1/ParameterA/Gain") and its value, a switch's as 0 (off) or 1. A
// device holds a hundred and more: kept smaller than a DeviceParam.
struct NestedParam {
  std::string path{};
  double value = 0.0;
  bool on_off = false;
  bool operator==(const NestedParam&) const = default;
};

struct Device;

// How a Drum Rack's return chain's id starts: their Ids count apart from
// those of its other chains.
inline constexpr std::string_view kReturnChainPrefix = "return:";

// One chain of a rack: its own mixer and the devices on it.
struct Chain {
  std::string id{};    // the branch element's Id (kReturnChainPrefix first for a return chain)
  std::string name{};  // as Live shows it; empty when the set gives none
  double volume = 1.0;
  double pan = 0.0;
  bool muted = false;
  // No default member initializer: Device is not complete here.
  std::vector<Device> devices;
  // What the set holds of the chain beyond the above, its devices aside
  // (its key zones, choke group and the like; parsers::unread); 0 where
  // unknown.
  Unread unread{};
  bool operator==(const Chain& other) const;
};

struct Device {
  DeviceId id{};
  std::string plugin_name{};
  PluginFormat plugin_format = PluginFormat::AbletonBuiltin;
  bool enabled = true;
  std::vector<DeviceParam> params{};
  std::optional<std::string> preset_name{};
  // SHA-256 of what the set holds for the device (its element, Ids and view
  // state aside): two devices of one kind with other patches, plug-in states
  // or parameters differ here though the fields above agree. Left out of ==:
  // it also moves with what the model leaves out on purpose, which
  // comparisons of sets must not see; matching additions compares it. Not
  // in the JSON form either: merges read their sets afresh.
  ContentHash content_hash{};
  // The names a musician knows the device by, beside its element name: the
  // one they gave it, and a plug-in's own name from its description
  // ("Pro-Q 3"). Empty when there is none. Not in the JSON form (the model
  // cache keeps them beside it) nor in ==, like the hash.
  std::string user_name{};
  std::string product_name{};
  // What sounds inside the device beyond its own parameters: a rack's
  // chains, a plug-in's or Max for Live device's own parameters (their
  // names as the device gives them, in its order) and a digest of the state
  // a plug-in saves (its Buffer, ProcessorState or Blob texts; none for a
  // device that saves none). Not in the JSON form nor in ==, like the
  // names: the model cache keeps them beside it (write_details_json).
  std::vector<Chain> chains{};
  std::vector<DeviceParam> plugin_params{};
  std::optional<ContentHash> state_hash{};
  // What the set holds of the device beyond all the above, its chains'
  // devices aside (parsers::unread); 0 where unknown.
  Unread unread{};
  // The device's own parameters below its top level, in document order;
  // and the file names of the samples it holds itself (a Simpler's, a
  // Sampler's zones', Impulse's pads'), in document order, empty for a
  // reference that names none. Not in the JSON form nor in ==, like the
  // chains: the model cache keeps them beside it.
  std::vector<NestedParam> nested_params{};
  std::vector<std::string> samples{};
  bool operator==(const Device& other) const {
    return id == other.id && plugin_name == other.plugin_name &&
           plugin_format == other.plugin_format && enabled == other.enabled &&
           params == other.params && preset_name == other.preset_name;
  }
};

inline bool Chain::operator==(const Chain& other) const {
  return id == other.id && name == other.name && volume == other.volume && pan == other.pan &&
         muted == other.muted && devices == other.devices;
}

// How a lane's target_param starts where the lane is a parameter's own
// events (Live 8 and 9 keep automation there) rather than an envelope.
inline constexpr std::string_view kArrangerLanePrefix = "arranger:";

struct AutomationLane {
  std::string target_param{};
  std::vector<AutomationPoint> points{};
  // What the lane drives as Live names it ("Volume", "Send A", "Saturator:
  // Drive"); empty when the set holds no parameter of that id. Kept out of
  // the JSON form and of == like a device's names.
  std::string target_name{};
  // What the set holds of the lane's envelope beyond its points (the curves
  // between them; parsers::unread); 0 where unknown or kept in the
  // parameter (Live 8 and 9).
  Unread unread{};
  bool operator==(const AutomationLane& other) const {
    return target_param == other.target_param && points == other.points;
  }
};

// The name a musician knows a device by: the one they gave it, else a
// plug-in's own name or a Max for Live device's patch title, else the name
// Live shows for its element ("EQ Eight" for "Eq8"), else the element name
// itself. Blank names count as none.
std::string_view display_name(std::string_view user_name, std::string_view product_name,
                              std::string_view element_name);
std::string_view display_name(const Device& device);
// The name Live shows for a rack chain: the one the set gives, else (Live 8
// keeps none for a chain never named) that of the device it starts with, as
// Live names a new chain after its device; "Chain" for an empty one.
std::string_view display_name(const Chain& chain);

// A send as Live letters it after the return track it feeds: "Send A".
std::string send_label(std::size_t index);

struct SendInfo {
  std::string target{};
  double volume = 0.0;
  // What the set holds of the send beyond its level (its switch;
  // parsers::unread); 0 where unknown. Kept out of the JSON form and of ==
  // like the track's.
  Unread unread{};
  bool operator==(const SendInfo& other) const { return target == other.target && volume == other.volume; }
};

struct RoutingInfo {
  // What the track hears: an audio track's audio input, a MIDI track's MIDI
  // input.
  std::optional<std::string> input{};
  std::string output{};
  std::vector<SendInfo> sends{};

  // Exact comparison: texts byte for byte, send volumes as floats with no
  // tolerance (a NaN never equal, 0.0 equal to -0.0).
  bool eq(const RoutingInfo& other) const;
  bool operator==(const RoutingInfo& other) const { return eq(other); }
};

// True when two routing targets name one place: Live 12 calls the master
// track Main, and a routing to it under either name is the same.
bool same_routing_target(std::string_view a, std::string_view b);

struct Track {
  TrackId id{};
  std::string name{};
  TrackKind kind = TrackKind::Audio;
  std::optional<std::uint32_t> color{};
  std::vector<Clip> clips{};
  std::vector<Device> devices{};
  std::vector<AutomationLane> automation{};
  RoutingInfo routing{};
  double volume = 1.0;
  double pan = 0.0;
  bool muted = false;
  bool soloed = false;
  // The Id of the group track it sits in; empty when it is in none. Kept
  // out of the JSON form and of == like the devices' details.
  std::string group{};
  // What the set holds of the track beyond all the above, its clips and
  // devices aside (parsers::unread); 0 where unknown.
  Unread unread{};
  // Its crossfade assign: 0 for A, 1 for none, 2 for B; none where the set
  // keeps no such value. Kept like the group.
  std::optional<std::uint32_t> crossfade{};
  bool operator==(const Track& other) const;
};

struct SampleRef {
  std::string relative_path{};
  std::string name{};
  bool operator==(const SampleRef&) const = default;
};

struct MasterSection {
  double volume = 1.0;
  std::vector<Device> devices{};
  // The main track's envelopes (song tempo, its mixer and devices), the
  // time signature's aside: ProjectAst::time_sig_changes holds those.
  std::vector<AutomationLane> automation{};
  // Where it sends the song (its routing target as the set writes it);
  // empty where the set names none (Live 8).
  std::string output{};
  // What the set holds of the main track beyond all the above, its devices
  // aside (parsers::unread); 0 where unknown.
  Unread unread{};
  bool operator==(const MasterSection& other) const {
    return volume == other.volume && devices == other.devices && automation == other.automation;
  }
};

// A time signature marker inside the song: from `at` (beats) on, bars are
// of `sig`.
struct TimeSigChange {
  double at = 0.0;
  TimeSignature sig{4, 4};
  bool operator==(const TimeSigChange&) const = default;
};

struct ProjectAst {
  DawKind daw = DawKind::Ableton;
  std::uint32_t schema_version = 1;
  std::vector<Track> tracks{};
  MasterSection master{};
  double tempo = 120.0;
  TimeSignature time_sig{4, 4};
  std::vector<SampleRef> sample_refs{};
  // The song's time signature markers after its start, in time order.
  std::vector<TimeSigChange> time_sig_changes{};
  // What the set holds of the song beyond its tracks, main track and the
  // fields above (parsers::unread); 0 where unknown.
  Unread unread{};
  // Whether the sends to each return track are taken before the fader
  // (parsers::unread::sends_pre_digest); 0 where unknown.
  Unread sends_pre_unread{};
  // The song's scale where a device plays in it (parsers::unread::scale_digest);
  // 0 where none does or unknown.
  Unread scale_unread{};
  // The Live that wrote the set ("Ableton Live 12.3.2"): another Live
  // writes much of a set anew. Kept beside the JSON form like the digests.
  std::string writer{};
  bool operator==(const ProjectAst& other) const {
    return daw == other.daw && schema_version == other.schema_version && tracks == other.tracks &&
           master == other.master && tempo == other.tempo && time_sig == other.time_sig &&
           sample_refs == other.sample_refs && time_sig_changes == other.time_sig_changes;
  }

  // Compact JSON of the whole model; non-finite floats become null.
  std::string serialize() const;
  // Reads the JSON form back; fails with the reader's message.
  static Result<ProjectAst> deserialize(std::string_view text);
};

// JSON writers: one value each, in the form the model cache uses.
void write_json(json::Writer& out, const TrackId& value);
void write_json(json::Writer& out, const ClipId& value);
void write_json(json::Writer& out, const DeviceId& value);
void write_json(json::Writer& out, DawKind value);
void write_json(json::Writer& out, TrackKind value);
void write_json(json::Writer& out, PluginFormat value);
void write_json(json::Writer& out, const ContentHash& value);
void write_json(json::Writer& out, const Clip& value);
void write_json(json::Writer& out, const DeviceParam& value);
void write_json(json::Writer& out, const Device& value);
void write_json(json::Writer& out, const AutomationLane& value);
void write_json(json::Writer& out, const SendInfo& value);
void write_json(json::Writer& out, const RoutingInfo& value);
void write_json(json::Writer& out, const Track& value);
void write_json(json::Writer& out, const SampleRef& value);
void write_json(json::Writer& out, const MasterSection& value);
void write_json(json::Writer& out, const TimeSigChange& value);
void write_json(json::Writer& out, const ProjectAst& value);

// The names the JSON form leaves out (a device's user_name and
// product_name, a parameter's label, a lane's target_name) as one object of their own, for a store
// that keeps a model beside its JSON form; read_names_json puts them back
// into the model read from that same JSON, skipping entries that do not fit.
void write_names_json(json::Writer& out, const ProjectAst& set);
void read_names_json(const json::Value& names, ProjectAst& set);
// The same for the details the JSON form leaves out: each device's chains,
// plug-in parameters and state digest (Device), each track's group and
// crossfade assign, the main track's output. A device whose details do not read keeps none, and
// read_details_json then gives false.
void write_details_json(json::Writer& out, const ProjectAst& set);
bool read_details_json(const json::Value& details, ProjectAst& set);

// JSON readers from a parsed document, with the reading rules of the model
// cache (unknown keys skipped, "missing field `x`", "duplicate field `x`",
// records also from arrays of their fields, ...).
Result<TrackId> read_track_id(const json::Value& value);
Result<ClipId> read_clip_id(const json::Value& value);
Result<DeviceId> read_device_id(const json::Value& value);
Result<DawKind> read_daw_kind(const json::Value& value);
Result<TrackKind> read_track_kind(const json::Value& value);
Result<PluginFormat> read_plugin_format(const json::Value& value);
Result<ContentHash> read_content_hash(const json::Value& value);
Result<Clip> read_clip(const json::Value& value);
Result<DeviceParam> read_device_param(const json::Value& value);
Result<Device> read_device(const json::Value& value);
Result<AutomationLane> read_automation_lane(const json::Value& value);
Result<SendInfo> read_send_info(const json::Value& value);
Result<RoutingInfo> read_routing_info(const json::Value& value);
Result<Track> read_track(const json::Value& value);
Result<SampleRef> read_sample_ref(const json::Value& value);
Result<MasterSection> read_master_section(const json::Value& value);
Result<TimeSigChange> read_time_sig_change(const json::Value& value);
Result<ProjectAst> read_project_ast(const json::Value& value);

// One-line diagnostic text: TrackId("12"), Audio,
// RoutingInfo { input: None, output: "Master", sends: [] }, ...
std::string debug_text(const TrackId& value);
std::string debug_text(const ClipId& value);
std::string debug_text(const DeviceId& value);
std::string debug_text(DawKind value);
std::string debug_text(TrackKind value);
std::string debug_text(PluginFormat value);
std::string debug_text(const ContentHash& value);
std::string debug_text(const AutomationPoint& value);
std::string debug_text(const TimeSignature& value);
std::string debug_text(const Clip& value);
std::string debug_text(const DeviceParam& value);
std::string debug_text(const Device& value);
std::string debug_text(const AutomationLane& value);
std::string debug_text(const SendInfo& value);
std::string debug_text(const RoutingInfo& value);
std::string debug_text(const Track& value);
std::string debug_text(const SampleRef& value);
std::string debug_text(const MasterSection& value);
std::string debug_text(const TimeSigChange& value);
std::string debug_text(const ProjectAst& value);

}  // namespace tarno::models

template <>
struct std::hash<tarno::models::TrackId> {
  std::size_t operator()(const tarno::models::TrackId& id) const noexcept {
    return std::hash<std::string>{}(id.text);
  }
};
template <>
struct std::hash<tarno::models::ClipId> {
  std::size_t operator()(const tarno::models::ClipId& id) const noexcept {
    return std::hash<std::string>{}(id.text);
  }
};
template <>
struct std::hash<tarno::models::DeviceId> {
  std::size_t operator()(const tarno::models::DeviceId& id) const noexcept {
    return std::hash<std::string>{}(id.text);
  }
};
