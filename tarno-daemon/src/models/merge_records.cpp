/*
 * Writes merge records as JSON through json::Writer and as one-line diagnostic text. The variant
 * fields are externally tagged: an alternative that carries data becomes a one-key object, and an
 * empty one becomes a bare string. Overloaded joins one lambda per alternative for std::visit, so
 * an alternative added to a Kind without a lambda fails to compile. MergeConflict's writers
 * compose the writers for its parts. No state is kept.
 */
#include "models/merge_records.hpp"

#include <fmt/format.h>

#include "diagnostic.hpp"
#include "json/json.hpp"

namespace tarno::models {

namespace {

// Inherits each lambda's call operator, so overload resolution picks the one for the visited
// alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its lambda types from the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void write_json(json::Writer& out, const ConflictId& value) { out.string(value.text); }

void write_json(json::Writer& out, const ConflictField& value) {
  // Writes {"tag": clip}, with the ClipId written by its own write_json.
  auto tagged_clip = [&](std::string_view tag, const ClipId& clip) {
    out.begin_object().key(tag);
    write_json(out, clip);
    out.end_object();
  };
  std::visit(Overloaded{
                 [&](const ConflictField::ClipContent& f) { tagged_clip("ClipContent", f.clip); },
                 [&](const ConflictField::ClipPosition& f) { tagged_clip("ClipPosition", f.clip); },
                 [&](const ConflictField::ClipLength& f) { tagged_clip("ClipLength", f.clip); },
                 [&](const ConflictField::DeviceParam& f) {
                   // Nests two objects: {"DeviceParam":{"device":…,"param":"Gain"}}.
                   out.begin_object().key("DeviceParam").begin_object().key("device");
                   write_json(out, f.device);
                   out.key("param").string(f.param).end_object().end_object();
                 },
                 [&](const ConflictField::TrackVolume&) { out.string("TrackVolume"); },
                 [&](const ConflictField::TrackPan&) { out.string("TrackPan"); },
                 [&](const ConflictField::TrackName&) { out.string("TrackName"); },
             },
             value.value);
}

void write_json(json::Writer& out, const ConflictValue& value) {
  std::visit(Overloaded{
                 [&](const ConflictValue::F64& v) {
                   out.begin_object().key("F64").number(v.value).end_object();
                 },
                 [&](const ConflictValue::String& v) {
                   out.begin_object().key("String").string(v.value).end_object();
                 },
                 [&](const ConflictValue::Bool& v) {
                   out.begin_object().key("Bool").boolean(v.value).end_object();
                 },
                 [&](const ConflictValue::Hash& v) {
                   // The ContentHash goes through its own write_json inside the "Hash" object.
                   out.begin_object().key("Hash");
                   write_json(out, v.value);
                   out.end_object();
                 },
                 [&](const ConflictValue::Missing&) { out.string("Missing"); },
             },
             value.value);
}

void write_json(json::Writer& out, const MergeConflict& value) {
  // Keys always come in this order; "track_name" comes after "track_id" and is left out when the
  // optional is empty.
  out.begin_object().key("id");
  write_json(out, value.id);
  out.key("track_id");
  write_json(out, value.track_id);
  if (value.track_name) out.key("track_name").string(*value.track_name);
  out.key("field");
  write_json(out, value.field);
  out.key("base_value");
  write_json(out, value.base_value);
  out.key("left_value");
  write_json(out, value.left_value);
  out.key("right_value");
  write_json(out, value.right_value);
  out.end_object();
}

// Writes the same word as the "class" key of a plan change.
void write_json(json::Writer& out, DeltaClass value) { out.string(to_string(value)); }

void write_json(json::Writer& out, const MergePlanChange& value) {
  out.begin_object();
  out.key("id").string(value.id);
  out.key("side").string(value.side);
  out.key("class").string(to_string(value.change_class));
  out.key("summary").string(value.summary);
  // With no detail the key is left out, not written as null.
  if (value.detail) out.key("detail").string(*value.detail);
  out.key("category").string(value.category);
  out.key("auto_approved").boolean(value.auto_approved);
  out.key("forced_pick").boolean(value.forced_pick);
  out.end_object();
}

void write_json(json::Writer& out, const MergePlanPick& value) {
  out.begin_object();
  out.key("key_id").string(value.key_id);
  out.key("key_summary").string(value.key_summary);
  out.key("from_summary").string(value.from_summary);
  out.key("into_summary").string(value.into_summary);
  out.end_object();
}

void write_json(json::Writer& out, const MergePlanFallback& value) {
  out.begin_object();
  out.key("key_id").string(value.key_id);
  out.key("region_summary").string(value.region_summary);
  out.end_object();
}

std::string debug_text(const ConflictId& value) {
  return fmt::format("ConflictId({})", diagnostic::quoted(value.text));
}

std::string debug_text(const ConflictField& value) {
  return std::visit(
      Overloaded{
          [](const ConflictField::ClipContent& f) {
            return fmt::format("ClipContent({})", debug_text(f.clip));
          },
          [](const ConflictField::ClipPosition& f) {
            return fmt::format("ClipPosition({})", debug_text(f.clip));
          },
          [](const ConflictField::ClipLength& f) {
            return fmt::format("ClipLength({})", debug_text(f.clip));
          },
          [](const ConflictField::DeviceParam& f) {
            // Doubled braces are fmt's escape for literal braces around the fields.
            return fmt::format("DeviceParam {{ device: {}, param: {} }}", debug_text(f.device),
                               diagnostic::quoted(f.param));
          },
          [](const ConflictField::TrackVolume&) { return std::string("TrackVolume"); },
          [](const ConflictField::TrackPan&) { return std::string("TrackPan"); },
          [](const ConflictField::TrackName&) { return std::string("TrackName"); },
      },
      value.value);
}

std::string debug_text(const ConflictValue& value) {
  return std::visit(
      Overloaded{
          [](const ConflictValue::F64& v) {
            // The float goes through diagnostic::float_text, not fmt's default formatting.
            return fmt::format("F64({})", diagnostic::float_text(v.value));
          },
          [](const ConflictValue::String& v) {
            return fmt::format("String({})", diagnostic::quoted(v.value));
          },
          [](const ConflictValue::Bool& v) {
            return fmt::format("Bool({})", v.value ? "true" : "false");
          },
          [](const ConflictValue::Hash& v) { return fmt::format("Hash({})", debug_text(v.value)); },
          [](const ConflictValue::Missing&) { return std::string("Missing"); },
      },
      value.value);
}

// Leaves out track_name, unlike the JSON writer.
std::string debug_text(const MergeConflict& value) {
  return fmt::format(
      "MergeConflict {{ id: {}, track_id: {}, field: {}, base_value: {}, left_value: {}, "
      "right_value: {} }}",
      debug_text(value.id), debug_text(value.track_id), debug_text(value.field),
      debug_text(value.base_value), debug_text(value.left_value), debug_text(value.right_value));
}

}  // namespace tarno::models
