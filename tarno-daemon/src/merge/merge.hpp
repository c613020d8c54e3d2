#pragma once
// Conflicts between two variations of one song, and the record of a merge
// left open for the user to resolve. Conflict detection compares the three
// versions of a song file (merge base, the variation merged in, the variation
// merged into) in musical terms: every thing that both sides changed is one
// conflict, and sets that cannot be compared give one whole-file conflict.
// Pure functions over plain values; no I/O, no locks, any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/handles.hpp"
#include "models/delta.hpp"
#include "models/merge_records.hpp"

namespace tarno::merge {

// A thing that both sides of a merge can change. Equal when the kind and every
// id are equal.
struct ConflictKey {
  struct ClipContent {
    models::TrackId track;
    models::ClipId clip;
    bool operator==(const ClipContent&) const = default;
  };
  struct ClipPosition {
    models::TrackId track;
    models::ClipId clip;
    bool operator==(const ClipPosition&) const = default;
  };
  struct ClipLength {
    models::TrackId track;
    models::ClipId clip;
    bool operator==(const ClipLength&) const = default;
  };
  struct DeviceParam {
    models::TrackId track;
    models::DeviceId device;
    std::string param;
    bool operator==(const DeviceParam&) const = default;
  };
  struct TrackVolume {
    models::TrackId track;
    bool operator==(const TrackVolume&) const = default;
  };
  struct TrackPan {
    models::TrackId track;
    bool operator==(const TrackPan&) const = default;
  };
  struct TrackName {
    models::TrackId track;
    bool operator==(const TrackName&) const = default;
  };

  using Kind = std::variant<ClipContent, ClipPosition, ClipLength, DeviceParam, TrackVolume,
                            TrackPan, TrackName>;
  Kind value;

  bool operator==(const ConflictKey&) const = default;
};

// ClipContent(TrackId("3"), ClipId("7")), DeviceParam(TrackId("3"), "12", "Gain"),
// TrackVolume(TrackId("3")): ids as the model's debug texts, the device id and
// parameter name of DeviceParam as bare quoted texts.
std::string debug_text(const ConflictKey& key);

// The key of a clip content, clip move, clip resize, device parameter, track
// volume, track pan or track rename delta; none for every other kind.
std::optional<ConflictKey> delta_to_key(const models::SemanticDelta& delta);
// The track the key lies on and the conflict field that names the property.
std::pair<models::TrackId, models::ConflictField> key_to_field(const ConflictKey& key);
// The new (old) value that the first delta with this key records; Missing
// when none has it.
models::ConflictValue value_for_key(const ConflictKey& key,
                                    const std::vector<models::SemanticDelta>& deltas);
models::ConflictValue base_value_for_key(const ConflictKey& key,
                                         const std::vector<models::SemanticDelta>& deltas);

// The track a change lies on (the added track for a track addition); none
// for the song's own values and the main track's lanes and devices.
std::optional<models::TrackId> track_of(const models::SemanticDelta& delta);
// A track's name as the review shows it, without its quotes; none where no
// set names it.
std::optional<std::string> track_name(const models::NameMap& names, const models::TrackId& id);

models::ContentHash sha256_bytes(std::string_view bytes);

// One whole-file conflict: field TrackName, values the digests of the three
// stored files (an absent side is hashed as empty input).
models::MergeConflict coarse_conflict(const std::string& id, const models::TrackId& track,
                                      std::string_view base, std::string_view from,
                                      std::string_view into);
// The whole-file conflict of regions the musician took that merge only
// whole-file: a row for each region's track (with the name the review gave
// it); one row naming none where no region lies on a track (the main
// track's).
struct RegionTrack {
  models::TrackId id;
  std::optional<std::string> name;
};
std::vector<models::MergeConflict> region_conflicts(const std::string& id, const std::vector<RegionTrack>& tracks,
                                                    std::string_view base, std::string_view from,
                                                    std::string_view into);
// The conflict of a file that the from side deleted and the into side kept
// unchanged: track "unknown", left value the digest of empty input.
models::MergeConflict coarse_deletion_conflict(const std::string& id, std::string_view base,
                                               std::string_view into);

// The conflicts of one song file, each carrying `id`; never empty. The sides
// are stored .als bytes; one that does not read (absent, empty or damaged)
// gives a single whole-file conflict. Shared keys come in the from side's
// order of changes.
std::vector<models::MergeConflict> detect_conflicts(const std::string& id, std::string_view base,
                                                    std::string_view from, std::string_view into);

// The three stored versions of a conflicting song file. Absent (none) and an
// empty file are different things: resolving to an empty side writes an empty
// file, resolving to an absent one deletes the song from `into`.
struct FileSides {
  std::optional<std::string> base;
  std::optional<std::string> from;
  std::optional<std::string> into;
  bool operator==(const FileSides&) const = default;
};

// The open merge of one project: which branch went into which, the conflicts
// still to settle, why the merge ended in whole-file conflicts, and each
// conflicting file's sides, so that a resolution needs no recomputation.
struct PendingMerge {
  std::string from;  // full branch names, as the merge command used them
  std::string into;
  std::vector<models::MergeConflict> conflicts;  // in the order found
  std::string reason;
  std::map<std::string, FileSides> files;  // tree path -> sides
  git::Oid from_tip;                       // second parent of every resolution
};

// True while the merge still has something to settle.
bool is_open(const PendingMerge& pending);

}  // namespace tarno::merge

template <>
struct std::hash<tarno::merge::ConflictKey> {
  std::size_t operator()(const tarno::merge::ConflictKey& key) const noexcept;
};
