/*
 * Routes each request to its handler and tells clients when a project changed. dispatch logs the
 * start of the request, rewrites its project addressing and looks up the project it will change.
 * It then runs the matching Runner overload and announces a successful change. with_repo and
 * with_locked_project both go through run_on_project, which finds the project by name or folder,
 * takes its lock only in the locked form, expands its folder and opens the repository before
 * running the body. Diff replies go through DiffRows, which caps their text.
 */
#include "handlers/dispatch.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "config.hpp"
#include "differ.hpp"
#include "git/git.hpp"
#include "handlers/addressing.hpp"
#include "handlers/albums.hpp"
#include "handlers/merge.hpp"
#include "handlers/repo.hpp"
#include "handlers/song_files.hpp"
#include "handlers/system.hpp"
#include "handlers/tracks.hpp"
#include "launchd.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "threads/thread.hpp"
#include "utf8.hpp"
#include "versions.hpp"

namespace tarno::handlers {
namespace {

namespace cmd = models::commands;
using models::Response;

// How long the shutdown thread waits before stopping the daemon, so the Ok reply already returned
// can reach the client.
constexpr std::chrono::milliseconds kShutdownDelay{150};
// How many bytes of a request's debug text the dispatch log quotes; the full length is logged
// beside it.
constexpr std::size_t kLoggedRequestBytes = 200;

// A diff's reply, cut as a commit message's changed items are: one row per
// delta while their texts take kMostChangedBytes at most, then one row that
// counts the rest, whose deltas are left out too. A song page asks for it on
// every refresh, so a save that changed a million things answers at once,
// with a reply of a readable size.
class DiffRows {
 public:
  // Adds one song's deltas, named by its names.
  void add(std::vector<models::SemanticDelta> deltas, const models::NameMap& names) {
    for (models::SemanticDelta& delta : deltas) {
      // Once one delta is left out, every later one is only counted, even a short row that would
      // still fit, so the rows told are the first ones in order. If the budget were 100 bytes,
      // rows of 60, 50 and 10 bytes would give one row and a count of 2.
      if (untold_ == 0) {
        auto row = models::DeltaSummary::from_delta(delta, names);
        // A row that brings the total to exactly kMostChangedBytes is still told. Summaries and
        // deltas are pushed together, so both lists stay the same length.
        if (told_bytes_ + row.text.size() <= git::kMostChangedBytes) {
          told_bytes_ += row.text.size();
          result_.summaries.push_back(std::move(row));
          result_.deltas.push_back(std::move(delta));
          continue;
        }
      }
      ++untold_;
    }
  }
  // Callable only on an rvalue, since it moves the result out. When any delta was left out, the
  // counting row goes last, after all told rows, and counts the deltas left out across every add
  // call.
  models::replies::DiffResult finish() && {
    if (untold_ > 0) result_.summaries.push_back(models::more_changes_row(untold_));
    return std::move(result_);
  }

