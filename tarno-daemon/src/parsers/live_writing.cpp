#include "parsers/live_writing.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "models/one_value.hpp"
#include "parsers/ableton.hpp"

namespace tarno::parsers::live_writing {

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// The rule by name: each entry says what the thing is. An entry stands on
// a real save that changed it without the musician, or on the sweep of
// every value of real sets one at a time (bench/leaf_sweep), read by what
// the value is. Beside these, the elements every walk of the reader skips
// (ableton::is_excluded: a clip's key lanes shown, OverwriteProtectionNumber
// and a scroller's view) are Live's own writing, and the shapes below
// (by_shape) cover the names Live gives a family of such things.
struct Entry {
  std::string_view name;
  What what;
};

constexpr Entry kRule[] = {
    // What a window or panel shows: a track or device folded or expanded,
    // which lanes and panels are open, their sizes, splitters and scroll.
    {"IsExpanded", What::View},
    {"IsFolded", What::View},
    {"BreakoutIsExpanded", What::View},
    {"ViewData", What::View},
    {"ShouldShowPresetName", What::View},
    {"PreferredContentViewMode", What::View},
    {"AutomationLanes", What::View},  // the automation lanes shown under a track
    {"ClipEnvelopeChooserViewState", What::View},
    {"AutomationTransformViewState", What::View},
    {"ExpressionLanes", What::View},
    {"ContentLanes", What::View},
    {"IsContentSplitterOpen", What::View},
    {"IsExpressionSplitterOpen", What::View},
    {"ContentSplitterProperties", What::View},
    {"BranchesSplitterProportion", What::View},  // a rack's chain list beside its devices
    {"MultiClipFocusMode", What::View},
    {"MultiClipLoopBarHeight", What::View},
    {"MidiFoldIn", What::View},
    {"MidiFoldMode", What::View},
    {"MidiEditorLaneModel", What::View},
    {"TrackHeaderWidth", What::View},
    {"SessionViewBranchWidth", What::View},
    {"LaneHeight", What::View},
    {"MinTrackHeight", What::View},
    {"TrackSizeChoice", What::View},
    {"VelocityDetail", What::View},  // the size of a clip editor's velocity lane
    {"EnvelopeModePreferred", What::View},  // the arrangement showing envelopes rather than clips
    {"MidiTargetPrefersFoldOrIsNotUniform", What::View},
    {"CurrentTab", What::View},
    {"AreTakeLanesFolded", What::View},
    {"AreAdditionalAutomationLanesFolded", What::View},
    {"ArrangerShowOverView", What::View},
    {"SessionShowOverView", What::View},
    {"ViewsToRestoreWhenUnfolding", What::View},
    {"TempoAutomationViewTop", What::View},
    {"TempoAutomationViewBottom", What::View},
    {"ShowBranchesInSessionMixer", What::View},
    {"TrackUnfolded", What::View},  // a track folded in the arrangement
    {"GroupedTracksRevealed", What::View},
    {"NumVisibleMacroControls", What::View},
    {"RangeTypeIndex", What::View},  // which of a rack's zones its editor shows
    {"CurrentOverlay", What::View},  // which envelope an instrument's display shows
    {"VisibleDisplay", What::View},
    {"ViewSettings", What::View},
    {"ShowLfo", What::View},
    {"ShowFilter", What::View},
    {"SequencerNavigator", What::View},  // where the arrangement is scrolled and zoomed
    {"ChooserBar", What::View},
    // What is selected or highlighted.
    {"IsContentSelected", What::Selection},  // the track selected (Live 8 to 10)
    {"IsContentSelectedInDocument", What::Selection},
    {"HighlightedTrackIndex", What::Selection},
    {"IsHighlightedInSessionView", What::Selection},
    {"TimeSelection", What::Selection},
    {"Selection", What::Selection},  // a Sampler zone or a groove selected
    {"IsAutoSelectEnabled", What::Selection},  // a rack selecting the chain that plays
    // Windows.
    {"VideoWindowRect", What::Window},
    {"ShowVideoWindow", What::Window},
    {"WinPosX", What::Window},  // a plug-in's window
    {"WinPosY", What::Window},
    {"ControllerState", What::Window},  // a VST3's editor, beside the state it plays
    // How a value, a device or the time is drawn.
    {"SmpteFormat", What::Display},  // bars or time in the ruler
    {"ViewMode", What::Display},     // a Compressor's display
    {"SpectrumAnalyzer", What::Display},
    {"ShowsZonesInsteadOfNoteNames", What::Display},
    {"MidiTargetShowsZonesInsteadOfNoteNames", What::Display},
    {"DisplayPitchInHz", What::Display},
    {"VisualIndex", What::Display},  // a plug-in parameter's place in Live's list
    // What plays, is armed or recorded, where the playhead stands, the cue.
    {"SavedPlayingSlot", What::PlayState},
    {"SavedPlayingOffset", What::PlayState},
    {"Recorder", What::PlayState},
    {"Transport", What::PlayState},
    {"SoloOrPflSavedValue", What::PlayState},
    {"PreHearTrack", What::PlayState},  // the browser's preview
    {"Overdub", What::PlayState},
    {"ArrangementOverdub", What::PlayState},
    {"AutomationMode", What::PlayState},  // automation armed
    // What Live knows about a device or a file (a plug-in's own description
    // beside these goes by its place: Names::what).
    {"ParameterCount", What::Description},
    {"ProgramCount", What::Description},
    {"PluginVersion", What::Description},
    {"ByteOrder", What::Description},
    {"StoredAllParameters", What::Description},
    {"ParameterName", What::Description},    // a plug-in's name for its parameter: an update renames it
    {"SampleUsageHint", What::Description},  // how Live last saw a file used
    // Where Live found things.
    {"SourceContext", What::Location},  // where a device or sample came from
    {"LastModDate", What::Location},    // a file's date on that computer
    {"LastPresetFolder", What::Location},
    // Live's own numbering and the counters that hand numbers out.
    {"LomId", What::Counter},
    {"LomIdView", What::Counter},
    {"IsOnLomId", What::Counter},
    {"DeviceLomId", What::Counter},
    {"DeviceViewLomId", What::Counter},
    {"ParametersListWrapperLomId", What::Counter},
    {"NextPointeeId", What::Counter},
    {"NextColorIndex", What::Counter},
    {"ColorSequenceIndex", What::Counter},
    {"ModulationSourceCount", What::Counter},
    {"TakeId", What::Counter},
    {"NextId", What::Counter},
    // What Live writes anew from other values: the routing chooser's texts
    // from the target and the names around it.
    {"UpperDisplayString", What::Derived},
    {"LowerDisplayString", What::Derived},
    {"MemorizedFirstClipName", What::Derived},
    // What Live keeps for itself: freezing, warp and slice analysis,
    // loading into memory, recording, a locked rack's seal.
    {"NeedArrangerRefreeze", What::Internal},
    {"NeedRefreeze", What::Internal},
    {"PostProcessFreezeClips", What::Internal},
    {"FreezeStart", What::Internal},
    {"FreezeEnd", What::Internal},
    {"MarkersGenerated", What::Internal},
    {"MarkerDensity", What::Internal},
    {"AutoWarpTolerance", What::Internal},
    {"SamplesToAutoWarp", What::Internal},
    {"InitialSlicePointsFromOnsets", What::Internal},
    {"NeedsAnalysisData", What::Internal},
    {"HasImportedSlicePoints", What::Internal},
    {"InitUpdateAreSlicesFromOnsetsEditableAfterRead", What::Internal},
    {"ClipFadesAreInitialized", What::Internal},
    {"Ram", What::Internal},        // a clip played from memory
    {"LoadInRam", What::Internal},  // a sampler's samples held in memory
    {"KeepRecordMonitoringLatency", What::Internal},  // where recording places new audio
    {"LockId", What::Internal},
    {"LockSeal", What::Internal},
    // A frozen track plays what Live rendered from what it holds: the
    // rendering's player and clips (the Freeze flag goes by its place).
    {"FreezeSequencer", What::Internal},
    // The musician's names and texts.
    {"UserName", What::Name},
    {"Annotation", What::Name},
    {"Locators", What::Name},
    {"EffectiveName", What::Name},  // the name a track or chain shows
    {"LastPresetRef", What::Name},  // the preset a device was loaded from: Live's title bar names it
    // Colours (Color and ColorIndex go by their place: Names::what).
    {"AutoColored", What::Colour},
    {"AutoColorScheme", What::Colour},
    // Solo and audition switches.
    {"SoloSink", What::Audition},
    {"IsSoloed", What::Audition},
    {"SoloActivatedInSessionMixer", What::Audition},
    {"SoloInPlace", What::Audition},
    {"Solo", What::Audition},  // a Sampler zone soloed
    {"SoloLow", What::Audition},
    {"SoloMid", What::Audition},
    {"SoloHigh", What::Audition},
    {"AuditionOnOff", What::Audition},  // EQ Eight soloing the band being edited
    {"SideListen", What::Audition},
    {"SideChainListen", What::Audition},
    {"BassMonoAudition", What::Audition},
    {"BoomAudition", What::Audition},
    {"MidiPrelisten", What::Audition},
    // What a controller or MIDI map does to a value, and how a rack's
    // macros are reset, randomised and stored in variations.
    {"MidiControllerRange", What::Mapping},
    {"MidiCCOnOffThresholds", What::Mapping},
    {"KeyMidi", What::Mapping},
    {"ControllerLayoutCustomization", What::Mapping},
    {"ControllerLayoutRemoteable", What::Mapping},
    {"PowerMacroControlIndex", What::Mapping},
    {"PowerMacroMappingRange", What::Mapping},
    // What helps the musician edit.
    {"ExpressionGrid", What::EditingAid},
    {"BeatGrid", What::EditingAid},  // a sampler's editor grid (its slicing grid is SlicingBeatGrid)
    {"SnapAutomationToGrid", What::EditingAid},
    {"LockEnvelope", What::EditingAid},  // envelopes locked to the song, not the clips
    {"InKey", What::EditingAid},         // the scale highlighted in the editors
    {"IsInKey", What::EditingAid},
    {"ScaleInformation", What::EditingAid},  // the song's stays an edit where a device follows it
    {"AccidentalSpellingPreference", What::EditingAid},
    {"PreferFlatRootNote", What::EditingAid},
    {"NoteSpellingPreference", What::EditingAid},
    {"AutoQuantisation", What::EditingAid},  // what recording quantises new notes to
    {"LinkedTrackGroupId", What::EditingAid},  // tracks edited together
    {"NoteAlgorithms", What::EditingAid},      // Live 12's MIDI tools, before they are applied
    {"EditMode", What::EditingAid},            // the channel EQ Eight edits
    {"ActiveEditMode", What::EditingAid},
    {"AxisX", What::EditingAid},  // the parameters a plug-in's X-Y pad moves
    {"AxisY", What::EditingAid},
};

// The rest, by the shape of Live's names for them: what a window shows
// (…Visible), where it is scrolled (…Scroll…) or zoomed (…Zoom…), what is
// selected (Selected…, LastSelected…, IsSelected), the view states
// (ViewState…), the lists Live wraps its objects in (…ListWrapper), where a
// relative controller left a stepped knob (…RelativePosition), a rack
// macro's colour, name, info text, default, randomisation and variation
// exclusions and generic display (Macro….N).
What by_shape(std::string_view name) {
  if (name.starts_with("ViewState") || name.ends_with("Visible") ||
      name.find("Scroll") != std::string_view::npos || name.find("Zoom") != std::string_view::npos ||
      name.ends_with("ListWrapper"))
    return What::View;
  if (name.starts_with("Selected") || name.starts_with("LastSelected") || name == "IsSelected")
    return What::Selection;
  if (name.ends_with("RelativePosition")) return What::Derived;
  if (name.starts_with("MacroColor")) return What::Colour;
  if (name.starts_with("MacroDisplayNames.") || name.starts_with("MacroAnnotations.")) return What::Name;
  if (name.starts_with("MacroDefaults.") || name.starts_with("ExcludeMacroFrom")) return What::Mapping;
  if (name.starts_with("ForceDisplayGenericValue.")) return What::Display;
  // A key or MIDI map, wherever Live keeps one (a scene's launch, the clip
  // view's controls).
  if (name.ends_with("KeyMidi") || name.ends_with("KeyMidis")) return What::Mapping;
  return What::Heard;
}

const std::unordered_map<std::string_view, What>& rule_by_name() {
  static const std::unordered_map<std::string_view, What> rule = [] {
    std::unordered_map<std::string_view, What> map;
    for (const Entry& entry : kRule) map.emplace(entry.name, entry.what);
    return map;
  }();
  return rule;
}

// A plug-in's description: what its …PluginInfo holds beside the preset it
// plays, and the counts and versions beside that preset's state.
bool is_plugin_info(std::string_view name) {
  return name == "VstPluginInfo" || name == "Vst3PluginInfo" || name == "AuPluginInfo" ||
         name == "ClapPluginInfo";
}
bool is_plugin_preset(std::string_view name) {
  return name == "VstPreset" || name == "Vst3Preset" || name == "AuPreset" || name == "ClapPreset";
}
// A preset's description, in a plug-in preset: generic names, so only there.
bool is_preset_description(std::string_view name) {
  return name == "UniqueId" || name == "Type" || name == "Uid" || name == "DeviceType";
}
// A Max for Live device's parameter: beside its value (Timeable), what the
// patch says of it (its index, name, range, default, modulation range),
// which Live writes anew from the patch.
bool is_max_parameter(std::string_view name) { return name.starts_with("MxD") && name.ends_with("Parameter"); }
bool is_clip(std::string_view name) { return name == "AudioClip" || name == "MidiClip"; }

std::optional<std::string_view> value_of(const Document& doc, const Maybe& element) {
  if (!element) return std::nullopt;
  return doc.attribute(*element, "Value");
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Live 9 and 10 write the folders as RelativePathElement entries, Live 11
// and later one RelativePath text.
std::string relative_path(const Document& doc, ElementId file_ref) {
  const Maybe relative = doc.child(file_ref, "RelativePath");
  if (!relative) return {};
  if (const auto text = doc.attribute(*relative, "Value")) return std::string(*text);
  std::string joined;
  for (ElementId element : doc.children(*relative)) {
    if (doc.local_name(element) != "RelativePathElement") continue;
    joined += doc.attribute(element, "Dir").value_or("");
    joined += '/';
  }
  return joined;
}

// A relative path that stays inside the folder it starts from (the
// project's, Live's library): the same on any computer. One that climbs out
// ("../../Dropbox/…"; Live 8 to 10 write each step up as an empty Dir) says
// where the file lay on this one.
bool stays_below(std::string_view relative) {
  if (relative.empty()) return false;
  while (!relative.empty()) {
    const std::size_t slash = relative.find_first_of("/\\");
    const std::string_view step = relative.substr(0, slash);
    if (step.empty() || step == ".." || step.find(':') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return true;
}

// Live's own fingerprint of the file: size and CRC, from the original-file
// fields (Live 11 on) or the search hint (Live 8 to 10).
std::optional<std::pair<std::string_view, std::string_view>> size_and_crc(const Document& doc,
                                                                           ElementId file_ref) {
  const auto pick = [&](const Maybe& holder, std::string_view size_name, std::string_view crc_name)
      -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (!holder) return std::nullopt;
    const auto size = value_of(doc, doc.child(*holder, size_name));
    const auto crc = value_of(doc, doc.child(*holder, crc_name));
    if (!size || !crc || (*size == "0" && *crc == "0")) return std::nullopt;
    return std::pair(*size, *crc);
  };
  if (auto found = pick(file_ref, "OriginalFileSize", "OriginalCrc")) return found;
  return pick(doc.child(file_ref, "SearchHint"), "FileSize", "Crc");
}

constexpr char kField = '\x1f';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits (and a decimal part) that end just before `end` in `text`.
std::string_view number_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && (is_digit(text[start - 1]) || text[start - 1] == '.')) --start;
  while (start < end && !is_digit(text[start])) ++start;  // a leading point is none of it
  return text.substr(start, end - start);
}

// What Live 8 to 10 read from a scene's name and set when it launches: a
// tempo ("Chorus 128 BPM") and a signature ("6/8"), the rest of the name
// being a name. Empty when it carries neither.
std::string_view scene_launch_text(std::string_view name, std::string& out) {
  out.clear();
  std::string number;
  for (std::size_t at = 0; at + 3 <= name.size(); ++at) {
    const std::string_view word = name.substr(at, 3);
    const bool bpm = (word[0] | 0x20) == 'b' && (word[1] | 0x20) == 'p' && (word[2] | 0x20) == 'm';
    if (!bpm) continue;
    std::size_t end = at;
    while (end > 0 && name[end - 1] == ' ') --end;
    const std::string_view tempo = number_before(name, end);
    if (tempo.empty()) continue;
    out += models::canonical_number(tempo, number);
    out += " BPM";
    break;
  }
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    const std::string_view count = number_before(name, slash);
    std::size_t end = slash + 1;
    while (end < name.size() && is_digit(name[end])) ++end;
    const std::string_view unit = name.substr(slash + 1, end - slash - 1);
    if (count.empty() || unit.empty() || count.find('.') != std::string_view::npos) continue;
    if (!out.empty()) out += ' ';
    out.append(count).append(1, '/').append(unit);
    break;
  }
  return out;
}

