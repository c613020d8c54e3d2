/*
 * Renders SemanticDelta changes, a variant with one alternative per kind of change, as
 * people-facing summary lines, as JSON and as record-style debug text. Three visitors do the work.
 * Summary builds a line that starts with a "+", "-" or "~" mark. JsonBody writes a kind's payload,
 * and write_json wraps it under the kind's name. DebugBody builds the inside of a "Kind { ... }"
 * record. NameMap is filled from one or more parsed sets through add_ast before any summary is
 * asked for. It keeps the latest name of each track, clip and device for things that still exist,
 * and the first-seen name for things that were removed. DeltaSummary::from_delta joins a summary
 * line with its row kind and category, and strips the leading mark.
 */
#include "models/delta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "diagnostic.hpp"
#include "json/json.hpp"
#include "models/device_names.hpp"
#include "models/display_numbers.hpp"
#include "models/readable.hpp"
#include "parsers/clip_identity.hpp"
#include "utf8.hpp"

namespace tarno::models {

namespace {

using D = SemanticDelta;

// Indexed by value.index(), so the order must follow the variant's alternatives one for one.
// kind_name() reads this table, and write_json uses the result as the outer JSON key. A list
// longer than kKindCount fails to compile; a shorter one leaves empty names at the end.
constexpr std::array<std::string_view, D::kKindCount> kKindNames = {
    "TrackAdded",         "TrackRemoved",        "TrackRenamed",          "TrackMuted",
    "TrackVolumeChanged", "TrackPanChanged",     "TrackColorChanged",     "ClipAdded",
    "ClipRemoved",        "ClipMoved",           "ClipResized",           "ClipRenamed",
    "ClipContentChanged", "DeviceAdded",         "DeviceRemoved",         "DeviceEnabled",
    "DeviceParamChanged", "AutomationChanged",   "AutomationLaneRemoved", "TempoChanged",
    "TimeSigChanged",     "MasterVolumeChanged",
    // song time and clip switches
    "ClipActivated", "ClipLoopSwitched", "MainAutomationChanged", "MainAutomationLaneRemoved",
    "TimeSigMarkerChanged",
    // sends, groups, device details
    "SendLevelChanged",   "TrackGroupChanged",   "DeviceDetailChanged",
    // routing
    "TrackOutputChanged",
    // input, crossfade assign, launch box
    "TrackInputChanged", "TrackCrossfadeChanged", "ClipLaunchChanged",
    // what the model has no line for
    "DeviceSettingsChanged", "ClipSettingsChanged", "TrackSettingsChanged", "SongSettingsChanged",
};

// Indexed like kKindNames, so position 3 (TrackMuted) gives "Track settings". category() overrides
// only DeviceDetailChanged rows whose detail adds or removes a device. Every other kind reads its
// group straight from here.
constexpr std::array<std::string_view, D::kKindCount> kCategories = {
    "Tracks added",    "Tracks removed",  "Tracks renamed", "Track settings", "Track settings",
    "Track settings",  "Track settings",  "Clips added",    "Clips removed",  "Clips arranged",
    "Clips arranged",  "Clips renamed",   "Clips edited",   "Devices added",  "Devices removed",
    "Device settings", "Device settings", "Automation",     "Automation",     "Song settings",
    "Song settings",   "Song settings",
    // song time and clip switches
    "Clips edited", "Clips edited", "Automation", "Automation", "Song settings",
    // sends, groups; a device detail's category goes by what changed
    "Track settings",  "Track settings",  "Device settings",
    // routing
    "Track settings",
    // input, crossfade assign, launch box
    "Track settings", "Track settings", "Clips edited",
    // what the model has no line for
    "Device settings", "Clips edited", "Track settings", "Song settings",
};

// Any kind other than DeviceDetailChanged reads as Param. Param matches none of the add/remove
// cases in category()'s switch, so those callers fall through to their default branch.
D::Detail detail_of(const D& delta) {
  const auto* detail = std::get_if<D::DeviceDetailChanged>(&delta.value);
  return detail ? detail->what : D::Detail::Param;
}

// The row kind; it always matches the summary's leading mark.
std::string_view row_kind(const D& delta) {
  // A marker with no old signature counts as added, and one with no new signature as removed. The
  // add test comes first, so a marker with neither counts as added.
  if (const auto* marker = std::get_if<D::TimeSigMarkerChanged>(&delta.value)) {
    if (!marker->from) return "add";
    if (!marker->to) return "remove";
    return "change";
  }
  if (std::holds_alternative<D::MainAutomationLaneRemoved>(delta.value)) return "remove";
  // Rack-level details decide for themselves. Adding or removing a device or chain inside a rack
  // counts as add or remove; every other detail is a change.
  if (std::holds_alternative<D::DeviceDetailChanged>(delta.value)) {
    switch (detail_of(delta)) {
      case D::Detail::DeviceAdded:
      case D::Detail::ChainAdded:
        return "add";
      case D::Detail::DeviceRemoved:
      case D::Detail::ChainRemoved:
        return "remove";
      default:
        return "change";
    }
  }
  // These positions match kKindNames (0 TrackAdded, 7 ClipAdded, 13 DeviceAdded, 18
  // AutomationLaneRemoved). Reordering the variant's alternatives shifts them, and then add/remove
  // rows are misclassified.
  switch (delta.index()) {
    case 0:   // TrackAdded
    case 7:   // ClipAdded
    case 13:  // DeviceAdded
      return "add";
    case 1:   // TrackRemoved
    case 8:   // ClipRemoved
    case 14:  // DeviceRemoved
    case 18:  // AutomationLaneRemoved
      return "remove";
    default:
      return "change";
  }
}

using utf8::is_blank;

// Names go in unescaped and cut to what people read: the texts are for
// people, not parsers.
std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", readable_text(text)); }

// A thing known only by what identifies it: "track 12".
std::string by_id(std::string_view word, std::string_view id) {
  // The id goes out unquoted, so a reader can tell it apart from a real name, which in_quotes
  // wraps in quotes.
  return fmt::format("{} {}", word, readable_text(id));
}

// The bar number comes from bar_position_text under the set's meter, not from the raw start value.
std::string clip_at_bar(double start, const Meter& meter) {
  return fmt::format("clip at bar {}", bar_position_text(start, meter));
}

// A session clip's start says nothing about where it is (most are 0): its
// slot does.
std::optional<std::string> clip_in_slot(const ClipId& id) {
  // The id is parsed into a clip key. Only a SessionSlot key names a slot; any other key shape
  // gives no slot text.
  const auto key = parsers::clip_identity::to_clip_key(id);
  const auto* slot = std::get_if<parsers::clip_identity::SessionSlot>(&key);
  if (!slot) return std::nullopt;
  return fmt::format("clip in slot {}", slot->position);
}

// A clip without a name of its own.
std::string unnamed_clip(const ClipId& id, double start, const Meter& meter) {
  // A session clip is named by its slot, and only when the id is not a slot key does the bar
  // position name the clip.
  return clip_in_slot(id).value_or(clip_at_bar(start, meter));
}

// Names the Detail values for JSON and debug text. The return after the switch covers values
// outside the enum and reuses "Param".
std::string_view detail_name(D::Detail what) {
  switch (what) {
    case D::Detail::DeviceAdded:
      return "DeviceAdded";
    case D::Detail::DeviceRemoved:
      return "DeviceRemoved";
    case D::Detail::DeviceEnabled:
      return "DeviceEnabled";
    case D::Detail::DeviceDisabled:
      return "DeviceDisabled";
    case D::Detail::Param:
      return "Param";
    case D::Detail::PluginState:
      return "PluginState";
    case D::Detail::ChainVolume:
      return "ChainVolume";
    case D::Detail::ChainPan:
      return "ChainPan";
    case D::Detail::ChainMuted:
      return "ChainMuted";
    case D::Detail::ChainUnmuted:
      return "ChainUnmuted";
    case D::Detail::ChainAdded:
      return "ChainAdded";
    case D::Detail::ChainRemoved:
      return "ChainRemoved";
    case D::Detail::SampleReplaced:
      return "SampleReplaced";
    case D::Detail::DeviceMoved:
      return "DeviceMoved";
  }
  return "Param";
}

// A parameter's change as Live shows its values: a switch's state, a value
// in its unit, else the stored numbers.
std::string param_change_text(double from, double to, bool on_off, ParamUnit unit) {
  // A switch parameter is shown as on/off whatever its unit. The two AsStored units differ from
  // their plain forms. PercentAsStored holds 0–100, so a stored 50 becomes 0.5 before
  // percent_change_text. DecibelAsStored goes to db_change_text, while Decibel goes to
  // gain_change_text.
  if (on_off) return switch_change_text(from, to);
  switch (unit) {
    case ParamUnit::Percent:
      return percent_change_text(from, to);
    case ParamUnit::Decibel:
      return gain_change_text(from, to);
    case ParamUnit::PercentAsStored:
      return percent_change_text(from / 100.0, to / 100.0);
    case ParamUnit::DecibelAsStored:
      return db_change_text(from, to);
    case ParamUnit::Plain:
      break;
  }
  return number_change_text(from, to);
}

// A sample's file as a change names it.
std::string sample_text(std::string_view file) {
  // An empty file name, meaning no sample loaded on that side, reads "no sample" rather than an
  // empty gap before or after the arrow.
  return file.empty() ? std::string("no sample") : std::string(file);
}

std::string state_word(bool on, std::string_view yes, std::string_view no) {
  return std::string(on ? yes : no);
}

// Live's crossfade assign buttons: A, B, or neither.
std::string crossfade_text(std::uint32_t assign) {
  // Only the codes 0, 1 and 2 have button names. Any other stored code is shown as its number, so
  // unexpected values stay visible.
  switch (assign) {
    case 0:
      return "A";
    case 1:
      return "none";
    case 2:
      return "B";
    default:
      return std::to_string(assign);
  }
}

// A chooser's entry by its number, or the number where Live has no such entry.
template <std::size_t N>
std::string entry_text(double value, const std::array<std::string_view, N>& entries) {
  // Only a whole number within the list maps to an entry. With kLaunchModes, 1.0 gives "Gate",
  // while 1.5, 4 or -1 fall through and print as numbers through fmt.
  if (value >= 0 && value < static_cast<double>(N) && value == std::floor(value)) {
    return std::string(entries[static_cast<std::size_t>(value)]);
  }
  return fmt::format("{}", value);
}

// Each table's position is the stored value it labels, so these lists must keep their order for
// entry_text to look them up by value.
constexpr std::array<std::string_view, 4> kLaunchModes = {"Trigger", "Gate", "Toggle", "Repeat"};
constexpr std::array<std::string_view, 15> kQuantizations = {
    "Global", "None", "8 Bars", "4 Bars", "2 Bars", "1 Bar", "1/2", "1/2T",
    "1/4",    "1/4T", "1/8",    "1/8T",   "1/16",   "1/16T", "1/32"};
constexpr std::array<std::string_view, 10> kFollowActions = {
    "No Action", "Stop", "Play Again", "Previous", "Next", "First", "Last", "Any", "Other", "Jump"};

// "Launch Mode Trigger → Gate": the setting as Live's launch box labels it,
// and its two values as the box shows them.
std::string launch_setting_text(LaunchSetting setting, double from, double to, TimeSignature sig) {
  // Captures from and to, so each chooser-style setting needs only its label and its list.
  const auto entries = [&](std::string_view label, const auto& list) {
    return fmt::format("{} {} → {}", label, entry_text(from, list), entry_text(to, list));
  };
  switch (setting) {
    case LaunchSetting::LaunchMode:
      return entries("Launch Mode", kLaunchModes);
    case LaunchSetting::Quantization:
      return entries("Quantization", kQuantizations);
    case LaunchSetting::Legato:
      return "Legato " + switch_change_text(from, to);
    case LaunchSetting::Velocity:
      return "Velocity " + percent_change_text(from, to);
    case LaunchSetting::FollowAction:
      return "Follow Action " + switch_change_text(from, to);
    case LaunchSetting::FollowTime:
      // Follow times are lengths in bars and beats, so they go through bar_duration_text with the
      // set's time signature rather than as raw numbers.
      return fmt::format("Follow Action Time {} → {}", bar_duration_text(from, sig), bar_duration_text(to, sig));
    case LaunchSetting::FollowLinked:
      // A nonzero value counts as linked, so any stored value other than 0.0 reads "Linked".
      return fmt::format("Follow Action {} → {}", from != 0.0 ? "Linked" : "Unlinked",
                         to != 0.0 ? "Linked" : "Unlinked");
    case LaunchSetting::FollowMultiplier:
      // Linked, the time counts the clip's plays.
      return fmt::format("Follow Action Time ×{} → ×{}", from, to);
    case LaunchSetting::ActionA:
      return entries("Follow Action A", kFollowActions);
    case LaunchSetting::ActionB:
      return entries("Follow Action B", kFollowActions);
    case LaunchSetting::ChanceA:
      return "Chance A " + whole_change_text(from, to);
    case LaunchSetting::ChanceB:
      return "Chance B " + whole_change_text(from, to);
    case LaunchSetting::ChancePercentA:
      // Like the PercentAsStored unit, these settings hold 0–100, so they are divided by 100
      // before percent_change_text.
      return "Chance A " + percent_change_text(from / 100.0, to / 100.0);
    case LaunchSetting::ChancePercentB:
      return "Chance B " + percent_change_text(from / 100.0, to / 100.0);
    case LaunchSetting::JumpA:
      return "Jump A " + whole_change_text(from, to);
    case LaunchSetting::JumpB:
      return "Jump B " + whole_change_text(from, to);
  }
  // Reached only for a setting outside the switch's cases, which prints the setting's own name and
  // the raw numbers.
  return fmt::format("{} {}", to_string(setting), number_change_text(from, to));
}

// The channels of Live's external ins and outs: "S0" is the pair 1/2, "M1"
// the single channel 2.
std::optional<std::string> channel_text(std::string_view code) {
  // The code is a letter, then a whole number with nothing after it. Stereo pairs count from 0:
  // "S0" gives 1/2 and "S3" gives 7/8. Mono channels add one: "M1" gives 2. "S1x", "S", "X0" and
  // any number above 1000 give no text, and the caller then shows the bare "Ext. In" or "Ext.
  // Out".
  if (code.size() < 2 || (code.front() != 'S' && code.front() != 'M')) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(code.data() + 1, code.data() + code.size(), n);
  if (error != std::errc() || end != code.data() + code.size() || n > 1000) return std::nullopt;
  if (code.front() == 'M') return std::to_string(n + 1);
  return fmt::format("{}/{}", 2 * n + 1, 2 * n + 2);
}

// Where a track takes its signal from on another track.
std::string_view tap_text(std::string_view tap) {
  // An unknown tap gives an empty view. routing_text appends a tap only when the text is not empty
  // and only for inputs.
  if (tap == "PreFxOut") return "Pre FX";
  if (tap == "PostFxOut") return "Post FX";
  if (tap == "TrackOut") return "Post Mixer";
  return {};
}

// std::visit needs one overload per alternative, so a new delta kind needs a line here as well as
// in JsonBody and DebugBody. The referenced NameMap must outlive the visitor.
struct Summary {
  const NameMap& names;

