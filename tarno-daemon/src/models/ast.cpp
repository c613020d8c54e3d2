/*
 * Reads and writes the project model (a set's tracks, clips, devices, routing and main track) as
 * JSON, and turns each model type into a debug text. The main document comes from write_json and
 * serialize, and read_record reads it back, either as an object or as an array of field values,
 * with "later" fields that may be missing. Two side documents carry what the main one leaves out.
 * The names document holds device, parameter and lane names; the details document holds groups,
 * crossfades, device chains and digests of unread parts. Both address their entries by track,
 * device and list indices into a set already read. So they must be applied after the main
 * document, to a set in the same order, and entries that do not fit are skipped. Enumerations are
 * tables of names indexed by enum value.
 */
#include "models/ast.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <limits>

#include "diagnostic.hpp"
#include "json/json.hpp"
#include "models/device_names.hpp"
#include "utf8.hpp"

namespace tarno::models {
namespace {

// ---- enumerations ---------------------------------------------------------

constexpr std::array<std::string_view, 4> kDawKindNames = {"Ableton", "FLStudio", "Logic",
                                                           "Bitwig"};
// As in every name table here, a name's position is its enum value: parse_name casts the index it
// found to the enum, and name_of indexes by the value. Reordering a table or its enum changes what
// is read and written.
constexpr std::array<std::string_view, 5> kTrackKindNames = {"Audio", "Midi", "Return", "Group",
                                                             "Master"};
// Names as written to and read from the cache for PluginFormat values.
constexpr std::array<std::string_view, 5> kPluginFormatNames = {"AbletonBuiltin", "VST2", "VST3",
                                                                "AU", "Clap"};

// Also the keys of a clip's "launch" object. The array is sized by kLaunchSettingCount, so listing
// more names than that does not compile.
constexpr std::array<std::string_view, kLaunchSettingCount> kLaunchSettingNames = {
    "LaunchMode",     "Quantization",   "Legato",  "Velocity", "FollowAction", "FollowTime",
    "FollowLinked",   "FollowMultiplier", "ActionA", "ActionB", "ChanceA",     "ChanceB",
    "ChancePercentA", "ChancePercentB", "JumpA",   "JumpB"};

// Linear search over the table. On no match the error lists every name in backticks, for example:
// unknown variant `Foo`, expected one of `Audio`, `Midi`, `Return`, `Group`, `Master`.
template <class Enum, std::size_t N>
Result<Enum> parse_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  return Error(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

template <class Enum, std::size_t N>
std::string_view name_of(Enum value, const std::array<std::string_view, N>& names) {
  // A value outside the table, such as an integer cast to the enum, prints as "?" rather than
  // reading past the end of the array.
  auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("?");
}

// ---- reading helpers ------------------------------------------------------

Error type_fault(const json::Value& found, std::string_view expected) {
  // The right JSON kind was missing, for example a string where a number was expected.
  return Error(json::invalid_type(found, expected));
}

// The JSON kind was right but the value was not, for example -1 or 300 for a u8.
Error value_fault(const json::Value& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", json::describe(found), expected));
}

// An array of the wrong length, for example three items where a pair was expected.
Error length_fault(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

// Any JSON number is taken, whatever its form; anything else is a type fault.
Result<double> read_f64(const json::Value& value) {
  if (!value.is_number()) return type_fault(value, "f64");
  return value.as_number().f;
}

// Unsigned integers no larger than `max`; `what` names the type ("u32", "u8").
Result<std::uint64_t> read_unsigned(const json::Value& value, std::uint64_t max,
                                    std::string_view what) {
  // A string such as "5" is refused; only JSON numbers are read.
  if (!value.is_number()) return type_fault(value, what);
  const json::Number& n = value.as_number();
  // Example for u32: 7 reads as 7; 4294967296 is above max and -3 is negative, and both give value
  // faults; 7.0 is stored as a float and falls out of the switch to a type fault. So whole numbers
  // written with a fraction are refused.
  switch (n.form) {
    case json::Number::Form::Unsigned:
      if (n.u > max) return value_fault(value, what);
      return n.u;
    case json::Number::Form::Negative:
      return value_fault(value, what);
    case json::Number::Form::Float:
      break;
  }
  return type_fault(value, what);
}

Result<std::uint32_t> read_u32(const json::Value& value) {
  // read_unsigned has already checked the range, so the narrowing cast keeps the value.
  TARNO_TRY_ASSIGN(n, read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(n);
}

// Only JSON true or false; 0 and 1 are type faults.
Result<bool> read_bool(const json::Value& value) {
  if (!value.is_bool()) return type_fault(value, "a boolean");
  return value.as_bool();
}

Result<std::string> read_string(const json::Value& value) {
  if (!value.is_string()) return type_fault(value, "a string");
  return value.as_string();
}

template <class T, class Read>
Result<std::optional<T>> read_optional(const json::Value& value, Read read) {
  // JSON null reads as an empty optional. Any other value must pass the inner reader, so a wrong
  // type is still an error and does not turn into none.
  if (value.is_null()) return std::optional<T>();
  TARNO_TRY_ASSIGN(inner, read(value));
  return std::optional<T>(std::move(inner));
}

template <class T, class Read>
Result<std::vector<T>> read_list(const json::Value& value, Read read) {
  // The first element that fails ends the read with that element's error; no partial list is
  // returned.
  if (!value.is_array()) return type_fault(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    TARNO_TRY_ASSIGN(item, read(element));
    out.push_back(std::move(item));
  }
  return out;
}

template <class T, class Read>
Result<std::pair<T, T>> read_pair(const json::Value& value, Read read) {
  // Exactly two elements, for example a time signature [4, 4] or an automation point [1.5, 0.8];
  // [4] gives a length fault.
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!value.is_array()) return type_fault(value, kExpected);
  const json::Array& items = value.as_array();
  if (items.size() != 2) return length_fault(items.size(), kExpected);
  TARNO_TRY_ASSIGN(first, read(items[0]));
  TARNO_TRY_ASSIGN(second, read(items[1]));
  return std::pair<T, T>(first, second);
}

template <class Enum, std::size_t N>
Result<Enum> read_enum(const json::Value& value, const std::array<std::string_view, N>& names) {
  // Accepts a bare name such as "Audio", and also the tagged form {"Audio": null}.
  if (value.is_string()) return parse_name<Enum>(value.as_string(), names);
  if (value.is_object()) {
    // The externally tagged form of a unit variant: {"Audio":null}.
    const json::Object& members = value.as_object();
    // The tagged form must have exactly one member, its key being the variant name.
    if (members.size() != 1) return value_fault(value, "map with a single key");
    TARNO_TRY_ASSIGN(parsed, parse_name<Enum>(members[0].key, names));
    // The tag's value must be null, since these enumerations carry no data.
    if (!members[0].value.is_null()) return type_fault(members[0].value, "unit variant");
    return parsed;
  }
  return type_fault(value, "string or map");
}

// One record field: its key, whether it may be missing (optional values),
// and how to read it into the record.
template <class Record>
struct Field {
  // The member key in the object form. In the array form only the field's position counts.
  std::string_view key;
  // In the object form, a field that may be missing keeps the record's default value. The array
  // form ignores this flag, so such a field still needs its slot.
  bool optional;
  // A plain function pointer, so the captureless lambdas in the field tables convert to it and the
  // tables can be constexpr.
  Result<void> (*read)(Record&, const json::Value&);
  // Added after the first model cache: written only where it says more than
  // its default, and read as that default where missing, in either form.
  bool later = false;
};

// Reads a record from an object (keys in any order, unknown keys skipped,
// duplicates refused) or from an array of its field values in order.
template <class Record, std::size_t N>
Result<Record> read_record(const json::Value& value, std::string_view name,
                           const std::array<Field<Record>, N>& fields) {
  // The record is value-initialised, so every field that is not read keeps its default: empty,
  // zero, false or none.
  Record record{};
  if (value.is_object()) {
    // One bit per field, to refuse a key that appears twice.
    std::bitset<N> seen;
    for (const json::Member& member : value.as_object()) {
      std::size_t index = 0;
      while (index < N && fields[index].key != member.key) ++index;
      if (index == N) continue;
      // The duplicate check comes before the read, so the second value never overwrites the first.
      if (seen[index]) return Error(fmt::format("duplicate field `{}`", member.key));
      seen[index] = true;
      TARNO_TRY(fields[index].read(record, member.value));
    }
    // Only fields that are neither optional nor later are required to be present.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && !fields[i].optional && !fields[i].later)
        return Error(fmt::format("missing field `{}`", fields[i].key));
    return record;
  }
  if (value.is_array()) {
    // The array form reads fields in table order. Extra items are refused, and the trailing later
    // fields may be left out.
    const json::Array& items = value.as_array();
    std::size_t first_fields = N;
    while (first_fields > 0 && fields[first_fields - 1].later) --first_fields;
    for (std::size_t i = 0; i < N; ++i) {
      // Items ran out in the later part: the remaining fields keep their defaults.
      if (i >= items.size() && i >= first_fields) break;
      if (i >= items.size())
        return length_fault(items.size(),
                            fmt::format("struct {} with {} elements", name, first_fields));
      TARNO_TRY(fields[i].read(record, items[i]));
    }
    // Checked only after the first N fields have been read, so a faulty field among them is
    // reported before the excess length.
    if (items.size() > N) return length_fault(items.size(), "fewer elements in array");
    return record;
  }
  // Neither object nor array, for example a number where a Clip was expected.
  return type_fault(value, fmt::format("struct {}", name));
}

// Assigns the result of a field reader to a member, or passes its error on.
template <class T>
Result<void> assign(T& member, Result<T> read) {
  // On error the member is left as it was.
  if (!read) return std::move(read).error();
  member = std::move(read).value();
  return {};
}

// A colour is a u32 or null, and null means no colour.
Result<std::optional<std::uint32_t>> read_color(const json::Value& value) {
  return read_optional<std::uint32_t>(value, read_u32);
}

Result<std::optional<std::string>> read_optional_string(const json::Value& value) {
  return read_optional<std::string>(value, read_string);
}

// Named on its own because tracks and the main section both read device lists.
Result<std::vector<Device>> read_devices(const json::Value& value) {
  return read_list<Device>(value, read_device);
}

// ---- writing helpers ------------------------------------------------------

void write_color(json::Writer& out, const std::optional<std::uint32_t>& color) {
  // Writes null for no value, which read_color and read_optional_string turn back into none.
  if (color)
    out.number(*color);
  else
    out.null();
}

void write_optional_string(json::Writer& out, const std::optional<std::string>& text) {
  if (text)
    out.string(*text);
  else
    out.null();
}

// Writes each element through the write_json overload for its type, so any element type used here
// needs one.
template <class T>
void write_list(json::Writer& out, const std::vector<T>& items) {
  out.begin_array();
  for (const T& item : items) write_json(out, item);
  out.end_array();
}

// ---- diagnostic helpers ---------------------------------------------------

std::string text_of(const std::string& text) { return diagnostic::quoted(text); }
// Doubles print through diagnostic::float_text, so debug texts show floats the same way
// everywhere.
std::string text_of(double value) { return diagnostic::float_text(value); }
// u32 values print as plain decimals.
std::string text_of(std::uint32_t value) { return fmt::format("{}", value); }
std::string text_of(bool value) { return value ? "true" : "false"; }

template <class T>
std::string text_of(const T& value) {
  return debug_text(value);
}

template <class T>
std::string text_of(const std::optional<T>& value) {
  // Optionals print as None or Some(inner), for example Some(3) for a colour of 3.
  if (!value) return "None";
  return fmt::format("Some({})", text_of(*value));
}

template <class T>
std::string text_of(const std::vector<T>& items) {
  // Lists print as [a, b], with the elements' own texts, and an empty list prints as [].
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += text_of(items[i]);
  }
  text += "]";
  return text;
}

// Builds "Name { a: 1, b: 2 }" field by field.
class RecordText {
 public:
  // Starts the text as "Name { "; each field then adds "key: text", with ", " between fields.
  explicit RecordText(std::string_view name) : text_(fmt::format("{} {{ ", name)) {}
  template <class T>
  RecordText& field(std::string_view key, const T& value) {
    // Only the first field goes without a leading separator.
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += key;
    text_ += ": ";
    text_ += text_of(value);
    return *this;
  }
  std::string done() {
    text_ += " }";
    // Moves the text out, so the builder is used up once done() has been called.
    return std::move(text_);
  }

 private:
  std::string text_;
  bool first_ = true;
};

// For example TrackId("3"): the type, then the id text quoted by diagnostic::quoted.
std::string id_text(std::string_view type, const std::string& text) {
  return fmt::format("{}({})", type, diagnostic::quoted(text));
}

}  // namespace

// ---- enumerations -----------------------------------------------------------

std::string_view to_string(DawKind value) { return name_of(value, kDawKindNames); }
// The cache names for each kind, or "?" for a value outside the table.
std::string_view to_string(TrackKind value) { return name_of(value, kTrackKindNames); }
std::string_view to_string(PluginFormat value) { return name_of(value, kPluginFormatNames); }

// The name that keys this setting in a clip's "launch" object.
std::string_view to_string(LaunchSetting setting) { return name_of(setting, kLaunchSettingNames); }

// Returns an optional rather than a Result, because read_launch_settings skips an unknown key
// instead of failing on it.
std::optional<LaunchSetting> parse_launch_setting(std::string_view name) {
  const auto at = std::find(kLaunchSettingNames.begin(), kLaunchSettingNames.end(), name);
  if (at == kLaunchSettingNames.end()) return std::nullopt;
  return static_cast<LaunchSetting>(at - kLaunchSettingNames.begin());
}

// Errors name the unknown text and list every accepted name.
Result<DawKind> parse_daw_kind(std::string_view name) {
  return parse_name<DawKind>(name, kDawKindNames);
}
Result<TrackKind> parse_track_kind(std::string_view name) {
  return parse_name<TrackKind>(name, kTrackKindNames);
}
Result<PluginFormat> parse_plugin_format(std::string_view name) {
  return parse_name<PluginFormat>(name, kPluginFormatNames);
}

// ---- RoutingInfo equality ---------------------------------------------------

std::string_view display_name(std::string_view user_name, std::string_view product_name,
                              std::string_view element_name) {
  // Picks the name shown for a device: the user's name unless blank, then the product name, then
  // Live's name for the element, then the element name as it stands. The view returned points into
  // one of the given texts, or is the view live_device_name returned.
  if (!utf8::is_blank(user_name)) return user_name;
  if (!utf8::is_blank(product_name)) return product_name;
  const std::string_view shown = live_device_name(element_name);
  return shown.empty() ? element_name : shown;
}

// For a device, the element name is its plugin_name.
std::string_view display_name(const Device& device) {
  return display_name(device.user_name, device.product_name, device.plugin_name);
}

std::string_view display_name(const Chain& chain) {
  // A chain shows its own name, else its first device's display name, else "Chain" when it is
  // unnamed and empty.
  if (!utf8::is_blank(chain.name)) return chain.name;
  if (!chain.devices.empty()) return display_name(chain.devices.front());
  return "Chain";
}

std::string send_label(std::size_t index) {
  // Sends 0 to 25 are lettered: 0 gives "Send A" and 25 gives "Send Z". From 26 on they are
  // numbered from one, so 26 gives "Send 27".
  if (index < 26) return fmt::format("Send {}", static_cast<char>('A' + index));
  return fmt::format("Send {}", index + 1);
}

// Two routing targets match when the texts are equal, or when they match segment by segment with
// "Main" read as "Master". For example "Main/Post FX" matches "Master/Post FX", but "Main" does
// not match "Master/Post FX".
bool same_routing_target(std::string_view a, std::string_view b) {
  const auto segments = [](std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
      const auto slash = text.find('/', at);
      // With no further slash, the length is npos, which takes the rest of the text. Empty
      // segments are kept, so "a//b" has three segments.
      std::string_view part = text.substr(at, slash == std::string_view::npos ? slash : slash - at);
      out.push_back(part == "Main" ? std::string_view("Master") : part);
      if (slash == std::string_view::npos) return out;
      at = slash + 1;
    }
  };
  // The split is only done when the plain texts differ.
  return a == b || segments(a) == segments(b);
}

// Compares input (presence, then text), output and sends in order by target and volume. The sends'
// digests of unread parts are not compared.
bool RoutingInfo::eq(const RoutingInfo& other) const {
  if (input.has_value() != other.input.has_value()) return false;
  if (input && *input != *other.input) return false;
  if (output != other.output) return false;
  if (sends.size() != other.sends.size()) return false;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    if (sends[i].target != other.sends[i].target) return false;
    // IEEE comparison on purpose: NaN is unequal to itself, 0.0 equals -0.0.
    if (!(sends[i].volume == other.sends[i].volume)) return false;
  }
  return true;
}

