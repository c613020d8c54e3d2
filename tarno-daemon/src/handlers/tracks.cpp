/*
 * Handles a song's variations and versions inside a project repository: a variation is a branch
 * under the song's prefix, and a version is a tag under its tag prefix. Commands that write take
 * the project lock through with_locked_project, check the file name first and refuse songs the
 * project does not know. The listings resolve the project with find_project and read under
 * with_repo. The scope state maps each song to its current variation; branching, checking out and
 * renaming update it after git succeeds. find_last_version peels a song's tags to commits and
 * picks the version the song last held.
 */
#include "handlers/tracks.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "config.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "git/naming.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_files.hpp"
#include "handlers/song_history.hpp"
#include "handlers/song_write.hpp"
#include "handlers/write_journal.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace tarno::handlers::tracks {
namespace {

namespace fs = std::filesystem;
namespace cmd = models::commands;
using models::Response;

// Hex id of the commit, used below as the revision text when reading a file at a version.
std::string commit_hex(const git_commit& commit) { return git::Oid(*git_commit_id(&commit)).hex(); }

// One song version tag out of a listing, with the commit it names.
struct PeeledVersion {
  std::string name;  // without the song's tag prefix
  // The commit the tag peels to, which for an annotated tag differs from the tag's own id.
  git::Oid commit;
  std::int64_t time = 0;  // the commit's
};

// The versions of the song with this tag prefix, in listing order; a tag that
// names no commit is no version (and may be logged).
std::vector<PeeledVersion> peel_versions(git_repository& repo, const std::vector<git::TagEntry>& tags,
                                         std::string_view prefix, bool log_skipped,
                                         bool* all_peeled = nullptr) {
  // Tags outside the prefix are skipped without touching all_peeled. A tag whose id will not
  // parse, will not peel or whose commit will not read clears it. Each step passes the previous
  // error on, so one check covers all three.
  std::vector<PeeledVersion> versions;
  if (all_peeled != nullptr) *all_peeled = true;
  for (const auto& tag : tags) {
    if (!tag.name.starts_with(prefix)) continue;
    auto id = git::Oid::parse(tag.id);
    auto commit = id ? git::peeled_commit_id(repo, *id) : Result<git::Oid>(id.error());
    auto tagged = commit ? git::read_commit_head(repo, *commit) : Result<git::CommitHead>(commit.error());
    if (!tagged) {
      if (all_peeled != nullptr) *all_peeled = false;
      if (log_skipped)
        spdlog::warn("Song version tag couldn't be peeled to a commit — skipping: {} tag={}",
                     tagged.error().message(), tag.name);
      continue;
    }
    // Only what follows the prefix is kept: a tag spelled as the prefix followed by mix yields the
    // name mix.
    versions.push_back(PeeledVersion{.name = tag.name.substr(prefix.size()), .commit = tagged->id, .time = tagged->time});
  }
  return versions;
}

// The commits of `versions` that are `tip` or in its history.
git::Reached reachable_versions(git_repository& repo, const git::Oid& tip,
                                const std::vector<PeeledVersion>& versions) {
  std::set<git::Oid> commits;
  for (const auto& version : versions) commits.insert(version.commit);
  // reachable_among gets only the distinct commits, so several tags on one commit count once.
  return git::reachable_among(repo, tip, std::move(commits));
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  // Any status error counts as absent, so callers skip the auto-save rather than fail.
  return !ec && fs::exists(status);
}

// Why `wanted` cannot name a new variation or version of a song whose
// `taken` names it has, in the musician's words rather than git's reference
// text: the name is taken, or it and a taken one would nest ("drums" and
// "drums/take" cannot both be names). None when it is free.
enum class NameClash { None, Taken, Nested };
std::pair<NameClash, std::string> name_clash(const std::vector<std::string>& taken, std::string_view wanted) {
  // Exact matches are checked across all names first, so Taken wins over Nested. With taken
  // {drums}: wanted drums is Taken, drums/take is Nested on drums, and drumsx is None, because
  // nesting needs the slash.
  for (const std::string& name : taken) {
    if (name == wanted) return {NameClash::Taken, name};
  }
  for (const std::string& name : taken) {
    if (wanted.starts_with(name + "/") || std::string_view(name).starts_with(std::string(wanted) + "/"))
      return {NameClash::Nested, name};
  }
  return {NameClash::None, {}};
}

// "A variation named 'alt' already exists", or why a new variation cannot
// be named `variation` (a branch name of the song; `given` is the name as
// the musician wrote it); none when it can.
std::optional<std::string> variation_name_refused(git_repository& repo, std::string_view file,
                                                  const std::string& variation, std::string_view given) {
  // Git's reference rules ("x.lock") and the file system's length of a name,
  // said in words; git's own check stays the last word.
  std::optional<std::string> fault = git::name_fault(songs::short_variation(variation));
  // Git's own check runs only when the worded check found nothing, and its refusal gets a generic
  // wording.
  if (!fault && !git::check_branch_name(variation)) fault = "git cannot take it as a name";
  if (fault) return songs::variation_refusal(given, *fault);
  auto branches = song_branches(repo, file);
  if (!branches) return std::nullopt;  // git says why when it creates the branch
  std::vector<std::string> taken;
  // The taken names and the wanted one are all compared in short form.
  for (const SongBranch& b : *branches) taken.push_back(songs::short_variation(b.name));
  const std::string wanted = songs::short_variation(variation);
  const auto [clash, name] = name_clash(taken, wanted);
  if (clash == NameClash::Taken) return "A variation named '" + wanted + "' already exists";
  if (clash == NameClash::Nested)
    return "A variation named '" + name + "' already exists, so none can be named '" + wanted + "'";
  return std::nullopt;
}

// Loads the scope state and reconciles it, saving at once when that changed
// anything (a failed save here is not the command's failure).
Result<scopes::ScopeState> load_reconciled(const OpenProject& project) {
  TARNO_TRY_ASSIGN(scope, scopes::ScopeState::load(project.config.name));
  // The reconciled state is returned even when this save fails.
  if (scope.reconcile_with_repo(project.repo)) (void)scope.save(project.config.name);
  return scope;
}

}  // namespace