  std::string operator()(const D::TrackAdded& d) const {
    // A blank name is looked up instead. A track entered through add_ast then shows its
    // number-and-kind label, and an unknown id shows "track <id>".
    if (is_blank(d.track.name)) return fmt::format("+ Track added: {}", names.track(d.track.id));
    return fmt::format("+ Track added: {}", in_quotes(d.track.name));
  }
  std::string operator()(const D::TrackRemoved& d) const {
    // A removed track is gone from later sets, so it is named from first_tracks_, the first name
    // seen for it.
    return fmt::format("- Track removed: {}", names.removed_track(d.id));
  }
  std::string operator()(const D::TrackRenamed& d) const {
    // A blank old name falls back to the first-seen name, and a blank new one to the current
    // entry, which for an unnamed track is its number-and-kind label.
    return fmt::format("~ Track renamed: {} → {}",
                       is_blank(d.from) ? names.removed_track(d.id) : in_quotes(d.from),
                       is_blank(d.to) ? names.track(d.id) : in_quotes(d.to));
  }
  std::string operator()(const D::TrackMuted& d) const {
    return fmt::format("~ Track {}: {}", state_word(d.muted, "muted", "unmuted"),
                       names.track(d.id));
  }
  std::string operator()(const D::TrackVolumeChanged& d) const {
    return fmt::format("~ Track volume: {} — {}", names.track(d.id),
                       volume_change_text(d.from, d.to));
  }
  std::string operator()(const D::TrackPanChanged& d) const {
    return fmt::format("~ Track pan: {} — {}", names.track(d.id), pan_change_text(d.from, d.to));
  }
  std::string operator()(const D::TrackColorChanged& d) const {
    return fmt::format("~ Track color changed: {}", names.track(d.id));
  }
  std::string operator()(const D::ClipAdded& d) const {
    // A blank name gives the clip's slot, or its bar, taken from the clip carried in the delta
    // itself.
    const std::string own = is_blank(d.clip.name)
                                ? unnamed_clip(d.clip.id, d.clip.start, names.meter())
                                : in_quotes(d.clip.name);
    return fmt::format("+ Clip added: {} on {}", own, names.track(d.track));
  }
  std::string operator()(const D::ClipRemoved& d) const {
    // Named from first_clips_, the name or place the clip had in the earliest set, because later
    // sets no longer hold it.
    return fmt::format("- Clip removed: {} on {}", names.removed_clip(d.track, d.clip),
                       names.track(d.track));
  }
  std::string operator()(const D::ClipMoved& d) const {
    return fmt::format("~ Clip moved: {} on {} — bar {} → bar {}", names.clip(d.track, d.clip),
                       names.track(d.track), bar_position_text(d.from, names.meter()),
                       bar_position_text(d.to, names.meter()));
  }
  std::string operator()(const D::ClipResized& d) const {
    // The lengths are shown in bars using the time signature, not the meter used for positions.
    return fmt::format("~ Clip resized: {} on {} — {} bars", names.clip(d.track, d.clip),
                       names.track(d.track), bar_length_change_text(d.from, d.to, names.time_sig()));
  }
  std::string operator()(const D::ClipRenamed& d) const {
    // A clip without a name is placed, as everywhere else.
    return fmt::format("~ Clip renamed: {} → {} on {}",
                       is_blank(d.from) ? names.removed_clip(d.track, d.clip) : in_quotes(d.from),
                       is_blank(d.to) ? names.clip_place(d.track, d.clip) : in_quotes(d.to),
                       names.track(d.track));
  }
  std::string operator()(const D::ClipContentChanged& d) const {
    return fmt::format("~ Clip edited: {} on {}", names.clip(d.track, d.clip),
                       names.track(d.track));
  }
  std::string operator()(const D::DeviceAdded& d) const {
    // The delta carries the added device, so its own display name is used rather than a NameMap
    // lookup.
    return fmt::format("+ Device added: {} on {}", in_quotes(display_name(d.device)),
                       names.track(d.track));
  }
  std::string operator()(const D::DeviceRemoved& d) const {
    // Uses the device's first-seen name from devices_, since it no longer exists in the later set.
    return fmt::format("- Device removed: {} on {}", names.removed_device(d.track, d.device),
                       names.track(d.track));
  }
  std::string operator()(const D::DeviceEnabled& d) const {
    return fmt::format("~ Device {}: {} on {}", state_word(d.enabled, "enabled", "disabled"),
                       names.device(d.track, d.device), names.track(d.track));
  }
  std::string operator()(const D::DeviceParamChanged& d) const {
    // names.param prefers the label the set stored for this track, device and parameter, and falls
    // back to the parameter's Live name.
    return fmt::format("~ Device param: {} on {} — {} {}", names.device(d.track, d.device),
                       names.track(d.track), names.param(d.track, d.device, d.param),
                       param_change_text(d.from, d.to, d.on_off, d.unit));
  }
  std::string operator()(const D::AutomationChanged& d) const {
    return fmt::format("~ Automation changed: {} — {}", names.track(d.track),
                       names.automation_target(d.track, d.param));
  }
  std::string operator()(const D::AutomationLaneRemoved& d) const {
    return fmt::format("- Automation removed: {} — {}", names.track(d.track),
                       names.automation_target(d.track, d.param));
  }
  std::string operator()(const D::TempoChanged& d) const {
    return fmt::format("~ Tempo: {} → {} BPM", tempo_text(d.from), tempo_text(d.to));
  }
  std::string operator()(const D::TimeSigChanged& d) const {
    // The two numbers are printed straight, so 6/8 stays "6/8" rather than being reduced.
    return fmt::format("~ Time sig: {}/{} → {}/{}", d.from.first, d.from.second, d.to.first,
                       d.to.second);
  }
  std::string operator()(const D::MasterVolumeChanged& d) const {
    return fmt::format("~ Master volume: {}", volume_change_text(d.from, d.to));
  }
  std::string operator()(const D::ClipActivated& d) const {
    return fmt::format("~ Clip {}: {} on {}", state_word(d.active, "activated", "deactivated"),
                       names.clip(d.track, d.clip), names.track(d.track));
  }
  std::string operator()(const D::ClipLoopSwitched& d) const {
    return fmt::format("~ Clip loop {}: {} on {}", state_word(d.looping, "on", "off"),
                       names.clip(d.track, d.clip), names.track(d.track));
  }
  std::string operator()(const D::MainAutomationChanged& d) const {
    return fmt::format("~ Automation changed: main track — {}", names.main_automation_target(d.param));
  }
  std::string operator()(const D::MainAutomationLaneRemoved& d) const {
    return fmt::format("- Automation removed: main track — {}", names.main_automation_target(d.param));
  }
  std::string operator()(const D::TimeSigMarkerChanged& d) const {
    // The bar text is built once and shared by all three forms. When a side is missing, the
    // generic change line prints "?" for it.
    const std::string bar = fmt::format("bar {}", bar_position_text(d.at, names.meter()));
    if (!d.from && d.to) return fmt::format("+ Time sig change: {} at {}", sig_text(*d.to), bar);
    if (d.from && !d.to) return fmt::format("- Time sig change removed: {} at {}", sig_text(*d.from), bar);
    return fmt::format("~ Time sig change at {}: {} → {}", bar, d.from ? sig_text(*d.from) : "?",
                       d.to ? sig_text(*d.to) : "?");
  }
  std::string operator()(const D::SendLevelChanged& d) const {
    return fmt::format("~ Send level: {} — {} {}", names.track(d.track), names.send(d.index),
                       volume_change_text(d.from, d.to));
  }
  std::string operator()(const D::TrackGroupChanged& d) const {
    const std::string track = names.track(d.id);
    // An empty group id means no group on that side. Empty from means grouped, empty to means
    // ungrouped, and both set means regrouped. The old group goes through removed_track because it
    // may no longer exist.
    if (d.from.text.empty()) {
      return fmt::format("~ Track grouped: {} into {}", track, names.track(d.to));
    }
    if (d.to.text.empty()) {
      return fmt::format("~ Track ungrouped: {} from {}", track, names.removed_track(d.from));
    }
    return fmt::format("~ Track regrouped: {} from {} into {}", track,
                       names.removed_track(d.from), names.track(d.to));
  }
  std::string operator()(const D::TrackOutputChanged& d) const {
    // Output changes on the main track name it as "main track" instead of looking up a track id.
    return routing_line("Output", d.main ? std::string("main track") : names.track(d.track), d.from, d.to);
  }
  std::string operator()(const D::TrackInputChanged& d) const {
    return routing_line("Input", names.track(d.track), d.from, d.to);
  }
  std::string operator()(const D::TrackCrossfadeChanged& d) const {
    return fmt::format("~ Crossfade assign: {} — {} → {}", names.track(d.track), crossfade_text(d.from),
                       crossfade_text(d.to));
  }
  std::string operator()(const D::ClipLaunchChanged& d) const {
    return fmt::format("~ Clip launch: {} on {} — {}", names.clip(d.track, d.clip), names.track(d.track),
                       launch_setting_text(d.setting, d.from, d.to, names.time_sig()));
  }
  std::string operator()(const D::DeviceDetailChanged& d) const {
    // The place is built once. detail_change_text is dereferenced only for Param, ChainVolume,
    // ChainPan and SampleReplaced, the four details for which it returns a value.
    const std::string at = place(d.at);
    switch (d.what) {
      case D::Detail::DeviceAdded:
        return fmt::format("+ Device added: {}", at);
      case D::Detail::DeviceRemoved:
        return fmt::format("- Device removed: {}", at);
      case D::Detail::DeviceEnabled:
        return fmt::format("~ Device enabled: {}", at);
      case D::Detail::DeviceDisabled:
        return fmt::format("~ Device disabled: {}", at);
      case D::Detail::Param:
        return fmt::format("~ Device param: {} — {}", at, *detail_change_text(d));
      case D::Detail::PluginState:
        return fmt::format("~ Plug-in state changed: {}", at);
      case D::Detail::ChainVolume:
        return fmt::format("~ Chain volume: {} — {}", at, *detail_change_text(d));
      case D::Detail::ChainPan:
        return fmt::format("~ Chain pan: {} — {}", at, *detail_change_text(d));
      case D::Detail::ChainMuted:
        return fmt::format("~ Chain muted: {}", at);
      case D::Detail::ChainUnmuted:
        return fmt::format("~ Chain unmuted: {}", at);
      case D::Detail::ChainAdded:
        return fmt::format("+ Chain added: {}", at);
      case D::Detail::ChainRemoved:
        return fmt::format("- Chain removed: {}", at);
      case D::Detail::SampleReplaced:
        return fmt::format("~ Sample replaced: {} — {}", at, *detail_change_text(d));
      case D::Detail::DeviceMoved:
        // By the device it now precedes; by the one it follows where it
        // became the last.
        if (!d.before.empty()) return fmt::format("~ Device moved: {} — before {}", at, in_quotes(d.before));
        if (!d.after.empty()) return fmt::format("~ Device moved: {} — after {}", at, in_quotes(d.after));
        return fmt::format("~ Device moved: {}", at);
    }
    // Reached only for a Detail outside the switch's cases.
    return fmt::format("~ Device changed: {}", at);
  }
  std::string operator()(const D::DeviceSettingsChanged& d) const {
    return fmt::format("~ Device settings changed: {}", place(d.at));
  }
  std::string operator()(const D::ClipSettingsChanged& d) const {
    return fmt::format("~ Clip settings changed: {} on {}", names.clip(d.track, d.clip),
                       names.track(d.track));
  }
  std::string operator()(const D::TrackSettingsChanged& d) const {
    return fmt::format("~ Track settings changed: {}", names.track(d.id));
  }
  std::string operator()(const D::SongSettingsChanged&) const { return "~ Song settings changed"; }

