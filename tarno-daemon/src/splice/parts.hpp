#pragma once
// What a side changed of a track that no delta of the plan carries, piece by
// piece: a send's level, the solo, the crossfade assign, the input and the
// output, a clip's colour and launch box, a device (down to the device or
// chain inside a rack where both sides changed the rack). Each piece merges
// on its own, so the other side's changes of the track stand beside it; a
// piece both sides changed is the choice. What no piece holds (another kind
// of track, devices put in another order, the track's other settings) only
// the whole track carries. Pure computation; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/ast.hpp"
#include "models/delta.hpp"
#include "splice/index.hpp"
#include "splice/residue.hpp"

namespace tarno::splice {

struct TrackPart {
  enum class Kind { Send, Solo, Crossfade, Input, Output, ClipColour, ClipLaunch, Device, DeviceOrder };
  Kind kind = Kind::Solo;
  models::TrackId track{};
  std::uint32_t send = 0;          // Send: among the track's sends, 0 is Send A
  models::ClipId clip{};           // ClipColour, ClipLaunch
  std::vector<std::string> path{};  // Device: a device's Id, then a chain's, a device's, …
  models::LaunchSetting setting = models::LaunchSetting::LaunchMode;  // ClipLaunch
  // What the side made of it, as the commit lines tell it (none for a solo
  // or a clip's colour, which no line tells).
  std::vector<models::SemanticDelta> lines{};
  bool soloed = false;  // Solo: the side's switch
  // Device: what no line tells, as whole-track reasons name it ("device
  // \"Reverb\" became \"Delay\""); empty where the lines tell it.
  std::string reason{};
  // DeviceOrder: the Ids of the side's devices at the track's top, and the
  // names they show, in its order.
  std::vector<std::string> order{};
  std::vector<std::string> order_names{};
};

// The piece's identity on its track: "send:1", "device:5/3/7", "clip:4/colour",
// "clip:slot 2/launch:3", "devices:order".
std::string part_key(const TrackPart& part);
// True when the two are one piece, or one holds the other (a rack and a
// device on one of its chains).
bool parts_meet(const TrackPart& a, const TrackPart& b);
// "~ Send level: \"Bass\" — Send A -inf dB → -6.02 dB", "~ Track soloed: \"Bass\"",
// "~ Device order: \"Bass\" — EQ Eight, Compressor, Reverb".
std::string part_summary(const TrackPart& part, const models::NameMap& names);
// The commit lines' category of the piece.
std::string_view part_category(const TrackPart& part);
// True for a piece that is a value (or a routing, which holds no ids): a
// track taken whole can hold it as the other side has it.
bool is_value_part(const TrackPart& part);

// What the side changed of the track piece by piece, as the models tell
// it; a device that changed is one piece (refine_device splits it). Given
// both residues, a device that changed in what the model leaves out counts
// too.
std::vector<TrackPart> changed_parts(const models::Track& base, const models::Track& side,
                                     const SetResidue* base_residue = nullptr,
                                     const SetResidue* side_residue = nullptr);
// The pieces of what the side changed of a track beyond its deltas; none
// where something only the whole track carries changed too (another kind of
// track, sends to other return tracks, the track's other settings, which
// only both residues tell). Given both
// residues, a device that changed in what the model leaves out counts.
std::optional<std::vector<TrackPart>> track_pieces(const models::Track& base, const models::Track& side,
                                                   const SetResidue* base_residue = nullptr,
                                                   const SetResidue* side_residue = nullptr);
// Where a track's whole is the choice: the pieces the side changed that the
// other side left as the base has them, each of which merges on its own
// beside either answer. Values (and routings) always; with `devices`, a
// device the model tells the change of inside and the other side kept as
// it was. Devices put in another order count for neither.
std::vector<TrackPart> pieces_beside_whole(const models::Track& base, const models::Track& side,
                                           const models::Track& other, bool devices);
// A device piece split into the devices and chains inside it that changed;
// none where no smaller piece holds the change.
std::optional<std::vector<TrackPart>> refine_device(const TrackPart& device, const models::Track& base,
                                                    const models::Track& side);

// The device or chain a path names on a track's model.
const models::Device* device_at(const models::Track& track, const std::vector<std::string>& path);
const models::Chain* chain_at(const models::Track& track, const std::vector<std::string>& path);

// True when `actual` holds the piece as `expected` does (a device as a
// whole, its own switch and top-level values aside, which rows carry).
bool part_holds(const models::Track& actual, const models::Track& expected, const TrackPart& part);
// True when the side holds the device or chain a piece names just as the
// base does, its own switch and values included.
bool left_as_base(const models::Track& base, const models::Track& side, const TrackPart& part);
// `taken` with the piece as `other` has it: a value, a routing, or a device
// (or chain) put in place of its own.
void put_back_part(models::Track& taken, const models::Track& other, const TrackPart& part);

// Where the piece sits in a set's text: the value region the reader reads,
// or the element it is; none where the set lacks it.
std::optional<Region> part_region(const DocIndex& index, const TrackPart& part);

}  // namespace tarno::splice
