#pragma once
// One song's change-by-change merge in memory: its three versions read and
// planned, then the approved changes spliced, validated and compressed. Each
// text and tree lives only while a later step reads it; the result is
// compressed while it is validated.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "splice/apply.hpp"
#include "splice/index.hpp"
#include "splice/plan.hpp"
#include "splice/residue.hpp"

namespace tarno::splice {

// Built in place and never moved: the indexes read the texts.
struct PlannedSong {
  ByteBuffer from_xml, into_xml;
  models::ProjectAst base;
  SetResidue base_residue;
  std::optional<IndexedSet> from, into;
  SplicePlan plan;
  // Names as into has things, and as from has them: each row is named as
  // its own side has what it names.
  models::NameMap names, from_names;
  const models::NameMap& names_of(Side side) const {
    return side == Side::From ? from_names : names;
  }
};

// The plan of merging `from` into `into` from the base's model and both
// sides read with their indexes, which tell the plan what the models leave
// out of the sets' structure. First gives each side's clips the ids they go
// by beside the base (differ::aligned_clip_ids), in its model and its index.
// Given the base's residue, the plan also sees what the models leave out.
SplicePlan plan_sets(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                     const SetResidue* base_residue = nullptr);
// The same with the residues of all three sides already taken.
SplicePlan plan_sets(const models::ProjectAst& base, IndexedSet& from, IndexedSet& into,
                     const Residues& residues);

// The song's names, from its three models.
void name_things(PlannedSong& song);
// Names for from's half of a pick: from's, but a track whose name there
// differs from into's only by the place Live numbers it by (a name Live 8
// keeps none for, "3 Audio"; "13-Audio 1" for "14-Audio 1") goes by into's,
// so a pick names its track one way and two picks never name two tracks
// alike.
models::NameMap pick_names(const PlannedSong& song);

// The three versions (.als bytes) read, diffed and planned; none when one of
// them is no readable set. Each version's bytes go once it is read.
std::unique_ptr<PlannedSong> plan_song(std::string base, std::string from, std::string into);

struct SplicedSong {
  ApplyOutcome outcome;  // without its text, which `als` holds compressed
  std::string als;
};

// Splices the approved changes, validates the result and compresses it. Uses
// up the song's texts, trees and models; its plan and names stay. The error's
// outermost text is the reason to fall back to a whole-file conflict, told
// to the musician; the chain under it is the technical cause.
Result<SplicedSong> splice_song(PlannedSong& song, const ApprovalSet& approvals);

}  // namespace tarno::splice