 private:
  // Where a routing target takes a track's signal from or sends it, as
  // Live's choosers show it; none for a target of another shape (some sets
  // write theirs in code).
  std::optional<std::string> routing_text(std::string_view target) const {
    // A target reads "Kind/Place" with an optional "/rest" after it. Only the first slash after
    // the place splits, so rest keeps any further slashes. Examples: "AudioOut/Master" gives
    // "Master", "AudioIn/Master" gives "Resampling", "AudioIn/External/S0" gives "Ext. In 1/2",
    // and "AudioIn/Track.12/PostFxOut" gives track 12's name followed by " Post FX".
    const std::size_t slash = target.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view kind = target.substr(0, slash);
    const bool in = kind == "AudioIn" || kind == "MidiIn";
    if (!in && kind != "AudioOut" && kind != "MidiOut") return std::nullopt;
    std::string_view place = target.substr(slash + 1);
    std::string_view rest;
    if (const std::size_t end = place.find('/'); end != std::string_view::npos) {
      rest = place.substr(end + 1);
      place = place.substr(0, end);
    }
    // "None" reads differently by direction. An input shows "No Input", an audio output "Sends
    // Only", and a MIDI output "None".
    if (place == "None") return in ? "No Input" : kind == "AudioOut" ? "Sends Only" : "None";
    if (place == "Master" || place == "Main") return in ? std::string("Resampling") : std::string(place);
    // GroupTrack is accepted only for outputs. An input naming it matches nothing below and gives
    // no text.
    if (place == "GroupTrack" && !in) return "Group";
    // External covers audio in and out and MIDI out. A MIDI input uses the External.All form
    // handled next instead.
    if (place == "External" && kind != "MidiIn") {
      const std::string ext = in ? "Ext. In" : "Ext. Out";
      const auto channels = channel_text(rest);
      return channels ? ext + " " + *channels : ext;
    }
    if (place == "External.All" && kind == "MidiIn") {
      // The last part is the channel, counted from 0; -1 is all of them.
      if (rest == "-1") return "Ext: All Ins";
      std::uint32_t channel = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), channel);
      // Only channels 0–15 are accepted, and they show as 1–16. Any other text after the place
      // gives no routing text at all.
      if (error != std::errc() || end != rest.data() + rest.size() || channel > 15) return std::nullopt;
      return fmt::format("Ext: All Ins Ch. {}", channel + 1);
    }
    constexpr std::string_view kTrack = "Track.";
    if (place.starts_with(kTrack)) {
      // The id after "Track." is looked up like any track, so an id the map never saw shows "track
      // <id>".
      std::string text = names.track(TrackId{std::string(place.substr(kTrack.size()))});
      if (const std::string_view tap = tap_text(rest); in && !tap.empty()) text += fmt::format(" {}", tap);
      return text;
    }
    return std::nullopt;
  }
  // "~ Output: \"Bass\" — Master → Sends Only", or without the places where
  // a target names none the line could show, or both read alike.
  std::string routing_line(std::string_view what, const std::string& track, const std::optional<std::string>& from,
                           const std::optional<std::string>& to) const {
    // A side that is absent or has an unreadable target drops both places. So do two sides that
    // read alike, such as two tracks sharing a name. The line then says only that the routing
    // changed, and never shows a half-known or seemingly empty change.
    const auto a = from ? routing_text(*from) : std::nullopt;
    const auto b = to ? routing_text(*to) : std::nullopt;
    if (!a || !b || *a == *b) return fmt::format("~ {} changed: {}", what, track);
    return fmt::format("~ {}: {} — {} → {}", what, track, *a, *b);
  }
  static std::string sig_text(const TimeSignature& sig) { return fmt::format("{}/{}", sig.first, sig.second); }
  // "\"Reverb\" in \"Audio Effect Rack\" on \"Bass\"": the thing, the racks
  // it sits in from the innermost out, and its track.
  std::string place(const D::DevicePlace& at) const {
    // The innermost name comes first because the loop runs from the last element down. ["Audio
    // Effect Rack", "Reverb"] on Bass gives "\"Reverb\" in \"Audio Effect Rack\" on \"Bass\"".
    // Only the innermost entry, when blank, reads "a chain"; blank outer entries are quoted as
    // they are.
    std::string text;
    for (std::size_t i = at.names.size(); i-- > 0;) {
      if (!text.empty()) text += " in ";
      if (i + 1 == at.names.size() && is_blank(at.names[i])) {
        text += "a chain";
      } else {
        text += in_quotes(at.names[i]);
      }
    }
    return fmt::format("{} on {}", text, at.main ? std::string("the main track") : names.track(at.track));
  }
};