Result<std::vector<SongBranch>> song_branches(git_repository& repo, std::string_view file) {
  const std::string prefix = songs::song_prefix(file);
  // Listed by prefix, then passed through the same prefix filter that song_branches_among applies.
  TARNO_TRY_ASSIGN(branches, git::list_branches_with_prefix(repo, prefix));
  return song_branches_among(branches, file);
}

std::vector<SongBranch> song_branches_among(const std::vector<git::BranchInfo>& branches,
                                            std::string_view file) {
  const std::string prefix = songs::song_prefix(file);
  std::vector<SongBranch> result;
  for (const auto& branch : branches) {
    // Listing order is kept; only branches under the song's prefix are taken.
    if (!branch.name.starts_with(prefix)) continue;
    result.push_back(SongBranch{.name = branch.name, .tip = branch.head_commit});
  }
  return result;
}

Result<git::Oid> merge_side_tip(git_repository& repo, std::string_view branch,
                                const std::optional<std::string>& file, std::string_view given) {
  // The name as the musician wrote it: the branch name is its cleaned form.
  const auto unknown = [&] {
    const std::string reason =
        file ? fmt::format("'{}' is not a variation of '{}'", songs::short_variation(given), *file)
             : std::string("no branch of that name");
    return Error(fmt::format("Cannot resolve '{}': {}", given, reason));
  };
  // A branch outside the song's prefix, a name git rejects, a failed lookup and a missing branch
  // all give the same message built by unknown.
  if (file && !branch.starts_with(songs::song_prefix(*file))) return unknown();
  if (!git::check_branch_name(branch)) return unknown();
  // A name git cannot look up (one too long for a reference) names no variation.
  auto tip = git::find_branch(repo, branch);
  if (!tip || !*tip) return unknown();
  return **tip;
}

Result<std::string> read_song_blob_with_priors(git_repository& repo, std::string_view revision,
                                               std::string_view file,
                                               const std::vector<std::string>& prior_names) {
  TARNO_TRY_ASSIGN(found, find_song_blob_with_priors(repo, revision, file, prior_names));
  // When no name has the file, reading again under the current name returns that name's error to
  // the caller.
  if (!found) return git::read_file_at_ref(repo, revision, file);  // the current name's error
  return std::move(*found);
}