// ---- JSON writers -----------------------------------------------------------

void write_json(json::Writer& out, const TrackId& value) { out.string(value.text); }
// Ids are written as bare strings and read back by the matching read_*_id.
void write_json(json::Writer& out, const ClipId& value) { out.string(value.text); }
void write_json(json::Writer& out, const DeviceId& value) { out.string(value.text); }
void write_json(json::Writer& out, DawKind value) { out.string(to_string(value)); }
void write_json(json::Writer& out, TrackKind value) { out.string(to_string(value)); }
void write_json(json::Writer& out, PluginFormat value) { out.string(to_string(value)); }

// A hash is written as an array of its bytes, each a number from 0 to 255. read_content_hash
// accepts exactly this form.
void write_json(json::Writer& out, const ContentHash& value) {
  out.begin_array();
  for (std::uint8_t byte : value.bytes) out.number(static_cast<std::uint64_t>(byte));
  out.end_array();
}

// Fields up to "disabled" are always written. played_hash, the markers and launch are the later
// fields, written only when they differ from the default, so the output stays as the first model
// cache wrote it unless they say something.
void write_json(json::Writer& out, const Clip& value) {
  out.begin_object();
  out.key("id");
  write_json(out, value.id);
  out.key("name").string(value.name);
  out.key("start").number(value.start);
  out.key("length").number(value.length);
  out.key("color");
  write_color(out, value.color);
  out.key("content_hash");
  write_json(out, value.content_hash);
  out.key("looping").boolean(value.looping);
  out.key("disabled").boolean(value.disabled);
  if (value.played_hash) {
    out.key("played_hash");
    write_json(out, *value.played_hash);
  }
  // A marker of 0.0 is left out, and a missing marker reads back as 0.0 because the record starts
  // value-initialised.
  if (value.start_marker != 0.0) out.key("start_marker").number(value.start_marker);
  if (value.end_marker != 0.0) out.key("end_marker").number(value.end_marker);
  if (value.launch) {
    out.key("launch").begin_object();
    // Only the settings that are set get written, each under its name; a clip with launch settings
    // but none of them set writes an empty object.
    for (std::size_t i = 0; i < kLaunchSettingCount; ++i) {
      if (const auto& setting = (*value.launch)[i]) out.key(kLaunchSettingNames[i]).number(*setting);
    }
    out.end_object();
  }
  out.end_object();
}