// An absent color is written as JSON null rather than omitted, so both keys are present for every
// color change.
void write_color(json::Writer& out, const std::optional<std::uint32_t>& color) {
  if (color) {
    out.number(*color);
  } else {
    out.null();
  }
}

// A time signature is written as a two-element array in [first, second] order.
void write_time_sig(json::Writer& out, const TimeSignature& sig) {
  out.begin_array().number(sig.first).number(sig.second).end_array();
}

// Writes the value under the kind's key; the caller opens and closes the
// outer object.
struct JsonBody {
  // Each overload writes one complete value; the caller, write_json, supplies the kind's key
  // around it. Most kinds write an object. TrackAdded and TrackRemoved write the track or id
  // straight, with no extra object around it.
  json::Writer& out;

  void operator()(const D::TrackAdded& d) const { write_json(out, d.track); }
  void operator()(const D::TrackRemoved& d) const { write_json(out, d.id); }
  void operator()(const D::TrackRenamed& d) const {
    out.begin_object().key("id");
    write_json(out, d.id);
    out.key("from").string(d.from).key("to").string(d.to).end_object();
  }
  void operator()(const D::TrackMuted& d) const {
    out.begin_object().key("id");
    write_json(out, d.id);
    out.key("muted").boolean(d.muted).end_object();
  }
  void operator()(const D::TrackVolumeChanged& d) const { id_from_to(d.id, d.from, d.to); }
  void operator()(const D::TrackPanChanged& d) const { id_from_to(d.id, d.from, d.to); }
  void operator()(const D::TrackColorChanged& d) const {
    out.begin_object().key("id");
    write_json(out, d.id);
    out.key("from");
    write_color(out, d.from);
    out.key("to");
    write_color(out, d.to);
    out.end_object();
  }
  void operator()(const D::ClipAdded& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    out.key("clip");
    write_json(out, d.clip);
    out.end_object();
  }
  void operator()(const D::ClipRemoved& d) const {
    // track_clip leaves its object open, so a kind with no further fields must close it here.
    track_clip(d.track, d.clip);
    out.end_object();
  }
  void operator()(const D::ClipMoved& d) const {
    track_clip(d.track, d.clip);
    out.key("from").number(d.from).key("to").number(d.to).end_object();
  }
  void operator()(const D::ClipResized& d) const {
    track_clip(d.track, d.clip);
    out.key("from").number(d.from).key("to").number(d.to).end_object();
  }
  void operator()(const D::ClipRenamed& d) const {
    track_clip(d.track, d.clip);
    out.key("from").string(d.from).key("to").string(d.to).end_object();
  }
  void operator()(const D::ClipContentChanged& d) const {
    track_clip(d.track, d.clip);
    out.key("from");
    write_json(out, d.from);
    out.key("to");
    write_json(out, d.to);
    out.end_object();
  }
  void operator()(const D::DeviceAdded& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    out.key("device");
    write_json(out, d.device);
    out.end_object();
  }
  void operator()(const D::DeviceRemoved& d) const {
    track_device(d.track, d.device);
    out.end_object();
  }
  void operator()(const D::DeviceEnabled& d) const {
    track_device(d.track, d.device);
    out.key("enabled").boolean(d.enabled).end_object();
  }
  void operator()(const D::DeviceParamChanged& d) const {
    track_device(d.track, d.device);
    out.key("param").string(d.param).key("from").number(d.from).key("to").number(d.to);
    // on_off appears only when true, and unit only when not Plain, so readers must treat a missing
    // key as false or as Plain.
    if (d.on_off) out.key("on_off").boolean(true);
    unit(d.unit);
    out.end_object();
  }
  // track_param closes its own object, unlike track_clip and track_device, so these two overloads
  // add nothing after it.
  void operator()(const D::AutomationChanged& d) const { track_param(d.track, d.param); }
  void operator()(const D::AutomationLaneRemoved& d) const { track_param(d.track, d.param); }
  void operator()(const D::TempoChanged& d) const { from_to(d.from, d.to); }
  void operator()(const D::TimeSigChanged& d) const {
    out.begin_object().key("from");
    write_time_sig(out, d.from);
    out.key("to");
    write_time_sig(out, d.to);
    out.end_object();
  }
  void operator()(const D::MasterVolumeChanged& d) const { from_to(d.from, d.to); }
  void operator()(const D::ClipActivated& d) const {
    track_clip(d.track, d.clip);
    out.key("active").boolean(d.active).end_object();
  }
  void operator()(const D::ClipLoopSwitched& d) const {
    track_clip(d.track, d.clip);
    out.key("looping").boolean(d.looping).end_object();
  }
  void operator()(const D::MainAutomationChanged& d) const {
    out.begin_object().key("param").string(d.param).end_object();
  }
  void operator()(const D::MainAutomationLaneRemoved& d) const {
    out.begin_object().key("param").string(d.param).end_object();
  }
  void operator()(const D::TimeSigMarkerChanged& d) const {
    // A missing signature on either side is written as null, so an added marker has "from": null
    // and a removed one "to": null.
    out.begin_object().key("at").number(d.at).key("from");
    optional_sig(d.from);
    out.key("to");
    optional_sig(d.to);
    out.end_object();
  }
  void operator()(const D::SendLevelChanged& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    out.key("index").number(std::uint64_t{d.index});
    out.key("from").number(d.from).key("to").number(d.to).end_object();
  }
  void operator()(const D::TrackOutputChanged& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    // The output's from and to are written as strings, and "main" appears only when set. Inputs
    // use optional_text, since their sides may be absent.
    out.key("from").string(d.from).key("to").string(d.to);
    if (d.main) out.key("main").boolean(true);
    out.end_object();
  }
  void operator()(const D::TrackInputChanged& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    out.key("from");
    optional_text(d.from);
    out.key("to");
    optional_text(d.to);
    out.end_object();
  }
  void operator()(const D::TrackCrossfadeChanged& d) const {
    out.begin_object().key("track");
    write_json(out, d.track);
    out.key("from").number(d.from).key("to").number(d.to).end_object();
  }
  void operator()(const D::ClipLaunchChanged& d) const {
    track_clip(d.track, d.clip);
    // The setting goes out by its to_string name, and the values as stored numbers, not the labels
    // the summary line shows.
    out.key("setting").string(to_string(d.setting)).key("from").number(d.from).key("to").number(d.to);
    out.end_object();
  }
  void operator()(const D::TrackGroupChanged& d) const {
    out.begin_object().key("id");
    write_json(out, d.id);
    out.key("from");
    write_json(out, d.from);
    out.key("to");
    write_json(out, d.to);
    out.end_object();
  }
  void operator()(const D::DeviceSettingsChanged& d) const {
    out.begin_object().key("at");
    place(d.at);
    out.end_object();
  }
  void operator()(const D::ClipSettingsChanged& d) const {
    track_clip(d.track, d.clip);
    out.end_object();
  }
  void operator()(const D::TrackSettingsChanged& d) const {
    out.begin_object().key("id");
    write_json(out, d.id);
    out.end_object();
  }
  // A kind with no payload still writes an empty object, so each kind's key always carries a
  // value.
  void operator()(const D::SongSettingsChanged&) const { out.begin_object().end_object(); }
  void operator()(const D::DeviceDetailChanged& d) const {
    out.begin_object().key("at");
    place(d.at);
    // what, param, from and to are written for every detail. The sample and move fields are added
    // only for the details that fill them.
    out.key("what").string(detail_name(d.what)).key("param").string(d.param);
    out.key("from").number(d.from).key("to").number(d.to);
    if (d.on_off) out.key("on_off").boolean(true);
    unit(d.unit);
    if (d.what == D::Detail::SampleReplaced) {
      out.key("from_sample").string(d.from_sample).key("to_sample").string(d.to_sample);
    }
    if (d.what == D::Detail::DeviceMoved) out.key("before").string(d.before).key("after").string(d.after);
    out.end_object();
  }

