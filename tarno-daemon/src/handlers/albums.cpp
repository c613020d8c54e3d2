#include "handlers/albums.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "git/git.hpp"
#include "git/handles.hpp"
#include "git/naming.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "versions.hpp"

namespace tarno::handlers::albums {
namespace {

namespace fs = std::filesystem;
using models::Response;

// "auto/2026-03-14 092653": safety snapshots sort by time and are told apart by the prefix.
std::string safety_snapshot_name(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
  return "auto/" + std::string(text, n);
}

// The library's own error text for a failed libgit2 call.
std::string git_text(int rc) { return git::git_failure(rc).message(); }

// Creates local branch `name` at `commit`, never replacing one. Errors are the
// reply texts of the restore loop.
Result<void> create_restore_branch(git_repository& repo, const std::string& file,
                                   const std::string& name, const git::Oid& commit) {
  git_commit* raw_commit = nullptr;
  if (int rc = git_commit_lookup(&raw_commit, &repo, &commit.raw()); rc < 0)
    return Error("Pinned commit for '" + file + "' missing from repo: " + git_text(rc));
  git::CommitPtr target(raw_commit);
  git_reference* raw_ref = nullptr;
  if (int rc = git_branch_create(&raw_ref, &repo, name.c_str(), target.get(), 0); rc < 0)
    return Error("Failed to create restore branch for '" + file + "': " + git_text(rc));
  git::RefPtr created(raw_ref);
  return success();
}

Result<void> delete_branch(git_repository& repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (int rc = git_branch_lookup(&raw, &repo, name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
    return git::git_failure(rc, fmt::format("Failed to look up branch '{}'", name));
  git::RefPtr ref(raw);
  if (int rc = git_branch_delete(ref.get()); rc < 0)
    return git::git_failure(rc, fmt::format("Failed to delete branch '{}'", name));
  return success();
}

// The branch a restored song is scoped to, and whether this restore made it.
struct Target {
  std::string branch;
  bool created = false;
};

// Keeps the pinned variation when its tip is still the pinned commit;
// otherwise a "from-<version>" branch at that commit, so the next save builds
// on the restored state and the variation's later history stays intact.
Result<Target> restore_target(git_repository& repo, const std::string& file,
                              const versions::SongPin& pin, const git::Oid& commit,
                              const std::string& slug) {
  auto tip = git::find_branch(repo, pin.variation);
  if (tip && *tip && **tip == commit) return Target{.branch = pin.variation, .created = false};
  Target target{.branch = songs::variation_ref(file, "from-" + slug), .created = false};
  auto exists = git::branch_exists(repo, target.branch);
  if (!exists) return Error("Failed to create restore branch for '" + file + "': " + exists.error().message());
  if (*exists) return target;
  TARNO_TRY(create_restore_branch(repo, file, target.branch, commit));
  target.created = true;
  return target;
}

}  // namespace

Response handle_version_create(DaemonState& state, const models::commands::VersionCreate& command) {
  return with_locked_project(state, command.repo, [&](OpenProject& p) -> Response {
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
    // Every song must be on its own "song/" branch before it is pinned; a song
    // that cannot be moved keeps its branch and is pinned there.
    (void)discover_and_namespace(p.repo, *scope, p.folder);
    if (auto saved = scope->save(p.config.name); !saved)
      return models::error_response("Failed to save scope state: ", saved.error());
    if (auto created = versions::create_version(p.repo, *scope, command.name, command.note); !created)
      return models::error_response("Failed to create version: ", created.error());
    return models::replies::Ok{};
  });
}

Response handle_version_restore(DaemonState& state, const models::commands::VersionRestore& command) {
  return with_locked_project(state, command.repo, [&](OpenProject& p) -> Response {
    git_repository& repo = p.repo;
    if (auto loaded = scopes::ScopeState::load(p.config.name); !loaded)
      return models::error_response("Failed to load scope state: ", loaded.error());

    auto found = versions::find_version(repo, command.name);
    if (!found) return models::error_response("Failed to look up version '" + command.name + "': ", found.error());
    if (!*found) return models::error_response("No version named '" + command.name + "'");
    const versions::VersionManifest& manifest = **found;

    // A save on disk the pipeline has not taken yet goes onto its song's
    // branch first: the safety snapshot then holds it, and the restore
    // branches off where that history moved on.
    for (const auto& [file, pin] : manifest.songs) {
      if (!songs::check_song_file_name(file)) continue;
      if (auto recorded = record_unrecorded_save(state, p, file); !recorded)
        spdlog::warn("Save on disk not recorded before the restore: {} file={}",
                     recorded.error().message(), file);
    }
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());

    // Before anything on disk changes, so the state being replaced can be had back.
    const std::string snapshot = safety_snapshot_name(std::chrono::system_clock::now());
    if (auto saved = versions::create_version(repo, *scope, snapshot, std::nullopt); !saved)
      return models::error_response("Failed to create safety snapshot — restore aborted: ", saved.error());

    auto sanitized = git::sanitize_branch_name(command.name);
    const std::string slug = sanitized ? std::move(*sanitized) : std::string("version");

    std::optional<std::string> stopped;
    for (const auto& [file, pin] : manifest.songs) {  // ascending file name
      // A manifest is data: a name that is not one plain song file never gets
      // a branch, a file or a scope entry.
      if (auto named = songs::check_song_file_name(file); !named) {
        spdlog::warn("Restore skipped: {} file={}", named.error().message(), file);
        continue;
      }
      auto commit = git::Oid::parse(pin.commit);
      if (!commit) {
        stopped = "Invalid pinned commit for '" + file + "': " + commit.error().message();
        break;
      }
      auto target = restore_target(repo, file, pin, *commit, slug);
      if (!target) {
        stopped = target.error().message();
        break;
      }
      auto bytes = git::read_file_at_ref(repo, commit->hex(), file);
      auto written = bytes ? write_song(state, p, file, *bytes) : Result<SongWrite>(bytes.error());
      // A save made during the write stays on disk, where it belongs to the
      // song's old variation: the song keeps that scope.
      if (written && written->kept_on)
        written = Error(kept_save_text(file, "it was restored", *written));
      if (!written) {
        if (target->created) {
          if (auto removed = delete_branch(repo, target->branch); !removed)
            spdlog::warn("Restore branch left behind: {} file={}", removed.error().message(), file);
        }
        spdlog::warn("Restore skipped: {} file={}", written.error().message(), file);
        continue;
      }
      scope->set_file_branch(file, target->branch);
    }

    // Saved after a stop too: the songs restored so far are on their new branches.
    if (auto saved = scope->save(p.config.name); !saved)
      return models::error_response("Failed to save scope state: ", saved.error());
    if (stopped) return models::error_response(std::move(*stopped));
    spdlog::info("Restored album version repo={} name={}", command.repo, command.name);
    return models::replies::Ok{};
  });
}

}  // namespace tarno::handlers::albums
