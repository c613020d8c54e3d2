#pragma once
// The planning half of a change-by-change merge: pairs the semantic deltas of
// both sides against their merge base into a reviewable plan of changes,
// forced picks, whole-file fallbacks and dedupes, each with a stable id that
// survives recomputation. Also the comparisons that apply and validation
// reuse. Pure computation; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merge/merge.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "splice/parts.hpp"
#include "splice/residue.hpp"

namespace tarno::splice {

enum class Side { From, Into };
// "from" or "into".
std::string_view to_string(Side side);

// What a delta changes, so both sides' changes of one thing meet.
struct SpliceKey {
  enum class Kind {
    Scalar,
    TrackMuted,
    TrackColor,
    ClipRename,
    DeviceEnabled,
    Tempo,
    TimeSig,
    MasterVolume,
    Track,
    Clip,
    Device,
    TrackGroup,
    ClipActive,
    ClipLoop
  };
  Kind kind = Kind::Tempo;
  std::optional<merge::ConflictKey> scalar{};  // for Scalar only
  models::TrackId track{};
  models::ClipId clip{};
  models::DeviceId device{};
  bool operator==(const SpliceKey&) const = default;
};
// Scalar(TrackName(TrackId("3"))), Clip(TrackId("3"), ClipId("7")), Tempo,
// TrackGroup(TrackId("3")), ...
std::string debug_text(const SpliceKey& key);

// The entity a delta lives on.
struct EntityScope {
  enum class Kind { Track, Clip, Device };
  Kind kind = Kind::Track;
  models::TrackId track{};
  std::string item{};  // the clip or device id
  bool operator==(const EntityScope&) const = default;
};

// Differences of one track that no delta carries (a device replaced under
// its Id, a track that became a MIDI track, new routing): they merge only with
// the whole track.
struct WholeTrack {
  models::TrackId track{};
  std::vector<std::string> reasons{};  // "device \"CrossDelay\" became \"Delay\""
  // Its sends follow other return tracks, or it sits in another group: it
  // belongs to the set's structure and merges only with the whole file.
  bool structural = false;
  bool operator==(const WholeTrack&) const = default;
};

// The order a side gives the tracks that all three versions hold, and those
// of them that moved against the others.
struct TrackOrder {
  std::vector<models::TrackId> tracks{};
  std::vector<models::TrackId> moved{};
  bool operator==(const TrackOrder&) const = default;
};

struct SpliceChange {
  std::string id;
  models::SemanticDelta delta;  // for a whole track, an order or a piece only a placeholder
  Side side = Side::From;
  bool auto_approved = false;
  bool forced_pick = false;
  models::DeltaClass klass = models::DeltaClass::Benign;
  // Set for a row that takes (or, on the into side, changed) a whole track.
  std::optional<WholeTrack> whole_track{};
  // Set for a row that puts the tracks in this side's order.
  std::optional<TrackOrder> track_order{};
  // The id of the row that brings this one along, for what follows from
  // another change (an unwarped clip's length after the tempo's): no row of
  // the review, applied with that row.
  std::optional<std::string> carried_by{};
  // Set for a row that takes (or, on the into side, changed) one piece of a
  // track that no delta carries.
  std::optional<TrackPart> part{};
  // Set on a device's removal that brings the same side's device of its
  // kind and name on the track along: true where that one holds the same
  // (the device moved), false where it was replaced.
  std::optional<bool> device_moved{};
};
// True for a row whose delta is its change: neither a whole track nor an
// order nor a piece.
bool is_delta_row(const SpliceChange& change);
// A side's row of one piece of a track: its id, a placeholder delta, the
// class and, for from, whether it goes without a tick.
SpliceChange part_row(Side side, TrackPart part);
// "~ Track order — \"Keys\", \"Bass\" moved"
std::string track_order_summary(const TrackOrder& order, const models::NameMap& names);

struct PickGroup {
  std::string key_id;
  std::string from_id;
  std::string into_id;
};

struct Fallback {
  std::string id;
  std::optional<models::SemanticDelta> delta;  // none for a region no delta names
  Side side = Side::From;
  std::string summary{};  // the region's text when there is neither delta nor track
  std::optional<WholeTrack> whole_track{};  // a track that merges only whole-file
};
// The one-line text of a fallback's region.
std::string fallback_summary(const Fallback& fallback, const models::NameMap& names);

// A from-side change the into side already made: an identical addition, or
// the same new value of the same thing.
struct Dedupe {
  std::string id;
  models::SemanticDelta delta;
  std::optional<WholeTrack> whole_track{};  // a whole track both sides left the same
};

struct SplicePlan {
  std::vector<SpliceChange> changes;
  std::vector<Fallback> fallbacks;
  std::vector<PickGroup> picks;
  std::vector<Dedupe> dedupes;
};

// The picks in the order of their from rows, as pairing makes them.
void order_picks(SplicePlan& plan);

// The plan's change with this id, or none.
const SpliceChange* find_change(const SplicePlan& plan, std::string_view id);

// The entity a change lives on: its delta's, or its whole track.
std::optional<EntityScope> change_scope(const SpliceChange& change);
// The one-line text of a change with its leading mark, whole tracks included.
std::string change_summary(const SpliceChange& change, const models::NameMap& names);
// The display category of a change: its delta's, "Whole tracks" or "Tracks
// arranged".
std::string_view change_category(const SpliceChange& change);

// The first 8 bytes of the SHA-256 of the bytes, as 16 lowercase hex digits.
std::string short_hash(std::string_view bytes);
// short_hash of "<side>:<kind>|<ids>", e.g. "from:ClipMoved|12|7"; values of a
// change never enter its id.
std::string stable_id(Side side, const models::SemanticDelta& delta);

std::optional<SpliceKey> key_for(const models::SemanticDelta& delta);
std::optional<EntityScope> entity_scope(const models::SemanticDelta& delta);
// The scope of what a change overwrites or deletes as a whole.
std::optional<EntityScope> subtree_scope(const models::SemanticDelta& delta);
bool scope_contains(const EntityScope& outer, const EntityScope& inner);

bool clips_are_equivalent(const models::Clip& a, const models::Clip& b);
bool devices_are_equivalent(const models::Device& a, const models::Device& b);
bool tracks_are_equivalent(const models::Track& a, const models::Track& b);
// The same track name, or one Live renumbered by the track's place
// ("13-Audio 1", "14-Audio 1").
bool same_track_name(std::string_view a, std::string_view b);
// Two deltas of one kind with the same ids and the same new value.
bool deltas_match(const models::SemanticDelta& a, const models::SemanticDelta& b);

// True for a delta that only merges whole-file: automation, and added or
// removed return and group tracks (a removed one as the base has it).
bool in_fallback_region(const models::SemanticDelta& delta, const models::ProjectAst& base);

// Appends the change of a from delta that stands alone.
void push_from_change(std::vector<SpliceChange>& changes, const models::SemanticDelta& delta);

// A clip as whole-track reasons name it: "clip \"Intro\"", "the clip in
// slot 2", "the clip at bar 5" (in bars of `meter`).
std::string clip_text(const models::Clip& clip, const models::Meter& meter);
// A device by the name its commit lines give it ("\"EQ Eight\""), or
// "device 7".
std::string device_text(const models::Device& device);

// What a side changed of a track that no delta carries: one reason each; empty
// when its deltas say all. Positional renumbering of names is Live's own.
// Clips are placed in bars of `meter`, the side's; a send's new level names
// the return it feeds from `returns` (the side's return tracks), when given.
// A routing the side changed reads from what to what, its tracks named as
// `set` (the side) names them, when given.
std::vector<std::string> uncarried_track_changes(const models::Track& base,
                                                 const models::Track& side,
                                                 const models::Meter& meter,
                                                 const std::vector<std::string>* returns = nullptr,
                                                 const models::ProjectAst* set = nullptr);
// A new input or output as whole-track reasons name it, from what to what
// as the commit line `line` says it: "its output changed: Master → Sends Only";
// "its output changed" where the line names no places.
std::string routing_reason(const models::SemanticDelta& line, const models::NameMap& names);
// What of a track only its whole track carries, beside the base: another
// kind of track, sends to other return tracks.
std::vector<std::string> whole_only_changes(const models::Track& base, const models::Track& side);
// True when the devices both tracks hold stand in another order.
bool devices_reordered(const models::Track& a, const models::Track& b);
// What changed of a device under its Id beyond its switch and values, as
// whole-track reasons name it: another device, format or preset, other
// parameters.
std::vector<std::string> device_change_reasons(const models::Device& old_device,
                                               const models::Device& device);
// True when the two tracks hold sends to different return tracks.
bool other_sends(const models::Track& a, const models::Track& b);
// Every track the base and the side both hold whose side changed what no
// delta carries, in the side's order. Given both residues, what the models
// leave out counts too.
std::vector<WholeTrack> whole_tracks(const models::ProjectAst& base,
                                     const models::ProjectAst& side,
                                     const SetResidue* base_residue = nullptr,
                                     const SetResidue* side_residue = nullptr);
// The id of a side's row that takes (or, on the into side, changed) a whole
// track, and the key text both sides' rows of one track share.
std::string whole_track_id(Side side, const models::TrackId& track);
std::string whole_track_key(const models::TrackId& track);
// A whole-track row's delta, never read as a change: it names the track.
models::SemanticDelta placeholder_of(const WholeTrack& whole);
// "~ Whole track \"Bass\" — it became a MIDI track, its output changed"
std::string whole_track_summary(const WholeTrack& whole, const models::NameMap& names);
// The same for the main track: its devices, its envelopes and the time
// signature markers, which no merged delta carries. What its devices changed
// reads as the commit's lines ("~ Plug-in state changed: \"Pro-L 2\" on the
// main track").
std::vector<std::string> uncarried_main_changes(const models::ProjectAst& base,
                                                const models::ProjectAst& side);
// True for a reason that is a commit line, mark and all.
bool is_commit_line(std::string_view reason);
// The region text of the main track's reasons: its commit lines, then
// "~ Main track: " with the others, joined by "; ".
std::string main_track_summary(const std::vector<std::string>& reasons);

// The group each track belongs to (its TrackGroupId text), by track id: the
// part of a set's structure its model leaves out.
using TrackGroups = std::unordered_map<std::string, std::string>;

// The residues of the three versions.
struct Residues {
  const SetResidue& base;
  const SetResidue& from;
  const SetResidue& into;
};

// The plan of merging `from` into `into`; the deltas are differ::diff of the
// base against each side (what only a diff as heard tells, such as a send
// level, goes with its whole track). The models also show what no delta carries: such a
// track is offered whole, such a main track as a whole-file fallback; a new
// order of the tracks is a row of its own. Given the groups of both sides, a
// track that would land in another group than into's, or in a group into
// lacks, merges only whole-file. Given the residues, so does a change of the
// song's own settings or the main track that no row carries, and a track
// whose residue moved is offered whole.
SplicePlan plan(const models::ProjectAst& base, const models::ProjectAst& from,
                const models::ProjectAst& into, const std::vector<models::SemanticDelta>& from_deltas,
                const std::vector<models::SemanticDelta>& into_deltas,
                const TrackGroups* from_groups = nullptr, const TrackGroups* into_groups = nullptr,
                const Residues* residues = nullptr);

}  // namespace tarno::splice
