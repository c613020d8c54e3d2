/*
 * Runs a three-way merge of a project's song files and keeps a per-project pending merge until
 * each conflicting file is resolved or the merge is aborted. merge_files reads each song's bytes
 * at the merge base, the `from` tip and the `into` tip. It commits onto `into` the files that only
 * `from` changed and records the rest as a PendingMerge in `state.merges`, announcing them with a
 * ConflictFound event. handle_resolve commits one file's chosen side and drops it from that
 * record, which disappears with its last file. Commands that change a merge record hold the
 * project lock while they work, and all map access goes through `state.merges.with`, whose false
 * return is reported as a poisoned lock.
 */
#include "handlers/merge.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/git.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "handlers/tracks.hpp"
#include "pipeline.hpp"
#include "songs.hpp"

namespace tarno::handlers::merge {
namespace {

namespace cmd = models::commands;
using models::Response;
using tarno::merge::FileSides;
using tarno::merge::PendingMerge;

// Serves both as the stored reason of a pending merge and as the degrade reason of the reply.
constexpr std::string_view kBothChanged = "both variations changed these files";

// Uses insert_or_assign, so a new pending merge replaces any earlier one stored under the same
// project name.
void store_pending(DaemonState& state, const std::string& project, PendingMerge pending) {
  // An unusable map stores nothing; the reply and the event still go out.
  (void)state.merges.with([&](PendingMerges::Map& merges) {
    merges.insert_or_assign(project, std::move(pending));
  });
}

// Listeners get the full conflict list of the merge, not only the newly found ones.
void broadcast_conflicts(DaemonState& state, const std::string& project,
                         const std::vector<models::MergeConflict>& conflicts) {
  state.events.send(models::Event{models::events::ConflictFound{project, conflicts}});
}

Response lock_poisoned() { return models::error_response("Merge state lock poisoned"); }

// A file's conflict that stays open with its `into` side now what the
// branch holds (a save made since the merge began), its conflicts told
// against that, so resolving again keeps the save or takes a side over it
// knowingly.
void reopen_on_tip(DaemonState& state, git_repository& repo, const std::string& project,
                   const std::string& into, const std::string& path, const FileSides& sides) {
  // A read failure leaves the stored conflict untouched. A file absent on the branch gives an
  // empty `into` and is compared as empty text.
  auto saved = git::find_file_at_ref(repo, "refs/heads/" + into, path);
  if (!saved) return;
  FileSides now = sides;
  now.into = std::move(*saved);
  // Conflicts are recomputed against the saved bytes, so they describe the branch as it is now
  // rather than as the merge found it.
  auto conflicts = tarno::merge::detect_conflicts(path, now.base.value_or(""), now.from.value_or(""),
                                                  now.into.value_or(""));
  (void)state.merges.with([&](PendingMerges::Map& merges) {
    // The pending merge or the file may be gone by now, for example after an abort or a resolve in
    // between. Then nothing is changed.
    auto pending = merges.find(project);
    if (pending == merges.end()) return;
    auto file = pending->second.files.find(path);
    if (file == pending->second.files.end()) return;
    file->second.into = std::move(now.into);
    // In the place the file's conflicts had.
    auto& listed = pending->second.conflicts;
    const auto of_file = [&](const models::MergeConflict& c) { return c.id.text == path; };
    // The file's conflicts are put back where its first old one stood. For example, with [a1, b1,
    // b2, c1] and new [b1', b2', b3'], `at` is 1 and the list becomes [a1, b1', b2', b3', c1].
    // With no old conflicts, `at` is the list size and the new ones are appended.
    std::size_t at = std::find_if(listed.begin(), listed.end(), of_file) - listed.begin();
    std::erase_if(listed, of_file);
    // Keeps `at` inside the shortened list, because erasing may have removed entries before it.
    at = std::min(at, listed.size());
    listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(at), conflicts.begin(), conflicts.end());
  });
}

// Whether `into` holds the file as the merge found it: true when no save of
// it landed there since.
Result<bool> into_as_found(git_repository& repo, const std::string& into, const std::string& path,
                           const std::optional<std::string>& found) {
  // `tip` is the blob id of the file on `into`, or empty when the branch lacks the file.
  TARNO_TRY_ASSIGN(tip, git::find_entry_blob(repo, into, path));
  // If either side is missing, the file counts as unchanged only when both are missing.
  if (!found || !tip) return !found && !tip;
  // Hashes the bytes the merge recorded, so they can be compared with the branch entry by id
  // rather than by reading the blob back.
  TARNO_TRY_ASSIGN(id, git::blob_id(*found));
  return id == *tip;
}

// What the whole-file merge does with one song file.
enum class Outcome { Nothing, AutoTake, DeletionConflict, Conflict };

// Checked in order, so the first matching rule wins. For example, base=A, from=B, into=A is
// AutoTake, while base=A, from=B, into=C falls through to Conflict. Files that both sides deleted
// also reach Conflict.
Outcome outcome_of(const FileSides& s) {
  const auto& [base, from, into] = s;
  if (from && base && *from == *base) return Outcome::Nothing;  // from did not change it
  if (!from && !base && into) return Outcome::Nothing;          // only into has it
  if (from && !base && !into) return Outcome::AutoTake;         // from added it
  if (from && base && into && *into == *base) return Outcome::AutoTake;  // only from changed it
  // `from` deleted the file and `into` left it untouched. The deletion is shown as a conflict
  // rather than applied.
  if (!from && base && into && *into == *base) return Outcome::DeletionConflict;
  return Outcome::Conflict;
}

// Every song file of three commits with its version on each side, by path.
Result<std::map<std::string, FileSides>> song_files(git_repository& repo, const git_commit& base,
                                                    const git_commit& from,
                                                    const git_commit& into) {
  std::map<std::string, FileSides> files;
  // A pointer-to-member table lets one loop fill the base, from and into slots. Index i also
  // selects the matching failure message.
  const std::pair<const git_commit*, std::optional<std::string> FileSides::*> sides[] = {
      {&base, &FileSides::base}, {&from, &FileSides::from}, {&into, &FileSides::into}};
  const char* failures[] = {"Failed to read base blobs", "Failed to read from-branch blobs",
                            "Failed to read into-branch blobs"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto blobs = git::als_blobs_from_commit(repo, *sides[i].first);
    if (!blobs) return std::move(blobs).error().context(failures[i]);
    // A path missing from a commit keeps that side as nullopt, which outcome_of reads as absent.
    for (auto& blob : *blobs) files[blob.path].*sides[i].second = std::move(blob.bytes);
  }
  return files;
}

Response merge_files(DaemonState& state, OpenProject& p, const cmd::Merge& c) {
  // Checked by the command's key. Starting a second merge would replace the open record and lose
  // its conflicts.
  if (auto refused = refuse_if_merge_open(state, c.repo)) return *refused;
  std::string from = c.from, into = c.into;
  // With a song file named, `from` and `into` are variation names that resolve_variation turns
  // into branch names. Without one, they are used as given.
  if (c.file) {
    auto named_from = songs::resolve_variation(*c.file, c.from);
    if (!named_from) return models::error_response(named_from.error().message());
    auto named_into = songs::resolve_variation(*c.file, c.into);
    if (!named_into) return models::error_response(named_into.error().message());
    from = std::move(*named_from);
    into = std::move(*named_into);
  }

  // Both sides are branches, never revision expressions or tags: every take and
  // resolution commits onto `into`, and a tag named like a branch must not
  // stand in for it.
  auto from_tip = tracks::merge_side_tip(p.repo, from, c.file, c.from);
  if (!from_tip) return models::error_response(from_tip.error().message());
  auto into_tip = tracks::merge_side_tip(p.repo, into, c.file, c.into);
  if (!into_tip) return models::error_response(into_tip.error().message());
  // Each tip is resolved again by its hex id, so every later step reads the same commits even if a
  // branch moves meanwhile.
  auto from_commit = git::resolve_commit(p.repo, from_tip->hex());
  if (!from_commit) return models::error_response("Cannot resolve '" + from + "': ", from_commit.error());
  auto into_commit = git::resolve_commit(p.repo, into_tip->hex());
  if (!into_commit) return models::error_response("Cannot resolve '" + into + "': ", into_commit.error());
  auto base_id = git::merge_base(p.repo, *from_tip, *into_tip);
  if (!base_id) return models::error_response("Cannot find merge base: ", base_id.error());
  auto base_commit = git::resolve_commit(p.repo, base_id->hex());
  if (!base_commit) return models::error_response("Cannot read merge base commit: ", base_commit.error());

  // The base, from and into sides come from the merge base and the two tips, so outcome_of
  // compares each side with their common ancestor.
  auto files = song_files(p.repo, **base_commit, **from_commit, **into_commit);
  if (!files) return models::error_response("", files.error());

  // Songs live at the top of the project folder, and commits onto a branch
  // write top-level entries only: a song file in a subfolder is left alone.
  std::erase_if(*files, [](const auto& entry) {
    // A name that passes check_song_file_name is kept. Any other name is removed from `files` and
    // so is neither taken nor reported as a conflict.
    if (songs::check_song_file_name(entry.first)) return false;
    spdlog::info("Song file in a subfolder left out of the merge filename={}", entry.first);
    return true;
  });

  // Every write-back is checked before the first commit, so a refusal
  // leaves the repository as it was.
  std::map<std::string, std::optional<WriteBack>> write_backs;
  // Only auto-takes commit here. Conflicts wait for handle_resolve, which makes its own write-back
  // check.
  for (const auto& [path, sides] : *files) {
    if (outcome_of(sides) != Outcome::AutoTake) continue;
    // An empty result means this file needs no write-back. Any error stops the whole merge before
    // anything is committed.
    auto checked = check_write_back(state, p.repo, p.config.name, into, path, kMergeAgain);
    if (!checked) return models::error_response(checked.error().message());
    write_backs.emplace(path, std::move(*checked));
  }

  std::vector<models::MergeConflict> conflicts;
  std::map<std::string, FileSides> conflicting;
  std::uint64_t auto_merged = 0;
  // Builds the record from the conflicts collected so far at the moment it is called. An early
  // failure therefore stores only what was found before it.
  auto pending = [&] {
    return PendingMerge{.from = from,
                        .into = into,
                        .conflicts = conflicts,
                        .reason = std::string(kBothChanged),
                        .files = conflicting,
                        .from_tip = *from_tip};
  };
  // Takes that rewrite a song on disk go first: one that gives way to a save
  // made meanwhile comes off the branch again, and no other take of this
  // merge may have recorded `from` as merged by then.
  std::vector<std::string> order;
  // Paths that need a write-back go first, then every other path in map order, so each file is
  // visited exactly once.
  for (const auto& [path, write_back] : write_backs)
    if (write_back) order.push_back(path);
  for (const auto& [path, sides] : *files)
    if (!write_backs.contains(path) || !write_backs[path]) order.push_back(path);
  for (const std::string& path : order) {
    FileSides& sides = files->at(path);
    switch (outcome_of(sides)) {
      case Outcome::Nothing:
        break;
      case Outcome::AutoTake: {
        const std::string message = "merge " + from + "→" + into + ": auto-take " + path;
        // The commit onto `into` also receives `from_tip`, and the disk write-back entry checked
        // earlier goes with it.
        auto written = commit_with_write_back(
            state, p.repo, into, path, std::string_view(*sides.from), write_backs[path], [&] {
              return git::commit_bytes_to_branch(p.repo, into, path, *sides.from, message, *from_tip);
            });
        // Conflicts already found are stored before the error is returned, so they can still be
        // resolved. Takes made before the failure stay committed.
        if (!written) {
          if (!conflicts.empty()) store_pending(state, p.config.name, pending());
          return models::error_response("Auto-merge failed for '" + path + "': ", written.error());
        }
        // `kept_on` means a save made meanwhile won over this take. The merge stops, and the user
        // is told to merge again.
        if (written->kept_on) {
          if (!conflicts.empty()) store_pending(state, p.config.name, pending());
          return models::error_response(merge_gave_way(path, from, *written));
        }
        spdlog::info("Auto-merged from-only file filename={}", path);
        ++auto_merged;
        break;
      }
      case Outcome::DeletionConflict:
        // A deletion conflict is a single whole-file entry built from the base and into bytes. The
        // loop reaches it only while the file has no `from` side.
        conflicts.push_back(tarno::merge::coarse_deletion_conflict(path, *sides.base, *sides.into));
        conflicting.emplace(path, std::move(sides));
        spdlog::info("Deletion-on-from surfaced as conflict filename={}", path);
        break;
      case Outcome::Conflict:
        // Absent sides are compared as empty text, so an added file conflicts against "".
        for (auto& found : tarno::merge::detect_conflicts(path, sides.base.value_or(""),
                                                          sides.from.value_or(""),
                                                          sides.into.value_or("")))
          conflicts.push_back(std::move(found));
        conflicting.emplace(path, std::move(sides));
        break;
    }
  }

  // `auto_merged` counts only takes that landed. With no conflicts, nothing is stored and no event
  // is sent.
  models::replies::MergeResult reply{.conflicts = conflicts, .auto_merged = auto_merged};
  if (!conflicts.empty()) {
    store_pending(state, p.config.name, pending());
    broadcast_conflicts(state, p.config.name, conflicts);
    reply.degrade_reason = std::string(kBothChanged);
  }
  return reply;
}

}  // namespace