 private:
  // A value's unit where it is not the stored number's.
  void unit(ParamUnit unit) const {
    if (unit != ParamUnit::Plain) out.key("unit").string(to_string(unit));
  }
  void optional_text(const std::optional<std::string>& text) const {
    if (text) {
      out.string(*text);
    } else {
      out.null();
    }
  }
  void optional_sig(const std::optional<TimeSignature>& sig) const {
    if (sig) {
      write_time_sig(out, *sig);
    } else {
      out.null();
    }
  }
  void id_from_to(const TrackId& id, double from, double to) const {
    out.begin_object().key("id");
    write_json(out, id);
    out.key("from").number(from).key("to").number(to).end_object();
  }
  void from_to(double from, double to) const {
    out.begin_object().key("from").number(from).key("to").number(to).end_object();
  }
  // Writes both the path of ids and the names. The summary reads the names, and the ids locate the
  // device.
  void place(const D::DevicePlace& at) const {
    out.begin_object().key("track");
    write_json(out, at.track);
    out.key("main").boolean(at.main).key("path").begin_array();
    for (const std::string& id : at.path) out.string(id);
    out.end_array().key("names").begin_array();
    for (const std::string& name : at.names) out.string(name);
    out.end_array().end_object();
  }
  // Opens the object and writes "track" and "clip"; the caller closes it.
  void track_clip(const TrackId& track, const ClipId& clip) const {
    out.begin_object().key("track");
    write_json(out, track);
    out.key("clip");
    write_json(out, clip);
  }
  void track_device(const TrackId& track, const DeviceId& device) const {
    out.begin_object().key("track");
    write_json(out, track);
    out.key("device");
    write_json(out, device);
  }
  // Closes its object at once because both automation kinds carry nothing more.
  void track_param(const TrackId& track, const std::string& param) const {
    out.begin_object().key("track");
    write_json(out, track);
    out.key("param").string(param).end_object();
  }
};