Result<std::optional<std::string>> find_song_blob_with_priors(
    git_repository& repo, std::string_view revision, std::string_view file,
    const std::vector<std::string>& prior_names) {
  // The current name is tried first, then each prior name in stored order, and the first one found
  // wins. A lookup error on any name ends the search with that error. When nothing is found, the
  // result is an empty optional, not an error.
  TARNO_TRY_ASSIGN(current, git::find_file_at_ref(repo, revision, file));
  if (current) return current;
  for (const auto& prior : prior_names) {
    TARNO_TRY_ASSIGN(earlier, git::find_file_at_ref(repo, revision, prior));
    if (earlier) return earlier;
  }
  return std::optional<std::string>();
}

std::optional<models::SongVersionRef> last_version_for(git_repository& repo, std::string_view file,
                                                       std::string_view commit) {
  auto tags = git::list_tags(repo);
  // A tag set that cannot be listed reads as no version.
  if (!tags) return std::nullopt;
  return last_version_among(repo, *tags, file, commit);
}

std::optional<models::SongVersionRef> last_version_among(git_repository& repo,
                                                         const std::vector<git::TagEntry>& tags,
                                                         std::string_view file, std::string_view commit) {
  // Completeness is dropped here; callers that need it use find_last_version.
  return find_last_version(repo, tags, file, commit).version;
}

namespace {

// How far back a restore is looked for above the newest version.
constexpr std::size_t kRestoreDepth = 200;

// The version a restore on the tip's first-parent history brought back, when
// no version was made since; a restore naming no version of this song counts
// for none.
std::optional<models::SongVersionRef> restored_from_tip(git_repository& repo, const git::Oid& tip,
                                                        const std::vector<PeeledVersion>& versions) {
  // An unreadable tip, restored_version finding no name, a name that does not sanitize, or one
  // naming none of this song's versions all give none.
  auto commit = git::read_commit_head(repo, tip);
  if (!commit) return std::nullopt;
  std::set<git::Oid> versioned;
  for (const auto& version : versions) versioned.insert(version.commit);
  auto name = restored_version(repo, *commit, versioned, kRestoreDepth);
  if (!name) return std::nullopt;
  // Sanitized as version names are at creation, so it compares with the names peeled from tags.
  auto sanitized = git::sanitize_branch_name(*name);
  if (!sanitized) return std::nullopt;
  for (const auto& version : versions)
    if (version.name == *sanitized) return models::SongVersionRef{.name = version.name, .commit = version.commit.hex()};
  return std::nullopt;
}

}  // namespace

LastVersion find_last_version(git_repository& repo, const std::vector<git::TagEntry>& tags,
                              std::string_view file, std::string_view commit) {
  // An unparsable commit gives the default LastVersion.
  auto target = git::Oid::parse(commit);
  if (!target) return {};
  LastVersion last;
  const std::vector<PeeledVersion> versions =
      peel_versions(repo, tags, songs::song_tag_prefix(file), false, &last.complete);
  const git::Reached reached = reachable_versions(repo, *target, versions);
  // last.complete ends false when any of the song's tags failed to peel or the reachability walk
  // did not cover the whole history.
  last.complete = last.complete && reached.whole;

  // After a restore the song holds the version it brought back, however
  // many newer ones its history holds.
  if (auto restored = restored_from_tip(repo, *target, versions)) {
    // A restore found at the tip wins over any time comparison; completeness is still reported
    // with it.
    last.version = std::move(restored);
    return last;
  }
  std::int64_t best_time = 0;
  const PeeledVersion* best = nullptr;
  // Versions made within one second tie on time: the one on a later save wins,
  // else the later tag in listing order.
  const auto before_best = [&](const PeeledVersion& version) {
    // True only when best descends from version, that is, when version lies in best's history; a
    // tag on best's own commit is never before it.
    return best != nullptr && version.commit != best->commit &&
           git_graph_descendant_of(&repo, &best->commit.raw(), &version.commit.raw()) == 1;
  };
  for (const auto& version : versions) {
    if (!reached.found.contains(version.commit)) continue;
    // The first reached version always takes the place. Later ones take it with a newer time, or
    // with an equal time unless they are older in history. Example: v1 and v2 both at time 100,
    // with v2 an ancestor of v1 and listed after it: v2 is before best, so v1 stays. With two tags
    // on one commit, the later listed wins.
    if (!last.version || version.time > best_time || (version.time == best_time && !before_best(version))) {
      last.version = models::SongVersionRef{.name = version.name, .commit = version.commit.hex()};
      best_time = version.time;
      // best points into versions, which is not changed during the loop.
      best = &version;
    }
  }
  return last;
}

// ---- Variations -------------------------------------------------------------