// Joins kept_save_text's account of the kept save with a hint naming `from` by its short variation
// name.
std::string merge_gave_way(std::string_view file, std::string_view from, const SongWrite& write) {
  return kept_save_text(file, "it was being merged", write) + " — merge again to take the changes of '" +
         songs::short_variation(from) + "'";
}

// A lock that cannot be used leaves `open` false, so the merge is not refused.
std::optional<Response> refuse_if_merge_open(DaemonState& state, const std::string& project) {
  bool open = false;
  (void)state.merges.with([&](PendingMerges::Map& merges) {
    auto found = merges.find(project);
    open = found != merges.end() && tarno::merge::is_open(found->second);
  });
  if (!open) return std::nullopt;
  return models::error_response("A merge is already in progress for '" + project +
                                "'. Resolve its conflicts first.");
}

// Records one file's conflict as a whole pending merge. Any earlier record for the project is
// replaced, and the reply always reports 0 auto-merged files.
Response register_whole_file_conflict(DaemonState& state, const std::string& project,
                                      const std::string& from, const std::string& into,
                                      const git::Oid& from_tip, const std::string& file,
                                      FileSides sides, const std::string& reason,
                                      std::optional<std::vector<models::MergeConflict>> found) {
  // Conflicts the caller already found are used as given. Otherwise they are detected from the
  // three sides, with absent sides read as "".
  auto conflicts = found ? std::move(*found)
                         : tarno::merge::detect_conflicts(file, sides.base.value_or(""), sides.from.value_or(""),
                                                          sides.into.value_or(""));
  std::map<std::string, FileSides> files;
  files.emplace(file, std::move(sides));
  store_pending(state, project,
                PendingMerge{.from = from,
                             .into = into,
                             .conflicts = conflicts,
                             .reason = reason,
                             .files = std::move(files),
                             .from_tip = from_tip});
  broadcast_conflicts(state, project, conflicts);
  return models::replies::MergeResult{
      .conflicts = std::move(conflicts), .auto_merged = 0, .degrade_reason = reason, .skipped = {}};
}

