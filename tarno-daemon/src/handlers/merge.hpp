#pragma once
// The merge commands: merging one variation of a song into another, file by
// file (merge) or change by change after review (merge_plan, merge_apply), the
// read-only preview, and the pending merge that conflicts leave behind
// (resolve, merge_pending, merge_abort). Called by the dispatcher on worker
// threads. Commands that write hold the project's lock for their whole run and
// take the pending-merge lock only briefly, after it; every commit goes onto
// `into` only, with the tip of `from` as second parent.

#include <optional>
#include <string>
#include <string_view>

#include "git/handles.hpp"
#include "handlers/song_write.hpp"
#include "handlers/state.hpp"
#include "merge/merge.hpp"
#include "models/command.hpp"
#include "models/response.hpp"
#include "splice/apply.hpp"
#include "splice/index.hpp"
#include "splice/plan.hpp"

namespace tarno::handlers::merge {

models::Response handle_merge(DaemonState& state, const models::commands::Merge& command);
models::Response handle_resolve(DaemonState& state, const models::commands::Resolve& command);
models::Response handle_merge_pending(DaemonState& state,
                                      const models::commands::MergePending& command);
models::Response handle_merge_abort(DaemonState& state, const models::commands::MergeAbort& command);
models::Response handle_merge_preview(DaemonState& state,
                                      const models::commands::MergePreview& command);
models::Response handle_merge_plan(DaemonState& state, const models::commands::MergePlan& command);
models::Response handle_merge_apply(DaemonState& state, const models::commands::MergeApply& command);

// An automation summary with the automated parameter's name in place of its
// target id, the text after the summary's last " — ". The delta's own side's
// document is asked first, then the other; either may be absent.
std::string label_automation_summary(const std::string& summary,
                                     const models::SemanticDelta& delta,
                                     const splice::DocIndex* own_index,
                                     const splice::DocIndex* other_index);
// "bar 16.0": where the clip of a clip delta starts, in the set of the
// row's own side, the other side's or the base (the first that has it);
// none for other deltas.
std::optional<std::string> change_detail(const models::SemanticDelta& delta,
                                         const models::ProjectAst& base,
                                         const models::ProjectAst& own,
                                         const models::ProjectAst& other);
// "<summary> — skipped (<reason>)" for an approved change the splice did not place.
std::string describe_skip(const splice::SplicePlan& plan, const models::NameMap& names,
                          const std::string& id, splice::SkipReason reason);

// Makes `file` the project's pending merge as a whole-file conflict (replacing
// any earlier one), tells the clients, and answers merge_result with the
// file's conflicts and `reason` as degrade_reason.
models::Response register_whole_file_conflict(DaemonState& state, const std::string& project,
                                              const std::string& from, const std::string& into,
                                              const git::Oid& from_tip, const std::string& file,
                                              tarno::merge::FileSides sides,
                                              const std::string& reason,
                                              std::optional<std::vector<models::MergeConflict>> conflicts =
                                                  std::nullopt);

// The answer of a merge whose write-back gave way to a save made meanwhile:
// "'<file>' was saved while it was being merged — that save is kept on
// '<variation>' — merge again to take the changes of '<from>'".
std::string merge_gave_way(std::string_view file, std::string_view from, const SongWrite& write);

// "A merge is already in progress for '<project>'. Resolve its conflicts
// first." while the project has an open merge; none otherwise.
std::optional<models::Response> refuse_if_merge_open(DaemonState& state, const std::string& project);

}  // namespace tarno::handlers::merge