Response handle_branch_track(DaemonState& state, const cmd::BranchTrack& c) {
  // The song file name is checked before the project lock is taken.
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    // Reconciled with the repository before current is read from it.
    auto scope = load_reconciled(p);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
    const std::string current = scope->branch_for_file(c.file);

    auto resolved = songs::resolve_variation(c.file, c.name);
    if (!resolved) return models::error_response("", resolved.error());
    const std::string& target = *resolved;
    // Checked on the resolved branch name, while the refusal quotes c.name as the musician gave
    // it.
    if (auto refused = variation_name_refused(p.repo, c.file, target, c.name))
      return models::error_response(std::move(*refused));

    const fs::path song = p.folder / c.file;
    // The file on disk is committed to the current variation first, so the new branch starts from
    // the latest work. A missing file skips this, and a failed save stops before any branch
    // exists.
    if (file_exists(song)) {
      auto saved = git::commit_file_to_branch(p.repo, current, song, "auto-save before branch");
      if (!saved) return models::error_response("Auto-save of current work failed — branch not created: ", saved.error());
    }
    // Created from the current variation's tip; the file on disk is not rewritten.
    if (auto created = git::create_branch_from(p.repo, target, current); !created)
      return models::error_response("Failed to create branch: ", created.error());

    // The song moves to the new variation only after the branch exists.
    scope->set_file_branch(c.file, target);
    if (auto saved = scope->save(p.config.name); !saved)
      return models::error_response("Failed to save scope state: ", saved.error());
    spdlog::info("Created scoped branch for track file={} branch={}", c.file, target);
    return models::replies::Ok{};
  });
}

Response handle_checkout_track(DaemonState& state, const cmd::CheckoutTrack& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  // Resolved before the lock, so a malformed name never waits for it.
  auto resolved = songs::resolve_variation(c.file, c.branch);
  if (!resolved) return models::error_response("", resolved.error());
  const std::string& target = *resolved;
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    auto scope = load_reconciled(p);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
    const std::string current = scope->branch_for_file(c.file);
    // Said in the song's words, not git's, before anything is written.
    if (auto known = git::branch_exists(p.repo, target); known && !*known)
      return models::error_response("Unknown variation '" + songs::short_variation(c.branch) +
                                    "' for '" + c.file + "'");
    // Likewise, only a definitely missing file refuses.
    if (auto entry = git::find_entry_blob(p.repo, target, c.file); entry && !*entry)
      return models::error_response("Variation '" + songs::short_variation(target) + "' has no '" + c.file +
                                    "' — the song stays as it is");

    const fs::path song = p.folder / c.file;
    if (file_exists(song)) {
      // Committed to the variation being left, before the file is overwritten.
      auto saved = git::commit_file_to_branch(p.repo, current, song, "auto-save before checkout");
      if (!saved)
        return models::error_response("Auto-save of current work failed — leaving '" + c.file + "' untouched: ", saved.error());
    }
    auto written = write_song_from_branch(state, p, target, c.file, target);
    if (!written)
      return models::error_response("Failed to checkout '" + c.file + "' from '" + target + "': ", written.error());
    // The save made meanwhile is what Live holds: the song stays where it was.
    if (written->kept_on)
      return models::error_response(
          kept_save_text(c.file, "it was being switched", *written) + " — switch again to go to '" +
          songs::short_variation(target) + "'");

    // The scope changes only after the file was written and no newer save kept it.
    scope->set_file_branch(c.file, target);
    if (auto saved = scope->save(p.config.name); !saved)
      return models::error_response("Failed to save scope state: ", saved.error());
    // Reached only after the scope was saved; any earlier return leaves the file's pending writes
    // in place.
    drop_pending_writes(p.config.name, {c.file});
    spdlog::info("Checked out track to branch file={} branch={}", c.file, target);
    return models::replies::Ok{};
  });
}

Response handle_variation_list(DaemonState& state, const cmd::VariationList& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  // Looked up without the project lock, since listing variations only reads.
  auto project = find_project(state, c.repo);
  if (!project) return models::error_response("Unknown repo: " + c.repo);
  if (auto unknown = refuse_unknown_song(*project, c.file)) return std::move(*unknown);
  // An unreadable scope state lists every variation with none current.
  std::string scoped;
  if (auto scope = scopes::ScopeState::load(project->name)) scoped = scope->branch_for_file(c.file);

  return with_repo(state, project->name, [&](git_repository& repo) -> Response {
    auto branches = song_branches(repo, c.file);
    if (!branches) return models::error_response("Failed to list variations: ", branches.error());
    models::replies::Branches reply;
    for (auto& branch : *branches)
      reply.branches.push_back(models::BranchInfo{.name = songs::short_variation(branch.name),
                                                  .is_current = branch.name == scoped,
                                                  .head_commit = std::move(branch.tip)});
    return reply;
  });
}