// A point of a lane: an event of the Events of an envelope's Automation,
// or of a parameter's ArrangerAutomation (Live 8 and 9) from the song's
// start on (before it, the event is the parameter's value).
enum class Point { None, Envelope, Parameter };

Point lane_point(const Document& doc, ElementId e) {
  const Maybe events = doc.parent(e);
  if (!events || doc.local_name(*events) != "Events") return Point::None;
  const Maybe holder = doc.parent(*events);
  if (!holder) return Point::None;
  const std::string_view name = doc.local_name(*holder);
  if (name == "Automation") return Point::Envelope;
  if (name != "ArrangerAutomation") return Point::None;
  const auto time = doc.attribute(e, "Time");
  const auto at = time ? ableton::read_number(*time) : std::nullopt;
  return at && *at >= 0.0 ? Point::Parameter : Point::None;
}

}  // namespace

Kind kind_of(What what) {
  switch (what) {
    case What::Heard:
      return Kind::Edit;
    case What::Name:
    case What::Colour:
    case What::Audition:
    case What::Mapping:
    case What::EditingAid:
      return Kind::Unheard;
    default:
      return Kind::Own;
  }
}

std::string_view describe(What what) {
  switch (what) {
    case What::Heard: return "heard";
    case What::View: return "view";
    case What::Selection: return "selection";
    case What::Window: return "window";
    case What::Display: return "display";
    case What::PlayState: return "play state";
    case What::Description: return "description";
    case What::Location: return "location";
    case What::Counter: return "counter";
    case What::Derived: return "derived";
    case What::Internal: return "internal";
    case What::Name: return "name";
    case What::Colour: return "colour";
    case What::Audition: return "audition";
    case What::Mapping: return "mapping";
    case What::EditingAid: return "editing aid";
  }
  return "heard";
}

