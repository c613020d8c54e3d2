#pragma once
// The save pipeline: turns every save of a song file in a registered project
// into a commit on the song's variation branch, with a message that names the
// musical changes, and keeps the model cache of each song's last committed
// save. Runs on the pipeline thread; handlers call invalidate_ast_cache.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/state.hpp"
#include "models/ast.hpp"
#include "models/delta.hpp"
#include "parsers/ableton.hpp"
#include "platform/regular_file.hpp"
#include "watcher.hpp"

namespace tarno::pipeline {

// Handles one save event under the project's lock.
Result<void> on_save(const watcher::AlsSaveEvent& event, handlers::DaemonState& state);
// The same, reading the set into buffers kept from earlier saves.
Result<void> on_save(const watcher::AlsSaveEvent& event, handlers::DaemonState& state,
                     parsers::ableton::ReadBuffers& buffers);

// What the file holds now: its digest, or none when there is no file.
Result<handlers::ContentDigest> content_on_disk(const std::filesystem::path& file);

// Whether the file still holds what a self-write entered for it left there
// (no file, for a removal); that entry is used up. Reads the file only when
// an entry names it; a file that cannot be read is no self-write.
bool is_self_write(handlers::DaemonState& state, const std::filesystem::path& file);

// Queues a save event for every top-level song of the projects whose file
// differs from its branch tip: saves made while the daemon was not watching.
// Runs beside the pipeline, at start and for each project init registers.
void queue_unrecorded_saves(const std::vector<config::RepoConfig>& projects,
                            watcher::SaveQueue& queue);

// Takes save events until the queue closes and the saves taken are done;
// failures are logged, never fatal. The songs of each folder are saved in
// order on a thread of their own, beside other folders' saves; each thread
// keeps its read buffers between saves and gives them back after
// `keep_buffers` without one.
void run(watcher::SaveQueue& queue, handlers::DaemonState& state,
         std::chrono::milliseconds keep_buffers = std::chrono::minutes(1));

// The first registered project (configuration order) whose folder holds the
// file, both compared in canonical form; none when the file is gone.
std::optional<config::RepoConfig> find_repo_for_path(const std::filesystem::path& file,
                                                     const std::vector<config::RepoConfig>& repos);

// The first registered project whose folder holds the file at its top level,
// the one project a song belongs to; none for a set below a subfolder.
std::optional<config::RepoConfig> song_project_for(const std::filesystem::path& file,
                                                   const std::vector<config::RepoConfig>& repos);

// Records bytes of a song file as a save, as a save event does: onto the
// branch the song is scoped to, diffed against the model of what that branch
// last held, with save_detected and the model cache. The caller holds the
// project's lock. Returns the branch.
Result<std::string> record_save(handlers::DaemonState& state, const config::RepoConfig& project,
                                git_repository& repo, const std::filesystem::path& file,
                                std::string_view bytes, parsers::ableton::ReadBuffers& buffers);

// Records a save from the file it was read from, opened once: read in one
// pass, each piece stored as the blob and decoded, so that the bytes parsed
// are the bytes committed and the file is never held whole. A file whose
// first bytes are not gzip's is committed whole, unread. Returns the branch.
Result<std::string> record_file_save(handlers::DaemonState& state, const config::RepoConfig& project,
                                     git_repository& repo, const std::filesystem::path& file,
                                     const platform::RegularFile& opened,
                                     parsers::ableton::ReadBuffers& buffers);

// Two stored sets' bytes read and diffed as a save reads and diffs them:
// within a share of the save memory that grows as they are read, waiting
// for memory only while it holds none. A set that cannot be read, or needs
// more than all the save memory alone, fails with the context given for its
// side; two that need more together fail with `pair_context`. `label` names
// the pair in the log.
struct SetsDiff {
  std::vector<models::SemanticDelta> deltas;
  models::NameMap names;  // the older set's names, then the newer's
};
Result<SetsDiff> diff_within_memory(handlers::DaemonState& state, std::string_view label, std::string_view base,
                                    std::string_view base_context, std::string_view head,
                                    std::string_view head_context, std::string_view pair_context);

// Commits bytes that are not a readable set whole, onto the file's branch.
Result<void> commit_unparsed_save(const std::filesystem::path& file, std::string_view bytes,
                                  handlers::DaemonState& state, git_repository& repo,
                                  const config::RepoConfig& project);

// The share of the daemon's save memory a save starts with. It grows as the
// save reads and shrinks as the save needs less, never waiting for more while
// it holds some: one that cannot grow at once starts over within a larger
// share, and one that needs more than all of it is committed whole, unread.
std::size_t start_share();

// <state dir>/ast_cache/<project>/<stem>.json; a song whose extension is not
// exactly "als" keeps its whole file name, so Song.als and Song.ALS never share.
Result<std::filesystem::path> ast_cache_path(std::string_view project,
                                             const std::filesystem::path& file);
// A cache entry: the model and, when known, the blob it was read from.
struct CachedSet {
  models::ProjectAst set;
  std::optional<git::Oid> blob;
};
// The text of a cache entry: the model, what its JSON form leaves out, and
// the blob it was read from.
std::string cache_entry_text(const models::ProjectAst& set, const std::optional<git::Oid>& blob);
// An entry read back from its text; none for one of another format or one
// that does not read back whole (a model holding a float that is not finite).
std::optional<CachedSet> read_cache_entry(std::string_view text);
// The cached entry, or none for a missing or unreadable one.
std::optional<CachedSet> load_cached_set(const std::filesystem::path& cache_file);
// The cached model alone.
std::optional<models::ProjectAst> load_cached_ast(const std::filesystem::path& cache_file);
Result<void> save_cached_ast(const std::filesystem::path& cache_file, const models::ProjectAst& set,
                             const std::optional<git::Oid>& blob = std::nullopt);
// Drops a song's entry; every failure is ignored.
void invalidate_ast_cache(std::string_view project, const std::filesystem::path& file);

namespace detail {
// A daemon started with TARNO_HOLD_SAVE naming a FIFO holds every save once it
// has the project (its lock and its memory) and before it reads the file,
// until a writer has opened and closed the FIFO: tests tell by it what waits
// for a save in progress.
inline constexpr const char* kHoldSaveVariable = "TARNO_HOLD_SAVE";
// The same for a save whose decoding ended before its file did, while the
// rest of the file is stored: tests tell by it what the save still holds.
inline constexpr const char* kHoldStoringVariable = "TARNO_HOLD_STORING";
// A daemon started with TARNO_SAVE_MEMORY holding a number of bytes lets its
// saves hold that much memory together, in place of the default.
inline constexpr const char* kSaveMemoryVariable = "TARNO_SAVE_MEMORY";
}  // namespace detail

}  // namespace tarno::pipeline
