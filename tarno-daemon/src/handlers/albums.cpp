#include "handlers/albums.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <git2.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/git.hpp"
#include "git/handles.hpp"
#include "git/naming.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "handlers/write_journal.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "utf8.hpp"
#include "versions.hpp"

namespace tarno::handlers::albums {
namespace {

namespace fs = std::filesystem;
using models::Response;

// The longest part of a restore branch's name taken from the album's name.
constexpr std::size_t kMaxRestoreSlug = 100;

// "auto/2026-03-14 092653": safety snapshots sort by time and are told apart by the prefix.
std::string safety_snapshot_name(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
  return "auto/" + std::string(text, n);
}

// `name`, or "<name> (2)", "(3)" … where an album version has it already: a
// restore by name finds the newest of equal names, and two restores within
// one second must not hide the first one's snapshot.
Result<std::string> unused_version_name(git_repository& repo, const std::string& name) {
  std::string candidate = name;
  for (int n = 2;; ++n) {
    TARNO_TRY_ASSIGN(found, versions::find_version(repo, candidate));
    if (!found) return candidate;
    candidate = fmt::format("{} ({})", name, n);
  }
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

// The song's name now. An album version pins a song under the name it had
// then; a rename since moved its history to a new name, which remembers the
// old one. A name that is a song of its own today stays that song's.
std::string current_name(const scopes::ScopeState& scope, const fs::path& folder,
                         const versions::VersionManifest& manifest, const std::string& pinned) {
  std::error_code ec;
  if (scope.file_branches.contains(pinned) || fs::symlink_status(folder / pinned, ec).type() !=
                                                  fs::file_type::not_found)
    return pinned;
  for (const auto& [file, earlier] : scope.prior_names) {
    if (!scope.file_branches.contains(file) || manifest.songs.contains(file)) continue;
    if (std::find(earlier.begin(), earlier.end(), pinned) != earlier.end()) return file;
  }
  return pinned;
}

// The pinned variation under the song's name now: a rename moved every branch
// of the song from its old prefix to the new one.
versions::SongPin renamed_pin(const versions::SongPin& pin, const std::string& pinned,
                              const std::string& name) {
  const std::string old_prefix = songs::song_prefix(pinned);
  if (name == pinned || !pin.variation.starts_with(old_prefix)) return pin;
  return versions::SongPin{.variation = songs::song_prefix(name) + pin.variation.substr(old_prefix.size()),
                           .commit = pin.commit};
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
    auto names = scopes::ScopeState::load(p.config.name);
    if (!names) return models::error_response("Failed to load scope state: ", names.error());
    std::map<std::string, std::string> now_named;  // pinned name → the song's name now
    for (const auto& [pinned, pin] : manifest.songs)
      now_named[pinned] = current_name(*names, p.folder, manifest, pinned);
    for (const auto& [pinned, file] : now_named) {
      if (!songs::check_song_file_name(file)) continue;
      if (auto recorded = record_unrecorded_save(state, p, file); !recorded)
        spdlog::warn("Save on disk not recorded before the restore: {} file={}",
                     recorded.error().message(), file);
    }
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());

    // Before anything on disk changes, so the state being replaced can be had back.
    auto snapshot = unused_version_name(repo, safety_snapshot_name(std::chrono::system_clock::now()));
    if (!snapshot)
      return models::error_response("Failed to create safety snapshot — restore aborted: ", snapshot.error());
    if (auto saved = versions::create_version(repo, *scope, *snapshot, std::nullopt); !saved)
      return models::error_response("Failed to create safety snapshot — restore aborted: ", saved.error());

    // Cut to a length every branch name can hold: album names are free text.
    auto sanitized = git::sanitize_branch_name(command.name);
    if (sanitized) sanitized = git::sanitize_branch_name(utf8::prefix(*sanitized, kMaxRestoreSlug));
    const std::string slug = sanitized ? std::move(*sanitized) : std::string("version");

    // First every song's target and bytes, noted together before any file is
    // written: a crash part way through is finished at the next start, so
    // the album is never left half restored.
    struct Planned {
      std::string file;
      Target target;
      std::string bytes;
    };
    std::vector<Planned> planned;
    std::vector<std::string> skipped;  // why each song left out was, for the reply
    auto skip = [&](const std::string& file, const Target& target, const Error& why) {
      if (target.created) {
        if (auto removed = delete_branch(repo, target.branch); !removed)
          spdlog::warn("Restore branch left behind: {} file={}", removed.error().message(), file);
      }
      spdlog::warn("Restore skipped: {} file={}", why.message(), file);
      const std::string text = why.message();
      skipped.push_back(text.starts_with("'" + file + "'") ? text : "'" + file + "': " + text);
    };
    std::optional<std::string> stopped;
    for (const auto& [pinned, pinned_as] : manifest.songs) {  // ascending file name
      // A manifest is data: a name that is not one plain song file never gets
      // a branch, a file or a scope entry.
      if (auto named = songs::check_song_file_name(pinned); !named) {
        spdlog::warn("Restore skipped: {} file={}", named.error().message(), pinned);
        continue;
      }
      const std::string& file = now_named.at(pinned);
      const versions::SongPin pin = renamed_pin(pinned_as, pinned, file);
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
      // A branch begun at a commit from before the rename takes the new name
      // too, as the song's other branches did, so its saves and switches find it.
      if (file != pinned) {
        auto has_name = git::find_entry_blob(repo, target->branch, file);
        if (has_name && !*has_name) {
          if (auto renamed = git::rename_blob_in_branch(repo, target->branch, pinned, file,
                                                        fmt::format("rename: {} → {}", pinned, file));
              !renamed) {
            skip(file, *target, renamed.error());
            continue;
          }
        }
      }
      auto bytes = git::read_file_at_ref(repo, commit->hex(), pinned);
      if (!bytes) {
        skip(file, *target, bytes.error());
        continue;
      }
      planned.push_back(Planned{.file = file, .target = std::move(*target), .bytes = std::move(*bytes)});
    }

    std::vector<std::string> noted;
    if (auto writes = load_pending_writes(p.config.name); writes) {
      for (const Planned& song : planned) {
        auto blob = git::blob_id(song.bytes);
        if (!blob) continue;
        writes->insert_or_assign(song.file, PendingWrite{.blob = *blob, .variation = song.target.branch, .whole_song = false, .carries = std::nullopt});
        noted.push_back(song.file);
      }
      if (auto saved = save_pending_writes(p.config.name, *writes); !saved)
        spdlog::warn("Album restore not noted as a whole: {}", saved.error().message());
    }

    for (const Planned& song : planned) {
      auto written = write_song(state, p, song.file, song.bytes, song.target.branch);
      // A save made during the write stays on disk, where it belongs to the
      // song's old variation: the song keeps that scope.
      if (written && written->kept_on)
        written = Error(kept_save_text(song.file, "it was restored", *written));
      if (!written) {
        skip(song.file, song.target, written.error());
        continue;
      }
      scope->set_file_branch(song.file, song.target.branch);
    }

    // Saved after a stop too: the songs restored so far are on their new branches.
    if (auto saved = scope->save(p.config.name); !saved)
      return models::error_response("Failed to save scope state: ", saved.error());
    drop_pending_writes(p.config.name, noted);
    if (stopped) return models::error_response(std::move(*stopped));
    // The songs written are restored; the musician hears which ones are not.
    if (!skipped.empty())
      return models::error_response(fmt::format("Restored '{}' except: {}", command.name,
                                                fmt::join(skipped, "; ")));
    spdlog::info("Restored album version repo={} name={}", command.repo, command.name);
    return models::replies::Ok{};
  });
}

}  // namespace tarno::handlers::albums