Response handle_variation_delete(DaemonState& state, const cmd::VariationDelete& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  auto resolved = songs::resolve_variation(c.file, c.name);
  if (!resolved) return models::error_response("", resolved.error());
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    const std::string& target = *resolved;
    const std::string short_name = songs::short_variation(target);
    // Quoted as the musician wrote it, not as the branch name cleaned it.
    const std::string unknown = "Unknown variation '" + songs::short_variation(c.name) + "' for '" + c.file + "'";

    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Scope state unreadable: ", scope.error());
    // Both current checks come before the existence check, so a current variation is refused as
    // current even when listing branches would fail.
    if (scope->branch_for_file(c.file) == target)
      return models::error_response("'" + short_name + "' is the current variation — switch away first");
    // Songs whose names give the same branch names share their variations.
    for (const auto& [other, branch] : scope->file_branches) {
      if (branch == target)
        return models::error_response("'" + short_name + "' is the current variation of '" + other +
                                      "' — switch away first");
    }

    auto branches = song_branches(p.repo, c.file);
    if (!branches) return models::error_response("Failed to list variations: ", branches.error());
    const bool listed = std::any_of(branches->begin(), branches->end(),
                                    [&](const SongBranch& b) { return b.name == target; });
    if (!listed) return models::error_response(unknown);
    // Checked after the name is known to be listed: deleting the last variation would leave the
    // song with none.
    if (branches->size() == 1)
      return models::error_response("'" + short_name + "' is the only variation of '" + c.file + "'");

    auto ref = git::lookup_branch(p.repo, target);
    // A branch that was listed but does not look up reports git's error after the unknown message.
    if (!ref) return models::error_response(unknown + ": ", ref.error());
    // libgit2's git_branch_delete returns a negative code on failure.
    if (int rc = git_branch_delete(ref->get()); rc < 0)
      return models::error_response("Failed to delete variation: ", git::git_failure(rc));
    return models::replies::VariationDeleted{.file = c.file, .name = short_name};
  });
}

Response handle_variation_rename(DaemonState& state, const cmd::VariationRename& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  auto resolved_from = songs::resolve_variation(c.file, c.from);
  if (!resolved_from) return models::error_response("", resolved_from.error());
  auto resolved_to = songs::resolve_variation(c.file, c.to);
  if (!resolved_to) return models::error_response("", resolved_to.error());
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    const std::string& from = *resolved_from;
    const std::string& to = *resolved_to;
    const std::string from_short = songs::short_variation(from);
    const std::string to_short = songs::short_variation(to);
    models::replies::VariationRenamed reply{.file = c.file, .from = from_short, .to = to_short};
    // Names resolving to the same branch return success at once, with no lookups.
    if (from == to) return reply;

    // Any successful lookup of the target counts as taken, before the source is even looked up.
    if (git::lookup_branch(p.repo, to)) return models::error_response("A variation named '" + to_short + "' already exists");
    if (auto ref = git::lookup_branch(p.repo, from); !ref) {
      const std::string unknown = "Unknown variation '" + songs::short_variation(c.from) + "' for '" + c.file + "'";
      // git's "cannot locate local branch" only repeats the sentence.
      if (auto known = git::branch_exists(p.repo, from); known && !*known)
        return models::error_response(unknown);
      return models::error_response(unknown + ": ", ref.error());
    }
    // The target's naming rules are checked last, after both names were looked up.
    if (auto refused = variation_name_refused(p.repo, c.file, to, c.to)) return models::error_response(std::move(*refused));
    // HEAD moves with the branch it is on.
    if (auto renamed = git::rename_branch(p.repo, from, to); !renamed)
      return models::error_response("Rename failed: ", renamed.error());

    // Loaded after the rename, so a failure here is reported as a partial success.
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Renamed, but scope state unreadable: ", scope.error());
    // Every song on the variation moves with it (songs whose names give the
    // same branch names share it), or its next save would land elsewhere.
    bool moved = false;
    // The song's own variation is checked through branch_for_file, then every stored mapping that
    // points at the old name is repointed.
    if (scope->branch_for_file(c.file) == from) {
      scope->set_file_branch(c.file, to);
      moved = true;
    }
    for (auto& [other, branch] : scope->file_branches) {
      if (branch != from) continue;
      branch = to;
      moved = true;
    }
    if (moved) {
      if (auto saved = scope->save(p.config.name); !saved)
        return models::error_response("Renamed, but scope save failed: ", saved.error());
    }
    return reply;
  });
}