What what_of(std::string_view local_name) {
  if (ableton::is_excluded(local_name)) return What::View;
  const auto& rule = rule_by_name();
  if (const auto hit = rule.find(local_name); hit != rule.end()) return hit->second;
  return by_shape(local_name);
}

Kind kind_of(std::string_view local_name) { return kind_of(what_of(local_name)); }

bool is_own_attribute(std::string_view name) { return name == "Id" || name == "Uuid"; }

What attribute_what(std::string_view name) {
  // Most attributes of a set are these, which are values.
  if (name == "Value" || name == "Time") return What::Heard;
  if (is_own_attribute(name)) return What::Counter;
  return what_of(name);
}

bool is_heard_path(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    part = part.substr(0, part.find('#'));
    if (kind_of(part) != Kind::Edit) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

bool is_own_clip_setting(std::string_view path, bool looping) {
  if (path == "Loop/OutMarker" || path == "Loop/HiddenLoopStart" || path == "Loop/HiddenLoopEnd")
    return true;
  return path == "Loop/LoopEnd" && !looping;
}

void append_file_identity(const Document& doc, ElementId file_ref, std::string& out) {
  const auto absolute = value_of(doc, doc.child(file_ref, "Path"));
  const std::string relative = relative_path(doc, file_ref);
  std::string_view name = value_of(doc, doc.child(file_ref, "Name"))
                              .value_or(doc.attribute(file_ref, "Name").value_or(""));
  if (name.empty()) name = last_component(!relative.empty() ? std::string_view(relative) : absolute.value_or(""));
  out += name;
  out += kField;
  if (const auto fingerprint = size_and_crc(doc, file_ref)) {
    out += fingerprint->first;
    out += kField;
    out += fingerprint->second;
  } else if (stays_below(relative)) {
    out += relative;
  }
}

std::uint64_t Digest::hash(std::string_view piece) {
  // MurmurHash64A: fixed here, so stored digests keep their meaning.
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr int kShift = 47;
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (piece.size() * kMul);
  const char* data = piece.data();
  std::size_t left = piece.size();
  while (left >= 8) {
    std::uint64_t k;
    std::memcpy(&k, data, 8);
    k *= kMul;
    k ^= k >> kShift;
    k *= kMul;
    h ^= k;
    h *= kMul;
    data += 8;
    left -= 8;
  }
  if (left > 0) {
    std::uint64_t k = 0;
    for (std::size_t i = left; i-- > 0;) k = (k << 8) | static_cast<unsigned char>(data[i]);
    h ^= k;
    h *= kMul;
  }
  h ^= h >> kShift;
  h *= kMul;
  h ^= h >> kShift;
  return h;
}

void Digest::add_hashed(std::uint64_t piece_hash, std::size_t size) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  state_ ^= piece_hash + kGolden + (state_ << 6) + (state_ >> 2);
  state_ = state_ * kPrime + size;
}

