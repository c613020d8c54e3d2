#include "parsers/clip_content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "digest/digest.hpp"
#include "models/one_value.hpp"
#include "parsers/ableton.hpp"
#include "parsers/live_writing.hpp"

namespace tarno::parsers::clip_content {

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// No XML text can hold these control characters, so fields and records never
// run into each other.
constexpr char kField = '\x1f';
constexpr char kRecord = '\x1e';

std::optional<std::string_view> value_of(const Document& doc, const Maybe& element,
                                         std::string_view attribute = "Value") {
  if (!element) return std::nullopt;
  return doc.attribute(*element, attribute);
}

// A number by its value (models::canonical_number): Live versions write one
// value with more or fewer digits, or round a float anew. Anything else
// stays as written.
void append_number(std::string& out, std::string_view text) {
  std::string scratch;
  out += models::canonical_number(text, scratch);
}

// ---- notes -------------------------------------------------------------

struct NoteField {
  std::string_view name;
  std::string_view default_value;  // empty: Live always writes it
  bool numeric;
};

// What a note is, in a fixed order. Newer Live leaves out the last three at
// their defaults; older Live has no velocity deviation or probability.
constexpr std::array<NoteField, 7> kNoteFields = {{
    {"Time", "", true},
    {"Duration", "", true},
    {"Velocity", "", true},
    {"OffVelocity", "64", true},
    {"VelocityDeviation", "0", true},
    {"Probability", "1", true},
    {"IsEnabled", "true", false},
}};

// Ids Live hands out afresh: never part of the music.
bool is_id(std::string_view name) { return name == "Id" || name == "NoteId" || name == "Uuid"; }

// A note as its record, and the NoteId that per-note data names it by.
struct NoteRecord {
  std::string record;
  std::optional<std::string_view> id;
};

NoteRecord note_record(const Document& doc, ElementId note, std::string_view key) {
  // One pass over the note's attributes: a set holds notes by the thousand.
  std::array<std::optional<std::string_view>, kNoteFields.size()> values;
  std::optional<std::string_view> note_id;
  // Attributes this reader does not know still count, by name.
  std::vector<std::pair<std::string_view, std::string_view>> others;
  for (const xml::Attribute& a : doc.attributes(note)) {
    const auto field = std::find_if(kNoteFields.begin(), kNoteFields.end(),
                                    [&a](const NoteField& f) { return f.name == a.name; });
    if (field != kNoteFields.end()) {
      values[static_cast<std::size_t>(field - kNoteFields.begin())] = a.value;
    } else if (a.name == "NoteId") {
      note_id = a.value;
    } else if (!is_id(a.name)) {
      others.emplace_back(a.name, a.value);
    }
  }
  std::string record;
  append_number(record, key);
  for (std::size_t k = 0; k < kNoteFields.size(); ++k) {
    const NoteField& field = kNoteFields[k];
    record += kField;
    const std::string_view value = values[k].value_or(field.default_value);
    if (field.numeric) {
      append_number(record, value);
    } else {
      record += value;
    }
  }
  std::sort(others.begin(), others.end());
  for (const auto& [name, value] : others) {
    record += kField;
    record += name;
    record += '=';
    record += value;
  }
  return {std::move(record), note_id};
}

// Per-note data (expression lists, probability groups) refers to notes by
// their ids: each id is replaced by the note it names. Elements that hold no
// attribute of their own add nothing, so an empty list equals no list.
void append_note_data(const Document& doc, ElementId top,
                      const std::unordered_map<std::string_view, std::string_view>& notes_by_id,
                      std::string& out) {
  const ElementId end = doc.subtree_end(top);
  for (ElementId e = top; e < end;) {
    if (ableton::is_excluded(doc, e)) {
      e = doc.subtree_end(e);
      continue;
    }
    std::string fed;
    for (const xml::Attribute& a : doc.attributes(e)) {
      if (a.name == "NoteId") {
        const auto note = notes_by_id.find(a.value);
        fed += kField;
        fed += note == notes_by_id.end() ? a.value : note->second;
      } else if (!is_id(a.name)) {
        fed += kField;
        fed += a.name;
        fed += '=';
        append_number(fed, a.value);
      }
    }
    if (!fed.empty()) {
      out += doc.local_name(e);
      out += fed;
      out += kRecord;
    }
    ++e;
  }
}

void append_notes(const Document& doc, ElementId notes, std::string& out) {
  std::vector<NoteRecord> noted;
  if (const Maybe key_tracks = doc.child(notes, "KeyTracks")) {
    for (ElementId key_track : doc.children(*key_tracks)) {
      if (ableton::is_excluded(doc, key_track)) continue;
      const std::string_view key = value_of(doc, doc.child(key_track, "MidiKey")).value_or("");
      const Maybe events = doc.child(key_track, "Notes");
      if (!events) continue;
      for (ElementId note : doc.children(*events)) {
        if (doc.local_name(note) != "MidiNoteEvent") continue;
        noted.push_back(note_record(doc, note, key));
      }
    }
  }
  // The first note of an id names it, as a map filled in order keeps it.
  std::unordered_map<std::string_view, std::string_view> notes_by_id;
  for (const NoteRecord& n : noted) {
    if (n.id) notes_by_id.emplace(*n.id, n.record);
  }
  std::string data;
  for (ElementId child : doc.children(notes)) {
    const std::string_view name = doc.local_name(child);
    // NoteIdGenerator, ProbabilityGroupIdGenerator: the next free id.
    if (name == "KeyTracks" || name.ends_with("IdGenerator")) continue;
    append_note_data(doc, child, notes_by_id, data);
  }
  notes_by_id.clear();  // it points into the records, which the sort moves
  std::vector<std::string> records;
  records.reserve(noted.size());
  for (NoteRecord& n : noted) records.push_back(std::move(n.record));
  std::sort(records.begin(), records.end());
  if (records.empty() && data.empty()) return;
  out += 'N';
  for (const std::string& record : records) {
    out += record;
    out += kRecord;
  }
  out += data;
}

// ---- sample ------------------------------------------------------------

void append_sample(const Document& doc, ElementId file_ref, std::string& out) {
  out += 'S';
  live_writing::append_file_identity(doc, file_ref, out);
  out += kRecord;
}

// ---- warping -----------------------------------------------------------

// Only an audio clip's warping is music: a MIDI clip's markers are its beat
// grid, which newer Live versions drop. An unwarped clip plays its audio as
// recorded, and Live recomputes its markers whenever the tempo changes.
void append_warping(const Document& doc, ElementId clip, std::string& out) {
  if (doc.local_name(clip) != "AudioClip") return;
  if (value_of(doc, doc.child(clip, "IsWarped")) == std::optional<std::string_view>("false")) {
    out += 'U';
    return;
  }
  out += 'W';
  if (const Maybe markers = doc.child(clip, "WarpMarkers")) {
    for (ElementId marker : doc.children(*markers)) {
      if (doc.local_name(marker) != "WarpMarker") continue;
      append_number(out, doc.attribute(marker, "SecTime").value_or(""));
      out += kField;
      append_number(out, doc.attribute(marker, "BeatTime").value_or(""));
      out += kRecord;
    }
  }
}

// ---- settings ----------------------------------------------------------

// When a setting is what the clip plays.
enum class Heard { Always, Never, WhenLooping };

struct Setting {
  std::string_view path;           // below the clip
  std::string_view default_value;  // empty: none, written as it stands
  Heard heard = Heard::Always;
};

// How the clip plays its notes or audio. Each is read by name, so elements a
// newer Live adds stay out; one missing (an older Live) or at its default
// reads the same, since newer Live versions leave defaults out. The loop and
// activator switches are the clip's own fields, compared on their own terms.
// The markers Live rewrites on its own are left out
// (live_writing::is_own_clip_setting).
constexpr std::array<Setting, 19> kSettings = {{
    // The start marker (a clip's loop start while it does not loop, plus
    // the start's offset) is the clip's start_marker: played, it counts
    // against how far the clip's own start moved.
    {"Loop/LoopStart", "", Heard::WhenLooping},
    {"Loop/LoopEnd", ""},
    {"Loop/StartRelative", "0", Heard::Never},
    {"Loop/OutMarker", ""},
    {"Loop/HiddenLoopStart", ""},
    {"Loop/HiddenLoopEnd", ""},
    {"PitchCoarse", "0"},
    {"PitchFine", "0"},
    {"SampleVolume", "1"},
    {"WarpMode", ""},
    {"GrooveSettings/GrooveId", "-1"},
    {"Fade", ""},
    {"Fades/FadeInLength", "0"},
    {"Fades/FadeOutLength", "0"},
    {"Fades/FadeInCurveSkew", "0"},
    {"Fades/FadeInCurveSlope", "0"},
    {"Fades/FadeOutCurveSkew", "0"},
    {"Fades/FadeOutCurveSlope", "0"},
    {"Fades/CrossfadeInState", "0"},
}};

// Every setting into `all`; those the clip plays into `played`; those
// beside its loop and markers into `loop_free`.
void append_settings(const Document& doc, ElementId clip, std::string& all, std::string& played,
                     std::string& loop_free) {
  const bool looping = value_of(doc, doc.path(clip, "Loop/LoopOn")) == std::optional<std::string_view>("true");
  std::string settings;
  std::string heard;
  std::string unlooped;
  for (const Setting& setting : kSettings) {
    if (live_writing::is_own_clip_setting(setting.path, looping)) continue;
    const auto text = value_of(doc, doc.path(clip, setting.path));
    if (!text) continue;
    std::string value;
    append_number(value, *text);
    if (!setting.default_value.empty()) {
      std::string default_value;
      append_number(default_value, setting.default_value);
      if (value == default_value) continue;
    }
    std::string record = fmt::format("{}={}{}", setting.path, value, kRecord);
    if (setting.heard == Heard::Always || (setting.heard == Heard::WhenLooping && looping)) heard += record;
    if (!setting.path.starts_with("Loop/")) unlooped += record;
    settings += record;
  }
  if (!settings.empty()) all += 'P' + settings;
  if (!heard.empty()) played += 'P' + heard;
  if (!unlooped.empty()) loop_free += 'P' + unlooped;
}

// ---- envelopes ---------------------------------------------------------

// One envelope: the parameter it drives and its points by time and value.
// The events' own ids are left out.
std::string envelope_record(const Document& doc, ElementId envelope, std::string_view target) {
  std::string record;
  record += value_of(doc, doc.path(envelope, fmt::format("{}/PointeeId", target))).value_or("");
  const Maybe events = doc.path(envelope, "Automation/Events");
  if (!events) return record;
  for (ElementId event : doc.children(*events)) {
    const std::string_view kind = doc.local_name(event);
    if (kind != "FloatEvent" && kind != "BoolEvent" && kind != "EnumEvent") continue;
    record += kField;
    record += kind.front();
    append_number(record, doc.attribute(event, "Time").value_or(""));
    record += '=';
    append_number(record, doc.attribute(event, "Value").value_or(""));
  }
  return record;
}

// Clip envelopes: Envelopes/Envelopes/ClipEnvelope from Live 9 on, Live 8's
// ModulationList/Modulations/Modulation before. Their order is not music.
void append_envelopes(const Document& doc, ElementId clip, std::string& out) {
  std::vector<std::string> records;
  const auto collect = [&](std::string_view list, std::string_view element, std::string_view target) {
    const Maybe holder = doc.path(clip, list);
    if (!holder) return;
    for (ElementId envelope : doc.children(*holder)) {
      if (doc.local_name(envelope) == element) records.push_back(envelope_record(doc, envelope, target));
    }
  };
  collect("Envelopes/Envelopes", "ClipEnvelope", "EnvelopeTarget");
  collect("ModulationList/Modulations", "Modulation", "ModulationTarget");
  if (records.empty()) return;
  std::sort(records.begin(), records.end());
  out += 'E';
  for (const std::string& record : records) {
    out += record;
    out += kRecord;
  }
}

}  // namespace