// Renders an optional color the way a record printer would, as "Some(n)" or "None".
std::string color_text(const std::optional<std::uint32_t>& color) {
  return color ? fmt::format("Some({})", *color) : std::string("None");
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Record-style text of the named-field kinds: Kind { a: x, b: y }.
struct DebugBody {
  std::string operator()(const D::TrackAdded& d) const { return debug_text(d.track); }
  std::string operator()(const D::TrackRemoved& d) const { return debug_text(d.id); }
  std::string operator()(const D::TrackRenamed& d) const {
    return fmt::format("id: {}, from: {}, to: {}", debug_text(d.id), diagnostic::quoted(d.from),
                       diagnostic::quoted(d.to));
  }
  std::string operator()(const D::TrackMuted& d) const {
    return fmt::format("id: {}, muted: {}", debug_text(d.id), bool_text(d.muted));
  }
  std::string operator()(const D::TrackVolumeChanged& d) const {
    return id_from_to(d.id, d.from, d.to);
  }
  std::string operator()(const D::TrackPanChanged& d) const {
    return id_from_to(d.id, d.from, d.to);
  }
  std::string operator()(const D::TrackColorChanged& d) const {
    return fmt::format("id: {}, from: {}, to: {}", debug_text(d.id), color_text(d.from),
                       color_text(d.to));
  }
  std::string operator()(const D::ClipAdded& d) const {
    return fmt::format("track: {}, clip: {}", debug_text(d.track), debug_text(d.clip));
  }
  std::string operator()(const D::ClipRemoved& d) const { return track_clip(d.track, d.clip); }
  std::string operator()(const D::ClipMoved& d) const {
    // Positions and lengths go through diagnostic::float_text, so every double in debug text uses
    // the same formatting.
    return fmt::format("{}, from: {}, to: {}", track_clip(d.track, d.clip),
                       diagnostic::float_text(d.from), diagnostic::float_text(d.to));
  }
  std::string operator()(const D::ClipResized& d) const {
    return fmt::format("{}, from: {}, to: {}", track_clip(d.track, d.clip),
                       diagnostic::float_text(d.from), diagnostic::float_text(d.to));
  }
  std::string operator()(const D::ClipRenamed& d) const {
    return fmt::format("{}, from: {}, to: {}", track_clip(d.track, d.clip),
                       diagnostic::quoted(d.from), diagnostic::quoted(d.to));
  }
  std::string operator()(const D::ClipContentChanged& d) const {
    return fmt::format("{}, from: {}, to: {}", track_clip(d.track, d.clip), debug_text(d.from),
                       debug_text(d.to));
  }
  std::string operator()(const D::DeviceAdded& d) const {
    return fmt::format("track: {}, device: {}", debug_text(d.track), debug_text(d.device));
  }
  std::string operator()(const D::DeviceRemoved& d) const {
    return track_device(d.track, d.device);
  }
  std::string operator()(const D::DeviceEnabled& d) const {
    return fmt::format("{}, enabled: {}", track_device(d.track, d.device), bool_text(d.enabled));
  }
  std::string operator()(const D::DeviceParamChanged& d) const {
    return fmt::format("{}, param: {}, from: {}, to: {}", track_device(d.track, d.device),
                       diagnostic::quoted(d.param), diagnostic::float_text(d.from),
                       diagnostic::float_text(d.to));
  }
  std::string operator()(const D::AutomationChanged& d) const {
    return track_param(d.track, d.param);
  }
  std::string operator()(const D::AutomationLaneRemoved& d) const {
    return track_param(d.track, d.param);
  }
  std::string operator()(const D::TempoChanged& d) const { return from_to(d.from, d.to); }
  std::string operator()(const D::TimeSigChanged& d) const {
    return fmt::format("from: {}, to: {}", debug_text(d.from), debug_text(d.to));
  }
  std::string operator()(const D::MasterVolumeChanged& d) const { return from_to(d.from, d.to); }
  std::string operator()(const D::ClipActivated& d) const {
    return fmt::format("{}, active: {}", track_clip(d.track, d.clip), bool_text(d.active));
  }
  std::string operator()(const D::ClipLoopSwitched& d) const {
    return fmt::format("{}, looping: {}", track_clip(d.track, d.clip), bool_text(d.looping));
  }
  std::string operator()(const D::MainAutomationChanged& d) const {
    return fmt::format("param: {}", diagnostic::quoted(d.param));
  }
  std::string operator()(const D::MainAutomationLaneRemoved& d) const {
    return fmt::format("param: {}", diagnostic::quoted(d.param));
  }
  std::string operator()(const D::TimeSigMarkerChanged& d) const {
    const auto sig = [](const std::optional<TimeSignature>& s) {
      // Absent signatures print as None, matching the color and input fields.
      return s ? fmt::format("Some({})", debug_text(*s)) : std::string("None");
    };
    return fmt::format("at: {}, from: {}, to: {}", diagnostic::float_text(d.at), sig(d.from), sig(d.to));
  }
  std::string operator()(const D::SendLevelChanged& d) const {
    return fmt::format("track: {}, index: {}, {}", debug_text(d.track), d.index,
                       from_to(d.from, d.to));
  }
  std::string operator()(const D::TrackGroupChanged& d) const {
    return fmt::format("id: {}, from: {}, to: {}", debug_text(d.id), debug_text(d.from),
                       debug_text(d.to));
  }
  std::string operator()(const D::TrackOutputChanged& d) const {
    return fmt::format("track: {}, from: {}, to: {}{}", debug_text(d.track), diagnostic::quoted(d.from),
                       diagnostic::quoted(d.to), d.main ? ", main: true" : "");
  }
  std::string operator()(const D::TrackInputChanged& d) const {
    const auto text = [](const std::optional<std::string>& t) {
      return t ? fmt::format("Some({})", diagnostic::quoted(*t)) : std::string("None");
    };
    return fmt::format("track: {}, from: {}, to: {}", debug_text(d.track), text(d.from), text(d.to));
  }
  std::string operator()(const D::TrackCrossfadeChanged& d) const {
    return fmt::format("track: {}, from: {}, to: {}", debug_text(d.track), d.from, d.to);
  }
  std::string operator()(const D::ClipLaunchChanged& d) const {
    return fmt::format("{}, setting: {}, {}", track_clip(d.track, d.clip), to_string(d.setting),
                       from_to(d.from, d.to));
  }
  std::string operator()(const D::DeviceDetailChanged& d) const {
    // The place here lists the path of ids but not the names, unlike the JSON form. The sample and
    // move fields are appended only for their own details.
    std::string text = fmt::format("{}, what: {}, param: {}, {}", place(d.at), detail_name(d.what),
                                   diagnostic::quoted(d.param), from_to(d.from, d.to));
    if (d.what == D::Detail::SampleReplaced) {
      text += fmt::format(", from_sample: {}, to_sample: {}", diagnostic::quoted(d.from_sample),
                          diagnostic::quoted(d.to_sample));
    }
    if (d.what == D::Detail::DeviceMoved) {
      text += fmt::format(", before: {}, after: {}", diagnostic::quoted(d.before), diagnostic::quoted(d.after));
    }
    return text;
  }
  std::string operator()(const D::DeviceSettingsChanged& d) const { return place(d.at); }
  std::string operator()(const D::ClipSettingsChanged& d) const { return track_clip(d.track, d.clip); }
  std::string operator()(const D::TrackSettingsChanged& d) const {
    return fmt::format("id: {}", debug_text(d.id));
  }
  std::string operator()(const D::SongSettingsChanged&) const { return {}; }

 private:
  static std::string from_to(double from, double to) {
    return fmt::format("from: {}, to: {}", diagnostic::float_text(from),
                       diagnostic::float_text(to));
  }
  static std::string id_from_to(const TrackId& id, double from, double to) {
    return fmt::format("id: {}, {}", debug_text(id), from_to(from, to));
  }
  static std::string track_clip(const TrackId& track, const ClipId& clip) {
    return fmt::format("track: {}, clip: {}", debug_text(track), debug_text(clip));
  }
  static std::string place(const D::DevicePlace& at) {
    std::string path;
    // Joins the quoted ids with ", ", so ["a", "b"] becomes "\"a\", \"b\"" inside the brackets.
    for (const std::string& id : at.path) path += (path.empty() ? "" : ", ") + diagnostic::quoted(id);
    return fmt::format("track: {}, main: {}, path: [{}]", debug_text(at.track), bool_text(at.main), path);
  }
  static std::string track_device(const TrackId& track, const DeviceId& device) {
    return fmt::format("track: {}, device: {}", debug_text(track), debug_text(device));
  }
  static std::string track_param(const TrackId& track, const std::string& param) {
    return fmt::format("track: {}, param: {}", debug_text(track), diagnostic::quoted(param));
  }
};

}  // namespace

