#include "handlers/repo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "config.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "git/naming.hpp"
#include "handlers/addressing.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "platform/rename.hpp"
#include "launchd.hpp"
#include "pipeline.hpp"
#include "scanner.hpp"
#include "scopes.hpp"
#include "threads/thread.hpp"
#include "utf8.hpp"

namespace tarno::handlers::repo {
namespace {

namespace fs = std::filesystem;
using models::Response;

constexpr std::string_view kDefaultCommitMessage = "manual save";

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    if (len > 1 && i + len <= bytes.size() && utf8::is_valid(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    // Skip the rest of this broken sequence: its continuation bytes.
    ++i;
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 && len > 1) {
      ++i;
      --len;
    }
  }
  return out;
}

// The folder's last component ("a/b/" and "a/b/." give "b"); "unnamed" when
// the path ends in ".." or names no folder at all.
std::string project_name_for(const fs::path& path) {
  std::optional<std::string> last;
  for (const fs::path& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == ".." || *last == "/") return "unnamed";
  return lossy_utf8(*last);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A path without trailing separators, so its parent is the folder above.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Moves the project's scope state and model cache to the new name. What an
// earlier project left under that name is never adopted: its cache goes, its
// state is moved aside under stale/. A state entry that cannot move leaves the
// project with a fresh one.
void move_state_entries(const std::string& old_name, const std::string& new_name) {
  if (auto stale_cache = config::ast_cache_dir(new_name)) {
    std::error_code ignored;
    fs::remove_all(*stale_cache, ignored);
  }
  auto own_state = config::project_state_dir(old_name);
  auto new_state = config::project_state_dir(new_name);
  auto state_dir = config::tarno_dir();
  if (new_state && state_dir && path_exists(*new_state)) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const fs::path aside = *state_dir / "stale" / fmt::format("{}-{}", new_name, seconds.count());
    int err = 0;
    if (!config::create_private_dirs(aside.parent_path()) ||
        platform::rename_no_replace(*new_state, aside, err) != platform::RenameOutcome::Moved) {
      // Better a fresh state than another project's songs and scopes.
      std::error_code ec;
      fs::remove_all(*new_state, ec);
      if (ec) spdlog::warn("Stale project state left in place: {} path={}", ec.message(), new_state->string());
    }
  }
  int err = 0;
  if (own_state && new_state) (void)platform::rename_no_replace(*own_state, *new_state, err);
  auto own_cache = config::ast_cache_dir(old_name);
  auto new_cache = config::ast_cache_dir(new_name);
  if (own_cache && new_cache) (void)platform::rename_no_replace(*own_cache, *new_cache, err);
}

// Enters every set of the branch's tip as the self-write the switch makes,
// each with the bytes it will hold.
void enter_sets_of_branch(DaemonState& state, git_repository& repo, const fs::path& folder,
                          std::string_view branch) {
  auto ref = git::lookup_branch(repo, std::string(branch));
  if (!ref) return;
  auto tip = git::peel_commit(**ref);
  if (!tip) return;
  auto sets = git::als_blobs_from_commit(repo, **tip);
  if (!sets) return;
  for (const git::AlsBlob& set : *sets)
    state.suppress_writes(folder / set.path, digest::sha256(set.bytes));
}

}  // namespace

// ---- init -------------------------------------------------------------------

namespace {

// Best effort, as the project is registered already: failures are logged.
void namespace_songs(git_repository& repo, const std::string& name, const fs::path& path) {
  auto scope = scopes::ScopeState::load(name);
  if (!scope) {
    spdlog::warn("Failed to load scope state: {}", scope.error().message());
    return;
  }
  (void)scope->reconcile_with_repo(repo);
  auto found = discover_and_namespace(repo, *scope, path);
  if (!found)
    spdlog::warn("Failed to discover .als files: {}", found.error().message());
  else if (!found->empty())
    spdlog::info("Discovered .als files count={}", found->size());
  if (auto saved = scope->save(name); !saved)
    spdlog::warn("Failed to save scope state: {}", saved.error().message());
}

// The project as config.toml now holds it: a folder registered before keeps
// the name it was registered under.
config::RepoConfig registered_entry(const fs::path& path, const std::string& name) {
  if (auto config = config::Config::load()) {
    for (const config::RepoConfig& repo : config->repos)
      if (config::same_path(repo.path, path)) return repo;
  }
  return config::RepoConfig{.path = path, .name = name, .auto_push = false};
}

}  // namespace