Names::Names(const Document& doc)
    : doc_(doc),
      whats_(doc.per_name([](std::string_view, std::string_view local) { return what_of(local); })),
      hashes_(doc.per_name([](std::string_view full, std::string_view) { return Digest::hash(full); })),
      marks_(doc.per_name([](std::string_view, std::string_view local) -> std::uint8_t {
        if (local == "FileRef") return kFileRef;
        if (local == "SampleRef") return kSampleRef;
        if (local == "Color" || local == "ColorIndex") return kColour;
        if (local == "Grid") return kGrid;
        if (is_plugin_info(local)) return kPluginInfo;
        if (is_plugin_preset(local)) return kPluginPreset;
        if (local == "Preset") return kPreset;
        if (local == "PlugName" || local == "Name") return kPluginName;
        if (is_preset_description(local)) return kPresetDescription;
        if (local == "Freeze") return kFreeze;
        if (local == "TimeSignature") return kTimeSignature;
        if (local == "Scene") return kScene;
        if (is_clip(local)) return kClip;
        if (is_max_parameter(local)) return kMaxParameter;
        return kNone;
      })) {}

What Names::what(ElementId e) const {
  const What by_name = whats_[doc_.name_id(e)];
  if (by_name != What::Heard) return by_name;
  const std::uint8_t own = mark(e);
  const bool leaf = doc_.subtree_end(e) == e + 1;
  // A colour is a Value of its own, unlike a device parameter of that name
  // (Saturator's Color), which holds a Manual.
  if (own == kColour) return leaf && doc_.attribute(e, "Value") ? What::Colour : What::Heard;
  // An editor's grid holds its settings; a groove's Grid is a value.
  if (own == kGrid) return leaf ? What::Heard : What::EditingAid;
  // A track's frozen flag, unlike Ping Pong Delay's Freeze, which holds a Manual.
  if (own == kFreeze) return leaf && doc_.attribute(e, "Value") ? What::Internal : What::Heard;
  const Maybe parent = doc_.parent(e);
  if (!parent) return What::Heard;
  const std::uint8_t holder = mark(*parent);
  // Beside the preset it plays and its own name (which plug-in it is).
  if (holder == kPluginInfo && own != kPreset && own != kPluginName) return What::Description;
  // The preset's or program's name is the plug-in's, as are its counts.
  if (holder == kPluginPreset && (own == kPresetDescription || own == kPluginName)) return What::Description;
  if (holder == kMaxParameter && doc_.local_name(e) != "Timeable") return What::Description;
  // A clip's own signature sets its grid and how its bars are numbered.
  if (holder == kClip && own == kTimeSignature) return What::EditingAid;
  // Live 11 on keeps a scene's tempo and signature apart from its name.
  if (holder == kScene && own == kPluginName) return What::Name;
  return What::Heard;
}

