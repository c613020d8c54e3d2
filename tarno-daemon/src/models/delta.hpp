#pragma once
// Semantic deltas: one musical change between two parsed sets (22 kinds), with
// their one-line summaries, display rows, JSON form and diagnostic text, and
// the NameMap that turns ids into names for those summaries. Produced by the
// differ; read by commit messages, replies and the merge engine. Pure values,
// safe on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "models/ast.hpp"
#include "models/display_numbers.hpp"
#include "models/live_parameters.hpp"

namespace tarno::json {
class Writer;
}  // namespace tarno::json

namespace tarno::models {

class NameMap;

struct SemanticDelta {
  // The kinds, in index order. Old is the value in the older set, new the
  // value in the newer one.
  struct TrackAdded {
    Track track{};  // copied from the newer set
    bool operator==(const TrackAdded&) const = default;
  };
  struct TrackRemoved {
    TrackId id{};
    bool operator==(const TrackRemoved&) const = default;
  };
  struct TrackRenamed {
    TrackId id{};
    std::string from, to;
    bool operator==(const TrackRenamed&) const = default;
  };
  struct TrackMuted {
    TrackId id{};
    bool muted = false;  // the new state
    bool operator==(const TrackMuted&) const = default;
  };
  struct TrackVolumeChanged {
    TrackId id{};
    double from = 0.0, to = 0.0;
    bool operator==(const TrackVolumeChanged&) const = default;
  };
  struct TrackPanChanged {
    TrackId id{};
    double from = 0.0, to = 0.0;
    bool operator==(const TrackPanChanged&) const = default;
  };
  struct TrackColorChanged {
    TrackId id{};
    std::optional<std::uint32_t> from, to;
    bool operator==(const TrackColorChanged&) const = default;
  };
  struct ClipAdded {
    TrackId track{};
    Clip clip{};  // copied from the newer set
    bool operator==(const ClipAdded&) const = default;
  };
  struct ClipRemoved {
    TrackId track{};
    ClipId clip{};
    bool operator==(const ClipRemoved&) const = default;
  };
  struct ClipMoved {
    TrackId track{};
    ClipId clip{};
    double from = 0.0, to = 0.0;  // clip start
    bool operator==(const ClipMoved&) const = default;
  };
  struct ClipResized {
    TrackId track{};
    ClipId clip{};
    double from = 0.0, to = 0.0;  // clip length
    bool operator==(const ClipResized&) const = default;
  };
  struct ClipRenamed {
    TrackId track{};
    ClipId clip{};
    std::string from, to;
    bool operator==(const ClipRenamed&) const = default;
  };
  struct ClipContentChanged {
    TrackId track{};
    ClipId clip{};
    ContentHash from{}, to{};
    bool operator==(const ClipContentChanged&) const = default;
  };
  struct DeviceAdded {
    TrackId track{};
    Device device{};  // copied from the newer set
    bool operator==(const DeviceAdded&) const = default;
  };
  struct DeviceRemoved {
    TrackId track{};
    DeviceId device{};
    bool operator==(const DeviceRemoved&) const = default;
  };
  struct DeviceEnabled {
    TrackId track{};
    DeviceId device{};
    bool enabled = false;  // the new state
    bool operator==(const DeviceEnabled&) const = default;
  };
  struct DeviceParamChanged {
    TrackId track{};
    DeviceId device{};
    std::string param;
    double from = 0.0, to = 0.0;
    bool on_off = false;  // a switch: from and to are 0 (off) or 1 (on)
    ParamUnit unit = ParamUnit::Plain;  // what Live shows from and to in
    bool operator==(const DeviceParamChanged&) const = default;
  };
  struct AutomationChanged {
    TrackId track{};
    std::string param;  // the lane's target_param
    bool operator==(const AutomationChanged&) const = default;
  };
  struct AutomationLaneRemoved {
    TrackId track{};
    std::string param;  // the lane's target_param
    bool operator==(const AutomationLaneRemoved&) const = default;
  };
  struct TempoChanged {
    double from = 0.0, to = 0.0;  // beats per minute
    bool operator==(const TempoChanged&) const = default;
  };
  struct TimeSigChanged {
    TimeSignature from{4, 4}, to{4, 4};
    bool operator==(const TimeSigChanged&) const = default;
  };
  struct MasterVolumeChanged {
    double from = 0.0, to = 0.0;
    bool operator==(const MasterVolumeChanged&) const = default;
  };

