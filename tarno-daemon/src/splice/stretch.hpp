#pragma once
// Clips the two sides put on one stretch of a track. Live never writes two
// arrangement clips over one another on a track, so a clip from places
// (adds, moves, resizes, rewrites) over a clip into placed there is one
// choice: keep into's clips of that stretch, or take from's, which takes
// into's away (or back to where from has them). A clip from places where it
// moved, shortened or removed one of its own clips brings that change along.
// Pure computation; any thread.

#include "models/ast.hpp"
#include "splice/plan.hpp"

namespace tarno::splice {

// The models are those the plan was made from, their clips aligned with the
// base's.
void settle_stretches(SplicePlan& plan, const models::ProjectAst& base,
                      const models::ProjectAst& from, const models::ProjectAst& into);

}  // namespace tarno::splice
