#pragma once
// The reply-side records of merging: conflicts and the rows of a merge plan,
// with their JSON writers and diagnostic text. Filled by the merge engine,
// written by the reply and event writers. Plain values, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "models/ast.hpp"
#include "models/delta.hpp"

namespace tarno::json {
class Writer;
}  // namespace tarno::json

namespace tarno::models {

// The merge engine's id of one conflict.
struct ConflictId {
  std::string text{};
  auto operator<=>(const ConflictId&) const = default;
};

// The property that two variations changed differently.
struct ConflictField {
  struct ClipContent {
    ClipId clip;
    bool operator==(const ClipContent&) const = default;
  };
  struct ClipPosition {
    ClipId clip;
    bool operator==(const ClipPosition&) const = default;
  };
  struct ClipLength {
    ClipId clip;
    bool operator==(const ClipLength&) const = default;
  };
  struct DeviceParam {
    DeviceId device;
    std::string param;
    bool operator==(const DeviceParam&) const = default;
  };
  struct TrackVolume {
    bool operator==(const TrackVolume&) const = default;
  };
  struct TrackPan {
    bool operator==(const TrackPan&) const = default;
  };
  struct TrackName {
    bool operator==(const TrackName&) const = default;
  };

  using Kind = std::variant<ClipContent, ClipPosition, ClipLength, DeviceParam, TrackVolume,
                            TrackPan, TrackName>;
  Kind value{};

  ConflictField() = default;
  template <class K>
  requires std::is_constructible_v<Kind, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, ConflictField>)ConflictField(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT: implicit by design
  bool operator==(const ConflictField&) const = default;
};

// A property's value on one side of a conflict.
struct ConflictValue {
  struct F64 {
    double value = 0.0;
    bool operator==(const F64&) const = default;
  };
  struct String {
    std::string value;
    bool operator==(const String&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  struct Hash {
    ContentHash value;
    bool operator==(const Hash&) const = default;
  };
  struct Missing {  // the property has no value on that side
    bool operator==(const Missing&) const = default;
  };

  using Kind = std::variant<F64, String, Bool, Hash, Missing>;
  Kind value = Missing{};

  ConflictValue() = default;
  template <class K>
  requires std::is_constructible_v<Kind, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, ConflictValue>)ConflictValue(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT: implicit by design
  bool operator==(const ConflictValue&) const = default;
};

// One conflict: left is the variation merged in, right the one merged into,
// base their common ancestor.
struct MergeConflict {
  ConflictId id{};
  TrackId track_id{};
  ConflictField field{};
  ConflictValue base_value{};
  ConflictValue left_value{};
  ConflictValue right_value{};
  std::optional<std::string> track_name{};  // as the musician knows the track; left out when unknown
  bool operator==(const MergeConflict&) const = default;
};


// One change of a merge plan; `side` is "from" or "into".
struct MergePlanChange {
  std::string id{};
  std::string side{};
  DeltaClass change_class = DeltaClass::Addition;  // JSON key "class"
  std::string summary{};
  std::optional<std::string> detail{};
  std::string category{};
  bool auto_approved = false;
  bool forced_pick = false;
  bool operator==(const MergePlanChange&) const = default;
};

// A choice the user must make between a change of each side to one thing.
struct MergePlanPick {
  std::string key_id{};
  std::string key_summary{};
  std::string from_summary{};
  std::string into_summary{};
  bool operator==(const MergePlanPick&) const = default;
};

// A region of the song that can only be merged whole-file.
struct MergePlanFallback {
  std::string key_id{};
  std::string region_summary{};
  bool operator==(const MergePlanFallback&) const = default;
};

// JSON writers. ConflictField and ConflictValue are externally tagged:
// {"ClipContent":"3"}, "TrackVolume", {"F64":0.5}, "Missing". A non-finite F64
// is written as null; a plan change without detail has no "detail" key.
void write_json(json::Writer& out, const ConflictId& value);
void write_json(json::Writer& out, const ConflictField& value);
void write_json(json::Writer& out, const ConflictValue& value);
void write_json(json::Writer& out, const MergeConflict& value);
void write_json(json::Writer& out, DeltaClass value);
void write_json(json::Writer& out, const MergePlanChange& value);
void write_json(json::Writer& out, const MergePlanPick& value);
void write_json(json::Writer& out, const MergePlanFallback& value);

// One-line diagnostic text: ConflictId("c1"), ClipContent(ClipId("3")),
// DeviceParam { device: DeviceId("7"), param: "Gain" }, F64(0.5), Missing, ...
std::string debug_text(const ConflictId& value);
std::string debug_text(const ConflictField& value);
std::string debug_text(const ConflictValue& value);
std::string debug_text(const MergeConflict& value);

}  // namespace tarno::models
