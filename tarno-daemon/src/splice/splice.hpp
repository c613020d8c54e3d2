#pragma once
// The splice engine: plan, document index, apply and validation of a
// change-by-change merge of two variations of a set.

#include "splice/apply.hpp"     // IWYU pragma: export
#include "splice/index.hpp"     // IWYU pragma: export
#include "splice/plan.hpp"      // IWYU pragma: export
#include "splice/residue.hpp"   // IWYU pragma: export
#include "splice/song.hpp"      // IWYU pragma: export
#include "splice/validate.hpp"  // IWYU pragma: export