// The return after the switch covers values outside the enum and reads them as benign.
std::string_view to_string(DeltaClass value) {
  switch (value) {
    case DeltaClass::Addition:
      return "addition";
    case DeltaClass::Removal:
      return "removal";
    case DeltaClass::ContentOverwrite:
      return "content_overwrite";
    case DeltaClass::Benign:
      return "benign";
  }
  return "benign";
}

// A clip content change is tested first, because row_kind would call it a change and make it
// Benign. Every other kind follows its row kind. A rack detail that adds a device becomes an
// Addition, and any plain change becomes Benign.
DeltaClass delta_class(const SemanticDelta& delta) {
  if (std::holds_alternative<D::ClipContentChanged>(delta.value)) {
    return DeltaClass::ContentOverwrite;
  }
  const std::string_view kind = row_kind(delta);
  if (kind == "add") return DeltaClass::Addition;
  if (kind == "remove") return DeltaClass::Removal;
  return DeltaClass::Benign;
}

// Indexes kKindNames by the active alternative, so the table's order decides each name.
std::string_view SemanticDelta::kind_name() const { return kKindNames[value.index()]; }

// Only device details that add or remove a device move to the device rows. Chain additions and
// removals keep the table's "Device settings". Every kind that is not a detail reads as Param and
// takes the table entry.
std::string_view SemanticDelta::category() const {
  switch (detail_of(*this)) {
    case Detail::DeviceAdded:
      return "Devices added";
    case Detail::DeviceRemoved:
      return "Devices removed";
    default:
      return kCategories[value.index()];
  }
}

// The summary keeps its leading mark here; from_delta strips it when building a row.
std::string SemanticDelta::display_summary(const NameMap& names) const {
  return std::visit(Summary{names}, value);
}

// Builds into a fresh writer and takes its text. The result is one object keyed by the kind name.
std::string SemanticDelta::serialize() const {
  json::Writer out;
  write_json(out, *this);
  return out.take();
}

// The object holds exactly one key, the kind name, so a tempo change becomes an object keyed
// "TempoChanged" whose value holds from and to.
void write_json(json::Writer& out, const SemanticDelta& delta) {
  out.begin_object().key(delta.kind_name());
  std::visit(JsonBody{out}, delta.value);
  out.end_object();
}

std::string debug_text(const SemanticDelta& delta) {
  const std::string body = std::visit(DebugBody{}, delta.value);
  // The two kinds with an unnamed payload are written like tuples.
  if (std::holds_alternative<D::TrackAdded>(delta.value) ||
      std::holds_alternative<D::TrackRemoved>(delta.value)) {
    // For example TrackRemoved(<id text>). The double braces below are fmt escapes that print one
    // brace each.
    return fmt::format("{}({})", delta.kind_name(), body);
  }
  // An empty body means the kind has no fields, so only its name is printed.
  if (body.empty()) return std::string(delta.kind_name());
  return fmt::format("{} {{ {} }}", delta.kind_name(), body);
}

// Sets are entered in list order, so where sets disagree the last one's names win for current
// lookups. The first set's names feed the removed-thing lookups.
NameMap NameMap::from_asts(std::initializer_list<AstRef> sets) {
  NameMap names;
  for (const AstRef& ref : sets) names.add_ast(*ref.set);
  return names;
}

namespace {

// What Live shows for a track the musician never named, where the set
// keeps no name for it (Live 8 saves none): its number among the tracks and
// its kind, "3 Audio", or a return's letter, "A Return".
std::string unnamed_track(TrackKind kind, std::size_t tracks_before, std::size_t returns_before) {
  // Returns are lettered by their position among the returns: 0 gives "A Return" and 25 gives "Z
  // Return". From the 27th on they are numbered, so 26 gives "27 Return". Other kinds count the
  // tracks that are not returns and come before them, 1-based, so the first unnamed audio track is
  // "1 Audio".
  switch (kind) {
    case TrackKind::Return:
      if (returns_before < 26) return fmt::format("{} Return", static_cast<char>('A' + returns_before));
      return fmt::format("{} Return", returns_before + 1);
    case TrackKind::Midi:
      return fmt::format("{} MIDI", tracks_before + 1);
    case TrackKind::Group:
      return fmt::format("{} Group", tracks_before + 1);
    case TrackKind::Master:
      return "Master";
    case TrackKind::Audio:
      break;
  }
  return fmt::format("{} Audio", tracks_before + 1);
}

}  // namespace

namespace {

// Ids hold no NUL (XML text cannot), so the three parts join unambiguously.
std::string param_key(const TrackId& track, const DeviceId& device, const std::string& param) {
  // For track "3", device "7" and parameter "Gain", the key is "3", NUL, "7", NUL, "Gain". No id
  // can contain the separator, so no two triples share a key.
  std::string key = track.text;
  key.push_back('\0');
  key += device.text;
  key.push_back('\0');
  key += param;
  return key;
}

// A clip counts as ranked when its id parses to a NameRank key.
bool is_ranked(const Clip& clip) {
  return std::holds_alternative<parsers::clip_identity::NameRank>(
      parsers::clip_identity::to_clip_key(clip.id));
}

}  // namespace

// Each added set replaces the time signature and meter, so bar texts follow the last set entered.
void NameMap::number_as(const ProjectAst& set) {
  time_sig_ = set.time_sig;
  meter_ = meter_of(set);
}

void NameMap::add_ast(const ProjectAst& set,
                      const std::function<bool(std::string_view, const Track&)>& keeps_name) {
  // Later entries replace earlier ones: the set added last wins, and within a
  // set the later track, clip or device. Master devices are never entered.
  number_as(set);
  // Only lanes whose target has a name are entered, so a later set without one keeps an earlier
  // set's name.
  for (const AutomationLane& lane : set.master.automation) {
    if (!lane.target_name.empty()) main_lanes_[lane.target_param] = lane.target_name;
  }
  // The return names are taken whole from this set, so send labels follow the last set entered.
  returns_ = return_names(set);
  std::size_t tracks_before = 0;
  std::size_t returns_before = 0;
  for (const Track& track : set.tracks) {
    std::string track_name = is_blank(track.name) ? unnamed_track(track.kind, tracks_before, returns_before)
                                                  : track.name;
    // The earlier name must be read before tracks_ is overwritten below. When the callback
    // approves it, the previous name beats both this set's name and its generated label.
    if (const auto entered = tracks_.find(track.id); keeps_name && entered != tracks_.end() &&
                                                      keeps_name(entered->second, track))
      track_name = entered->second;
    (track.kind == TrackKind::Return ? returns_before : tracks_before) += 1;
    tracks_[track.id] = track_name;
    // try_emplace leaves an existing entry alone, so first_tracks_ keeps the name from the
    // earliest set that had the track.
    first_tracks_.try_emplace(track.id, track_name);
    std::vector<ClipId> aligned;
    // The first set records the clip lists of tracks holding ranked clips. A later set maps its
    // clips onto those lists with aligned_ids, so the same clip keys onto the same entry across
    // sets. When aligned is filled it is read by clip position, so it must have one id per clip.
    if (!entered_) {
      if (std::any_of(track.clips.begin(), track.clips.end(), is_ranked)) {
        first_ranked_clips_.emplace(track.id, track.clips);
      }
    } else if (const auto first = first_ranked_clips_.find(track.id); first != first_ranked_clips_.end()) {
      aligned = parsers::clip_identity::aligned_ids(first->second, track.clips);
    }
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      const Clip& clip = track.clips[i];
      const ClipId& id = aligned.empty() ? clip.id : aligned[i];
      clips_[{track.id, id}] = ClipName{clip.name, clip.start};
      first_clips_.try_emplace({track.id, id}, ClipName{clip.name, clip.start});
    }
    for (const Device& device : track.devices) {
      const std::string name(display_name(device));
      // A device seen again keeps its first name and updates only its last, which feeds device()
      // and removed_device().
      auto [entry, added] = devices_.try_emplace({track.id, device.id}, DeviceNames{name, name});
      if (!added) entry->second.last = name;
      // This map is keyed by device id alone, across tracks, with the last name entered winning.
      // It serves lookups that fail on the track-and-device pair.
      devices_by_id_[device.id] = name;
      for (const DeviceParam& param : device.params) {
        // Only parameters with a label are entered. Others are named later through
        // live_parameter_name.
        if (!param.label.empty()) params_[param_key(track.id, device.id, param.name)] = param.label;
      }
    }
    // A set that cannot name a lane's target keeps the name an earlier one gave.
    for (const AutomationLane& lane : track.automation) {
      if (!lane.target_name.empty()) lanes_[{track.id, lane.target_param}] = lane.target_name;
    }
  }
  // Set only after the whole first set is read, so every track of that set stores its ranked clips
  // rather than aligning them.
  entered_ = true;
}