// A parameter's label is not written here; write_names_json carries it.
void write_json(json::Writer& out, const DeviceParam& value) {
  out.begin_object();
  out.key("name").string(value.name);
  out.key("value").number(value.value);
  out.key("display_value").string(value.display_value);
  out.end_object();
}

// A device's user and product names, its chains and other details are not in this document. The
// names and details documents carry them.
void write_json(json::Writer& out, const Device& value) {
  out.begin_object();
  out.key("id");
  write_json(out, value.id);
  out.key("plugin_name").string(value.plugin_name);
  out.key("plugin_format");
  write_json(out, value.plugin_format);
  out.key("enabled").boolean(value.enabled);
  out.key("params");
  write_list(out, value.params);
  out.key("preset_name");
  write_optional_string(out, value.preset_name);
  out.end_object();
}

// Points are written as [time, level] pairs, which read_automation_lane reads back with read_pair.
// The lane's target_name goes to the names document.
void write_json(json::Writer& out, const AutomationLane& value) {
  out.begin_object();
  out.key("target_param").string(value.target_param);
  out.key("points").begin_array();
  for (const auto& [time, level] : value.points)
    out.begin_array().number(time).number(level).end_array();
  out.end_array();
  out.end_object();
}

// Only target and volume are written; a send's unread digests go to the details document.
void write_json(json::Writer& out, const SendInfo& value) {
  out.begin_object();
  out.key("target").string(value.target);
  out.key("volume").number(value.volume);
  out.end_object();
}

void write_json(json::Writer& out, const RoutingInfo& value) {
  out.begin_object();
  out.key("input");
  write_optional_string(out, value.input);
  out.key("output").string(value.output);
  out.key("sends");
  write_list(out, value.sends);
  out.end_object();
}

// A track's digests, group and crossfade are not written here; write_details_json carries them.
void write_json(json::Writer& out, const Track& value) {
  out.begin_object();
  out.key("id");
  write_json(out, value.id);
  out.key("name").string(value.name);
  out.key("kind");
  write_json(out, value.kind);
  out.key("color");
  write_color(out, value.color);
  out.key("clips");
  write_list(out, value.clips);
  out.key("devices");
  write_list(out, value.devices);
  out.key("automation");
  write_list(out, value.automation);
  out.key("routing");
  write_json(out, value.routing);
  out.key("volume").number(value.volume);
  out.key("pan").number(value.pan);
  out.key("muted").boolean(value.muted);
  out.key("soloed").boolean(value.soloed);
  out.end_object();
}

void write_json(json::Writer& out, const SampleRef& value) {
  out.begin_object();
  out.key("relative_path").string(value.relative_path);
  out.key("name").string(value.name);
  out.end_object();
}

// Automation is a later field: left out when empty, and read back as empty when missing.
void write_json(json::Writer& out, const MasterSection& value) {
  out.begin_object();
  out.key("volume").number(value.volume);
  out.key("devices");
  write_list(out, value.devices);
  if (!value.automation.empty()) {
    out.key("automation");
    write_list(out, value.automation);
  }
  out.end_object();
}

// Written as [at, numerator, denominator], the three-element form read_time_sig_change expects.
void write_json(json::Writer& out, const TimeSigChange& value) {
  out.begin_array().number(value.at).number(value.sig.first).number(value.sig.second).end_array();
}

// time_sig_changes is written only when there are some. The song's digests and the writer's name
// go to the details document.
void write_json(json::Writer& out, const ProjectAst& value) {
  out.begin_object();
  out.key("daw");
  write_json(out, value.daw);
  out.key("schema_version").number(value.schema_version);
  out.key("tracks");
  write_list(out, value.tracks);
  out.key("master");
  write_json(out, value.master);
  out.key("tempo").number(value.tempo);
  out.key("time_sig")
      .begin_array()
      .number(value.time_sig.first)
      .number(value.time_sig.second)
      .end_array();
  out.key("sample_refs");
  write_list(out, value.sample_refs);
  if (!value.time_sig_changes.empty()) {
    out.key("time_sig_changes");
    write_list(out, value.time_sig_changes);
  }
  out.end_object();
}

// The names document: entries are addressed by indices into the set's track, device, parameter and
// lane lists, and only entries with a non-empty name are written. Example: user name "Lead" on
// device 0 of track 2 gives [2, 0, "Lead", ""]; a parameter label "Cutoff" on parameter 4 gives
// [2, 0, 4, "Cutoff"].
void write_names_json(json::Writer& out, const ProjectAst& set) {
  out.begin_object().key("devices").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    const std::vector<Device>& devices = set.tracks[t].devices;
    for (std::size_t d = 0; d < devices.size(); ++d) {
      // Written when either name is set, and both are written, so the reader sets the pair
      // together.
      if (devices[d].user_name.empty() && devices[d].product_name.empty()) continue;
      out.begin_array().number(std::uint64_t{t}).number(std::uint64_t{d});
      out.string(devices[d].user_name).string(devices[d].product_name).end_array();
    }
  }
  // Parameter entries are [track, device, parameter, label].
  out.end_array().key("params").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    const std::vector<Device>& devices = set.tracks[t].devices;
    for (std::size_t d = 0; d < devices.size(); ++d) {
      const std::vector<DeviceParam>& params = devices[d].params;
      for (std::size_t p = 0; p < params.size(); ++p) {
        if (params[p].label.empty()) continue;
        out.begin_array().number(std::uint64_t{t}).number(std::uint64_t{d}).number(std::uint64_t{p});
        out.string(params[p].label).end_array();
      }
    }
  }
  // Lane entries are [track, lane, target name].
  out.end_array().key("lanes").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    const std::vector<AutomationLane>& lanes = set.tracks[t].automation;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      if (lanes[l].target_name.empty()) continue;
      out.begin_array().number(std::uint64_t{t}).number(std::uint64_t{l});
      out.string(lanes[l].target_name).end_array();
    }
  }
  out.end_array();
  // The main track's lanes, as [0, lane index, name], where it has any.
  const std::vector<AutomationLane>& main_lanes = set.master.automation;
  // The key appears only when the main track has lanes, but its array can still be empty when none
  // of them is named.
  if (!main_lanes.empty()) {
    out.key("main_lanes").begin_array();
    for (std::size_t l = 0; l < main_lanes.size(); ++l) {
      if (main_lanes[l].target_name.empty()) continue;
      out.begin_array().number(std::uint64_t{0}).number(std::uint64_t{l});
      out.string(main_lanes[l].target_name).end_array();
    }
    out.end_array();
  }
  out.end_object();
}

