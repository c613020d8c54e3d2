#pragma once
// The semantic differ: compares an older and a newer parsed set and lists what
// changed in musical terms. Called by the save pipeline, the diff handlers and
// the merge engine; a pure function, safe on any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "models/ast.hpp"
#include "models/delta.hpp"

namespace tarno::differ {

// Tolerance of every float comparison.
inline constexpr double kTolerance = 1e-6;

// How tracks and clips of the two sets are paired.
enum class Matching {
  // By the ids the sets hold, element by element: what a merge edits.
  ById,
  // As the musician hears it, for the texts people read (commit messages,
  // diffs): a track whose kind changed under one Id is another track; a
  // clip that only got another Id from Live is the same clip, and one whose
  // Id Live gave to a clip of another name, place, length and music is
  // another clip; a tempo change alone resizes no unwarped clip; a device
  // under an Id Live gave to another one (a Delay in place of a CrossDelay,
  // a rack in place of a plug-in) is a removal and an addition. It also
  // tells what a merge takes only with a whole track or file, which ById
  // leaves out: send levels, a track's output, input and crossfade assign,
  // clips' switches and launch settings, the devices of the main track and
  // of racks' chains, chains' mixers, plug-ins' own parameters and state,
  // and a device put elsewhere in its list (a merge keeps lists' order by
  // its own means).
  AsHeard,
};

// Song settings first (tempo, time signature, master volume), then the tracks.
// The same two sets always give the same list, in document order.
std::vector<models::SemanticDelta> diff(const models::ProjectAst& old_set,
                                        const models::ProjectAst& new_set,
                                        Matching matching = Matching::ById);

// The ids the clips of `new_track` go by beside `old_track`
// (parsers::clip_identity::aligned_ids of their clips): arrangement clips
// without an Id attribute (Live 8 and 9) matched by what they hold and where
// they sit. Every comparison of two sets goes by these.
std::vector<models::ClipId> aligned_clip_ids(const models::Track& old_track,
                                             const models::Track& new_track);

// True when the track's output changed only as Live routes a track to its
// group, or back, as it is grouped or ungrouped: its group change says it.
bool output_follows_group(const models::Track& old_track, const models::Track& new_track);

// Appends the track-level deltas between two track lists to `out`, tracks
// and clips paired by their ids.
void diff_tracks(const std::vector<models::Track>& old_tracks,
                 const std::vector<models::Track>& new_tracks,
                 std::vector<models::SemanticDelta>& out);

// What changed inside one device of a track as heard (DeviceDetailChanged
// only: its racks' chains and the devices on them, its plug-in's own
// parameters and state), each placed from the device itself down. The
// order of the devices on its chains is not told.
std::vector<models::SemanticDelta> device_details(const models::TrackId& track,
                                                  const models::Device& old_device,
                                                  const models::Device& new_device);

// What changed of a session clip's launch box, setting by setting, as heard.
std::vector<models::SemanticDelta> launch_changes(const models::TrackId& track, const models::ClipId& clip,
                                                  const models::LaunchSettings& old_launch,
                                                  const models::LaunchSettings& new_launch);

// What changed of the main track's devices as heard (DeviceDetailChanged
// at the main track): devices added or removed, switches, parameters, and
// what sounds inside them; not their order.
std::vector<models::SemanticDelta> main_device_details(const models::ProjectAst& old_set,
                                                       const models::ProjectAst& new_set);

// New tempo over old; none when it is no finite positive number.
std::optional<double> tempo_ratio(double old_tempo, double new_tempo);
// True when the clip's new length is its old one stretched by a tempo change
// of this ratio alone: an unwarped clip keeps its audio, and its length in
// beats follows the tempo. No change of its own to the musician.
bool follows_tempo(const models::Clip& old_clip, const models::Clip& new_clip, double ratio);

// True when both names carry a number before their first hyphen ("1-Audio",
// "2-Audio") and the rest after it is the same: Live renumbers such names when
// tracks move, which is not a rename.
bool is_positional_renumber(std::string_view old_name, std::string_view new_name);

}  // namespace tarno::differ