Digests digests(const Document& doc, ElementId clip) {
  std::string music;
  if (const Maybe notes = doc.child(clip, "Notes")) append_notes(doc, *notes, music);
  if (const Maybe file_ref = doc.path(clip, "SampleRef/FileRef")) append_sample(doc, *file_ref, music);
  append_warping(doc, clip, music);
  // The played digest shares all but the settings: it is taken over the
  // same text with its own settings in their place.
  const std::size_t settings_at = music.size();
  std::string played_settings;
  std::string loop_free_settings;
  append_settings(doc, clip, music, played_settings, loop_free_settings);
  const std::size_t settings_end = music.size();
  append_envelopes(doc, clip, music);
  Digests out;
  out.content.bytes = digest::sha256(music);
  music.replace(settings_at, settings_end - settings_at, played_settings);
  out.played.bytes = digest::sha256(music);
  music.replace(settings_at, played_settings.size(), loop_free_settings);
  const auto loop_free = digest::sha256(music);
  for (std::size_t i = 0; i < sizeof out.loop_free; ++i) out.loop_free = (out.loop_free << 8) | loop_free[i];
  return out;
}

models::ContentHash content_hash(const Document& doc, ElementId clip) { return digests(doc, clip).content; }

std::vector<ElementId> read_parts(const Document& doc, ElementId clip) {
  std::vector<ElementId> parts;
  for (std::string_view name : {"Notes", "SampleRef", "WarpMarkers", "Envelopes", "ModulationList"}) {
    if (const Maybe part = doc.child(clip, name)) parts.push_back(*part);
  }
  // Only an audio clip's warp switch is read (append_warping).
  if (const Maybe warped = doc.child(clip, "IsWarped"); warped && doc.local_name(clip) == "AudioClip") {
    parts.push_back(*warped);
  }
  for (const Setting& setting : kSettings) {
    if (const Maybe part = doc.path(clip, setting.path)) parts.push_back(*part);
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

}  // namespace tarno::parsers::clip_content