namespace {

// [indices..., texts...] with the numbers of each given (a track's index
// first); none for an entry of another shape.
template <std::size_t Indices>
std::optional<std::array<std::size_t, Indices>> name_entry(const json::Value& entry,
                                                           std::size_t texts) {
  // Accepts an array of exactly Indices + texts items: Unsigned numbers first, then strings. For
  // example name_entry<3>(e, 1) with [1, 0, 4, "Cutoff"] gives {1, 0, 4}, while [1, 0, "4",
  // "Cutoff"] or [1, 0, 4] give none.
  if (!entry.is_array() || entry.as_array().size() != Indices + texts) return std::nullopt;
  const auto& items = entry.as_array();
  std::array<std::size_t, Indices> at{};
  for (std::size_t i = 0; i < Indices; ++i) {
    if (!items[i].is_number() || items[i].as_number().form != json::Number::Form::Unsigned)
      return std::nullopt;
    // The index is cast to size_t without a limit here; callers compare it with the list sizes
    // before using it.
    at[i] = static_cast<std::size_t>(items[i].as_number().u);
  }
  for (std::size_t i = Indices; i < items.size(); ++i) {
    if (!items[i].is_string()) return std::nullopt;
  }
  return at;
}

const json::Array* names_list(const json::Value& names, std::string_view key) {
  // Gives null when the document is not an object, or the key is missing or not an array, so
  // callers skip that section.
  const json::Value* list = names.is_object() ? names.find(key) : nullptr;
  return list != nullptr && list->is_array() ? &list->as_array() : nullptr;
}

}  // namespace

// Applies names to a set already read, matching entries by index. Malformed or out-of-range
// entries are skipped and the call never fails, so a names document from a set of another shape
// only loses names.
void read_names_json(const json::Value& names, ProjectAst& set) {
  const auto device_at = [&](std::size_t t, std::size_t d) -> Device* {
    // Bounds-checks both indices, so a stale entry gives null and is skipped.
    if (t >= set.tracks.size() || d >= set.tracks[t].devices.size()) return nullptr;
    return &set.tracks[t].devices[d];
  };
  if (const auto* devices = names_list(names, "devices")) {
    for (const json::Value& entry : *devices) {
      const auto at = name_entry<2>(entry, 2);
      Device* device = at ? device_at((*at)[0], (*at)[1]) : nullptr;
      if (!device) continue;
      // name_entry has already checked that items 2 and 3 are strings.
      device->user_name = entry.as_array()[2].as_string();
      device->product_name = entry.as_array()[3].as_string();
    }
  }
  if (const auto* params = names_list(names, "params")) {
    for (const json::Value& entry : *params) {
      const auto at = name_entry<3>(entry, 1);
      Device* device = at ? device_at((*at)[0], (*at)[1]) : nullptr;
      // The parameter index is checked against this device's own parameter list.
      if (!device || (*at)[2] >= device->params.size()) continue;
      device->params[(*at)[2]].label = entry.as_array()[3].as_string();
    }
  }
  if (const auto* lanes = names_list(names, "lanes")) {
    for (const json::Value& entry : *lanes) {
      const auto at = name_entry<2>(entry, 1);
      // Both the track index and the lane index are checked against the set before writing.
      if (!at || (*at)[0] >= set.tracks.size() ||
          (*at)[1] >= set.tracks[(*at)[0]].automation.size())
        continue;
      set.tracks[(*at)[0]].automation[(*at)[1]].target_name = entry.as_array()[2].as_string();
    }
  }
  if (const auto* lanes = names_list(names, "main_lanes")) {
    for (const json::Value& entry : *lanes) {
      const auto at = name_entry<2>(entry, 1);
      // The leading number of a main lane entry is always written as 0 and is not checked here;
      // only the lane index matters.
      if (!at || (*at)[1] >= set.master.automation.size()) continue;
      set.master.automation[(*at)[1]].target_name = entry.as_array()[2].as_string();
    }
  }
}

// Compares only the members the main document carries. unread, group and crossfade are left out,
// so tracks that differ only there compare equal.
bool Track::operator==(const Track& other) const {
  return id == other.id && name == other.name && kind == other.kind && color == other.color &&
         clips == other.clips && devices == other.devices && automation == other.automation &&
         routing == other.routing && volume == other.volume && pan == other.pan &&
         muted == other.muted && soloed == other.soloed;
}