  // ---- song time, told as heard; and clip switches, merged as rows ----
  struct ClipActivated {
    TrackId track{};
    ClipId clip{};
    bool active = true;  // the new state
    bool operator==(const ClipActivated&) const = default;
  };
  struct ClipLoopSwitched {
    TrackId track{};
    ClipId clip{};
    bool looping = false;  // the new state
    bool operator==(const ClipLoopSwitched&) const = default;
  };
  struct MainAutomationChanged {
    std::string param;  // the main track lane's target_param
    bool operator==(const MainAutomationChanged&) const = default;
  };
  struct MainAutomationLaneRemoved {
    std::string param;  // the main track lane's target_param
    bool operator==(const MainAutomationLaneRemoved&) const = default;
  };
  // A time signature marker inside the song added (no from), removed (no
  // to) or set to another signature.
  struct TimeSigMarkerChanged {
    double at = 0.0;  // beats
    std::optional<TimeSignature> from, to;
    bool operator==(const TimeSigMarkerChanged&) const = default;
  };

  // ---- sends, groups and what sounds inside devices (told to the musician
  // only: a merge takes such changes with their whole track) ----
  struct SendLevelChanged {
    TrackId track{};
    std::uint32_t index = 0;  // among the track's sends: 0 is Send A
    double from = 0.0, to = 0.0;
    bool operator==(const SendLevelChanged&) const = default;
  };
  struct TrackGroupChanged {
    TrackId id{};
    TrackId from{}, to{};  // the group tracks; an empty id is none
    bool operator==(const TrackGroupChanged&) const = default;
  };
  // Where a device or rack chain sits: a track's device chain, or the main
  // track's, and the ids down to it (device, chain, device, …), with what
  // the racks on the way and the thing itself are called in the newer set
  // (the chains a device sits on are not named).
  struct DevicePlace {
    TrackId track{};  // empty on the main track
    bool main = false;
    std::vector<std::string> path{};
    std::vector<std::string> names{};  // outermost rack first, the thing itself last
    bool operator==(const DevicePlace&) const = default;
  };
  enum class Detail {
    DeviceAdded,
    DeviceRemoved,
    DeviceEnabled,
    DeviceDisabled,
    Param,        // a parameter of the device, its own or its plug-in's
    PluginState,  // the state a plug-in saves, which names no parameter
    ChainVolume,
    ChainPan,
    ChainMuted,
    ChainUnmuted,
    ChainAdded,
    ChainRemoved,
    SampleReplaced,  // another file in a sample the device holds itself
    DeviceMoved,     // the device put elsewhere in its list
  };
  // A change of a device inside a rack, on the main track, or of a plug-in's
  // own parameters and state, or of a parameter below a device's top level,
  // or of a sample a device holds, or of a rack chain's mixer, or a chain
  // added to or removed from a rack, or a device put elsewhere in its list.
  struct DeviceDetailChanged {
    DevicePlace at{};
    Detail what = Detail::Param;
    std::string param{};  // for Param: as Live lists it
    double from = 0.0, to = 0.0;  // for Param, ChainVolume and ChainPan
    bool on_off = false;          // for Param: a switch, from and to 0 or 1
    ParamUnit unit = ParamUnit::Plain;  // for Param: what Live shows from and to in
    std::string from_sample{}, to_sample{};  // for SampleReplaced: the files' names
    // For DeviceMoved: the devices it now sits just before and just after,
    // as the place names devices; empty at either end of its list.
    std::string before{}, after{};
    bool operator==(const DeviceDetailChanged&) const = default;
  };