void Sha256Feed::add(std::string_view piece) {
  if (buffer_.size() + piece.size() > kFlushAt) flush();
  if (piece.size() > kFlushAt) {
    hasher_.update(piece);
  } else {
    buffer_.append(piece);
  }
}

void Sha256Feed::digest(std::uint64_t value) {
  std::array<char, sizeof value> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  add(std::string_view(bytes.data(), bytes.size()));
}

void Sha256Feed::flush() {
  if (!buffer_.empty()) hasher_.update(std::string_view(buffer_));
  buffer_.clear();
}

models::ContentHash Sha256Feed::finish() {
  flush();
  return models::ContentHash{.bytes = hasher_.finish()};
}

namespace {

// Where a shape walk stands: the elements open around the one walked, each
// with the name of its last child walked, and whether it lies in a list
// entry past the first.
class ShapeStack {
 public:
  explicit ShapeStack(const Document& doc) : doc_(doc) {}

  // Enters `e`; false when it repeats a list entry, whose shape the first
  // entry gave.
  bool enter(ElementId e) {
    while (!open_.empty() && e >= open_.back().end) open_.pop_back();
    bool repeat = false;
    if (!open_.empty()) {
      Open& parent = open_.back();
      repeat = parent.repeat || parent.last_child == doc_.name_id(e);
      parent.last_child = doc_.name_id(e);
    }
    depth_ = open_.size();
    if (doc_.subtree_end(e) > e + 1) open_.push_back({doc_.subtree_end(e), kNone, repeat});
    return !repeat;
  }
  std::size_t depth() const { return depth_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  struct Open {
    ElementId end;
    std::uint32_t last_child;
    bool repeat;
  };
  const Document& doc_;
  std::vector<Open> open_;
  std::size_t depth_ = 0;
};

// A digest of the whole walk beside one per group of the top's children
// (models::Unread's pieces), fed the same pieces.
class Split {
 public:
  void select(std::size_t group) { group_ = group; }
  void add(std::string_view piece) { add_hashed(Digest::hash(piece), piece.size()); }
  void add_hashed(std::uint64_t piece_hash, std::size_t size) {
    whole_.add_hashed(piece_hash, size);
    groups_[group_].add_hashed(piece_hash, size);
    used_ |= 1U << group_;
  }
  void name(std::string_view full, std::uint64_t full_hash) { add_hashed(full_hash, full.size()); }
  void digest(std::uint64_t value) { add_hashed(value, sizeof value); }
  std::uint64_t value() const { return whole_.value(); }
  std::uint64_t group(std::size_t g) const { return groups_[g].value(); }
  bool used(std::size_t g) const { return (used_ >> g & 1U) != 0; }