// A bad file name is refused before the project is looked up or locked.
Response handle_merge(DaemonState& state, const cmd::Merge& command) {
  if (command.file) {
    if (auto checked = songs::check_song_file_name(*command.file); !checked)
      return models::error_response(checked.error().message());
  }
  return with_locked_project(state, command.repo,
                             [&](OpenProject& p) { return merge_files(state, p, command); });
}

Response handle_resolve(DaemonState& state, const cmd::Resolve& command) {
  const std::string& project_key = command.repo;
  const std::string& path = command.conflict_id;
  // Only a registered project can have a pending merge; any other name is
  // answered without a lock or anything else kept for it.
  if (!find_project(state, project_key))
    return models::error_response("No pending merge for repo '" + project_key + "'");
  // Taken before the merge record is read, so the sides copied below cannot change while this
  // resolve writes.
  auto lock = state.repo_lock(project_key);
  auto guard = lock_for_command(*lock);
  if (!guard) return models::error_response("", guard.error());

  std::optional<Response> refused;
  std::optional<std::string> chosen;
  FileSides sides;
  std::string from, into;
  git::Oid from_tip;
  // Everything needed is copied out under the map lock, so the repository work below runs without
  // holding it.
  const bool usable = state.merges.with([&](PendingMerges::Map& merges) {
    auto pending = merges.find(project_key);
    if (pending == merges.end()) {
      refused = models::error_response("No pending merge for repo '" + project_key + "'");
      return;
    }
    auto file = pending->second.files.find(path);
    if (file == pending->second.files.end()) {
      refused = models::error_response("No pending conflict for file '" + path + "' in repo '" +
                                       project_key + "'");
      return;
    }
    // `chosen` stays nullopt when the chosen side has no file. That leads to removing the file
    // from `into`.
    switch (command.choice) {
      case models::ResolutionChoice::TakeLeft: chosen = file->second.from; break;
      case models::ResolutionChoice::TakeRight: chosen = file->second.into; break;
      case models::ResolutionChoice::TakeBase: chosen = file->second.base; break;
    }
    sides = file->second;
    from = pending->second.from;
    into = pending->second.into;
    from_tip = pending->second.from_tip;
  });
  // A poisoned lock is reported before `refused` is checked, because the callback may not have
  // run.
  if (!usable) return lock_poisoned();
  if (refused) return *refused;

  // The project is looked up again, and the repository is opened by its registered name, not by
  // the command's key.
  auto project = find_project(state, project_key);
  if (!project) return models::error_response("Unknown repo: " + project_key);
  Response reply = with_repo(state, project->name, [&](git_repository& repo) -> Response {
    // A save of the song on `into` since the merge began is never put out
    // of it unasked: keeping into's side keeps that save, and a choice that
    // replaces it is asked again against it.
    auto found = into_as_found(repo, into, path, sides.into);
    // `*found` is false when a save reached `into` after the merge began. A read failure here is
    // not treated as false.
    if (!found) return models::error_response("Cannot read '" + path + "' on '" + songs::short_variation(into) + "': ", found.error());
    // If the file changed, a choice other than into's side reopens the conflict against that save
    // and stops without writing.
    if (!*found) {
      if (command.choice != models::ResolutionChoice::TakeRight) {
        reopen_on_tip(state, repo, project_key, into, path, sides);
        return models::error_response("'" + path + "' was saved on '" + songs::short_variation(into) +
                                      "' after the merge began — that save is kept; resolve it again "
                                      "to finish the merge");
      }
      // Keeping into's side after a save commits the branch's current content, not the copy the
      // merge recorded. If the file is now gone, the result is a removal.
      auto now = git::find_file_at_ref(repo, "refs/heads/" + into, path);
      if (!now) return models::error_response("Cannot read '" + path + "' on '" + songs::short_variation(into) + "': ", now.error());
      chosen = std::move(*now);
    }
    // The suffix finishes the refusal text, telling the user the conflict is still open.
    auto write_back = check_write_back(
        state, repo, project->name, into, path,
        ", so nothing was resolved — the conflict stays open; resolve it again in a moment, once that save is "
        "recorded");
    if (!write_back) return models::error_response(write_back.error().message());

    // The side kept, in the musician's words.
    std::string kept;
    switch (command.choice) {
      case models::ResolutionChoice::TakeLeft: kept = "kept '" + songs::short_variation(from) + "'"; break;
      case models::ResolutionChoice::TakeRight: kept = "kept '" + songs::short_variation(into) + "'"; break;
      case models::ResolutionChoice::TakeBase: kept = "kept the version both came from"; break;
    }
    const std::string message = "merge resolve '" + path + "': " + kept;
    // With no chosen bytes, the write-back is given none, matching the removal below.
    std::optional<std::string_view> bytes;
    if (chosen) bytes = *chosen;
    auto written = commit_with_write_back(state, repo, into, path, bytes, *write_back, [&] {
      return chosen ? git::commit_bytes_to_branch(repo, into, path, *chosen, message, from_tip)
                    : git::remove_entry_from_branch(repo, into, path, message, from_tip);
    });
    if (!written) {
      return chosen ? models::error_response("Failed to write resolved blob for '" + path + "': ", written.error())
                    : models::error_response("Failed to remove deleted file '" + path + "' from branch: ",
                                             written.error());
    }
    // A save won over the resolution, so the conflict is reopened against it and stays pending.
    if (written->kept_on) {
      reopen_on_tip(state, repo, project_key, into, path, sides);
      return models::error_response(kept_save_text(path, "it was being merged", *written) +
                                    " — resolve it again to finish the merge");
    }
    return models::replies::Ok{};
  });
  // On any error the merge record is left as it is, so the same conflict can be resolved again.
  if (std::holds_alternative<models::replies::Error>(reply.kind)) return reply;

  (void)state.merges.with([&](PendingMerges::Map& merges) {
    auto pending = merges.find(project_key);
    if (pending == merges.end()) return;
    // Every conflict of the resolved path goes with it, because conflicts are matched to files by
    // their id text.
    pending->second.files.erase(path);
    std::erase_if(pending->second.conflicts,
                  [&](const models::MergeConflict& c) { return c.id.text == path; });
    // Resolving the last file closes the merge, so refuse_if_merge_open lets a new one start.
    if (pending->second.files.empty()) merges.erase(pending);
  });
  return reply;
}