 private:
  models::replies::DiffResult result_;
  // Text bytes of the rows told so far, across all songs added.
  std::size_t told_bytes_ = 0;
  // Deltas left out so far; once nonzero, no further row is told.
  std::size_t untold_ = 0;
};

Response branch_list(git_repository& repo) {
  auto branches = git::list_branches(repo);
  if (!branches) return models::error_response("Failed to list branches: ", branches.error());
  return models::replies::Branches{.branches = std::move(*branches)};
}

// Lists album versions in the order list_versions gives them, each with its songs by file name and
// each pin's variation in the form songs::short_variation makes.
Response version_list(git_repository& repo) {
  auto manifests = versions::list_versions(repo);
  if (!manifests) return models::error_response("Failed to list versions: ", manifests.error());
  models::replies::Versions reply;
  for (auto& manifest : *manifests) {
    models::VersionInfo info{.name = manifest.name, .created = manifest.created, .note = manifest.note, .songs = {}};
    for (const auto& [file, pin] : manifest.songs)  // ordered by file name
      info.songs.push_back(models::VersionSongInfo{
          .file = file, .variation = songs::short_variation(pin.variation), .commit = pin.commit});
    reply.versions.push_back(std::move(info));
  }
  return reply;
}

Response diff(DaemonState& state, git_repository& repo, const cmd::Diff& c) {
  auto base = git::resolve_commit(repo, c.base);
  if (!base) return models::error_response("Cannot resolve '" + c.base + "': ", base.error());
  auto head = git::resolve_commit(repo, c.head);
  if (!head) return models::error_response("Cannot resolve '" + c.head + "': ", head.error());
  auto base_files = git::als_blobs_from_commit(repo, **base);
  if (!base_files) return models::error_response("Failed to read base tree: ", base_files.error());
  auto head_files = git::als_blobs_from_commit(repo, **head);
  if (!head_files) return models::error_response("Failed to read head tree: ", head_files.error());

  DiffRows rows;
  for (const auto& head_file : *head_files) {
    auto base_file = std::find_if(base_files->begin(), base_files->end(),
                                  [&](const git::AlsBlob& b) { return b.path == head_file.path; });
    // Only songs present in both commits are compared: a song added or removed between them gives
    // no row and no count.
    if (base_file == base_files->end()) continue;
    // Each song's rows are named and counted in its own sets: ids repeat
    // across songs, and so may time signatures differ.
    auto song = pipeline::diff_within_memory(state, head_file.path, base_file->bytes,
                                             "Failed to parse " + head_file.path + " on '" + c.base + "'",
                                             head_file.bytes,
                                             "Failed to parse " + head_file.path + " on '" + c.head + "'",
                                             "Cannot compare " + head_file.path + " on '" + c.base + "' and '" +
                                                 c.head + "'");
    // The first song that cannot be parsed or compared fails the whole reply, and the rows already
    // gathered for earlier songs are dropped.
    if (!song) return models::error_response("", song.error());
    rows.add(std::move(song->deltas), song->names);
  }
  return std::move(rows).finish();
}

Response diff_track(DaemonState& state, git_repository& repo, const cmd::DiffTrack& c) {
  // The file name is checked before it is used in a variation ref or a tree lookup.
  if (auto checked = songs::check_song_file_name(c.file); !checked)
    return models::error_response(checked.error().message());
  // A text that resolves as it stands is used as given, as is one starting with "song/". Anything
  // else is taken as the name of one of this song's variations and turned into its ref by
  // songs::variation_ref.
  auto revision_text = [&](const std::string& text) {
    if (git::resolve_commit(repo, text)) return text;
    if (text.starts_with("song/")) return text;
    return songs::variation_ref(c.file, text);
  };
  std::vector<std::string> prior_names;
  // The file's earlier names from the project's scope state let read_song_blob_with_priors find
  // the song at a revision from before a rename. An unknown project or unreadable scope state just
  // leaves the list empty.
  if (auto project = find_project(state, c.repo)) {
    if (auto scope = scopes::ScopeState::load(project->name)) {
      if (auto found = scope->prior_names.find(c.file); found != scope->prior_names.end())
        prior_names = found->second;
    }
  }
  std::string base_rev = revision_text(c.base);
  std::string head_rev = revision_text(c.head);
  // Named as the request wrote it; git's lookup text would show the cleaned name.
  auto read_at = [&](const std::string& rev, const std::string& given) -> Result<std::string> {
    // Checked here so that a revision that does not resolve is reported with the request's own
    // text, not the rewritten ref.
    if (!git::resolve_commit(repo, rev))
      return Error(fmt::format("Cannot read '{}' on '{}': no commit or variation of that name", c.file, given));
    return tracks::read_song_blob_with_priors(repo, rev, c.file, prior_names)
        .context(fmt::format("Cannot read '{}' on '{}'", c.file, given));
  };
  auto base_bytes = read_at(base_rev, c.base);
  if (!base_bytes) return models::error_response("", base_bytes.error());
  auto head_bytes = read_at(head_rev, c.head);
  if (!head_bytes) return models::error_response("", head_bytes.error());
  auto song = pipeline::diff_within_memory(state, c.file, *base_bytes, "Failed to parse '" + c.file + "' on '" + base_rev + "'",
                                           *head_bytes, "Failed to parse '" + c.file + "' on '" + head_rev + "'",
                                           "Cannot compare '" + c.file + "' on '" + c.base + "' and '" + c.head + "'");
  if (!song) return models::error_response("", song.error());
  DiffRows rows;
  rows.add(std::move(song->deltas), song->names);
  return std::move(rows).finish();
}

Response tag_list(git_repository& repo) {
  auto tags = git::list_tags(repo);
  if (!tags) return models::error_response("Failed to list tags: ", tags.error());
  models::replies::Tags reply;
  for (auto& tag : *tags) {
    // Each tag's creation time is left unset in the reply.
    if (tag.name.starts_with("tarno/song/")) continue;  // song versions have their own listing
    reply.tags.push_back(models::TagInfo{.name = std::move(tag.name), .commit = std::move(tag.id), .created = std::nullopt});
  }
  return reply;
}

Response log(git_repository& repo, const cmd::Log& c) {
  // Twenty commits when the request gives no count.
  auto commits = git::log(repo, c.n.value_or(20));
  if (!commits) return models::error_response("Failed to read log: ", commits.error());
  return models::replies::Log{.commits = std::move(*commits)};
}

Response tag_create(git_repository& repo, const cmd::TagCreate& c) {
  // Song versions are tags under "tarno/", and a tag named like a variation
  // would be read in its place wherever a revision names it.
  if (c.name.starts_with("tarno/") || c.name.starts_with("song/"))
    return models::error_response("Invalid tag name: names beginning with 'song/' or 'tarno/' belong to songs");
  // A tag without a message takes its own name as the message.
  auto tag = git::create_tag(repo, c.name, c.message.value_or(c.name));
  if (!tag) return models::error_response("Failed to create tag: ", tag.error());
  return models::replies::Ok{};
}

// Returns Ok at once. The detached thread captures state by reference, so the daemon state must
// outlive the delay.
Response shutdown(DaemonState& state) {
  // The reply goes out while this thread sleeps; then the daemon stops.
  threads::start_thread("shutdown", [&state](std::stop_token) {
    std::this_thread::sleep_for(kShutdownDelay);
    state.stop();
  }).detach();
  return models::replies::Ok{};
}

// The visitor that dispatch hands to std::visit: one overload per command kind, each forwarding to
// its handler. With no catch-all overload, a new command kind does not compile until it gets one
// here.
struct Runner {
  DaemonState& state;