namespace {

bool has_details(const Device& device) {
  // A device gets an entry in the details document only when one of these is set. A device with
  // none reads back with empty details anyway.
  return !device.chains.empty() || !device.plugin_params.empty() || device.state_hash.has_value() ||
         !device.nested_params.empty() || !device.samples.empty() || device.unread != Unread{};
}

// A part's digests as [value, shape, pieces...].
void write_unread(json::Writer& out, const Unread& unread) {
  // Written as [value, shape, pieces...]; read_unread_items reads this layout back.
  out.begin_array().number(unread.value).number(unread.shape);
  for (const std::uint64_t piece : unread.pieces) out.number(piece);
  out.end_array();
}

// Declared ahead because details hold chains, chains hold devices, and those devices hold details
// again.
void write_details(json::Writer& out, const Device& device);

void write_chain(json::Writer& out, const Chain& chain) {
  // A chain is an object; each of its devices is written in full, with names and details, so
  // nesting goes as deep as the chains go.
  out.begin_object().key("id").string(chain.id).key("name").string(chain.name);
  out.key("volume").number(chain.volume).key("pan").number(chain.pan);
  out.key("muted").boolean(chain.muted);
  // Left out when all the digests are zero. read_unread turns a missing key back into the same
  // default.
  if (chain.unread != Unread{}) {
    out.key("unread");
    write_unread(out, chain.unread);
  }
  out.key("devices").begin_array();
  for (const Device& device : chain.devices) {
    out.begin_object().key("device");
    write_json(out, device);
    // Nested devices carry their own names here, since the names document only addresses a track's
    // top-level devices.
    out.key("names").begin_array().string(device.user_name).string(device.product_name).end_array();
    out.key("details");
    write_details(out, device);
    out.end_object();
  }
  out.end_array().end_object();
}

void write_details(json::Writer& out, const Device& device) {
  // chains, plugin_params and state are always written, because read_details requires them.
  out.begin_object().key("chains").begin_array();
  for (const Chain& chain : device.chains) write_chain(out, chain);
  out.end_array().key("plugin_params");
  write_list(out, device.plugin_params);
  out.key("state");
  // No state hash is written as null and read back as none.
  if (device.state_hash) {
    write_json(out, *device.state_hash);
  } else {
    out.null();
  }
  if (device.unread != Unread{}) {
    out.key("unread");
    write_unread(out, device.unread);
  }
  // Each as [path, value, switch]: a set holds them by the ten thousand.
  out.key("nested_params").begin_array();
  for (const NestedParam& p : device.nested_params) {
    // Each nested parameter is a three-element array rather than an object, to keep large sets
    // small: [path, value, switch].
    out.begin_array().string(p.path).number(p.value).boolean(p.on_off).end_array();
  }
  out.end_array();
  out.key("samples").begin_array();
  for (const std::string& sample : device.samples) out.string(sample);
  out.end_array().end_object();
}

Result<void> read_details(const json::Value& value, Device& device);

// A digest of what the model leaves out; 0 (unknown) for anything else.
std::uint64_t read_digest(const json::Value* value) {
  // A missing entry, or any value that is not an Unsigned number, reads as 0, the unknown digest.
  if (value == nullptr || !value->is_number() || value->as_number().form != json::Number::Form::Unsigned)
    return 0;
  return value->as_number().u;
}

// A part's digests from the numbers of `items` from `at` on: value,
// shape, pieces.
Unread read_unread_items(const json::Array& items, std::size_t at) {
  // The caller must make sure items has at least at + 2 entries. Pieces equal to 0 are dropped, so
  // a written piece of 0 does not come back.
  Unread unread{.value = read_digest(&items[at]), .shape = read_digest(&items[at + 1])};
  for (std::size_t i = at + 2; i < items.size(); ++i) {
    if (const std::uint64_t piece = read_digest(&items[i]); piece != 0) unread.pieces.push_back(piece);
  }
  return unread;
}

// A part's digests from [value, shape, pieces...]; unknown for anything else.
Unread read_unread(const json::Value* value) {
  // Anything but an array of at least two items gives the default, all-unknown digests.
  if (value == nullptr || !value->is_array() || value->as_array().size() < 2) return {};
  return read_unread_items(value->as_array(), 0);
}

Result<NestedParam> read_nested_param(const json::Value& value) {
  // Only the three-element array form written by write_details is accepted.
  if (!value.is_array() || value.as_array().size() != 3) return type_fault(value, "a nested parameter");
  const json::Array& fields = value.as_array();
  NestedParam param;
  TARNO_TRY(assign(param.path, read_string(fields[0])));
  TARNO_TRY(assign(param.value, read_f64(fields[1])));
  TARNO_TRY(assign(param.on_off, read_bool(fields[2])));
  return param;
}

Result<Chain> read_chain(const json::Value& value) {
  // Unlike read_record, only the object form is read.
  if (!value.is_object()) return type_fault(value, "struct Chain");
  const auto field = [&](std::string_view key) -> const json::Value& {
    // A missing key reads as null, which the string, number and bool readers refuse. So id, name,
    // volume, pan and muted are required, while unread may be missing.
    static const json::Value kNull{};
    const json::Value* found = value.find(key);
    return found != nullptr ? *found : kNull;
  };
  Chain chain;
  TARNO_TRY(assign(chain.id, read_string(field("id"))));
  TARNO_TRY(assign(chain.name, read_string(field("name"))));
  TARNO_TRY(assign(chain.volume, read_f64(field("volume"))));
  TARNO_TRY(assign(chain.pan, read_f64(field("pan"))));
  TARNO_TRY(assign(chain.muted, read_bool(field("muted"))));
  chain.unread = read_unread(value.find("unread"));
  const json::Value& devices = field("devices");
  if (!devices.is_array()) return type_fault(devices, "a sequence");
  for (const json::Value& entry : devices.as_array()) {
    // Every device entry must have "device" and "details"; "names" may be missing or malformed and
    // is then ignored.
    if (!entry.is_object() || entry.find("device") == nullptr || entry.find("details") == nullptr)
      return type_fault(entry, "a chain's device");
    TARNO_TRY_ASSIGN(device, read_device(*entry.find("device")));
    // Names are applied before the details, and a device whose details fail ends the whole chain
    // read.
    if (const json::Value* names = entry.find("names");
        names != nullptr && names->is_array() && names->as_array().size() == 2 &&
        names->as_array()[0].is_string() && names->as_array()[1].is_string()) {
      device.user_name = names->as_array()[0].as_string();
      device.product_name = names->as_array()[1].as_string();
    }
    TARNO_TRY(read_details(*entry.find("details"), device));
    chain.devices.push_back(std::move(device));
  }
  return chain;
}

// chains, plugin_params and state are required; nested_params and samples are read only when
// present. Fields are assigned one at a time, so on failure the device can hold part of the new
// details; read_details_json clears it in that case.
Result<void> read_details(const json::Value& value, Device& device) {
  if (!value.is_object()) return type_fault(value, "a device's details");
  const json::Value* chains = value.find("chains");
  const json::Value* params = value.find("plugin_params");
  const json::Value* state = value.find("state");
  if (chains == nullptr || params == nullptr || state == nullptr)
    return Error("missing field of a device's details");
  TARNO_TRY(assign(device.chains, read_list<Chain>(*chains, read_chain)));
  TARNO_TRY(assign(device.plugin_params, read_list<DeviceParam>(*params, read_device_param)));
  // A null state clears any state hash the device had.
  if (state->is_null()) {
    device.state_hash.reset();
  } else {
    TARNO_TRY_ASSIGN(hash, read_content_hash(*state));
    device.state_hash = hash;
  }
  // Missing digests reset the device's unread to unknown rather than keeping what it had.
  device.unread = read_unread(value.find("unread"));
  if (const json::Value* nested = value.find("nested_params")) {
    TARNO_TRY(assign(device.nested_params, read_list<NestedParam>(*nested, read_nested_param)));
  }
  if (const json::Value* samples = value.find("samples")) {
    TARNO_TRY(assign(device.samples, read_list<std::string>(*samples, read_string)));
  }
  return {};
}

}  // namespace

namespace {

// The parts of a set that hold a digest of what the model leaves out,
// beside devices and chains (whose details hold theirs): a track itself
// (its place in its list unused), its clips, lanes and sends, and the main
// track's lanes (the track's index unused).
enum class Part { Track, Clip, Lane, Send, MainLane, ClipLoopFree };
// The tag written at the head of each unread_parts entry. The order matches Part, since the index
// is cast to Part and back.
constexpr std::array<std::string_view, 6> kPartNames = {"track", "clip",      "lane",
                                                        "send",  "main_lane", "clip_loop_free"};

// Calls visit(part, track index, index in its list, digests) for each; a
// clip's loop-free digest has no shape.
template <class Visit>
void for_each_part(const ProjectAst& set, Visit visit) {
  // Each track visits Track with list index 0, and each clip is visited twice: once for its
  // digests and once for its loop-free digest.
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    const Track& track = set.tracks[t];
    visit(Part::Track, t, 0, track.unread);
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
      visit(Part::Clip, t, i, track.clips[i].unread);
      // The loop-free digest is only a value; its shape and pieces stay zero and empty.
      visit(Part::ClipLoopFree, t, i, Unread{.value = track.clips[i].loop_free});
    }
    for (std::size_t i = 0; i < track.automation.size(); ++i) visit(Part::Lane, t, i, track.automation[i].unread);
    for (std::size_t i = 0; i < track.routing.sends.size(); ++i)
      visit(Part::Send, t, i, track.routing.sends[i].unread);
  }
  // Main lanes pass track index 0, which set_part ignores for them.
  for (std::size_t i = 0; i < set.master.automation.size(); ++i)
    visit(Part::MainLane, 0, i, set.master.automation[i].unread);
}

// Sets the digests of one part; nothing for a place the set does not have.
void set_part(ProjectAst& set, Part part, std::size_t t, std::size_t i, const Unread& digests) {
  // Every index is checked against the set, so digests for a place the set lacks are dropped.
  if (part == Part::MainLane) {
    if (i < set.master.automation.size()) set.master.automation[i].unread = digests;
    return;
  }
  if (t >= set.tracks.size()) return;
  Track& track = set.tracks[t];
  switch (part) {
    case Part::Track:
      track.unread = digests;
      break;
    case Part::Clip:
      if (i < track.clips.size()) track.clips[i].unread = digests;
      break;
    case Part::ClipLoopFree:
      if (i < track.clips.size()) track.clips[i].loop_free = digests.value;
      break;
    case Part::Lane:
      if (i < track.automation.size()) track.automation[i].unread = digests;
      break;
    case Part::Send:
      if (i < track.routing.sends.size()) track.routing.sends[i].unread = digests;
      break;
    // Handled before the track lookup; the case only completes the switch.
    case Part::MainLane:
      break;
  }
}

}  // namespace

