#pragma once
// What a set's model holds in memory, as the allocator hands it out: each
// list at its capacity, each text past the room a string keeps inline, each
// block with the allocator's own bytes. A set of many small elements makes a
// model many times its text; a save sizes its share of the daemon's memory
// by this. Pure; any thread.

#include <cstddef>

#include "models/ast.hpp"

namespace tarno::models {

// The memory a track's model holds beyond its own record.
std::size_t heap_bytes(const Track& track);
// The same for the main track's.
std::size_t heap_bytes(const MasterSection& master);
// The memory a set's model holds, its own record included.
std::size_t heap_bytes(const ProjectAst& set);

}  // namespace tarno::models