  // Where a track's audio goes: the routing targets as the set writes them.
  // The main track's has no track id: `main` tells it.
  struct TrackOutputChanged {
    TrackId track{};
    std::string from{}, to{};
    bool main = false;
    bool operator==(const TrackOutputChanged&) const = default;
  };

  // ---- what a track hears, its crossfade assign, a clip's launch box
  // (told to the musician only, like the output) ----
  // The input targets as the set writes them; none where the set gives none.
  struct TrackInputChanged {
    TrackId track{};
    std::optional<std::string> from{}, to{};
    bool operator==(const TrackInputChanged&) const = default;
  };
  // 0 for A, 1 for none, 2 for B.
  struct TrackCrossfadeChanged {
    TrackId track{};
    std::uint32_t from = 1, to = 1;
    bool operator==(const TrackCrossfadeChanged&) const = default;
  };
  // One setting of a session clip's launch box, as the model keeps it.
  struct ClipLaunchChanged {
    TrackId track{};
    ClipId clip{};
    LaunchSetting setting = LaunchSetting::LaunchMode;
    double from = 0.0, to = 0.0;
    bool operator==(const ClipLaunchChanged&) const = default;
  };

  // ---- an edit the model has no line for, named by the smallest thing
  // that holds it (its digest of what the model leaves out moved) ----
  struct DeviceSettingsChanged {
    DevicePlace at{};
    bool operator==(const DeviceSettingsChanged&) const = default;
  };
  struct ClipSettingsChanged {
    TrackId track{};
    ClipId clip{};
    bool operator==(const ClipSettingsChanged&) const = default;
  };
  struct TrackSettingsChanged {
    TrackId id{};
    bool operator==(const TrackSettingsChanged&) const = default;
  };
  // The song's own settings or the main track's.
  struct SongSettingsChanged {
    bool operator==(const SongSettingsChanged&) const = default;
  };

  using Kind =
      std::variant<TrackAdded, TrackRemoved, TrackRenamed, TrackMuted, TrackVolumeChanged,
                   TrackPanChanged, TrackColorChanged, ClipAdded, ClipRemoved, ClipMoved,
                   ClipResized, ClipRenamed, ClipContentChanged, DeviceAdded, DeviceRemoved,
                   DeviceEnabled, DeviceParamChanged, AutomationChanged, AutomationLaneRemoved,
                   TempoChanged, TimeSigChanged, MasterVolumeChanged,
                   // song time and clip switches
                   ClipActivated, ClipLoopSwitched, MainAutomationChanged,
                   MainAutomationLaneRemoved, TimeSigMarkerChanged,
                   // sends, groups, device details
                   SendLevelChanged, TrackGroupChanged, DeviceDetailChanged,
                   // routing
                   TrackOutputChanged,
                   // input, crossfade assign, launch box
                   TrackInputChanged, TrackCrossfadeChanged, ClipLaunchChanged,
                   // what the model has no line for
                   DeviceSettingsChanged, ClipSettingsChanged, TrackSettingsChanged,
                   SongSettingsChanged>;
  static constexpr std::size_t kKindCount = std::variant_size_v<Kind>;

  Kind value;

  // Made only from a kind (there is no empty delta), implicitly, so a kind
  // record can stand where a delta is expected.
  template <class K>
  SemanticDelta(K&& kind)  // NOLINT: implicit by design
      requires(!std::is_same_v<std::remove_cvref_t<K>, SemanticDelta> &&
               std::is_constructible_v<Kind, K&&>)
      : value(std::forward<K>(kind)) {}

  bool operator==(const SemanticDelta&) const = default;