// The details document: groups, crossfades, the details of track devices that have any, every main
// device with its names and details, and the unread digests of each part. Entries are addressed by
// the same indices the reader checks.
void write_details_json(json::Writer& out, const ProjectAst& set) {
  out.begin_object().key("groups").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    // Only tracks in a group get an entry: [track, group].
    if (set.tracks[t].group.empty()) continue;
    out.begin_array().number(std::uint64_t{t}).string(set.tracks[t].group).end_array();
  }
  out.end_array().key("crossfades").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    // Entries are [track, crossfade] for tracks where one is set.
    if (!set.tracks[t].crossfade) continue;
    out.begin_array().number(std::uint64_t{t}).number(std::uint64_t{*set.tracks[t].crossfade}).end_array();
  }
  out.end_array().key("devices").begin_array();
  for (std::size_t t = 0; t < set.tracks.size(); ++t) {
    const std::vector<Device>& devices = set.tracks[t].devices;
    for (std::size_t d = 0; d < devices.size(); ++d) {
      // Entries are [track, device, details].
      if (!has_details(devices[d])) continue;
      out.begin_array().number(std::uint64_t{t}).number(std::uint64_t{d});
      write_details(out, devices[d]);
      out.end_array();
    }
  }
  out.end_array().key("main").begin_array();
  const std::vector<Device>& main = set.master.devices;
  // Every main device is written, with its names, since the names document covers only track
  // devices: [device, [user, product], details].
  for (std::size_t d = 0; d < main.size(); ++d) {
    out.begin_array().number(std::uint64_t{d});
    out.begin_array().string(main[d].user_name).string(main[d].product_name).end_array();
    write_details(out, main[d]);
    out.end_array();
  }
  // What the model leaves out of each part of a track, the main track and
  // the song, and the Live that wrote the set.
  out.end_array().key("unread_parts").begin_array();
  for_each_part(set, [&](Part part, std::size_t t, std::size_t i, const Unread& digests) {
    // Parts whose digests are all unknown are left out. Each entry is [name, track, index, value,
    // shape, pieces...], so an entry has at least five items.
    if (digests == Unread{}) return;
    out.begin_array().string(kPartNames[static_cast<std::size_t>(part)]);
    out.number(std::uint64_t{t}).number(std::uint64_t{i}).number(digests.value).number(digests.shape);
    for (const std::uint64_t piece : digests.pieces) out.number(piece);
    out.end_array();
  });
  out.end_array();
  // These are written even when all zero, so the reader always overwrites the set's values from
  // here.
  out.key("unread_main");
  write_unread(out, set.master.unread);
  out.key("main_output").string(set.master.output);
  out.key("unread_song");
  write_unread(out, set.unread);
  out.key("unread_sends_pre");
  write_unread(out, set.sends_pre_unread);
  out.key("unread_scale");
  write_unread(out, set.scale_unread);
  out.key("writer").string(set.writer);
  out.end_object();
}

namespace {

// Empties every detail field, so a device whose details failed to read is left as if it had none.
void clear_details(Device& device) {
  device.chains.clear();
  device.plugin_params.clear();
  device.state_hash.reset();
  device.unread = {};
  device.nested_params.clear();
  device.samples.clear();
}

std::optional<std::size_t> index_at(const json::Value& entry, std::size_t at) {
  // Gives the Unsigned number at position `at` of an array, or none for any other shape or a
  // missing position.
  if (!entry.is_array() || entry.as_array().size() <= at) return std::nullopt;
  const json::Value& item = entry.as_array()[at];
  if (!item.is_number() || item.as_number().form != json::Number::Form::Unsigned)
    return std::nullopt;
  return static_cast<std::size_t>(item.as_number().u);
}

}  // namespace

// Applies a details document to a set already read. Malformed and out-of-range entries are skipped
// without changing the result. A device whose details fail to read is cleared and makes the result
// false, so the caller can tell the details came back in part.
bool read_details_json(const json::Value& details, ProjectAst& set) {
  bool whole = true;
  if (const auto* parts = names_list(details, "unread_parts")) {
    for (const json::Value& entry : *parts) {
      const auto t = index_at(entry, 1);
      const auto i = index_at(entry, 2);
      // Needs at least five items, so that read_unread_items finds value and shape at positions 3
      // and 4.
      if (!t || !i || entry.as_array().size() < 5 || !entry.as_array()[0].is_string()) continue;
      const auto name = std::find(kPartNames.begin(), kPartNames.end(), entry.as_array()[0].as_string());
      if (name == kPartNames.end()) continue;
      const auto part = static_cast<Part>(name - kPartNames.begin());
      set_part(set, part, *t, *i, read_unread_items(entry.as_array(), 3));
    }
  }
  // A missing digest key resets that digest to unknown, while a missing main_output or writer
  // leaves the set's value as it was.
  if (details.is_object()) {
    set.master.unread = read_unread(details.find("unread_main"));
    if (const json::Value* output = details.find("main_output"); output != nullptr && output->is_string())
      set.master.output = output->as_string();
    set.unread = read_unread(details.find("unread_song"));
    set.sends_pre_unread = read_unread(details.find("unread_sends_pre"));
    set.scale_unread = read_unread(details.find("unread_scale"));
    if (const json::Value* writer = details.find("writer"); writer != nullptr && writer->is_string())
      set.writer = writer->as_string();
  }
  if (const auto* groups = names_list(details, "groups")) {
    for (const json::Value& entry : *groups) {
      const auto t = index_at(entry, 0);
      // Entries must be exactly [track, string]; others are skipped.
      if (!t || *t >= set.tracks.size() || entry.as_array().size() != 2 ||
          !entry.as_array()[1].is_string())
        continue;
      set.tracks[*t].group = entry.as_array()[1].as_string();
    }
  }
  if (const auto* crossfades = names_list(details, "crossfades")) {
    for (const json::Value& entry : *crossfades) {
      const auto t = index_at(entry, 0);
      const auto value = index_at(entry, 1);
      // A crossfade above the u32 range is skipped rather than truncated.
      if (!t || !value || *t >= set.tracks.size() || entry.as_array().size() != 2 ||
          *value > std::numeric_limits<std::uint32_t>::max())
        continue;
      set.tracks[*t].crossfade = static_cast<std::uint32_t>(*value);
    }
  }
  if (const auto* devices = names_list(details, "devices")) {
    for (const json::Value& entry : *devices) {
      const auto t = index_at(entry, 0);
      const auto d = index_at(entry, 1);
      // An entry must be exactly [track, device, details], with both indices inside the set.
      if (!t || !d || entry.as_array().size() != 3 || *t >= set.tracks.size() ||
          *d >= set.tracks[*t].devices.size())
        continue;
      Device& device = set.tracks[*t].devices[*d];
      // Only this device is cleared on failure; the entries before and after it are still applied.
      if (!read_details(entry.as_array()[2], device)) {
        clear_details(device);
        whole = false;
      }
    }
  }
  if (const auto* main = names_list(details, "main")) {
    for (const json::Value& entry : *main) {
      const auto d = index_at(entry, 0);
      // Main entries are [device, names, details]. Malformed names are ignored, but the details
      // must read or the device is cleared.
      if (!d || entry.as_array().size() != 3 || *d >= set.master.devices.size()) continue;
      Device& device = set.master.devices[*d];
      const json::Value& names = entry.as_array()[1];
      if (names.is_array() && names.as_array().size() == 2 && names.as_array()[0].is_string() &&
          names.as_array()[1].is_string()) {
        device.user_name = names.as_array()[0].as_string();
        device.product_name = names.as_array()[1].as_string();
      }
      if (!read_details(entry.as_array()[2], device)) {
        clear_details(device);
        whole = false;
      }
    }
  }
  return whole;
}

std::string ProjectAst::serialize() const {
  // The compact style writes the JSON without layout whitespace.
  json::Writer out(json::Style::Compact);
  write_json(out, *this);
  return out.take();
}

// ---- JSON readers -----------------------------------------------------------

Result<TrackId> read_track_id(const json::Value& value) {
  // An id must be a JSON string; its text is kept as it stands.
  TARNO_TRY_ASSIGN(text, read_string(value));
  return TrackId{std::move(text)};
}
Result<ClipId> read_clip_id(const json::Value& value) {
  TARNO_TRY_ASSIGN(text, read_string(value));
  return ClipId{std::move(text)};
}
Result<DeviceId> read_device_id(const json::Value& value) {
  TARNO_TRY_ASSIGN(text, read_string(value));
  return DeviceId{std::move(text)};
}