Response handle_init(DaemonState& state, const fs::path& requested) {
  // "~/Music/Set" means the home folder's, never a folder named "~" below the
  // daemon's working folder.
  auto expanded = config::expand_tilde(requested);
  if (!expanded) return models::error_response("Failed to init repo: ", expanded.error());
  const fs::path& path = *expanded;
  // A relative folder would be the daemon's own working folder's, which no
  // client can see or mean.
  if (!path.is_absolute())
    return models::error_response("Failed to init repo: '" + requested.string() +
                                  "' is not an absolute path");
  // Held to the end, so the project's first saves wait until its songs are
  // on their branches; a registered folder being initialised again has its
  // saves going on, and its scope state must not change under them.
  const auto known = repo_at_path(state.repos(), path);
  auto lock = state.repo_lock(known ? known->name : project_name_for(path));
  auto guard = lock_for_command(*lock);
  if (!guard) return models::error_response("", guard.error());

  auto repo = git::init_repo(path);
  if (!repo) return models::error_response("Failed to init repo: ", repo.error());

  const std::string name = project_name_for(path);
  if (auto registered = config::register_repo(path, name); !registered)
    return models::error_response("Repo initialised but not registered: ", registered.error());
  const config::RepoConfig project = registered_entry(path, name);

  // A discovery list that does not load is left alone, without a word.
  bool loaded = false;
  auto updated = scanner::update([&](scanner::DiscoveryState& discovery) -> Result<void> {
    loaded = true;
    std::erase_if(discovery.discovered, [&](const scanner::DiscoveredProject& found) {
      return config::same_path(found.path, path);
    });
    return success();
  });
  if (!updated && loaded)
    spdlog::warn("Failed to update discovery list: {}", updated.error().message());

  if (!launchd::is_installed()) {
    auto installed = launchd::install_plist();
    if (!installed)
      spdlog::warn("Failed to auto-install launchd plist: {}", installed.error().message());
    else if (*installed == launchd::Install::Written)
      spdlog::info("Auto-installed launchd plist for daemon auto-start at login");
  }

  namespace_songs(**repo, project.name, path);

  // Tracked from this reply on, not from the daemon's next start.
  if (auto tracked = state.add_repo(project); !tracked)
    return models::error_response("Repo registered but not watched until the daemon restarts: ",
                                  tracked.error());
  return models::replies::Ok{};
}

// ---- commit / revert / checkout / branch_create -------------------------------

Response handle_commit(DaemonState& state, std::string_view repo,
                       const std::optional<std::string>& message) {
  return with_locked_project(state, repo, [&](OpenProject& p) -> Response {
    git_repository& git_repo = p.repo;
    auto current = git::current_branch(git_repo);
    const std::string branch = current ? *current : std::string();

    auto modified = git::modified_als_paths(git_repo);
    auto scope = scopes::ScopeState::load(p.config.name);
    if (modified && scope) {
      std::vector<std::string> foreign;
      for (const std::string& file : *modified) {
        const std::string scoped = scope->branch_for_file(file);
        if (scoped != branch) foreign.push_back(fmt::format("'{}' (on {})", file, scoped));
      }
      if (!foreign.empty())
        return models::error_response(fmt::format(
            "Not committing: {} scoped to another branch — switch the project to that branch "
            "first, or the track back to '{}'.",
            fmt::join(foreign, ", "), branch));
    }

    std::optional<git::Oid> head;
    if (auto head_commit = git::resolve_commit(git_repo, "HEAD"))
      head = git::Oid(*git_commit_id(head_commit->get()));

    auto committed = git::commit(git_repo, message ? *message : kDefaultCommitMessage);
    if (!committed) return models::error_response("Commit failed: ", committed.error());
    if (head && *head == *committed)
      return models::error_response("Nothing to commit — working tree is clean");
    spdlog::info("Manual commit oid={}", committed->hex());
    return models::replies::Ok{};
  });
}

Response handle_revert(DaemonState& state, std::string_view repo, std::string_view commit_id) {
  return with_locked_project(state, repo, [&](OpenProject& p) -> Response {
    auto branch = git::current_branch(p.repo);
    if (!branch) return models::error_response("Cannot determine current branch: ", branch.error());
    auto reverted = git::revert_commit(p.repo, *branch, commit_id);
    if (!reverted) return models::error_response("Revert failed: ", reverted.error());
    spdlog::info("Reverted commit {} oid={}", commit_id, reverted->hex());

    // The songs on disk that hold this branch follow its new tip.
    if (auto scope = scopes::ScopeState::load(p.config.name)) {
      for (const auto& [file, scoped] : scope->file_branches) {
        if (scoped != *branch) continue;
        auto written = write_song_from_branch(state, p, *branch, file);
        if (!written)
          spdlog::warn("Post-revert disk sync skipped: {} file={}", written.error().message(), file);
        else if (written->kept_on)
          spdlog::warn("Post-revert disk sync kept a save made meanwhile file={}", file);
      }
    }
    return models::replies::Ok{};
  });
}