  // The kind's index (0 for TrackAdded … 21 for MasterVolumeChanged, then
  // the kinds added since).
  std::size_t index() const { return value.index(); }
  // The kind's name as the JSON key: "TrackAdded", "ClipMoved", ...
  std::string_view kind_name() const;
  // The fixed display category: "Tracks added", "Track settings", ...
  std::string_view category() const;
  // The one-line text with its leading mark: "~ Tempo: 120 → 128.5 BPM".
  std::string display_summary(const NameMap& names) const;
  // Compact JSON: one object with the kind's name as its only key.
  std::string serialize() const;
  // A deep copy; a delta shares nothing with its source.
  SemanticDelta clone() const { return *this; }
};

// What a value inside a device changed to, as its commit line tells it after
// the place: "2 Gain A 0.00 dB → 4.50 dB" (a parameter), "-6.02 dB → 0.00 dB"
// (a chain's volume), "C → 25L" (a chain's pan), "kick.wav → snare.wav" (a
// sample); none for a change that holds no value.
std::optional<std::string> detail_change_text(const SemanticDelta::DeviceDetailChanged& detail);

// A send as Live letters it, with the return it feeds when `returns` (the
// set's return tracks' names, in order) names one: "Send A (\"Reverb\")".
std::string send_text(std::uint32_t index, const std::vector<std::string>& returns);
// The names of the set's return tracks in order, as Live shows them ("A
// Return" for one the set keeps no name for).
std::vector<std::string> return_names(const ProjectAst& set);

// The class of a merge plan change, fixed per delta kind.
enum class DeltaClass { Addition, Removal, ContentOverwrite, Benign };
// The wire word: "addition", "removal", "content_overwrite", "benign".
std::string_view to_string(DeltaClass value);
DeltaClass delta_class(const SemanticDelta& delta);

// Writes one delta as its JSON object.
void write_json(json::Writer& out, const SemanticDelta& delta);
// Structural one-line text: TrackRenamed { id: TrackId("12"), from: "Bass", to: "Sub" }.
std::string debug_text(const SemanticDelta& delta);

// Ids to display texts for summaries. Fill it with the older set first and the
// newer set last, so that things that still exist show their newer names.
class NameMap {
 public:
  struct ClipName {
    std::string name;
    double start = 0.0;
  };

  // Refers to one set for the length of a from_asts call; binds temporaries too.
  struct AstRef {
    AstRef(const ProjectAst& ast) : set(&ast) {}  // NOLINT: implicit by design
    const ProjectAst* set;
  };

  NameMap() = default;
  static NameMap from_asts(std::initializer_list<AstRef> sets);
  template <class Range>
  static NameMap from_asts(const Range& sets) {
    NameMap names;
    for (const ProjectAst& set : sets) names.add_ast(set);
    return names;
  }

  // Enters every track, clip and track device of the set, and its time
  // signature; later entries win. The clips of a later set go by the ids
  // they have beside the first set's (parsers::clip_identity::aligned_ids).
  // A track whose entered name `keeps_name` holds for it (given that name and
  // the track as this set has it) keeps that name.
  void add_ast(const ProjectAst& set,
               const std::function<bool(std::string_view, const Track&)>& keeps_name = nullptr);

  // The time signature that positions and lengths are read in: the newer
  // set's, so bars count as the musician now sees them (4/4 when empty).
  TimeSignature time_sig() const { return time_sig_; }
  // The same with the newer set's markers, which positions count bars through.
  const Meter& meter() const { return meter_; }
  // Places are numbered through this set's signatures from now on, whichever
  // set was entered last.
  void number_as(const ProjectAst& set);
  // What a lane of the main track drives ("Song Tempo"), or its target id.
  std::string main_automation_target(const std::string& target) const;