// Accepts the bare or tagged form read_enum allows.
Result<DawKind> read_daw_kind(const json::Value& value) {
  return read_enum<DawKind>(value, kDawKindNames);
}
Result<TrackKind> read_track_kind(const json::Value& value) {
  return read_enum<TrackKind>(value, kTrackKindNames);
}
Result<PluginFormat> read_plugin_format(const json::Value& value) {
  return read_enum<PluginFormat>(value, kPluginFormatNames);
}

Result<ContentHash> read_content_hash(const json::Value& value) {
  // Exactly as many items as the hash has bytes (32), each a u8; 256, -1 or 1.5 fail, and so does
  // an array of 31.
  constexpr std::string_view kExpected = "an array of length 32";
  if (!value.is_array()) return type_fault(value, kExpected);
  const json::Array& items = value.as_array();
  ContentHash hash;
  if (items.size() != hash.bytes.size()) return length_fault(items.size(), kExpected);
  for (std::size_t i = 0; i < items.size(); ++i) {
    TARNO_TRY_ASSIGN(byte, read_unsigned(items[i], 255, "u8"));
    hash.bytes[i] = static_cast<std::uint8_t>(byte);
  }
  return hash;
}

// The settings a launch box object names; other keys are skipped.
Result<LaunchSettings> read_launch_settings(const json::Value& value) {
  // Settings not named in the object stay unset; a named setting whose value is not a number fails
  // the read.
  if (!value.is_object()) return type_fault(value, "a map");
  LaunchSettings settings{};
  for (const json::Member& member : value.as_object()) {
    const auto setting = parse_launch_setting(member.key);
    if (!setting) continue;
    TARNO_TRY_ASSIGN(number, read_f64(member.value));
    settings[static_cast<std::size_t>(*setting)] = number;
  }
  return settings;
}

Result<Clip> read_clip(const json::Value& value) {
  // id through disabled are read in the order write_json writes them. color may be missing in the
  // object form; the last four are later fields that the writer leaves out when they are default.
  static constexpr std::array<Field<Clip>, 12> kFields = {{
      {"id", false, [](Clip& r, const json::Value& v) { return assign(r.id, read_clip_id(v)); }},
      {"name", false, [](Clip& r, const json::Value& v) { return assign(r.name, read_string(v)); }},
      {"start", false, [](Clip& r, const json::Value& v) { return assign(r.start, read_f64(v)); }},
      {"length", false,
       [](Clip& r, const json::Value& v) { return assign(r.length, read_f64(v)); }},
      {"color", true, [](Clip& r, const json::Value& v) { return assign(r.color, read_color(v)); }},
      {"content_hash", false,
       [](Clip& r, const json::Value& v) { return assign(r.content_hash, read_content_hash(v)); }},
      {"looping", false,
       [](Clip& r, const json::Value& v) { return assign(r.looping, read_bool(v)); }},
      {"disabled", false,
       [](Clip& r, const json::Value& v) { return assign(r.disabled, read_bool(v)); }},
      {"played_hash", false,
       [](Clip& r, const json::Value& v) {
         // null reads as no played hash, and so does a missing key.
         return assign(r.played_hash, read_optional<ContentHash>(v, read_content_hash));
       },
       true},
      {"start_marker", false,
       [](Clip& r, const json::Value& v) { return assign(r.start_marker, read_f64(v)); }, true},
      {"end_marker", false,
       [](Clip& r, const json::Value& v) { return assign(r.end_marker, read_f64(v)); }, true},
      {"launch", false,
       [](Clip& r, const json::Value& v) {
         return assign(r.launch, read_optional<LaunchSettings>(v, read_launch_settings));
       },
       true},
  }};
  return read_record(value, "Clip", kFields);
}

// label is not read here; read_names_json fills it in afterwards.
Result<DeviceParam> read_device_param(const json::Value& value) {
  static constexpr std::array<Field<DeviceParam>, 3> kFields = {{
      {"name", false,
       [](DeviceParam& r, const json::Value& v) { return assign(r.name, read_string(v)); }},
      {"value", false,
       [](DeviceParam& r, const json::Value& v) { return assign(r.value, read_f64(v)); }},
      {"display_value", false,
       [](DeviceParam& r, const json::Value& v) {
         return assign(r.display_value, read_string(v));
       }},
  }};
  return read_record(value, "DeviceParam", kFields);
}

// preset_name may be missing in the object form. The device's names and details come from the
// names and details documents, not from here.
Result<Device> read_device(const json::Value& value) {
  static constexpr std::array<Field<Device>, 6> kFields = {{
      {"id", false,
       [](Device& r, const json::Value& v) { return assign(r.id, read_device_id(v)); }},
      {"plugin_name", false,
       [](Device& r, const json::Value& v) { return assign(r.plugin_name, read_string(v)); }},
      {"plugin_format", false,
       [](Device& r, const json::Value& v) {
         return assign(r.plugin_format, read_plugin_format(v));
       }},
      {"enabled", false,
       [](Device& r, const json::Value& v) { return assign(r.enabled, read_bool(v)); }},
      {"params", false,
       [](Device& r, const json::Value& v) {
         return assign(r.params, read_list<DeviceParam>(v, read_device_param));
       }},
      {"preset_name", true,
       [](Device& r, const json::Value& v) {
         return assign(r.preset_name, read_optional_string(v));
       }},
  }};
  return read_record(value, "Device", kFields);
}

// Each point must be a two-number array, [time, level].
Result<AutomationLane> read_automation_lane(const json::Value& value) {
  static constexpr std::array<Field<AutomationLane>, 2> kFields = {{
      {"target_param", false,
       [](AutomationLane& r, const json::Value& v) {
         return assign(r.target_param, read_string(v));
       }},
      {"points", false,
       [](AutomationLane& r, const json::Value& v) {
         return assign(r.points, read_list<AutomationPoint>(v, [](const json::Value& p) {
                         return read_pair<double>(p, read_f64);
                       }));
       }},
  }};
  return read_record(value, "AutomationLane", kFields);
}

Result<SendInfo> read_send_info(const json::Value& value) {
  static constexpr std::array<Field<SendInfo>, 2> kFields = {{
      {"target", false,
       [](SendInfo& r, const json::Value& v) { return assign(r.target, read_string(v)); }},
      {"volume", false,
       [](SendInfo& r, const json::Value& v) { return assign(r.volume, read_f64(v)); }},
  }};
  return read_record(value, "SendInfo", kFields);
}

// input may be missing in the object form and then reads as none.
Result<RoutingInfo> read_routing_info(const json::Value& value) {
  static constexpr std::array<Field<RoutingInfo>, 3> kFields = {{
      {"input", true,
       [](RoutingInfo& r, const json::Value& v) {
         return assign(r.input, read_optional_string(v));
       }},
      {"output", false,
       [](RoutingInfo& r, const json::Value& v) { return assign(r.output, read_string(v)); }},
      {"sends", false,
       [](RoutingInfo& r, const json::Value& v) {
         return assign(r.sends, read_list<SendInfo>(v, read_send_info));
       }},
  }};
  return read_record(value, "RoutingInfo", kFields);
}

// All twelve fields are in write_json's order. Only color may be missing from the object form, and
// in the array form every field needs its slot.
Result<Track> read_track(const json::Value& value) {
  static constexpr std::array<Field<Track>, 12> kFields = {{
      {"id", false, [](Track& r, const json::Value& v) { return assign(r.id, read_track_id(v)); }},
      {"name", false,
       [](Track& r, const json::Value& v) { return assign(r.name, read_string(v)); }},
      {"kind", false,
       [](Track& r, const json::Value& v) { return assign(r.kind, read_track_kind(v)); }},
      {"color", true,
       [](Track& r, const json::Value& v) { return assign(r.color, read_color(v)); }},
      {"clips", false,
       [](Track& r, const json::Value& v) {
         return assign(r.clips, read_list<Clip>(v, read_clip));
       }},
      {"devices", false,
       [](Track& r, const json::Value& v) { return assign(r.devices, read_devices(v)); }},
      {"automation", false,
       [](Track& r, const json::Value& v) {
         return assign(r.automation, read_list<AutomationLane>(v, read_automation_lane));
       }},
      {"routing", false,
       [](Track& r, const json::Value& v) { return assign(r.routing, read_routing_info(v)); }},
      {"volume", false,
       [](Track& r, const json::Value& v) { return assign(r.volume, read_f64(v)); }},
      {"pan", false, [](Track& r, const json::Value& v) { return assign(r.pan, read_f64(v)); }},
      {"muted", false,
       [](Track& r, const json::Value& v) { return assign(r.muted, read_bool(v)); }},
      {"soloed", false,
       [](Track& r, const json::Value& v) { return assign(r.soloed, read_bool(v)); }},
  }};
  return read_record(value, "Track", kFields);
}