Response handle_checkout(DaemonState& state, std::string_view repo, std::string_view branch) {
  return with_locked_project(state, repo, [&](OpenProject& p) -> Response {
    const std::string failed = fmt::format("Failed to checkout '{}': ", branch);
    // Refused before the switch's sets are entered as self-writes: a refusal
    // must not hide the musician's next save.
    if (auto possible = git::check_checkout(p.repo, branch); !possible)
      return models::error_response(failed, possible.error());
    enter_sets_of_branch(state, p.repo, p.folder, branch);
    if (auto switched = git::checkout_branch(p.repo, branch); !switched)
      return models::error_response(failed, switched.error());
    const std::string& name = p.config.name;
    auto scope = scopes::ScopeState::load(name);
    if (!scope)
      return models::error_response(fmt::format("Checked out '{}' but failed to load scopes: ", branch),
                                    scope.error());
    scope->default_branch = std::string(branch);
    for (auto& [file, scoped] : scope->file_branches) scoped = std::string(branch);
    if (auto saved = scope->save(name); !saved)
      return models::error_response(fmt::format("Checked out '{}' but failed to sync scopes: ", branch),
                                    saved.error());
    for (const auto& entry : scope->file_branches) pipeline::invalidate_ast_cache(name, entry.first);
    return models::replies::Ok{};
  });
}

Response handle_branch_create(DaemonState& state, std::string_view repo, std::string_view name) {
  return with_locked_project(state, repo, [&](OpenProject& p) -> Response {
    auto sanitized = git::sanitize_branch_name(name);
    if (!sanitized) return models::error_response("Invalid branch name: ", sanitized.error());
    // A project branch there would be taken for a variation of a song.
    if (sanitized->starts_with("song/"))
      return models::error_response("Invalid branch name: names beginning with 'song/' belong to songs");
    if (auto created = git::create_branch(p.repo, *sanitized); !created)
      return models::error_response("Failed to create branch: ", created.error());
    return models::replies::Ok{};
  });
}

// ---- project rename -----------------------------------------------------------

void exit_for_restart() {
  spdlog::default_logger()->flush();
  ::_exit(0);
}

Response handle_project_rename(DaemonState& state, std::string_view repo, std::string_view to,
                               ExitHook exit_hook) {
  auto lock = state.repo_lock(repo);
  auto guard = lock_for_command(*lock);
  if (!guard) return models::error_response("", guard.error());
  const auto project = find_project(state, repo);
  if (!project) return models::error_response(fmt::format("Unknown repo: {}", repo));

  const std::string new_name = git::trim_white_space(to);
  if (new_name.empty() || new_name.find_first_of("/:") != std::string::npos ||
      git::has_control_character(new_name))
    return models::error_response("Project names can't be empty or contain '/' or ':'");
  if (new_name == project->name)
    return models::error_response("That's already this project's name");

  auto expanded = config::expand_tilde(project->path);
  if (!expanded) return models::error_response(expanded.error().message());
  const fs::path old_folder = without_trailing_separator(*expanded);
  if (!old_folder.has_relative_path())
    return models::error_response("Project folder has no parent directory");
  const fs::path new_folder = old_folder.parent_path() / new_name;

  // A dangling link counts as taken too: the rename would replace it.
  if (path_exists(new_folder))
    return models::error_response(fmt::format("'{}' already exists", new_folder.string()));

  if (auto renamed = config::rename_repo(project->name, new_name, new_folder); !renamed)
    return models::error_response("Config update failed: ", renamed.error());

  // A folder that appeared at the new name since the check above stays as it is.
  int err = 0;
  const auto moved = platform::rename_no_replace(old_folder, new_folder, err);
  if (moved != platform::RenameOutcome::Moved) {
    (void)config::rename_repo(new_name, project->name, *expanded);
    return models::error_response(fmt::format("Couldn't rename the folder: {}",
                                              std::strerror(moved == platform::RenameOutcome::Taken ? EEXIST : err)));
  }
  move_state_entries(project->name, new_name);

  // The restart thread keeps its own handles on the locks, never the state.
  std::vector<std::shared_ptr<ProjectMutex>> locks;
  for (const config::RepoConfig& registered : state.repos())
    locks.push_back(state.repo_lock(registered.name));
  threads::start_thread("rename-restart",
                        [locks = std::move(locks), exit_hook = std::move(exit_hook)](std::stop_token) {
                          std::this_thread::sleep_for(kRenameRestartDelay);
                          // Wait for running saves and commands, so none is cut off.
                          auto held =
                              quiesce(locks, std::chrono::steady_clock::now() + kRenameLockWait);
                          spdlog::info("Exiting for project-rename restart (launchd revives)");
                          exit_hook();
                        })
      .detach();
  return models::replies::ProjectRenamed{.name = new_name};
}

}  // namespace tarno::handlers::repo
