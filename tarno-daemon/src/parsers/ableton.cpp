#include "parsers/ableton.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "digest/digest.hpp"
#include "gzip/gzip.hpp"
#include "models/device_names.hpp"
#include "models/readable.hpp"
#include "models/live_parameters.hpp"
#include "parsers/clip_content.hpp"
#include "parsers/clip_identity.hpp"
#include "parsers/live_writing.hpp"
#include "parsers/unread.hpp"
#include "threads/share_out.hpp"
#include "utf8.hpp"

namespace tarno::parsers::ableton {

namespace {

using models::AutomationLane;
using models::Clip;
using models::Device;
using models::DeviceParam;
using models::ProjectAst;
using models::SampleRef;
using models::SendInfo;
using models::Track;
using models::TrackKind;
using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// Elements no reader looks into.
constexpr std::array<std::string_view, 3> kExcludedNames = {
    "DetailClipKeyMidis", "OverwriteProtectionNumber", "ScrollerTimeableView"};

constexpr std::string_view kDecompressFailed = "Failed to decompress .als (not valid gzip?)";
constexpr double kDefaultTrackVolume = 0.85;
constexpr double kDefaultTempo = 120.0;
constexpr std::string_view kArrangerLane = models::kArrangerLanePrefix;

// ---- conversions -----------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits with an optional point and at most 15 digits in all ("120",
// "0.25"), the form of nearly every number of a set: the digits as an
// integer over a power of ten are both exact doubles, and one division
// rounds correctly, so this is the value from_chars gives, found without
// its general machinery (a song's tempo lane alone may hold 200,000).
std::optional<double> plain_decimal(std::string_view body) {
  static constexpr std::array<double, 16> kPowersOfTen = {
      1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t after_point = 0;
  bool point = false;
  for (const char c : body) {
    if (is_digit(c)) {
      if (++count > 15) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      after_point += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0) return std::nullopt;
  return static_cast<double>(digits) / kPowersOfTen[after_point];
}

// A decimal float: optional sign, digits with an optional point (one digit
// at least), optional exponent; or inf, infinity, nan in any case. Nothing
// around it. Beyond the double range gives infinity or zero.
std::optional<double> to_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view body = text.substr(i);
  if (const auto plain = plain_decimal(body)) return negative ? -*plain : *plain;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Validate the grammar by hand: from_chars alone would accept a prefix.
  std::size_t int_digits = 0, int_leading_zeros = 0, frac_digits = 0, frac_leading_zeros = 0;
  bool seen_nonzero = false;
  while (i < text.size() && is_digit(text[i])) {
    if (text[i] != '0') seen_nonzero = true;
    if (!seen_nonzero) ++int_leading_zeros;
    ++int_digits;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      if (text[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++frac_leading_zeros;
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
    while (i < text.size() && is_digit(text[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from where the first significant digit sits.
    if (!seen_nonzero) {
      value = 0.0;
    } else {
      const long long magnitude =
          int_digits > int_leading_zeros
              ? static_cast<long long>(int_digits - int_leading_zeros) + exponent
              : exponent - static_cast<long long>(frac_leading_zeros);
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// An unsigned 32-bit decimal: optional +, one or more digits, nothing else.
std::optional<std::uint32_t> to_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// ---- tree access -----------------------------------------------------------

// Attribute of the element that a path reaches from `from`; an empty path
// names `from` itself.
std::optional<std::string_view> value_at(const Document& doc, const Maybe& from, std::string_view path,
                                         std::string_view attribute = "Value") {
  if (!from) return std::nullopt;
  const Maybe at = doc.path(*from, path);
  if (!at) return std::nullopt;
  return doc.attribute(*at, attribute);
}

std::optional<double> number_at(const Document& doc, const Maybe& from, std::string_view path) {
  const auto text = value_at(doc, from, path);
  return text ? to_number(*text) : std::nullopt;
}

bool flag_at(const Document& doc, const Maybe& from, std::string_view path) {
  return value_at(doc, from, path) == std::optional<std::string_view>("true");
}

std::string text_or_empty(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string();
}

// A name goes into the model cut to what people read; ids and element
// names, which find things again, stay whole.
std::string name_or_empty(std::optional<std::string_view> text) {
  return text ? models::readable_text(*text) : std::string();
}

std::optional<std::uint32_t> color_of(const Document& doc, ElementId e) {
  const Maybe holder = color_element(doc, e);
  if (!holder) return std::nullopt;
  const auto text = doc.attribute(*holder, "Value");
  return text ? to_count(*text) : std::nullopt;
}

// ---- walks: loops over the document-order index range of a subtree ---------

// Where a session clip's launch box keeps each setting, and how it reads:
// Live 11 on keeps the follow action's settings in FollowAction, Live 8 to
// 10 in the clip itself. Of two places for one setting the first found
// holds.
enum class Reads { Count, Flag, Number };
struct LaunchPlace {
  models::LaunchSetting setting;
  std::string_view path;
  Reads reads;
};
constexpr std::array<LaunchPlace, 19> kLaunchPlaces = {{
    {models::LaunchSetting::LaunchMode, "LaunchMode", Reads::Count},
    {models::LaunchSetting::Quantization, "LaunchQuantisation", Reads::Count},
    {models::LaunchSetting::Legato, "Legato", Reads::Flag},
    {models::LaunchSetting::Velocity, "VelocityAmount", Reads::Number},
    {models::LaunchSetting::FollowAction, "FollowAction/FollowActionEnabled", Reads::Flag},
    {models::LaunchSetting::FollowTime, "FollowAction/FollowTime", Reads::Number},
    {models::LaunchSetting::FollowTime, "FollowTime", Reads::Number},
    {models::LaunchSetting::FollowLinked, "FollowAction/IsLinked", Reads::Flag},
    {models::LaunchSetting::FollowMultiplier, "FollowAction/LoopIterations", Reads::Count},
    {models::LaunchSetting::ActionA, "FollowAction/FollowActionA", Reads::Count},
    {models::LaunchSetting::ActionA, "FollowActionA", Reads::Count},
    {models::LaunchSetting::ActionB, "FollowAction/FollowActionB", Reads::Count},
    {models::LaunchSetting::ActionB, "FollowActionB", Reads::Count},
    {models::LaunchSetting::ChanceA, "FollowChanceA", Reads::Number},
    {models::LaunchSetting::ChanceB, "FollowChanceB", Reads::Number},
    {models::LaunchSetting::ChancePercentA, "FollowAction/FollowChanceA", Reads::Number},
    {models::LaunchSetting::ChancePercentB, "FollowAction/FollowChanceB", Reads::Number},
    {models::LaunchSetting::JumpA, "FollowAction/JumpIndexA", Reads::Count},
    {models::LaunchSetting::JumpB, "FollowAction/JumpIndexB", Reads::Count},
}};

// Calls take(setting, element, value) for each setting of the clip's launch
// box that reads as its place says, from the first place found for it.
template <class Take>
void read_launch(const Document& doc, ElementId clip, Take&& take) {
  std::array<bool, models::kLaunchSettingCount> found{};
  for (const LaunchPlace& place : kLaunchPlaces) {
    bool& seen = found[static_cast<std::size_t>(place.setting)];
    if (seen) continue;
    const Maybe element = doc.path(clip, place.path);
    const auto text = element ? doc.attribute(*element, "Value") : std::nullopt;
    if (!text) continue;
    std::optional<double> value;
    switch (place.reads) {
      case Reads::Count:
        if (const auto count = to_count(*text)) value = static_cast<double>(*count);
        break;
      case Reads::Flag:
        value = *text == "true" ? 1.0 : 0.0;
        break;
      case Reads::Number:
        value = to_number(*text);
        break;
    }
    if (!value) continue;
    seen = true;
    take(place.setting, *element, *value);
  }
}

models::LaunchSettings launch_settings(const Document& doc, ElementId clip) {
  models::LaunchSettings settings{};
  read_launch(doc, clip, [&](models::LaunchSetting setting, ElementId, double value) {
    settings[static_cast<std::size_t>(setting)] = value;
  });
  return settings;
}

// The clip's start marker in its own beats: the loop start plus the start's
// offset into the loop; 0 where that is no finite number.
double start_marker(const Document& doc, ElementId clip) {
  const double marker = number_at(doc, clip, "Loop/LoopStart").value_or(0.0) +
                        number_at(doc, clip, "Loop/StartRelative").value_or(0.0);
  return std::isfinite(marker) ? marker : 0.0;
}

// `in_slot`: the clip sits in a session slot, where its launch box counts.
Clip read_clip(const Document& doc, ElementId e, models::ClipId id, bool in_slot) {
  Clip clip;
  clip.id = std::move(id);
  clip.name = name_or_empty(value_at(doc, e, "Name"));
  const std::optional<double> start = clip_start(doc, e);
  if (start) {
    clip.start = *start;
    if (const auto end = number_at(doc, e, "CurrentEnd")) clip.length = *end - *start;
  }
  clip.color = color_of(doc, e);
  const clip_content::Digests digests = clip_content::digests(doc, e);
  clip.content_hash = digests.content;
  if (digests.played != digests.content) clip.played_hash = digests.played;
  clip.loop_free = digests.loop_free;
  clip.looping = flag_at(doc, e, "Loop/LoopOn");
  clip.disabled = flag_at(doc, e, "Disabled");
  clip.start_marker = start_marker(doc, e);
  if (!clip.looping) {
    const double end = number_at(doc, e, "Loop/LoopEnd").value_or(0.0);
    clip.end_marker = std::isfinite(end) ? end : 0.0;
  }
  if (in_slot) clip.launch = launch_settings(doc, e);
  return clip;
}

bool is_param_excluded(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNotParams = {
      "On",         "Devices",          "PresetRef",
      "PluginDesc", "ParameterList",    "AudioEffectChain",
      "MidiToAudioDeviceChain"};
  for (std::string_view n : kNotParams) {
    if (n == name) return true;
  }
  return false;
}

struct PluginInfo {
  std::string_view element;
  models::PluginFormat format;
  std::string_view name;  // the child whose Value is the plug-in's own name
};

// The description of a plug-in device, in the order the format is decided.
constexpr std::array<PluginInfo, 4> kPluginInfos = {{
    {"VstPluginInfo", models::PluginFormat::VST2, "PlugName"},
    {"Vst3PluginInfo", models::PluginFormat::VST3, "Name"},
    {"AuPluginInfo", models::PluginFormat::AU, "Name"},
    {"ClapPluginInfo", models::PluginFormat::Clap, "Name"},
}};

// The first description the device's PluginDesc holds, and which it is.
std::optional<std::pair<ElementId, const PluginInfo*>> plugin_info(const Document& doc,
                                                                   ElementId device) {
  const Maybe desc = doc.child(device, "PluginDesc");
  if (!desc) return std::nullopt;
  for (const PluginInfo& info : kPluginInfos) {
    if (const Maybe found = doc.child(*desc, info.element)) return std::pair{*found, &info};
  }
  return std::nullopt;
}

models::PluginFormat plugin_format(const Document& doc, ElementId device) {
  const auto info = plugin_info(doc, device);
  return info ? info->second->format : models::PluginFormat::AbletonBuiltin;
}

// A Max for Live device is titled after the patch file it loaded: Live 10
// and later keep its path, Live 8 and 9 its file name. The reference's
// element changed name over the versions (MxDPatchRef, MxPatchRef).
// The title `title_of` gives the file a device refers to below `slot` (its
// patch, its preset), from the first of its names that gives one.
std::string file_title(const Document& doc, ElementId device, std::string_view slot,
                       std::string (*title_of)(std::string_view)) {
  Maybe file;
  if (const Maybe refs = doc.path(device, slot)) {
    for (ElementId ref : doc.children(*refs)) {
      if ((file = doc.child(ref, "FileRef"))) break;
    }
  }
  for (std::string_view key : {"Path", "Name", "RelativePath"}) {
    const auto text = value_at(doc, file, key);
    if (!text || utf8::is_blank(*text)) continue;
    std::string title = title_of(*text);
    if (!utf8::is_blank(title)) return title;
  }
  return {};
}

std::string max_patch_name(const Document& doc, ElementId device) {
  return file_title(doc, device, "PatchSlot/Value", models::max_patch_title);
}

// A plug-in's own name from its description, or a Max for Live patch's.
std::string product_name(const Document& doc, ElementId device) {
  if (doc.local_name(device).starts_with("MxDevice")) return max_patch_name(doc, device);
  const auto info = plugin_info(doc, device);
  return info ? text_or_empty(value_at(doc, info->first, info->second->name)) : std::string();
}

// The name the musician gave a device, else that of the Live preset it was
// loaded from where Live shows it in the device's title (a rack saved as
// "Gated Verb Send.adg"); Live 8 to 10 write that name as UserName too.
std::string device_user_name(const Document& doc, ElementId device) {
  std::string name = text_or_empty(value_at(doc, device, "UserName"));
  if (!utf8::is_blank(name) || !flag_at(doc, device, "ShouldShowPresetName")) return name;
  return file_title(doc, device, "LastPresetRef/Value", models::preset_title);
}

// The value of a parameter element (its Manual, or Live 8's first event).
std::optional<std::string_view> parameter_text(const Document& doc, ElementId param) {
  return value_at(doc, parameter_value_element(doc, param), "");
}

std::optional<double> parameter_number(const Document& doc, const Maybe& param) {
  const auto text = param ? parameter_text(doc, *param) : std::nullopt;
  return text ? to_number(*text) : std::nullopt;
}

std::string device_parameter_label(const Document& doc, ElementId device, ElementId owner);
using InsideMarks = std::vector<std::uint8_t>;
std::vector<models::Chain> read_chains(const Document& doc, const InsideMarks& marks, ElementId branches,
                                       std::string_view id_prefix = {});
std::optional<double> point_value(std::string_view text);

// A plug-in's or Max for Live device's own parameters: take(holder, param)
// for each entry of its list that holds a name and a value (Max nests one
// list in another). A parameter the plug-in gives no name goes by its number
// in the plug-in; an entry of none (-1) is a slot Live keeps empty.
template <class Take>
void read_plugin_params(const Document& doc, ElementId list, Take&& take) {
  const ElementId end = doc.subtree_end(list);
  for (ElementId p = list; p < end; ++p) {
    Maybe holder = doc.child(p, "ParameterValue");
    if (!holder) holder = doc.child(p, "Timeable");
    if (!holder) continue;
    auto name = value_at(doc, p, "ParameterName");
    if (!name) name = value_at(doc, p, "Name");
    const auto text = name ? parameter_text(doc, *holder) : std::nullopt;
    const auto value = text ? to_number(*text) : std::nullopt;
    if (!value) continue;
    std::string given = models::readable_text(*name);
    if (given.find_first_not_of(' ') == std::string::npos) {
      const auto id = value_at(doc, p, "ParameterId");
      const auto number = id ? to_count(*id) : std::nullopt;
      if (!number) continue;
      given = fmt::format("Parameter {}", *number);
    }
    take(*holder, DeviceParam{.name = std::move(given), .value = *value, .display_value = models::readable_text(*text)});
  }
}

std::vector<DeviceParam> plugin_params(const Document& doc, ElementId list) {
  std::vector<DeviceParam> params;
  read_plugin_params(doc, list, [&](ElementId, DeviceParam param) { params.push_back(std::move(param)); });
  return params;
}

// A digest of the state texts of the device itself (those of devices on
// its chains are theirs); none when it holds no such text.
std::optional<models::ContentHash> plugin_state_hash(const Document& doc, ElementId device) {
  std::optional<live_writing::Sha256Feed> feed;  // made at the first state text: most devices hold none
  const ElementId end = doc.subtree_end(device);
  for (ElementId e = device + 1; e < end;) {
    const std::string_view name = doc.local_name(e);
    if (name == "Branches" || name == "Devices") {
      e = doc.subtree_end(e);
      continue;
    }
    if (is_state_text(name)) {
      if (!feed) feed.emplace();
      feed->add(name);
      xml::for_each_line(doc.text(e), [&](std::string_view line) {
        feed->add(line);
        feed->add("\n");
      });
    }
    ++e;
  }
  if (!feed) return std::nullopt;
  return feed->finish();
}

// Where a device's walk below its top level does not look: what is read
// apart (racks' chains, nested devices, a plug-in's own list) and what holds
// no parameter of the device.
bool read_apart(std::string_view name) {
  return name == "Devices" || name == "Branches" || name == "ReturnBranches" ||
         name == "ParameterList" || name == "PluginDesc" || is_excluded(name);
}

// True when `e` lies in what read_inside walks of the device.
bool inside(const Document& doc, ElementId device, ElementId e) {
  for (Maybe at = doc.parent(e); at && *at != device; at = doc.parent(*at)) {
    if (read_apart(doc.local_name(*at))) return false;
  }
  return true;
}

// Element names from below `top` down to `e`, '/' between them; with
// `ids`, each element's Id after a '#' where it has one.
std::string path_below(const Document& doc, ElementId top, ElementId e, bool ids = false) {
  // (name, Id) from `e` up; the text is made once: a set's devices hold
  // their parameters by the ten thousand.
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> steps;
  std::size_t size = 0;
  for (Maybe at = e; at && *at != top; at = doc.parent(*at)) {
    steps.emplace_back(doc.local_name(*at), ids ? doc.attribute(*at, "Id") : std::nullopt);
    size += steps.back().first.size() + 1 + (steps.back().second ? steps.back().second->size() + 1 : 0);
  }
  std::string path;
  path.reserve(size);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!path.empty()) path += '/';
    path += step->first;
    if (step->second) (path += '#') += *step->second;
  }
  return path;
}

// The last part of a path, either separator.
std::string_view file_part(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file a sample reference names: Live 8 to 10 keep its name, later
// versions its path.
std::string sample_file(const Document& doc, ElementId sample) {
  const Maybe file = doc.child(sample, "FileRef");
  for (std::string_view key : {"Name", "Path", "RelativePath"}) {
    auto text = value_at(doc, file, key);
    if (!text && file) text = doc.attribute(*file, key);
    if (text && !file_part(*text).empty()) return models::readable_text(file_part(*text));
  }
  return {};
}

// What the walk below a device's top level makes of each name, by name id:
// a set's devices are most of its elements, so each is tested once per set.
enum InsideMark : std::uint8_t { kOther, kApart, kSample, kValue };

InsideMarks inside_marks(const Document& doc) {
  return doc.per_name([](std::string_view, std::string_view local) -> std::uint8_t {
    if (read_apart(local)) return kApart;
    if (local == "SampleRef") return kSample;
    // What holds a parameter's value: its Manual, Live 8's events.
    if (local == "Manual" || local == "ArrangerAutomation") return kValue;
    return kOther;
  });
}

// Walks what a device holds below its top level: on_param(parameter, its
// value, whether it is a switch) for each parameter there that holds a
// number or a switch (EQ Eight's bands, a Simpler's envelopes, Operator's
// oscillators), on_sample(SampleRef) for each sample it holds itself. Its
// top-level parameters are read apart, and nothing inside a parameter is
// one.
template <class OnParam, class OnSample>
void walk_inside(const Document& doc, const InsideMarks& marks, ElementId device, OnParam&& on_param,
                 OnSample&& on_sample) {
  const ElementId end = doc.subtree_end(device);
  for (ElementId e = device + 1; e < end;) {
    const std::uint8_t mark = marks[doc.name_id(e)];
    if (mark == kApart) {
      e = doc.subtree_end(e);
      continue;
    }
    if (mark == kSample) {
      if (doc.child(e, "FileRef")) on_sample(e);
      e = doc.subtree_end(e);
      continue;
    }
    const Maybe param = mark == kValue ? doc.parent(e) : std::nullopt;
    const auto text = param && *param != device ? parameter_text(doc, *param) : std::nullopt;
    if (!text) {
      ++e;
      continue;
    }
    const auto value = point_value(*text);
    if (value && doc.parent(*param) != device) on_param(*param, *value, *text == "true" || *text == "false");
    e = doc.subtree_end(*param);
  }
}

void read_inside(const Document& doc, const InsideMarks& marks, ElementId device, Device& out) {
  walk_inside(
      doc, marks, device,
      [&](ElementId param, double value, bool on_off) {
        out.nested_params.push_back(
            models::NestedParam{.path = path_below(doc, device, param), .value = value, .on_off = on_off});
      },
      [&](ElementId sample) { out.samples.push_back(sample_file(doc, sample)); });
  // A Simpler holds over a hundred: no room left over for more.
  out.nested_params.shrink_to_fit();
}

Device read_device(const Document& doc, const InsideMarks& marks, ElementId e, std::string_view id) {
  Device device;
  device.id.text = std::string(id);
  device.plugin_name = std::string(doc.local_name(e));
  device.plugin_format = plugin_format(doc, e);
  if (const Maybe on = doc.child(e, "On")) {
    if (const auto text = parameter_text(doc, *on)) device.enabled = *text == "true";
  }
  for (ElementId p : doc.children(e)) {
    const std::string_view name = doc.local_name(p);
    if (is_param_excluded(name)) continue;
    const auto text = parameter_text(doc, p);
    if (!text) continue;
    // A switch (EQ Eight's Adaptive Q, Utility's Mono) reads as 0 or 1.
    const auto value = point_value(*text);
    if (!value) continue;
    DeviceParam param{
        .name = std::string(name), .value = *value, .display_value = models::readable_text(*text)};
    if (std::string label = models::readable_text(device_parameter_label(doc, e, p));
        label != param.name) {
      param.label = std::move(label);
    }
    device.params.push_back(std::move(param));
  }
  if (const auto preset = value_at(doc, e, "PresetRef/Name"))
    device.preset_name = models::readable_text(*preset);
  device.user_name = models::readable_text(device_user_name(doc, e));
  device.product_name = models::readable_text(product_name(doc, e));
  if (const Maybe branches = doc.child(e, "Branches")) {
    device.chains = read_chains(doc, marks, *branches);
  }
  // A Drum Rack's return chains sound like its other chains; their Ids
  // count apart from those, so they are keyed apart.
  if (const Maybe returns = doc.child(e, "ReturnBranches")) {
    for (models::Chain& chain : read_chains(doc, marks, *returns, models::kReturnChainPrefix))
      device.chains.push_back(std::move(chain));
  }
  if (const Maybe list = doc.child(e, "ParameterList")) device.plugin_params = plugin_params(doc, *list);
  device.state_hash = plugin_state_hash(doc, e);
  read_inside(doc, marks, e, device);
  return device;
}

// Calls visit(element, id) for each device of the chain below `top`, in order.
template <class Visit>
void for_each_device(const Document& doc, ElementId top, Visit visit) {
  const ElementId end = doc.subtree_end(top);
  for (ElementId e = top; e < end;) {
    if (doc.local_name(e) == "Devices") {
      // Devices nested inside a device are not the chain's own.
      for (ElementId d : doc.children(e)) {
        if (const auto id = doc.attribute(d, "Id")) visit(d, *id);
      }
      e = doc.subtree_end(e);
      continue;
    }
    if (is_excluded(doc, e)) {
      e = doc.subtree_end(e);
      continue;
    }
    ++e;
  }
}

void collect_devices(const Document& doc, const InsideMarks& marks, ElementId top,
                     std::vector<Device>& devices) {
  for_each_device(doc, top, [&](ElementId d, std::string_view id) {
    devices.push_back(read_device(doc, marks, d, id));
  });
}

bool track_muted(const Document& doc, ElementId mixer);

// A rack's chains, each with its own mixer and the devices on it.
std::vector<models::Chain> read_chains(const Document& doc, const InsideMarks& marks, ElementId branches,
                                       std::string_view id_prefix) {
  std::vector<models::Chain> chains;
  for (ElementId b : doc.children(branches)) {
    const auto id = doc.attribute(b, "Id");
    if (!id) continue;
    models::Chain chain;
    chain.id = std::string(id_prefix) + std::string(*id);
    chain.name = name_or_empty(value_at(doc, track_name_element(doc, b), ""));
    if (const Maybe mixer = doc.child(b, "MixerDevice")) {
      chain.volume = parameter_number(doc, doc.child(*mixer, "Volume")).value_or(1.0);
      chain.pan = parameter_number(doc, doc.child(*mixer, "Panorama")).value_or(0.0);
      chain.muted = track_muted(doc, *mixer);
    }
    if (const Maybe devices = doc.child(b, "DeviceChain")) {
      collect_devices(doc, marks, *devices, chain.devices);
    }
    chains.push_back(std::move(chain));
  }
  return chains;
}

// Pairs each device collect_devices read from the chain with its element.
template <class Devices, class Visit>
void pair_devices(const Document& doc, ElementId top, Devices& devices, Visit visit) {
  std::size_t next = 0;
  for_each_device(doc, top, [&](ElementId d, std::string_view id) {
    if (next >= devices.size()) return;
    auto& device = devices[next++];
    if (device.id.text == id) visit(d, device);
  });
}

// A device to hash and where its element is.
struct Unhashed {
  ElementId element;
  Device* device;
};

// The devices collect_devices read from the same chain: those `known` gives
// take its hash, the others are left in `unhashed`.
void pending_devices(const Document& doc, ElementId top, std::vector<Device>& devices,
                     const KnownDeviceHash& known, std::vector<Unhashed>& unhashed) {
  pair_devices(doc, top, devices, [&](ElementId d, Device& device) {
    if (const models::ContentHash* same = known ? known(doc.range(d).begin) : nullptr) {
      device.content_hash = *same;
      return;
    }
    unhashed.push_back({d, &device});
  });
}

// A big set's devices are most of its elements, often in one or two
// devices: a few threads hash them, the largest first.
constexpr std::size_t kDeviceHashers = 3;

// What a device is: its subtree without Live's own writing, every Id and
// Uuid (Live renumbers a device's automation targets and list entries when a
// copy lands elsewhere) and the devices' names kept; with the lines of its
// texts, such as a plug-in's state.
void hash_devices(const Document& doc, std::vector<Unhashed> unhashed) {
  const live_writing::Names names(doc);
  const live_writing::Walk walk{.doc = doc, .names = names, .with_unheard = true};
  const auto size = [&](const Unhashed& u) { return doc.subtree_end(u.element) - u.element; };
  std::stable_sort(unhashed.begin(), unhashed.end(),
                   [&](const Unhashed& a, const Unhashed& b) { return size(a) > size(b); });
  threads::share_out(unhashed.size(), kDeviceHashers, [&](std::size_t i) {
    live_writing::Sha256Feed feed;
    walk.feed(unhashed[i].element, feed);
    unhashed[i].device->content_hash = feed.finish();
  });
}

// False, copying nothing, unless both lists name the same devices in order.
bool copy_hashes(const std::vector<Device>& from, std::vector<Device>& to) {
  if (from.size() != to.size()) return false;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i].id != to[i].id) return false;
  }
  for (std::size_t i = 0; i < from.size(); ++i) to[i].content_hash = from[i].content_hash;
  return true;
}

// The names is_excluded skips, then `also`: a walk over the whole set
// tests each element against these ids (0: none of them).
std::vector<std::uint8_t> excluded_names_and(const Document& doc, std::string_view also) {
  return doc.name_marks({kExcludedNames[0], kExcludedNames[1], kExcludedNames[2], also});
}
constexpr std::uint8_t kAlso = kExcludedNames.size() + 1;

std::vector<SampleRef> collect_sample_refs(const Document& doc, ElementId top) {
  std::vector<SampleRef> refs;
  // Path and name joined by a NUL, which XML text cannot hold.
  std::unordered_set<std::string> seen;
  const std::vector<std::uint8_t> marks = excluded_names_and(doc, "SampleRef");
  const ElementId end = doc.subtree_end(top);
  for (ElementId e = top; e < end;) {
    const std::uint8_t mark = marks[doc.name_id(e)];
    if (mark == 0) {
      ++e;
      continue;
    }
    // An excluded element is skipped whole, and so is a SampleRef once read.
    const Maybe file_ref = mark == kAlso ? doc.child(e, "FileRef") : std::nullopt;
    if (file_ref) {
      auto path = value_at(doc, file_ref, "Path");
      if (!path) path = doc.attribute(*file_ref, "Path");
      auto name = value_at(doc, file_ref, "Name");
      if (!name) name = doc.attribute(*file_ref, "Name");
      SampleRef ref{.relative_path = text_or_empty(path), .name = text_or_empty(name)};
      if (!ref.relative_path.empty() || !ref.name.empty()) {
        std::string key = ref.relative_path;
        key.push_back('\0');
        key += ref.name;
        if (seen.insert(std::move(key)).second) refs.push_back(std::move(ref));
      }
    }
    e = doc.subtree_end(e);
  }
  return refs;
}

// ---- what automation lanes drive ------------------------------------------


std::string mixer_parameter_label(const Document& doc, ElementId owner) {
  const std::string_view name = doc.local_name(owner);
  if (name == "Volume") return "Volume";
  if (name == "Pan") return "Pan";
  if (name == "Speaker") return "Track Activator";
  if (name == "Tempo") return "Song Tempo";
  const Maybe holder = doc.parent(owner);
  const Maybe sends = holder ? doc.parent(*holder) : std::nullopt;
  if (name == "Send" && sends && doc.local_name(*sends) == "Sends") {
    std::size_t index = 0;
    for (ElementId h : doc.children(*sends)) {
      if (h == *holder) return models::send_label(index);
      if (doc.local_name(h) == "TrackSendHolder") ++index;
    }
  }
  return std::string(name);
}

// A parameter as Live lists it under its device: plug-in and Max for Live
// parameters carry their own name beside their value; macros are numbered
// from 1; one below the device's top level goes by Live's name for it there.
std::string device_parameter_label(const Document& doc, ElementId device, ElementId owner) {
  const std::string_view name = doc.local_name(owner);
  const Maybe holder = doc.parent(owner);
  if (holder == device && name == "On") return "Device On";
  for (Maybe at = owner; at && *at != device; at = doc.parent(*at)) {
    for (std::string_view given : {"ParameterName", "Name"}) {
      const auto text = value_at(doc, at, given);
      if (text && !utf8::is_blank(*text)) return std::string(*text);
    }
  }
  constexpr std::string_view kMacro = "MacroControls.";
  if (holder == device && name.starts_with(kMacro)) {
    const std::string_view number = name.substr(kMacro.size());
    const auto own = value_at(doc, device, fmt::format("MacroDisplayNames.{}", number));
    if (own && !utf8::is_blank(*own)) return std::string(*own);
    return models::live_parameter_name(name);
  }
  if (holder != device && inside(doc, device, owner)) {
    return models::nested_parameter_name(doc.local_name(device), path_below(doc, device, owner));
  }
  if (const std::string_view label = models::top_parameter_label(doc.local_name(device), name); !label.empty())
    return std::string(label);
  return models::parameter_words(name);
}

// What the parameter holding an automation target is called: "Volume" or
// "Send A" on the track's mixer, "<device>: <parameter>" in a device (the
// innermost one, racks being devices too).
std::string target_label(const Document& doc, ElementId chain, ElementId target) {
  const Maybe owner = doc.parent(target);
  if (!owner || *owner == chain) return {};
  for (ElementId at = *owner;;) {
    const Maybe up = doc.parent(at);
    if (!up) return std::string(doc.local_name(*owner));
    if (doc.local_name(*up) == "Devices" && doc.attribute(at, "Id")) {
      return fmt::format("{}: {}",
                         models::display_name(device_user_name(doc, at), product_name(doc, at),
                                              doc.local_name(at)),
                         device_parameter_label(doc, at, *owner));
    }
    if (*up == chain) {
      if (doc.local_name(at) == "Mixer") return mixer_parameter_label(doc, *owner);
      return std::string(doc.local_name(*owner));
    }
    at = *up;
  }
}

// Names every lane after the parameter whose automation target it points at
// (the targets lie in the track's device chain).
void name_lane_targets(const Document& doc, ElementId chain, std::vector<AutomationLane>& lanes) {
  std::size_t unnamed = lanes.size();
  const ElementId end = doc.subtree_end(chain);
  for (ElementId e = chain; e < end && unnamed > 0; ++e) {
    if (doc.local_name(e) != "AutomationTarget") continue;
    const auto id = doc.attribute(e, "Id");
    if (!id) continue;
    for (AutomationLane& lane : lanes) {
      if (!lane.target_name.empty() || lane.target_param != *id) continue;
      lane.target_name = models::readable_text(target_label(doc, chain, e));
      if (!lane.target_name.empty()) --unnamed;
    }
  }
}

// ---- records ---------------------------------------------------------------

std::optional<TrackKind> track_kind(std::string_view name) {
  if (name == "AudioTrack") return TrackKind::Audio;
  if (name == "MidiTrack") return TrackKind::Midi;
  if (name == "ReturnTrack") return TrackKind::Return;
  if (name == "GroupTrack") return TrackKind::Group;
  return std::nullopt;
}

std::string track_name(const Document& doc, ElementId track) {
  return name_or_empty(value_at(doc, track_name_element(doc, track), ""));
}

// An automation point's value: on/off lanes hold true and false.
std::optional<double> point_value(std::string_view text) {
  if (text == "true") return 1.0;
  if (text == "false") return 0.0;
  return to_number(text);
}

bool track_muted(const Document& doc, ElementId mixer) {
  return value_at(doc, speaker_element(doc, mixer), "") == std::optional<std::string_view>("false");
}

// The point an event holds, unless it is none or before `from`; its
// attributes are read in one pass over its tag.
std::optional<models::AutomationPoint> event_point(const Document& doc, ElementId event, double from) {
  std::optional<std::string_view> time;
  std::optional<std::string_view> value;
  for (const xml::Attribute& a : doc.attributes(event)) {
    if (a.name == "Time") time = a.value;
    else if (a.name == "Value") value = a.value;
    if (time && value) break;
  }
  if (!time || !value) return std::nullopt;
  const auto t = to_number(*time);
  const auto v = point_value(*value);
  if (!t || !v || *t < from) return std::nullopt;
  return models::AutomationPoint{*t, *v};
}

// A song's tempo lane may hold points by the hundred thousand: a list longer
// than one run is read by a few threads, a run each in turn.
constexpr std::size_t kPointsPerRun = 16384;
constexpr std::size_t kPointReaders = 3;

// The points of an Events list, from `from` (beats) on. Counted first, so
// the list is allocated once and never held twice while it grows.
std::vector<models::AutomationPoint> event_points(const Document& doc, ElementId events,
                                                  double from = -std::numeric_limits<double>::infinity()) {
  std::vector<models::AutomationPoint> points;
  std::size_t count = 0;
  for (ElementId event : doc.children(events)) {
    (void)event;
    ++count;
  }
  if (count <= kPointsPerRun) {
    for (ElementId event : doc.children(events)) {
      const auto point = event_point(doc, event, from);
      if (!point) continue;
      // Allocated at the first point: most lists of Live 8 and 9 hold only
      // the value before the song's start, which is no point of a lane.
      if (points.empty()) points.reserve(count);
      points.push_back(*point);
    }
    return points;
  }
  // Each run fills its own stretch of the list; the stretches are then
  // closed up, as a run may skip events that hold no point.
  std::vector<ElementId> runs;  // the first event of each run
  std::size_t at = 0;
  for (ElementId event : doc.children(events)) {
    if (at++ % kPointsPerRun == 0) runs.push_back(event);
  }
  points.resize(count);
  std::vector<std::size_t> kept(runs.size(), 0);
  threads::share_out(runs.size(), kPointReaders, [&](std::size_t run) {
    const std::size_t first = run * kPointsPerRun;
    const std::size_t size = std::min(kPointsPerRun, count - first);
    std::size_t n = 0;  // counted here, not in `kept`: its slots share cache lines
    Maybe event = runs[run];
    for (std::size_t i = 0; i < size && event; ++i, event = doc.next_sibling(*event)) {
      if (const auto point = event_point(doc, *event, from)) points[first + n++] = *point;
    }
    kept[run] = n;
  });
  std::size_t size = 0;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const auto stretch = points.begin() + static_cast<std::ptrdiff_t>(run * kPointsPerRun);
    std::move(stretch, stretch + static_cast<std::ptrdiff_t>(kept[run]),
              points.begin() + static_cast<std::ptrdiff_t>(size));
    size += kept[run];
  }
  points.resize(size);
  return points;
}

// The lanes of a track's (or the main track's) envelopes, Live 10 on.
std::vector<AutomationLane> envelope_lanes(const Document& doc, ElementId track) {
  std::vector<AutomationLane> lanes;
  const Maybe envelopes = doc.path(track, "AutomationEnvelopes/Envelopes");
  if (!envelopes) return lanes;
  for (ElementId env : doc.children(*envelopes)) {
    if (doc.local_name(env) != "AutomationEnvelope") continue;
    const Maybe events = doc.path(env, "Automation/Events");
    if (!events) continue;
    AutomationLane lane;
    lane.target_param = text_or_empty(value_at(doc, env, "EnvelopeTarget/PointeeId"));
    lane.points = event_points(doc, *events);
    lanes.push_back(std::move(lane));
  }
  return lanes;
}

// Live 8 and 9 keep a parameter's automation in the parameter itself: the
// event before the song's start is its value, the events from the start on
// are its lane. Each lane is keyed kArrangerLane and the parameter's
// automation target Id (Live 9), else its place below the chain, devices by
// their Ids ("Devices/Compressor2#0/On"): Live 8 gives its parameters none.
// `skip`: a parameter whose events are read elsewhere.
void collect_arranger_lanes(const Document& doc, ElementId chain, std::optional<ElementId> skip,
                            std::vector<AutomationLane>& lanes) {
  const ElementId end = doc.subtree_end(chain);
  for (ElementId e = chain; e < end; ++e) {
    if (doc.local_name(e) != "ArrangerAutomation") continue;
    const Maybe param = doc.parent(e);
    const Maybe events = doc.child(e, "Events");
    if (!param || !events || param == skip) continue;
    AutomationLane lane;
    lane.points = event_points(doc, *events, 0.0);
    if (lane.points.empty()) continue;  // a value, not automation (or a list of clips)
    const auto target = value_at(doc, param, "AutomationTarget", "Id");
    lane.target_param = std::string(kArrangerLane) +
                        (target ? std::string(*target) : path_below(doc, chain, *param, true));
    lane.target_name = models::readable_text(target_label(doc, chain, e));
    lanes.push_back(std::move(lane));
  }
}

// Live's count for a time signature: numerator - 1 + 99 * log2(denominator).
std::optional<models::TimeSignature> decode_time_signature(std::uint32_t encoded) {
  const std::uint32_t power = encoded / 99;
  if (power > 4) return std::nullopt;  // a denominator above 16
  return models::TimeSignature{encoded % 99 + 1, 1u << power};
}

// The main track: its lanes, and the song's time signature markers, which
// are the lane of its mixer's TimeSignature.
void read_main_automation(const Document& doc, ElementId master, ElementId chain, ProjectAst& set) {
  const Maybe sig = doc.path(chain, "Mixer/TimeSignature");
  const auto sig_target = sig ? value_at(doc, sig, "AutomationTarget", "Id") : std::nullopt;
  std::vector<models::AutomationPoint> markers;
  for (AutomationLane& lane : envelope_lanes(doc, master)) {
    if (sig_target && lane.target_param == *sig_target) {
      for (const auto& point : lane.points) {
        if (point.first >= 0.0) markers.push_back(point);
      }
      continue;
    }
    // The event before the song's start is the value (the tempo, the
    // volume), told on its own: the lane is what follows.
    std::erase_if(lane.points, [](const models::AutomationPoint& p) { return p.first < 0.0; });
    if (!lane.points.empty()) set.master.automation.push_back(std::move(lane));
  }
  if (sig) {
    if (const Maybe events = doc.path(*sig, "ArrangerAutomation/Events")) {
      for (const auto& point : event_points(doc, *events, 0.0)) markers.push_back(point);
    }
  }
  collect_arranger_lanes(doc, chain, sig, set.master.automation);
  if (!set.master.automation.empty()) name_lane_targets(doc, chain, set.master.automation);
  std::stable_sort(markers.begin(), markers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, value] : markers) {
    if (!(value >= 0.0) || value > std::numeric_limits<std::uint32_t>::max()) continue;
    const auto decoded = decode_time_signature(static_cast<std::uint32_t>(value));
    if (!decoded) continue;
    // Two markers at one time: the later one holds.
    if (!set.time_sig_changes.empty() && set.time_sig_changes.back().at == at) set.time_sig_changes.pop_back();
    set.time_sig_changes.push_back(models::TimeSigChange{.at = at, .sig = *decoded});
  }
}

Track read_track(const Document& doc, const InsideMarks& marks, ElementId e, TrackKind kind) {
  Track track;
  track.id.text = text_or_empty(doc.attribute(e, "Id"));
  track.name = track_name(doc, e);
  track.kind = kind;
  track.color = color_of(doc, e);
  if (const auto group = value_at(doc, e, "TrackGroupId"); group && *group != "-1") {
    track.group = std::string(*group);
  }

  const Maybe chain = doc.child(e, "DeviceChain");
  if (chain) {
    for (clip_identity::TrackClip& clip : clip_identity::track_clips(doc, e)) {
      track.clips.push_back(read_clip(doc, clip.element, std::move(clip.id), clip.slot.has_value()));
    }
    collect_devices(doc, marks, *chain, track.devices);
  }

  track.automation = envelope_lanes(doc, e);
  if (chain) collect_arranger_lanes(doc, *chain, {}, track.automation);
  if (chain && !track.automation.empty()) name_lane_targets(doc, *chain, track.automation);

  // A MIDI track hears its MIDI input; its audio input goes unused.
  std::optional<std::string_view> input;
  if (kind == TrackKind::Midi) input = value_at(doc, chain, "MidiInputRouting/Target");
  if (!input) input = value_at(doc, chain, "AudioInputRouting/Target");
  if (input) track.routing.input = models::readable_text(*input);
  const auto output = value_at(doc, chain, "AudioOutputRouting/Target");
  track.routing.output = output ? models::readable_text(*output) : std::string("Master");
  track.volume = kDefaultTrackVolume;
  track.pan = 0.0;
  const Maybe mixer_element = chain ? doc.child(*chain, "Mixer") : std::nullopt;
  if (!mixer_element) return track;
  const ElementId mixer = *mixer_element;
  if (const Maybe sends = doc.child(mixer, "Sends")) {
    for (ElementId holder : doc.children(*sends)) {
      if (doc.local_name(holder) != "TrackSendHolder") continue;
      track.routing.sends.push_back(SendInfo{
          .target = text_or_empty(doc.attribute(holder, "Id")),
          .volume = parameter_number(doc, doc.child(holder, "Send")).value_or(0.0),
      });
    }
  }
  track.volume = parameter_number(doc, doc.child(mixer, "Volume")).value_or(kDefaultTrackVolume);
  track.pan = parameter_number(doc, doc.child(mixer, "Pan")).value_or(0.0);
  track.muted = track_muted(doc, mixer);
  if (const Maybe crossfade = doc.child(mixer, "CrossFadeState")) {
    const auto text = parameter_text(doc, *crossfade);
    track.crossfade = text ? to_count(*text) : std::nullopt;
  }
  track.soloed = flag_at(doc, mixer, "SoloSink");
  return track;
}

models::TimeSignature time_signature(const Document& doc, ElementId live_set) {
  if (const Maybe first = time_signature_entry(doc, live_set)) {
    const auto numerator = value_at(doc, first, "Numerator");
    const auto denominator = value_at(doc, first, "Denominator");
    return {(numerator ? to_count(*numerator) : std::nullopt).value_or(4),
            (denominator ? to_count(*denominator) : std::nullopt).value_or(4)};
  }
  const auto text = value_at(doc, time_signature_count_element(doc, live_set), "");
  const auto encoded = text ? to_count(*text) : std::nullopt;
  if (!encoded) return {4, 4};
  return decode_time_signature(*encoded).value_or(models::TimeSignature{4, 4});
}

// The digests of what a device holds beyond its model, and of the devices
// on its chains, each paired with its element as the reader read them.
void read_unread_device(const Document& doc, const live_writing::Names& names, const InsideMarks& marks,
                        ElementId element, Device& device) {
  std::vector<ElementId> inside;
  walk_inside(
      doc, marks, element, [&](ElementId param, double, bool) { inside.push_back(param); }, [](ElementId) {});
  device.unread = unread::device_digest(doc, names, element, device, inside);
  std::size_t next = 0;
  for (std::string_view list : {"Branches", "ReturnBranches"}) {
    const Maybe branches = doc.child(element, list);
    if (!branches) continue;
    for (ElementId chain : doc.children(*branches)) {
      if (!doc.attribute(chain, "Id") || next >= device.chains.size()) continue;
      models::Chain& read = device.chains[next++];
      read.unread = unread::chain_digest(doc, names, chain);
      if (const Maybe devices = doc.child(chain, "DeviceChain")) {
        pair_devices(doc, *devices, read.devices,
                     [&](ElementId d, Device& on_chain) { read_unread_device(doc, names, marks, d, on_chain); });
      }
    }
  }
}

// The same for the lanes of a track's (or the main track's) envelopes,
// each paired with the envelope of its target.
void read_unread_lanes(const Document& doc, const live_writing::Names& names, ElementId track,
                       std::vector<AutomationLane>& lanes) {
  const Maybe envelopes = doc.path(track, "AutomationEnvelopes/Envelopes");
  if (!envelopes || lanes.empty()) return;
  std::unordered_map<std::string_view, ElementId> by_target;
  for (ElementId envelope : doc.children(*envelopes)) {
    const auto target = value_at(doc, envelope, "EnvelopeTarget/PointeeId");
    if (target && doc.local_name(envelope) == "AutomationEnvelope") by_target.try_emplace(*target, envelope);
  }
  for (AutomationLane& lane : lanes) {
    const auto hit = by_target.find(lane.target_param);
    if (hit != by_target.end()) lane.unread = unread::lane_digest(doc, names, hit->second);
  }
}

// The same for a track, its clips, lanes and devices.
void read_unread_track(const Document& doc, const live_writing::Names& names, const InsideMarks& marks,
                       ElementId element, Track& track) {
  std::vector<ElementId> clips;
  std::size_t next = 0;
  for (const clip_identity::TrackClip& clip : clip_identity::track_clips(doc, element)) {
    clips.push_back(clip.element);
    if (next < track.clips.size() && track.clips[next].id == clip.id) {
      track.clips[next].unread = unread::clip_digest(doc, names, clip.element);
    }
    ++next;
  }
  std::sort(clips.begin(), clips.end());
  track.unread = unread::track_digest(doc, names, element, clips);
  read_unread_lanes(doc, names, element, track.automation);
  if (const Maybe sends = doc.path(element, "DeviceChain/Mixer/Sends")) {
    std::size_t send = 0;
    for (ElementId holder : doc.children(*sends)) {
      if (doc.local_name(holder) != "TrackSendHolder" || send >= track.routing.sends.size()) continue;
      track.routing.sends[send++].unread = unread::send_digest(doc, names, holder);
    }
  }
  if (const Maybe chain = doc.child(element, "DeviceChain")) {
    pair_devices(doc, *chain, track.devices,
                 [&](ElementId d, Device& device) { read_unread_device(doc, names, marks, d, device); });
  }
}

}  // namespace

bool is_state_text(std::string_view name) {
  return name == "Buffer" || name == "ProcessorState" || name == "Blob";
}

std::vector<ElementId> plugin_param_holders(const Document& doc, ElementId list) {
  std::vector<ElementId> out;
  read_plugin_params(doc, list, [&](ElementId holder, const DeviceParam&) { out.push_back(holder); });
  return out;
}

std::vector<ElementId> launch_elements(const Document& doc, ElementId clip) {
  std::vector<ElementId> out;
  read_launch(doc, clip, [&](models::LaunchSetting, ElementId e, double) { out.push_back(e); });
  return out;
}

std::optional<ElementId> launch_element(const Document& doc, ElementId clip, models::LaunchSetting setting) {
  std::optional<ElementId> out;
  read_launch(doc, clip, [&](models::LaunchSetting s, ElementId e, double) {
    if (s == setting) out = e;
  });
  return out;
}

std::optional<double> clip_start(const Document& doc, ElementId clip) {
  if (const auto time = doc.attribute(clip, "Time")) {
    if (const auto start = to_number(*time)) return start;
  }
  return number_at(doc, clip, "CurrentStart");
}

bool is_excluded(const Document& doc, ElementId element) { return is_excluded(doc.local_name(element)); }

bool is_excluded(std::string_view local_name) {
  return std::find(kExcludedNames.begin(), kExcludedNames.end(), local_name) != kExcludedNames.end();
}


namespace {

// The checks on decoded bytes, in this order: a cut inside a multi-byte
// sequence at the cap reads as bad UTF-8, not as too large.
Result<void> check_decoded(std::string_view text) {
  if (!utf8::is_valid(text)) {
    return Error("stream did not contain valid UTF-8").context(std::string(kDecompressFailed));
  }
  if (text.size() > kMaxXmlBytes) {
    return Error(fmt::format("Decompressed .als exceeds {} MB — refusing (corrupt or hostile file)",
                             kMaxXmlBytes / (1024 * 1024)));
  }
  return success();
}

}  // namespace

Result<ByteBuffer> decompress_als(std::string_view bytes) { return decompress_als(bytes, {}); }

namespace {

// A decoder's result as a set's text, or the reader's error.
Result<ByteBuffer> als_text(Result<ByteBuffer> text) {
  if (!text) return std::move(text).error().context(std::string(kDecompressFailed));
  TARNO_TRY(check_decoded(*text));
  return text;
}

}  // namespace

Result<ByteBuffer> decompress_als(std::string_view bytes, ByteBuffer storage) {
  return als_text(gzip::decompress(bytes, kMaxXmlBytes + 1, std::move(storage)));
}

Result<ByteBuffer> decompress_als_consuming(std::string&& bytes) {
  return als_text(gzip::decompress_consuming(std::move(bytes), kMaxXmlBytes + 1));
}

Result<ProjectAst> parse_xml(std::string_view xml_text) {
  Document tree;
  return parse_xml(xml_text, tree);
}

Result<ProjectAst> parse_xml(std::string_view xml_text, Document& tree, const BeforePart& before) {
  if (auto parsed = xml::parse_into(xml_text, tree); !parsed)
    return std::move(parsed).error().context("Failed to parse XML");
  return read_set(tree, {}, before);
}

Result<ProjectAst> read_set(const Document& doc) { return read_set(doc, {}); }

Result<ProjectAst> read_set(const Document& doc, const KnownTracks& known, const BeforePart& before) {
  const Maybe live_set = doc.child(doc.root(), "LiveSet");
  if (!live_set) return Error("Missing <LiveSet> element");

  ProjectAst ast;
  ast.daw = models::DawKind::Ableton;
  ast.schema_version = 1;

  const auto tempo = number_at(doc, tempo_element(doc, *live_set), "");
  ast.tempo = tempo.value_or(kDefaultTempo);

  const Maybe master = master_track(doc, *live_set);
  ast.time_sig = time_signature(doc, *live_set);
  const InsideMarks marks = inside_marks(doc);
  if (master && before) TARNO_TRY(before(ast, *master));
  if (const Maybe chain = master ? master_chain(doc, *master) : std::nullopt) {
    const Maybe mixer = doc.child(*chain, "Mixer");
    ast.master.volume = parameter_number(doc, mixer ? doc.child(*mixer, "Volume") : std::nullopt)
                            .value_or(1.0);
    collect_devices(doc, marks, *chain, ast.master.devices);
    read_main_automation(doc, *master, *chain, ast);
    if (const auto output = value_at(doc, chain, "AudioOutputRouting/Target"))
      ast.master.output = models::readable_text(*output);
  }

  // What each part holds beyond the model: a known track brings its own.
  const live_writing::Names names(doc);
  if (const Maybe tracks = doc.child(*live_set, "Tracks")) {
    for (ElementId e : doc.children(*tracks)) {
      if (is_excluded(doc, e)) continue;
      if (const auto kind = track_kind(doc.local_name(e))) {
        if (before) TARNO_TRY(before(ast, e));
        const Track* same = known ? known(doc.range(e).begin) : nullptr;
        if (same != nullptr) {
          ast.tracks.push_back(*same);
          continue;
        }
        ast.tracks.push_back(read_track(doc, marks, e, *kind));
        read_unread_track(doc, names, marks, e, ast.tracks.back());
      }
    }
  }
  if (master) {
    ast.master.unread = unread::main_digest(doc, names, *live_set, *master);
    read_unread_lanes(doc, names, *master, ast.master.automation);
    if (const Maybe chain = master_chain(doc, *master)) {
      pair_devices(doc, *chain, ast.master.devices,
                   [&](ElementId d, Device& device) { read_unread_device(doc, names, marks, d, device); });
    }
  }
  ast.unread = unread::song_digest(doc, names, *live_set);
  ast.sends_pre_unread = unread::sends_pre_digest(doc, names, *live_set);
  ast.scale_unread = unread::scale_digest(doc, names, *live_set);
  ast.writer = std::string(doc.attribute(doc.root(), "Creator").value_or(""));

  ast.sample_refs = collect_sample_refs(doc, *live_set);
  return ast;
}

void read_device_hashes(const Document& doc, ProjectAst& set) { read_device_hashes(doc, set, {}, {}); }

namespace {

// Pairs each track read_set read with its element, in its order; the main
// track's element is paired first, with no track.
template <class Set, class Visit>
void pair_tracks(const Document& doc, Set& set, Visit visit) {
  const Maybe live_set = doc.child(doc.root(), "LiveSet");
  if (!live_set) return;
  if (const Maybe master = master_track(doc, *live_set)) visit(*master, nullptr);
  const Maybe tracks = doc.child(*live_set, "Tracks");
  if (!tracks) return;
  std::size_t next = 0;
  for (ElementId e : doc.children(*tracks)) {
    if (is_excluded(doc, e) || !track_kind(doc.local_name(e))) continue;
    if (next >= set.tracks.size()) return;
    auto& track = set.tracks[next++];
    if (doc.attribute(e, "Id").value_or("") == track.id.text) visit(e, &track);
  }
}

}  // namespace

void read_device_hashes(const Document& doc, ProjectAst& set, const KnownDevices& known,
                        const KnownDeviceHash& known_device) {
  std::vector<Unhashed> unhashed;
  pair_tracks(doc, set, [&](ElementId e, Track* track) {
    std::vector<Device>& devices = track != nullptr ? track->devices : set.master.devices;
    if (const std::vector<Device>* same = track != nullptr && known ? known(doc.range(e).begin) : nullptr) {
      if (copy_hashes(*same, devices)) return;
    }
    if (const Maybe chain = doc.child(e, "DeviceChain")) {
      pending_devices(doc, *chain, devices, known_device, unhashed);
    }
  });
  hash_devices(doc, std::move(unhashed));
}

void for_each_hashed_device(const Document& doc, const ProjectAst& set,
                            const std::function<void(ElementId, const Device&, const Track*)>& visit) {
  pair_tracks(doc, set, [&](ElementId e, const Track* track) {
    const std::vector<Device>& devices = track != nullptr ? track->devices : set.master.devices;
    if (const Maybe chain = doc.child(e, "DeviceChain")) {
      pair_devices(doc, *chain, devices, [&](ElementId d, const Device& device) { visit(d, device, track); });
    }
  });
}

std::optional<double> read_number(std::string_view text) { return to_number(text); }

std::optional<std::uint32_t> read_count(std::string_view text) { return to_count(text); }

MaybeElement master_track(const Document& doc, ElementId live_set) {
  if (const Maybe master = doc.child(live_set, "MasterTrack")) return master;
  return doc.child(live_set, "MainTrack");  // Live 12's name
}

MaybeElement tempo_element(const Document& doc, ElementId live_set) {
  if (const Maybe manual = doc.path(live_set, "Transport/Tempo/Manual")) {
    if (number_at(doc, manual, "")) return manual;
  }
  const std::vector<std::uint8_t> marks = excluded_names_and(doc, "Tempo");
  const ElementId end = doc.subtree_end(live_set);
  for (ElementId e = live_set; e < end;) {
    const std::uint8_t mark = marks[doc.name_id(e)];
    if (mark == 0) {
      ++e;
      continue;
    }
    if (e != live_set && mark != kAlso) {
      e = doc.subtree_end(e);
      continue;
    }
    if (mark == kAlso) {
      if (const Maybe value = parameter_value_element(doc, e)) {
        if (number_at(doc, value, "")) return value;
        e = doc.subtree_end(e);
        continue;
      }
    }
    ++e;
  }
  return std::nullopt;
}

MaybeElement track_name_element(const Document& doc, ElementId track) {
  const Maybe name = doc.child(track, "Name");
  if (!name) return std::nullopt;
  if (const Maybe effective = doc.child(*name, "EffectiveName")) return effective;
  return doc.child(*name, "UserName");
}

// Live 9 and 10 write ColorIndex where later versions write Color.
MaybeElement color_element(const Document& doc, ElementId holder) {
  if (const Maybe color = doc.child(holder, "Color")) return color;
  return doc.child(holder, "ColorIndex");
}

// The switch is on when its Manual (Live 8: its first event) says "true";
// some writers put the value on Speaker itself.
MaybeElement speaker_element(const Document& doc, ElementId mixer) {
  const Maybe speaker = doc.child(mixer, "Speaker");
  if (!speaker) return std::nullopt;
  if (const Maybe value = parameter_value_element(doc, *speaker)) {
    if (doc.attribute(*value, "Value")) return value;
  }
  return speaker;
}

// Live 8 writes no Manual: a parameter's value is only in its automation,
// as the event that holds before the song starts.
MaybeElement parameter_value_element(const Document& doc, ElementId param) {
  if (const Maybe manual = doc.child(param, "Manual")) return manual;
  const Maybe events = doc.path(param, "ArrangerAutomation/Events");
  if (!events) return std::nullopt;
  for (ElementId event : doc.children(*events)) {
    if (doc.attribute(event, "Value")) return event;
  }
  return std::nullopt;
}

MaybeElement master_chain(const Document& doc, ElementId master) {
  if (const Maybe chain = doc.child(master, "DeviceChain")) return chain;
  return doc.child(master, "MasterChain");  // Live 8's name
}

MaybeElement master_volume_element(const Document& doc, ElementId live_set) {
  const Maybe master = master_track(doc, live_set);
  const Maybe chain = master ? master_chain(doc, *master) : std::nullopt;
  const Maybe volume = chain ? doc.path(*chain, "Mixer/Volume") : std::nullopt;
  return volume ? parameter_value_element(doc, *volume) : std::nullopt;
}

MaybeElement time_signature_entry(const Document& doc, ElementId live_set) {
  const Maybe list = doc.path(live_set, "TimeSignature/TimeSignatures");
  return list ? doc.child(*list, "RemoteableTimeSignature") : std::nullopt;
}

// Live keeps the song's time signature as one number on the master mixer.
MaybeElement time_signature_count_element(const Document& doc, ElementId live_set) {
  const Maybe master = master_track(doc, live_set);
  const Maybe chain = master ? master_chain(doc, *master) : std::nullopt;
  const Maybe count = chain ? doc.path(*chain, "Mixer/TimeSignature") : std::nullopt;
  return count ? parameter_value_element(doc, *count) : std::nullopt;
}

std::optional<std::uint32_t> encode_time_signature(models::TimeSignature sig) {
  const auto [numerator, denominator] = sig;
  if (numerator < 1 || numerator > 99) return std::nullopt;
  for (std::uint32_t power = 0; power <= 4; ++power) {
    if (denominator == (1u << power)) return numerator - 1 + 99 * power;
  }
  return std::nullopt;
}

Result<ProjectAst> parse(const std::filesystem::path& file) {
  ReadBuffers buffers;
  return parse(file, buffers);
}

Result<ProjectAst> parse_decoded(gzip::FileResult decoded, ReadBuffers& buffers, const BeforePart& before) {
  if (auto* failure = std::get_if<gzip::FileFailure>(&decoded)) {
    if (failure->stage == gzip::FailureStage::Read) return std::move(failure->error);
    return std::move(failure->error).context(std::string(kDecompressFailed));
  }
  buffers.text = std::get<ByteBuffer>(std::move(decoded));
  TARNO_TRY(check_decoded(buffers.text));
  return parse_xml(buffers.text, buffers.tree, before);
}

Result<ProjectAst> parse(const std::filesystem::path& file, ReadBuffers& buffers) {
  auto decoded = gzip::decompress_file(file, kMaxXmlBytes + 1, std::move(buffers.text));
  if (auto* failure = std::get_if<gzip::FileFailure>(&decoded); failure && failure->stage == gzip::FailureStage::Read)
    return std::move(failure->error).context(fmt::format("Failed to read {}", file.string()));
  return parse_decoded(std::move(decoded), buffers);
}

Result<ProjectAst> parse_bytes(std::string_view als_bytes) {
  ReadBuffers buffers;
  return parse_bytes(als_bytes, buffers);
}

Result<ProjectAst> parse_bytes(std::string_view als_bytes, ReadBuffers& buffers) {
  auto text = decompress_als(als_bytes, std::move(buffers.text));
  if (!text) return std::move(text).error();
  buffers.text = std::move(text).value();
  return parse_xml(buffers.text, buffers.tree);
}

void release(ReadBuffers& buffers) {
  buffers = ReadBuffers();
  // Large blocks go back on free, but the heap's top stays mapped without this.
  malloc_trim(0);
}

std::string compress_als(std::string_view xml_text) { return gzip::compress(xml_text); }

}  // namespace tarno::parsers::ableton