Result<SampleRef> read_sample_ref(const json::Value& value) {
  static constexpr std::array<Field<SampleRef>, 2> kFields = {{
      {"relative_path", false,
       [](SampleRef& r, const json::Value& v) { return assign(r.relative_path, read_string(v)); }},
      {"name", false,
       [](SampleRef& r, const json::Value& v) { return assign(r.name, read_string(v)); }},
  }};
  return read_record(value, "SampleRef", kFields);
}

// automation is a later field, matching the writer that leaves it out when empty.
Result<MasterSection> read_master_section(const json::Value& value) {
  static constexpr std::array<Field<MasterSection>, 3> kFields = {{
      {"volume", false,
       [](MasterSection& r, const json::Value& v) { return assign(r.volume, read_f64(v)); }},
      {"devices", false,
       [](MasterSection& r, const json::Value& v) { return assign(r.devices, read_devices(v)); }},
      {"automation", false,
       [](MasterSection& r, const json::Value& v) {
         return assign(r.automation, read_list<AutomationLane>(v, read_automation_lane));
       },
       true},
  }};
  return read_record(value, "MasterSection", kFields);
}

// Only the three-element form is accepted; the numerator and denominator must be u32.
Result<TimeSigChange> read_time_sig_change(const json::Value& value) {
  constexpr std::string_view kExpected = "a tuple of size 3";
  if (!value.is_array()) return type_fault(value, kExpected);
  const json::Array& items = value.as_array();
  if (items.size() != 3) return length_fault(items.size(), kExpected);
  TimeSigChange change;
  TARNO_TRY(assign(change.at, read_f64(items[0])));
  TARNO_TRY(assign(change.sig.first, read_u32(items[1])));
  TARNO_TRY(assign(change.sig.second, read_u32(items[2])));
  return change;
}

// time_sig_changes is the one later field, matching the writer that leaves it out when empty.
Result<ProjectAst> read_project_ast(const json::Value& value) {
  static constexpr std::array<Field<ProjectAst>, 8> kFields = {{
      {"daw", false,
       [](ProjectAst& r, const json::Value& v) { return assign(r.daw, read_daw_kind(v)); }},
      {"schema_version", false,
       [](ProjectAst& r, const json::Value& v) { return assign(r.schema_version, read_u32(v)); }},
      {"tracks", false,
       [](ProjectAst& r, const json::Value& v) {
         return assign(r.tracks, read_list<Track>(v, read_track));
       }},
      {"master", false,
       [](ProjectAst& r, const json::Value& v) {
         return assign(r.master, read_master_section(v));
       }},
      {"tempo", false,
       [](ProjectAst& r, const json::Value& v) { return assign(r.tempo, read_f64(v)); }},
      {"time_sig", false,
       [](ProjectAst& r, const json::Value& v) {
         return assign(r.time_sig, read_pair<std::uint32_t>(v, read_u32));
       }},
      {"sample_refs", false,
       [](ProjectAst& r, const json::Value& v) {
         return assign(r.sample_refs, read_list<SampleRef>(v, read_sample_ref));
       }},
      {"time_sig_changes", false,
       [](ProjectAst& r, const json::Value& v) {
         return assign(r.time_sig_changes, read_list<TimeSigChange>(v, read_time_sig_change));
       },
       true},
  }};
  return read_record(value, "ProjectAst", kFields);
}

// A JSON syntax error comes back as the parser's own error. The names and details documents are
// separate, and they are applied to the result afterwards.
Result<ProjectAst> ProjectAst::deserialize(std::string_view text) {
  TARNO_TRY_ASSIGN(document, json::parse(text));
  return read_project_ast(document);
}

// ---- diagnostic text --------------------------------------------------------

std::string debug_text(const TrackId& value) { return id_text("TrackId", value.text); }
// Prints as ClipId("..."), the same form as TrackId.
std::string debug_text(const ClipId& value) { return id_text("ClipId", value.text); }
std::string debug_text(const DeviceId& value) { return id_text("DeviceId", value.text); }
std::string debug_text(DawKind value) { return std::string(to_string(value)); }
std::string debug_text(TrackKind value) { return std::string(to_string(value)); }
std::string debug_text(PluginFormat value) { return std::string(to_string(value)); }

// Bytes are printed in decimal, for example ContentHash([0, 17, 255, ...]).
std::string debug_text(const ContentHash& value) {
  return fmt::format("ContentHash([{}])", fmt::join(value.bytes, ", "));
}

// A point prints as (time, level), both through float_text.
std::string debug_text(const AutomationPoint& value) {
  return fmt::format("({}, {})", text_of(value.first), text_of(value.second));
}

std::string debug_text(const TimeSignature& value) {
  return fmt::format("({}, {})", value.first, value.second);
}

// Only the first eight fields are printed; played_hash, the markers and launch never appear in the
// text.
std::string debug_text(const Clip& value) {
  return RecordText("Clip")
      .field("id", value.id)
      .field("name", value.name)
      .field("start", value.start)
      .field("length", value.length)
      .field("color", value.color)
      .field("content_hash", value.content_hash)
      .field("looping", value.looping)
      .field("disabled", value.disabled)
      .done();
}

std::string debug_text(const DeviceParam& value) {
  return RecordText("DeviceParam")
      .field("name", value.name)
      .field("value", value.value)
      .field("display_value", value.display_value)
      .done();
}

std::string debug_text(const Device& value) {
  return RecordText("Device")
      .field("id", value.id)
      .field("plugin_name", value.plugin_name)
      .field("plugin_format", value.plugin_format)
      .field("enabled", value.enabled)
      .field("params", value.params)
      .field("preset_name", value.preset_name)
      .done();
}

std::string debug_text(const AutomationLane& value) {
  return RecordText("AutomationLane")
      .field("target_param", value.target_param)
      .field("points", value.points)
      .done();
}

std::string debug_text(const SendInfo& value) {
  return RecordText("SendInfo").field("target", value.target).field("volume", value.volume).done();
}

std::string debug_text(const RoutingInfo& value) {
  return RecordText("RoutingInfo")
      .field("input", value.input)
      .field("output", value.output)
      .field("sends", value.sends)
      .done();
}

std::string debug_text(const Track& value) {
  return RecordText("Track")
      .field("id", value.id)
      .field("name", value.name)
      .field("kind", value.kind)
      .field("color", value.color)
      .field("clips", value.clips)
      .field("devices", value.devices)
      .field("automation", value.automation)
      .field("routing", value.routing)
      .field("volume", value.volume)
      .field("pan", value.pan)
      .field("muted", value.muted)
      .field("soloed", value.soloed)
      .done();
}

std::string debug_text(const SampleRef& value) {
  return RecordText("SampleRef")
      .field("relative_path", value.relative_path)
      .field("name", value.name)
      .done();
}

// The main section's automation is not printed.
std::string debug_text(const MasterSection& value) {
  return RecordText("MasterSection")
      .field("volume", value.volume)
      .field("devices", value.devices)
      .done();
}

// For example TimeSigChange { at: 8.0, sig: (3, 4) }, with `at` shown by float_text.
std::string debug_text(const TimeSigChange& value) {
  return fmt::format("TimeSigChange {{ at: {}, sig: {} }}", text_of(value.at), debug_text(value.sig));
}

// time_sig_changes, the digests and the writer are not printed, so sets that differ only there
// give the same text.
std::string debug_text(const ProjectAst& value) {
  return RecordText("ProjectAst")
      .field("daw", value.daw)
      .field("schema_version", value.schema_version)
      .field("tracks", value.tracks)
      .field("master", value.master)
      .field("tempo", value.tempo)
      .field("time_sig", value.time_sig)
      .field("sample_refs", value.sample_refs)
      .done();
}

}  // namespace tarno::models