// ---- Song versions ----------------------------------------------------------

Response handle_song_version_create(DaemonState& state, const cmd::SongVersionCreate& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
    // The version is tagged at the tip of this song's current variation.
    const std::string branch = scope->branch_for_file(c.file);

    auto version = git::sanitize_branch_name(c.name);
    if (!version) return models::error_response("Invalid version name: ", version.error());
    // Git's reference rules in words, before git refuses the tag in its own.
    if (auto fault = git::name_fault(*version))
      return models::error_response(fmt::format("Invalid version name: {} \u2014 {}", c.name, *fault));

    auto ref = git::lookup_branch(p.repo, branch);
    if (!ref) return models::error_response("Cannot find song tip: ", ref.error());
    auto tip = git::peel_commit(**ref);
    if (!tip) return models::error_response("Cannot find song tip: ", tip.error());

    const git::Oid tip_id(*git_commit_id(tip->get()));
    const std::string tag_name = songs::song_tag(c.file, *version);
    const std::string prefix = songs::song_tag_prefix(c.file);
    std::vector<std::string> taken;
    // A failed listing leaves taken empty, so only tag_exists still guards against a duplicate.
    if (auto tags = git::list_tags_with_prefix(p.repo, prefix)) {
      for (const auto& tag : *tags) taken.push_back(tag.name.substr(prefix.size()));
    }
    // The version name is checked against this song's version names, so drums/take is refused when
    // drums exists.
    const auto [clash, name] = name_clash(taken, *version);
    // A tag_exists error is ignored; either an existing tag or a taken name refuses.
    if (auto exists = git::tag_exists(p.repo, tag_name); clash == NameClash::Taken || (exists && *exists))
      return models::error_response("Failed to name version: '" + *version +
                                    "' already names a version of '" + c.file + "'");
    if (clash == NameClash::Nested)
      return models::error_response("Failed to name version: '" + name + "' already names a version of '" +
                                    c.file + "', so none can be named '" + *version + "'");
    // The tag's message is c.message when given, else the version name as the musician wrote it.
    auto tag = git::create_tag_at(p.repo, tag_name, tip_id, c.message.value_or(c.name));
    if (!tag) return models::error_response("Failed to name version: ", tag.error());
    return models::replies::Ok{};
  });
}

Response handle_song_version_list(DaemonState& state, const cmd::SongVersionList& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  const std::string prefix = songs::song_tag_prefix(c.file);

  // The tip of the song's current variation; without one every version shows.
  std::optional<git::Oid> tip;
  // The tip is found with its own repository handle before with_repo. An unknown project, an
  // unreadable scope or a missing branch leaves it empty.
  if (auto project = find_project(state, c.repo)) {
    if (auto unknown = refuse_unknown_song(*project, c.file)) return std::move(*unknown);
    auto folder = config::expand_tilde(project->path);
    auto repo = folder ? git::open_repo(*folder) : Result<git::RepoPtr>(folder.error());
    auto scope = scopes::ScopeState::load(project->name);
    if (repo && scope) {
      if (auto ref = git::lookup_branch(**repo, scope->branch_for_file(c.file))) {
        if (auto commit = git::peeled_commit_id(**ref)) tip = *commit;
      }
    }
  }

  return with_repo(state, c.repo, [&](git_repository& repo) -> Response {
    auto tags = git::list_tags(repo);
    if (!tags) return models::error_response("Failed to list versions: ", tags.error());
    const std::vector<PeeledVersion> versions = peel_versions(repo, *tags, prefix, true);
    std::set<git::Oid> reachable;
    // Without a tip, reachable stays empty and the filter below is skipped.
    if (tip) reachable = reachable_versions(repo, *tip, versions).found;
    models::replies::Tags reply;
    for (const auto& version : versions) {
      if (tip && !reachable.contains(version.commit)) continue;
      reply.tags.push_back(models::TagInfo{
          .name = version.name, .commit = version.commit.hex(), .created = version.time});
    }
    std::stable_sort(reply.tags.begin(), reply.tags.end(),
                     [](const models::TagInfo& a, const models::TagInfo& b) {
                       // Versions with a time come first, newest first, with ties ordered by name;
                       // stable_sort keeps listing order for full ties. Example: (b,300), (a,100),
                       // (a,300) sorts to (a,300), (b,300), (a,100).
                       if (a.created.has_value() != b.created.has_value()) return a.created.has_value();
                       if (a.created != b.created) return *a.created > *b.created;
                       return a.name < b.name;
                     });
    return reply;
  });
}

