#pragma once
// A track taken whole from the merged-in side: which changes of the other
// side it keeps beside it (a value in one place, put back as that side has
// it), which it replaces, and how the plan offers it so that every change
// shows once and each answer stands. Pure computation; any thread.

#include <string>
#include <vector>

#include "models/ast.hpp"
#include "models/delta.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

// True for a change whose subject is one value that a track taken whole can
// hold as the other side has it: a track's own value, or a clip's name or
// switch, or a device's switch or parameter value.
bool can_put_back(const models::SemanticDelta& delta);

// True when a track taken whole as `taken` can hold the subject of `delta`
// as `other` has it: one of the track's own values, or the name or switch
// of a clip, or a value of a device, that both tracks hold alike.
bool keeps_beside(const models::SemanticDelta& delta, const models::Track& taken,
                  const models::Track& other);

// `taken` with the subject of `delta` as `other` has it; what keeps_beside
// allows only.
void put_back(models::Track& taken, const models::Track& other, const models::SemanticDelta& delta);

// A change as a whole-track reason names it, the things in it as `set` (or,
// for what it removed, the base) holds them: "clip \"Hook\" moved", "the clip
// at bar 81 named \"Break\"", "device \"EQ Eight\" removed".
std::string reason_text(const models::SemanticDelta& delta, const models::ProjectAst& base,
                        const models::ProjectAst& set);

// Settles the plan's whole tracks of from that a splice may take. Into's
// changes of such a track that it keeps beside it stay rows of their own;
// the others are into's side of the choice, which names each of them, and
// no row of their own. From's changes there that the review may leave out
// and that the track cannot take without (a clip removed, rewritten or
// moved, a device removed) go with the whole track, which names them. A
// whole track whose taking replaces nothing of into's is no choice.
void settle_whole_tracks(SplicePlan& plan, const models::ProjectAst& base,
                         const models::ProjectAst& from, const models::ProjectAst& into);

}  // namespace tarno::splice