// Needs no project lock. Without a pending merge, the reply is a default-constructed
// MergePendingState.
Response handle_merge_pending(DaemonState& state, const cmd::MergePending& command) {
  models::replies::MergePendingState reply;
  const bool usable = state.merges.with([&](PendingMerges::Map& merges) {
    auto pending = merges.find(command.repo);
    if (pending == merges.end()) return;
    reply.from = pending->second.from;
    reply.into = pending->second.into;
    reply.conflicts = pending->second.conflicts;
    reply.reason = pending->second.reason;
  });
  if (!usable) return lock_poisoned();
  return reply;
}

Response handle_merge_abort(DaemonState& state, const cmd::MergeAbort& command) {
  // An unregistered key answers Ok without taking a lock, as handle_resolve does.
  if (!find_project(state, command.repo)) return models::replies::Ok{};  // nothing pending there
  auto lock = state.repo_lock(command.repo);
  auto guard = lock_for_command(*lock);
  if (!guard) return models::error_response("", guard.error());
  // Erasing a key with no pending merge changes nothing, so aborting twice also answers Ok.
  const bool usable =
      state.merges.with([&](PendingMerges::Map& merges) { merges.erase(command.repo); });
  if (!usable) return lock_poisoned();
  return models::replies::Ok{};
}

}  // namespace tarno::handlers::merge