 private:
  Digest whole_;
  std::array<Digest, models::kUnreadPieces> groups_{};
  std::size_t group_ = 0;
  std::uint32_t used_ = 0;
};

}  // namespace

template <class Sink>
void Walk::feed(ElementId top, Sink& out) const {
  walk(top, out, static_cast<Digest*>(nullptr));
}

models::Unread Walk::unread(ElementId top) const {
  Split value;
  Split shape;
  walk(top, value, &shape);
  models::Unread out{.value = value.value(), .shape = shape.value()};
  for (std::size_t g = 0; g < models::kUnreadPieces; ++g) {
    if (value.used(g) || shape.used(g)) out.pieces.push_back(models::unread_piece(g, value.group(g), shape.group(g)));
  }
  // One group tells no more than the whole: none kept (a set of a million
  // empty tracks would hold one per track).
  if (out.pieces.size() < 2) out.pieces.clear();
  return out;
}

template <class Sink, class Shape>
void Walk::walk(ElementId top, Sink& out, Shape* shape) const {
  constexpr bool kSplit = std::is_same_v<Sink, Split>;
  // The top's child the walk stands in ends here.
  ElementId piece_end = top + 1;
  const auto select = [&](ElementId e) {
    if constexpr (kSplit) {
      const std::size_t group = names.hash(e) % models::kUnreadPieces;
      out.select(group);
      shape->select(group);
    }
  };
  select(top);
  auto next_told = std::lower_bound(told.begin(), told.end(), top);
  std::string identity;
  std::string number;
  std::optional<ShapeStack> stack;
  if (shape) stack.emplace(doc);
  // Enters `e` into the shape: its depth and name where it adds to it (the
  // first of a list's entries), true then.
  const auto enter_shape = [&](ElementId e) {
    if (!stack || !stack->enter(e)) return false;
    shape->digest(stack->depth());
    shape->name(doc.name(e), names.hash(e));
    return true;
  };
  // An attribute the walk leaves out: Live's own, or unheard where unheard
  // things are not wanted.
  const auto left_out = [&](std::string_view attribute) {
    const Kind kind = kind_of(attribute_what(attribute));
    return kind == Kind::Own || (kind == Kind::Unheard && !with_unheard);
  };
  const ElementId end = doc.subtree_end(top);
  for (ElementId e = top; e < end;) {
    if (kSplit && e >= piece_end) {
      select(e);
      piece_end = doc.subtree_end(e);
    }
    while (next_told != told.end() && *next_told < e) ++next_told;
    const bool value_told = next_told != told.end() && *next_told == e;
    const bool leaf = doc.subtree_end(e) == e + 1;
    if (e != top) {
      const Kind kind = names.kind(e);
      if (kind == Kind::Own || (kind == Kind::Unheard && !with_unheard) || (skip && skip(e))) {
        e = doc.subtree_end(e);
        continue;
      }
      // A value told apart is still written: it keeps its place in the
      // shape, whether or not it reads as the model wants it.
      if (value_told && leaf) {
        if (enter_shape(e)) {
          for (const xml::Attribute& a : doc.attributes(e)) {
            if (!left_out(a.name)) shape->add(a.name);
          }
        }
        ++e;
        continue;
      }
    }
    const Point point_kind = lanes_told && leaf && e != top ? lane_point(doc, e) : Point::None;
    if (point_kind == Point::Parameter) {
      ++e;
      continue;
    }
    const bool shaped = enter_shape(e);
    if (e != top) {
      const bool sample = names.is_sample_ref(e);
      if (names.is_file_ref(e) || sample) {
        identity.clear();
        const Maybe file = sample ? doc.child(e, "FileRef") : Maybe(e);
        if (file) append_file_identity(doc, *file, identity);
        out.name(doc.name(e), names.hash(e));
        out.add(identity);
        e = doc.subtree_end(e);
        continue;
      }
      if (const auto digests = stand_in ? stand_in(e) : std::nullopt) {
        out.name(doc.name(e), names.hash(e));
        out.digest(digests->value);
        if (shaped) shape->digest(digests->shape);
        e = doc.subtree_end(e);
        continue;
      }
    }
    const bool point = point_kind == Point::Envelope;
    // A scene's name as Live 8 to 10 write it: only what it sets is heard.
    const bool scene_name = !with_unheard && e != top && names.is_scene(e);
    out.name(doc.name(e), names.hash(e));
    for (const xml::Attribute& a : doc.attributes(e)) {
      if (top_told && e == top) break;
      if (left_out(a.name)) continue;
      const bool fed = !(value_told && a.name == "Value") && !(point && (a.name == "Time" || a.name == "Value"));
      if constexpr (!std::is_same_v<Sink, Sha256Feed>) {
        const std::uint64_t name_hash = Digest::hash(a.name);
        if (shaped) shape->add_hashed(name_hash, a.name.size());
        if (!fed) continue;
        out.add_hashed(name_hash, a.name.size());
      } else {
        if (!fed) continue;
        out.add(a.name);
      }
      if (scene_name && a.name == "Value") {
        out.add(scene_launch_text(a.value, number));
      } else {
        out.add(models::canonical_number(a.value, number));
      }
    }
    xml::for_each_line(doc.text(e), [&](std::string_view line) { out.add(line); });
    ++e;
  }
}

template void Walk::feed<Digest>(ElementId, Digest&) const;
template void Walk::feed<Sha256Feed>(ElementId, Sha256Feed&) const;

}  // namespace tarno::parsers::live_writing