Response handle_song_version_delete(DaemonState& state, const cmd::SongVersionDelete& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    auto version = git::sanitize_branch_name(c.name);
    if (!version) return models::error_response("Invalid version name: ", version.error());
    const std::string tag = songs::song_tag(c.file, *version);
    // Any failure to delete, not only a missing tag, is reported as no such version.
    if (git_tag_delete(&p.repo, tag.c_str()) < 0)
      return models::error_response("No version named '" + c.name + "' on this song");
    return models::replies::Ok{};
  });
}

Response handle_song_version_restore(DaemonState& state, const cmd::SongVersionRestore& c) {
  if (auto refused = refuse_bad_song_file(c.file)) return std::move(*refused);
  return with_locked_project(state, c.repo, [&](OpenProject& p) -> Response {
    if (auto unknown = refuse_unknown_song(p.config, c.file)) return std::move(*unknown);
    auto version = git::sanitize_branch_name(c.name);
    if (!version) return models::error_response("Invalid version name: ", version.error());

    const std::string tag_name = songs::song_tag(c.file, *version);
    auto tagged = git::tag_commit(p.repo, tag_name);
    if (!tagged) {
      const std::string missing = "No version named '" + c.name + "' for '" + c.file + "'";
      // Only a definite absence gives the bare message; other failures append git's error.
      if (auto known = git::tag_exists(p.repo, tag_name); known && !*known)
        return models::error_response(missing);
      return models::error_response(missing + ": ", tagged.error());
    }

    std::vector<std::string> prior_names;
    // An unreadable scope gives no prior names, so only the current file name is looked up.
    if (auto scope = scopes::ScopeState::load(p.config.name)) {
      if (auto found = scope->prior_names.find(c.file); found != scope->prior_names.end())
        prior_names = found->second;
    }
    // Read at the tagged commit, where the song may still have had one of its prior names.
    auto bytes = read_song_blob_with_priors(p.repo, commit_hex(**tagged), c.file, prior_names);
    if (!bytes) return models::error_response("Failed to read '" + c.file + "' at version '" + c.name + "': ", bytes.error());

    // The restore builds on the newest save, also one the pipeline has not taken yet.
    if (auto recorded = record_unrecorded_save(state, p, c.file); !recorded)
      return models::error_response("Failed to record the save on disk first: ", recorded.error());
    // Loaded again after the save was recorded, for the branch the restore commits to.
    auto scope = scopes::ScopeState::load(p.config.name);
    if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
    const std::string branch = scope->branch_for_file(c.file);
    models::replies::SongVersionRestored reply{.file = c.file, .name = c.name};
    // Bytes already at the branch tip leave nothing to restore, so the reply returns without
    // writing or committing. A read error here only skips this shortcut.
    if (auto at_tip = git::read_file_from_branch(p.repo, branch, c.file); at_tip && *at_tip == *bytes)
      return reply;

    // The file is written before the commit, and a write failure stops with no commit made.
    auto written = write_song(state, p, c.file, *bytes);
    if (!written) return models::error_response("Failed to write '" + c.file + "': ", written.error());
    // The save made meanwhile is the newest state: the restore gives way to it.
    if (written->kept_on)
      return models::error_response(kept_save_text(c.file, "it was being restored", *written) +
                                    " — restore again to go back to '" + c.name + "'");
    // The version's own bytes, never the file: a save landing on the file
    // after the write is the pipeline's, committed on top of this one.
    if (auto committed = git::commit_bytes_to_branch(p.repo, branch, c.file, *bytes, restore_message(c.name),
                                                     std::nullopt);
        !committed)
      return models::error_response("Failed to commit restore: ", committed.error());
    spdlog::info("Restored song version file={} name={}", c.file, c.name);
    return reply;
  });
}

}  // namespace tarno::handlers::tracks