  Response operator()(const cmd::Status&) { return repo::handle_status(state); }
  Response operator()(const cmd::Init& c) { return repo::handle_init(state, c.path); }
  Response operator()(const cmd::Commit& c) { return repo::handle_commit(state, c.repo, c.message); }
  Response operator()(const cmd::Revert& c) { return repo::handle_revert(state, c.repo, c.commit_id); }
  Response operator()(const cmd::Checkout& c) { return repo::handle_checkout(state, c.repo, c.branch); }
  Response operator()(const cmd::BranchCreate& c) {
    return repo::handle_branch_create(state, c.repo, c.name);
  }
  Response operator()(const cmd::ProjectRename& c) {
    return repo::handle_project_rename(state, c.repo, c.to);
  }
  Response operator()(const cmd::CheckoutTrack& c) { return tracks::handle_checkout_track(state, c); }
  Response operator()(const cmd::BranchTrack& c) { return tracks::handle_branch_track(state, c); }
  Response operator()(const cmd::VariationList& c) { return tracks::handle_variation_list(state, c); }
  Response operator()(const cmd::VariationDelete& c) {
    return tracks::handle_variation_delete(state, c);
  }
  Response operator()(const cmd::VariationRename& c) {
    return tracks::handle_variation_rename(state, c);
  }
  Response operator()(const cmd::SongVersionCreate& c) {
    return tracks::handle_song_version_create(state, c);
  }
  Response operator()(const cmd::SongVersionList& c) {
    return tracks::handle_song_version_list(state, c);
  }
  Response operator()(const cmd::SongVersionRestore& c) {
    return tracks::handle_song_version_restore(state, c);
  }
  Response operator()(const cmd::SongVersionDelete& c) {
    return tracks::handle_song_version_delete(state, c);
  }
  Response operator()(const cmd::SongRename& c) { return tracks::handle_song_rename(state, c); }
  Response operator()(const cmd::SongDelete& c) { return tracks::handle_song_delete(state, c); }
  Response operator()(const cmd::SongGraph& c) { return tracks::handle_song_graph(state, c); }
  Response operator()(const cmd::Discover&) { return system::handle_discover(); }
  Response operator()(const cmd::WatchPathAdd& c) { return system::handle_watch_path_add(c.path); }
  Response operator()(const cmd::WatchPathRemove& c) {
    return system::handle_watch_path_remove(c.path);
  }
  Response operator()(const cmd::WatchPathList&) { return system::handle_watch_path_list(); }
  Response operator()(const cmd::Rescan&) {
    // Each discovery count the rescan reports goes to every client as a DiscoveryChanged event.
    return system::handle_rescan([this](std::size_t discovered) {
      state.events.send(models::events::DiscoveryChanged{.discovered = discovered});
    });
  }
  Response operator()(const cmd::LaunchdInstall&) { return system::handle_launchd_install(); }
  Response operator()(const cmd::VersionCreate& c) { return albums::handle_version_create(state, c); }
  Response operator()(const cmd::VersionRestore& c) {
    return albums::handle_version_restore(state, c);
  }