namespace {

// A blank stored name counts as missing, so the text falls back to "track <id>" rather than empty
// quotes.
std::string track_text(const std::unordered_map<TrackId, std::string>& names, const TrackId& id) {
  auto it = names.find(id);
  if (it != names.end() && !is_blank(it->second)) return in_quotes(it->second);
  return by_id("track", id.text);
}

}  // namespace

std::string NameMap::track(const TrackId& id) const { return track_text(tracks_, id); }

std::string NameMap::removed_track(const TrackId& id) const { return track_text(first_tracks_, id); }

// A clip absent from the first set falls back to its current name. A blank first name gives the
// clip's slot or its first bar.
std::string NameMap::removed_clip(const TrackId& track, const ClipId& clip) const {
  auto it = first_clips_.find({track, clip});
  if (it == first_clips_.end()) return this->clip(track, clip);
  if (is_blank(it->second.name)) return unnamed_clip(clip, it->second.start, meter_);
  return in_quotes(it->second.name);
}

// Gives the clip's place even when it has a name. A rename to blank then shows where the clip sits
// rather than its old name.
std::string NameMap::clip_place(const TrackId& track, const ClipId& clip) const {
  auto it = clips_.find({track, clip});
  if (it == clips_.end()) return this->clip(track, clip);
  return unnamed_clip(clip, it->second.start, meter_);
}

// An unknown clip whose id carries a non-blank name shows that name. Failing that, an id that is
// only derived shows its slot or just "clip", and anything else shows "clip <id>".
std::string NameMap::clip(const TrackId& track, const ClipId& clip) const {
  auto it = clips_.find({track, clip});
  if (it == clips_.end()) {
    // A derived id is no text for people.
    const auto key = parsers::clip_identity::to_clip_key(clip);
    if (const auto* ranked = std::get_if<parsers::clip_identity::NameRank>(&key);
        ranked && !is_blank(ranked->name)) {
      return in_quotes(ranked->name);
    }
    if (parsers::clip_identity::is_derived(clip)) return clip_in_slot(clip).value_or("clip");
    return by_id("clip", clip.text);
  }
  if (is_blank(it->second.name)) return unnamed_clip(clip, it->second.start, meter_);
  return in_quotes(it->second.name);
}

namespace {

// A blank name falls back to "device <id>" so the line still points to something.
std::string device_text(const DeviceId& device, const std::string& name) {
  if (is_blank(name)) return by_id("device", device.text);
  return in_quotes(name);
}

}  // namespace

// Falls back to the by-id map, which covers a device entered under another track.
std::string NameMap::device(const TrackId& track, const DeviceId& device) const {
  auto it = devices_.find({track, device});
  if (it == devices_.end()) return this->device(device);
  return device_text(device, it->second.last);
}

// Same lookup as device(), but reads the first name the device had.
std::string NameMap::removed_device(const TrackId& track, const DeviceId& device) const {
  auto it = devices_.find({track, device});
  if (it == devices_.end()) return this->device(device);
  return device_text(device, it->second.first);
}

// The set's label for this track, device and parameter wins. Otherwise the text is the parameter's
// Live name, made readable.
std::string NameMap::param(const TrackId& track, const DeviceId& device,
                           const std::string& param) const {
  auto it = params_.find(param_key(track, device, param));
  return it == params_.end() ? readable_text(live_parameter_name(param)) : it->second;
}

std::string NameMap::automation_target(const TrackId& track, const std::string& target) const {
  auto it = lanes_.find({track, target});
  // The bare id, as before names were known: the merge review puts its own
  // label in place of it.
  return it == lanes_.end() ? readable_text(target) : it->second;
}

// Reads only names from the main track's lanes, kept apart from the per-track lanes.
std::string NameMap::main_automation_target(const std::string& target) const {
  auto it = main_lanes_.find(target);
  return it == main_lanes_.end() ? readable_text(target) : it->second;
}

// Gives the value part of a detail's line for the four details that carry numbers or files. Every
// other detail gives no value, and Summary prints those lines without a dash part.
std::optional<std::string> detail_change_text(const SemanticDelta::DeviceDetailChanged& d) {
  using Detail = SemanticDelta::Detail;
  switch (d.what) {
    case Detail::Param:
      return fmt::format("{} {}", readable_text(live_parameter_name(d.param)),
                         param_change_text(d.from, d.to, d.on_off, d.unit));
    case Detail::ChainVolume:
      return volume_change_text(d.from, d.to);
    case Detail::ChainPan:
      return pan_change_text(d.from, d.to);
    case Detail::SampleReplaced:
      return fmt::format("{} → {}", sample_text(d.from_sample), sample_text(d.to_sample));
    default:
      return std::nullopt;
  }
}

// The base label comes from send_label. The return's quoted name is added only when the index
// falls within the returns and the name is not blank, so index 0 with returns ["Reverb"] gives the
// label followed by " (\"Reverb\")".
std::string send_text(std::uint32_t index, const std::vector<std::string>& returns) {
  std::string label = send_label(index);
  if (index >= returns.size() || is_blank(returns[index])) return label;
  return fmt::format("{} ({})", label, in_quotes(returns[index]));
}

std::vector<std::string> return_names(const ProjectAst& set) {
  std::vector<std::string> out;
  for (const Track& track : set.tracks) {
    if (track.kind != TrackKind::Return) continue;
    // An unnamed return is lettered by its position among the returns, since out.size() counts the
    // returns before it. The label then matches the one add_ast gives that track.
    out.push_back(is_blank(track.name) ? unnamed_track(track.kind, 0, out.size()) : track.name);
  }
  return out;
}

// Uses the return names of the last set entered.
std::string NameMap::send(std::uint32_t index) const { return send_text(index, returns_); }

// A blank stored name falls back to "device <id>", as in device_text.
std::string NameMap::device(const DeviceId& device) const {
  auto it = devices_by_id_.find(device);
  if (it != devices_by_id_.end() && !is_blank(it->second)) return in_quotes(it->second);
  return by_id("device", device.text);
}

DeltaSummary DeltaSummary::from_delta(const SemanticDelta& delta, const NameMap& names) {
  // The mark is taken off because the row's kind field already carries it. "+ Track added:
  // \"Bass\"" becomes "Track added: \"Bass\"" with kind "add". A line without a mark stays whole.
  std::string text = delta.display_summary(names);
  std::string_view view = text;
  if (view.starts_with("+ ") || view.starts_with("- ") || view.starts_with("~ ")) {
    text.erase(0, 2);
  }
  return DeltaSummary{.kind = std::string(row_kind(delta)),
                      .category = std::string(delta.category()),
                      .text = std::move(text)};
}

// Writes the three row fields as one JSON object with the keys kind, category and text.
void write_json(json::Writer& out, const DeltaSummary& summary) {
  out.begin_object()
      .key("kind")
      .string(summary.kind)
      .key("category")
      .string(summary.category)
      .key("text")
      .string(summary.text)
      .end_object();
}

// The ellipsis is one character, so the count 3 gives "… and 3 more changes".
std::string more_changes_text(std::size_t count) { return fmt::format("… and {} more changes", count); }

// A row for changes left out of a list gets kind "change" and a category of its own, so it groups
// apart from real rows.
DeltaSummary more_changes_row(std::size_t count) {
  return DeltaSummary{.kind = "change", .category = "More changes", .text = more_changes_text(count)};
}

}  // namespace tarno::models
