#pragma once
// Album version commands: record a named snapshot of a whole project, and put
// every pinned song back on disk from one. Called by the dispatcher on
// connection threads; both hold the project's lock for their whole run.

#include "handlers/state.hpp"
#include "models/command.hpp"
#include "models/response.hpp"

namespace tarno::handlers::albums {

// Namespaces the project's songs, then pins each to its variation's tip.
models::Response handle_version_create(DaemonState& state,
                                       const models::commands::VersionCreate& command);
// Takes a safety snapshot ("auto/<local time>"), then writes each pinned song
// from its pinned commit and scopes it to a branch holding that commit.
models::Response handle_version_restore(DaemonState& state,
                                        const models::commands::VersionRestore& command);

}  // namespace tarno::handlers::albums