  Response operator()(const cmd::Merge& c) { return merge::handle_merge(state, c); }
  Response operator()(const cmd::Resolve& c) { return merge::handle_resolve(state, c); }
  Response operator()(const cmd::MergePending& c) { return merge::handle_merge_pending(state, c); }
  Response operator()(const cmd::MergeAbort& c) { return merge::handle_merge_abort(state, c); }
  Response operator()(const cmd::MergePreview& c) { return merge::handle_merge_preview(state, c); }
  Response operator()(const cmd::MergePlan& c) { return merge::handle_merge_plan(state, c); }
  Response operator()(const cmd::MergeApply& c) { return merge::handle_merge_apply(state, c); }

  // Read-only commands open the repository without taking the project's lock.
  Response operator()(const cmd::BranchList& c) { return with_repo(state, c.repo, branch_list); }
  Response operator()(const cmd::VersionList& c) { return with_repo(state, c.repo, version_list); }
  Response operator()(const cmd::Diff& c) {
    return with_repo(state, c.repo, [&](git_repository& repo) { return diff(state, repo, c); });
  }
  Response operator()(const cmd::DiffTrack& c) {
    return with_repo(state, c.repo, [&](git_repository& repo) { return diff_track(state, repo, c); });
  }
  Response operator()(const cmd::TagList& c) { return with_repo(state, c.repo, tag_list); }
  Response operator()(const cmd::Log& c) {
    return with_repo(state, c.repo, [&](git_repository& repo) { return log(repo, c); });
  }
  Response operator()(const cmd::TagCreate& c) {
    return with_repo(state, c.repo, [&](git_repository& repo) { return tag_create(repo, c); });
  }
  Response operator()(const cmd::Push&) {
    return models::error_response("Push not yet implemented (Phase 3)");
  }
  Response operator()(const cmd::Pull&) {
    return models::error_response("Pull not yet implemented (Phase 3)");
  }
  Response operator()(const cmd::Shutdown&) { return shutdown(state); }
  Response operator()(const cmd::LaunchdStatus&) {
    // Reports whether the launchd plist is installed; no project is involved.
    return models::replies::LaunchdInfo{.installed = launchd::is_installed()};
  }
  Response operator()(const cmd::LaunchdUninstall&) {
    if (auto r = launchd::uninstall_plist(); !r) return models::error_response("Failed to uninstall launchd plist: ", r.error());
    return models::replies::Ok{};
  }
};

}  // namespace

// An exact registered name wins; otherwise the key is taken as a folder and compared as given. A
// key that is one project's name and another project's folder finds the named project.
std::optional<config::RepoConfig> find_project(const DaemonState& state, std::string_view key) {
  for (const auto& repo : state.repos())
    if (repo.name == key) return repo;
  return repo_at_path(state.repos(), std::filesystem::path(key));
}

// Gives the reply to send for a song file name that fails songs::check_song_file_name, or nothing
// when it passes, so a handler can return the reply as it stands.
std::optional<Response> refuse_bad_song_file(std::string_view file) {
  if (auto checked = songs::check_song_file_name(file); !checked)
    return models::error_response("", checked.error());
  return std::nullopt;
}

namespace {

// Finds, optionally locks, and opens the project, then runs `body`.
Response run_on_project(DaemonState& state, std::string_view key, bool lock_project,
                        const std::function<Response(OpenProject&)>& body) {
  auto project = find_project(state, key);
  if (!project) return models::error_response("Unknown repo: " + std::string(key));
  // Both stay empty for an unlocked run. When a lock is taken, it is held until this function
  // returns, after body has run.
  std::unique_lock<ProjectMutex> guard;
  std::shared_ptr<ProjectMutex> lock;
  if (lock_project) {
    lock = state.repo_lock(project->name);
    // Taking the lock can fail; its error is sent as the reply and nothing is opened.
    auto locked = lock_for_command(*lock);
    if (!locked) return models::error_response("", locked.error());
    guard = std::move(*locked);
  }
  // The configured folder's `~` is expanded before opening. When that fails, the command fails
  // with the same prefix as a failed open.
  auto folder = config::expand_tilde(project->path);
  if (!folder) return models::error_response("Failed to open repo: ", folder.error());
  auto repo = git::open_repo(*folder);
  if (!repo) return models::error_response("Failed to open repo: ", repo.error());
  // open refers to the repository owned by repo, which lives until body returns.
  OpenProject open{*project, *folder, **repo};
  return body(open);
}

}  // namespace

Response with_repo(DaemonState& state, std::string_view key,
                   const std::function<Response(git_repository&)>& body) {
  // The unlocked form hands the body only the repository.
  return run_on_project(state, key, false, [&](OpenProject& open) { return body(open.repo); });
}

Response with_locked_project(DaemonState& state, std::string_view key,
                             const std::function<Response(OpenProject&)>& body) {
  return run_on_project(state, key, true, body);
}

namespace {

// The commands that change a project outside the save pipeline; the others
// read, or change only the daemon's own state.
template <class C>
constexpr bool kChangesProject =
    std::is_same_v<C, cmd::Init> || std::is_same_v<C, cmd::BranchCreate> ||
    std::is_same_v<C, cmd::Checkout> || std::is_same_v<C, cmd::CheckoutTrack> ||
    std::is_same_v<C, cmd::Commit> || std::is_same_v<C, cmd::BranchTrack> ||
    std::is_same_v<C, cmd::SongVersionCreate> || std::is_same_v<C, cmd::SongVersionRestore> ||
    std::is_same_v<C, cmd::SongVersionDelete> || std::is_same_v<C, cmd::VariationDelete> ||
    std::is_same_v<C, cmd::VariationRename> || std::is_same_v<C, cmd::SongRename> ||
    std::is_same_v<C, cmd::ProjectRename> || std::is_same_v<C, cmd::SongDelete> ||
    std::is_same_v<C, cmd::VersionCreate> || std::is_same_v<C, cmd::VersionRestore> ||
    std::is_same_v<C, cmd::Merge> || std::is_same_v<C, cmd::MergeApply> ||
    std::is_same_v<C, cmd::Resolve> || std::is_same_v<C, cmd::MergeAbort> ||
    std::is_same_v<C, cmd::Revert> || std::is_same_v<C, cmd::TagCreate>;

// What a project-changing command names: the project key and the song.
struct ChangeTarget {
  // The project key from the command after addressing; for init, its folder.
  std::string key;
  // The song the command names, set only for commands that carry a file.
  std::optional<std::string> file;
};

// Gives nothing for commands outside kChangesProject. The requires checks pick, at compile time,
// the command's repo member when it has one and its path otherwise, and copy file when present.
std::optional<ChangeTarget> change_target(const models::Command& command) {
  return std::visit(
      [](const auto& c) -> std::optional<ChangeTarget> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (!kChangesProject<C>) {
          return std::nullopt;
        } else {
          ChangeTarget target;
          if constexpr (requires { c.repo; })
            target.key = c.repo;
          else
            target.key = c.path.string();  // init names the folder
          if constexpr (requires { c.file; }) target.file = c.file;
          return target;
        }
      },
      command.kind);
}

// Tells every client that a command changed a project, so that a panel
// showing it follows a change made by another client.
void announce_change(DaemonState& state, const models::Command& command,
                     const std::optional<config::RepoConfig>& before, const Response& reply) {
  // A command answered with an error is not announced.
  if (std::holds_alternative<models::replies::Error>(reply.kind)) return;
  auto target = change_target(command);
  if (!target) return;
  // A renamed project answers with its new name; it is registered under it.
  std::string key = target->key;
  if (const auto* renamed = std::get_if<models::replies::ProjectRenamed>(&reply.kind)) key = renamed->name;
  std::optional<config::RepoConfig> project = find_project(state, key);
  // When the key no longer finds a project, the one found before the command ran is used, so the
  // change is still announced.
  if (!project) project = before;
  if (!project) return;
  // The announced name is the reply's new name, even when the project record came from before the
  // rename.
  if (const auto* renamed = std::get_if<models::replies::ProjectRenamed>(&reply.kind))
    project->name = renamed->name;
  // A page showing a renamed song follows it to its new name.
  std::optional<std::string> to;
  if (const auto* renamed = std::get_if<models::replies::SongRenamed>(&reply.kind)) to = renamed->to;
  // change carries the command's name. file and to are empty unless the command named a song or
  // renamed one.
  state.events.send(models::events::ProjectChanged{.repo = project->name,
                                                   .path = project->path,
                                                   .file = std::move(target->file),
                                                   .to = std::move(to),
                                                   .change = std::string(command.name())});
}

}  // namespace

Response dispatch(models::Command command, DaemonState& state) {
  // A request may carry megabytes (a huge name): the log quotes its start.
  const std::string text = models::debug_text(command);
  // The log gets at most kLoggedRequestBytes of the text, with an ellipsis when it was cut, plus
  // the whole length.
  const std::string_view quoted = utf8::prefix(text, kLoggedRequestBytes);
  spdlog::info("Dispatching command cmd={}{} length={}", quoted, quoted.size() < text.size() ? "…" : "",
               text.size());
  // Addressing runs first, so change_target and every handler see the registered name rather than
  // a folder.
  apply_project_addressing(command, state.repos());
  std::optional<config::RepoConfig> before;
  // Looked up before the command runs, since a rename may leave the old key finding nothing
  // afterwards.
  if (auto target = change_target(command)) before = find_project(state, target->key);
  // Runner calls the handler for the command's kind on this thread.
  Response reply = std::visit(Runner{state}, command.kind);
  announce_change(state, command, before, reply);
  return reply;
}

}  // namespace tarno::handlers