  // "\"Bass\"" or, when unknown or blank, "track 12".
  std::string track(const TrackId& id) const;
  // "\"Intro\"", "clip at bar 5.1.1" for a known clip with a blank name, or "clip 40".
  std::string clip(const TrackId& track, const ClipId& clip) const;
  // Where the clip is, whatever its name: "clip at bar 5.1.1", "clip in
  // slot 3" (what clip() gives when the clip is unknown).
  std::string clip_place(const TrackId& track, const ClipId& clip) const;
  // The same as the set entered first that held them: what a removal names.
  // Live may give a removed track's or clip's Id to a new one, whose name
  // the lookups above give.
  std::string removed_track(const TrackId& id) const;
  std::string removed_clip(const TrackId& track, const ClipId& clip) const;
  // "\"Pro-Q 3\"": the name the musician knows the device by (the one they
  // gave it, a plug-in's own, else its element name), or "device 7".
  // Devices are numbered per track in Live, so a device is looked up on its
  // track first; the lookup by id alone is the fallback when the pair is
  // unknown, and serves callers that have no track.
  std::string device(const TrackId& track, const DeviceId& device) const;
  std::string device(const DeviceId& device) const;
  // The device as the first set added that holds it knew it: what a removal
  // took away, even where another device has since taken its Id.
  std::string removed_device(const TrackId& track, const DeviceId& device) const;
  // A device parameter as Live lists it ("Macro 1", or the name the
  // musician gave the macro), else the parameter's own name.
  std::string param(const TrackId& track, const DeviceId& device, const std::string& param) const;
  // What an automation lane of the track drives ("Volume", "Send A",
  // "Saturator: Drive"), or the target id itself when no set names it.
  std::string automation_target(const TrackId& track, const std::string& target) const;
  // A send as Live letters it, with the return it feeds when the newer set
  // has one there: "Send A (\"A Reverb\")".
  std::string send(std::uint32_t index) const;

 private:
  struct PairHash {
    template <class A, class B>
    std::size_t operator()(const std::pair<A, B>& key) const noexcept {
      std::size_t h = std::hash<A>{}(key.first);
      return h ^ (std::hash<B>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };

  std::unordered_map<TrackId, std::string> tracks_;
  std::unordered_map<std::pair<TrackId, ClipId>, ClipName, PairHash> clips_;
  std::unordered_map<TrackId, std::string> first_tracks_;
  std::unordered_map<std::pair<TrackId, ClipId>, ClipName, PairHash> first_clips_;
  struct DeviceNames {
    std::string first;  // from the first set that held the device
    std::string last;
  };

  std::unordered_map<std::pair<TrackId, DeviceId>, DeviceNames, PairHash> devices_;
  std::unordered_map<DeviceId, std::string> devices_by_id_;
  std::unordered_map<std::pair<TrackId, std::string>, std::string, PairHash> lanes_;
  // Keyed by track, device and parameter name, NUL-joined.
  std::unordered_map<std::string, std::string> params_;
  std::unordered_map<std::string, std::string> main_lanes_;
  TimeSignature time_sig_{4, 4};
  Meter meter_{};
  // The first set's clips of each track that has clips without an Id of
  // their own: a later set's such clips are entered under the ids they go by
  // beside these, the ids its deltas carry.
  bool entered_ = false;
  std::unordered_map<TrackId, std::vector<Clip>> first_ranked_clips_;
  std::vector<std::string> returns_;  // the return tracks' names, in order
};

// One display row of a delta: kind "add", "remove" or "change", the delta's
// category, and its summary without the leading mark.
struct DeltaSummary {
  std::string kind;
  std::string category;
  std::string text;
  bool operator==(const DeltaSummary&) const = default;

  static DeltaSummary from_delta(const SemanticDelta& delta, const NameMap& names);
};

// {"kind":…,"category":…,"text":…}
void write_json(json::Writer& out, const DeltaSummary& summary);

// What a list of changes cut short says of the ones it leaves out:
// "… and <count> more changes".
std::string more_changes_text(std::size_t count);
// The row that stands for them at the end of a diff's rows: a change of the
// category "More changes".
DeltaSummary more_changes_row(std::size_t count);

}  // namespace tarno::models
