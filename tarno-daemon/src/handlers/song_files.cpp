#include "handlers/song_files.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config.hpp"
#include "git/git.hpp"
#include "git/naming.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/song_history.hpp"
#include "handlers/song_write.hpp"
#include "handlers/tracks.hpp"
#include "handlers/write_journal.hpp"
#include "pipeline.hpp"
#include "platform/rename.hpp"
#include "platform/trash.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "utf8.hpp"

namespace tarno::handlers::tracks {
namespace {

namespace fs = std::filesystem;
namespace cmd = models::commands;
using models::Response;

constexpr std::uint64_t kDefaultGraphNodes = 40;
constexpr std::uint64_t kMaxGraphNodes = 200;
// Counting a song's saves past the drawn ones stops here.
constexpr std::size_t kGraphCountCap = 100000;

// Follows symbolic links, as "the file is there" means for a song.
bool path_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Anything at all at the path, a dangling link included.
bool path_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A regular file itself, not a folder, a link or a device.
bool is_plain_regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Another song known to the project whose file name gives the same slug: its
// history lives on the very same branches and tags.
bool slug_shared(const scopes::ScopeState& scope, std::string_view file) {
  const std::string slug = songs::song_slug(file);
  return std::any_of(scope.file_branches.begin(), scope.file_branches.end(),
                     [&](const auto& entry) {
                       return entry.first != file && songs::song_slug(entry.first) == slug;
                     });
}

// ---- Rename -------------------------------------------------------------------

// Moves one tag reference to its new name; the tag object stays as it is.
void migrate_tag(git_repository& repo, const std::string& name, const std::string& new_name) {
  const std::string ref_name = "refs/tags/" + name;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, &repo, ref_name.c_str()) < 0) return;
  git::RefPtr ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return;
  const std::string new_ref = "refs/tags/" + new_name;
  git_reference* raw_new = nullptr;
  if (int rc = git_reference_create(&raw_new, &repo, new_ref.c_str(),
                                    git_reference_target(ref.get()), 0, "song rename");
      rc < 0) {
    spdlog::warn("Song version tag not migrated: {} tag={}", git::git_failure(rc).message(), name);
    return;
  }
  git::RefPtr created(raw_new);
  if (git_reference_delete(ref.get()) < 0)
    spdlog::warn("Old song version tag not removed tag={}", name);
}

Response rename_song(DaemonState& state, const config::RepoConfig& project,
                     const cmd::SongRename& c) {
  const std::string trimmed = git::trim_white_space(c.to);
  if (trimmed.empty() || trimmed.find_first_of("/:") != std::string::npos ||
      git::has_control_character(trimmed))
    return models::error_response("Song names can't be empty or contain '/' or ':'");
  const std::string new_name = lower_ascii(trimmed).ends_with(".als") ? trimmed : trimmed + ".als";
  if (new_name == c.file) return models::error_response("That's already this song's name");
  if (auto usable = songs::check_song_file_name(new_name); !usable)
    return models::error_response(usable.error().message());

  auto folder = config::expand_tilde(project.path);
  if (!folder) return models::error_response("Failed to open repo: ", folder.error());
  const fs::path old_path = *folder / c.file;
  const fs::path new_path = *folder / new_name;
  if (!path_readable(old_path))
    return models::error_response(fmt::format("'{}' is not on disk", c.file));
  if (path_taken(new_path))
    return models::error_response(fmt::format("A file named '{}' already exists", new_name));

  auto repo_handle = git::open_repo(*folder);
  if (!repo_handle) return models::error_response("Failed to open repo: ", repo_handle.error());
  git_repository& repo = **repo_handle;

  if (auto taken = song_branches(repo, new_name); taken && !taken->empty())
    return models::error_response(
        fmt::format("A song named '{}' already has history here", new_name));

  auto scope = scopes::ScopeState::load(project.name);
  if (!scope) return models::error_response("Failed to load scope state: ", scope.error());
  if (!is_song(*scope, *folder, c.file)) return models::error_response("Unknown song: " + c.file);

  // The branches move first and the file only once they all have: a failure on
  // the way puts every branch back, so a refused rename changes nothing.
  const std::string old_prefix = songs::song_prefix(c.file);
  const std::string new_prefix = songs::song_prefix(new_name);
  auto branches = song_branches(repo, c.file);
  std::vector<std::pair<std::string, std::string>> migrated;  // old, new
  const auto undo_migration = [&] {
    for (auto it = migrated.rbegin(); it != migrated.rend(); ++it) {
      if (auto back = git::rename_branch(repo, it->second, it->first); !back)
        spdlog::error("Branch not moved back: {} branch={}", back.error().message(), it->second);
    }
  };
  for (const auto& branch : branches ? *branches : std::vector<SongBranch>{}) {
    std::string target = new_prefix + branch.name.substr(old_prefix.size());
    // HEAD moves with the branch it is on; a failed move keeps the old name.
    if (auto renamed = git::rename_branch(repo, branch.name, target); !renamed) {
      undo_migration();
      return models::error_response(fmt::format("Branch migration failed on '{}': ", branch.name),
                                    renamed.error());
    }
    migrated.emplace_back(branch.name, std::move(target));
  }

  // The file leaves its old name and turns up, unchanged, under the new one.
  auto moved = pipeline::content_on_disk(old_path);
  state.suppress_writes(old_path, std::nullopt);
  state.suppress_writes(new_path, moved ? *moved : std::nullopt);
  // A file that appeared at the new name since the check above stays as it is.
  int err = 0;
  switch (platform::rename_no_replace(old_path, new_path, err)) {
    case platform::RenameOutcome::Moved:
      break;
    case platform::RenameOutcome::Taken:
      undo_migration();
      return models::error_response(fmt::format("A file named '{}' already exists", new_name));
    case platform::RenameOutcome::Failed:
      undo_migration();
      return models::error_response(std::string("Couldn't rename the file: ") + std::strerror(err));
  }

  const std::string message = fmt::format("rename: {} → {}", c.file, new_name);
  for (const auto& [from, to] : migrated) {
    if (auto committed = git::rename_blob_in_branch(repo, to, c.file, new_name, message); !committed)
      spdlog::warn("rename commit failed: {} branch={}", committed.error().message(), to);
  }

  const std::string old_tag_prefix = songs::song_tag_prefix(c.file);
  const std::string new_tag_prefix = songs::song_tag_prefix(new_name);
  auto tags = git::list_tags(repo);
  for (const auto& tag : tags ? *tags : std::vector<git::TagEntry>{}) {
    if (!tag.name.starts_with(old_tag_prefix)) continue;
    migrate_tag(repo, tag.name, new_tag_prefix + tag.name.substr(old_tag_prefix.size()));
  }

  if (auto mapped = scope->file_branches.find(c.file); mapped != scope->file_branches.end()) {
    std::string branch = mapped->second;
    scope->file_branches.erase(mapped);
    if (auto at = branch.find(old_prefix); at != std::string::npos)
      branch.replace(at, old_prefix.size(), new_prefix);
    scope->file_branches[new_name] = std::move(branch);
  }
  std::vector<std::string> prior;
  if (auto earlier = scope->prior_names.find(c.file); earlier != scope->prior_names.end()) {
    prior = std::move(earlier->second);
    scope->prior_names.erase(earlier);
  }
  prior.insert(prior.begin(), c.file);
  scope->prior_names[new_name] = std::move(prior);
  if (auto saved = scope->save(project.name); !saved)
    return models::error_response("Renamed, but scope save failed: ", saved.error());

  pipeline::invalidate_ast_cache(project.name, c.file);
  pipeline::invalidate_ast_cache(project.name, new_name);
  spdlog::info("Renamed song repo={} from={} to={}", project.name, c.file, new_name);
  return models::replies::SongRenamed{.from = c.file, .to = new_name};
}

// ---- Delete -------------------------------------------------------------------

// Detaches HEAD when it is on one of the song's branches, so they can go.
void detach_head_from_song(git_repository& repo, std::string_view prefix) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, &repo) < 0) return;
  git::RefPtr head(raw);
  const char* name = git_reference_shorthand(head.get());
  if (name == nullptr || !utf8::is_valid(name) ||
      !std::string_view(name).starts_with(prefix))
    return;
  auto commit = git::peel_commit(*head);
  if (!commit) return;
  (void)git_repository_set_head_detached(&repo, git_commit_id(commit->get()));
}

Response delete_song(DaemonState& state, const config::RepoConfig& project, const fs::path& folder,
                     git_repository& repo, const cmd::SongDelete& c) {
  auto scope = scopes::ScopeState::load(project.name);
  if (!scope) return models::error_response("Scope state unreadable: ", scope.error());
  const fs::path path = folder / c.file;
  const bool on_disk = path_taken(path);
  if (!is_song(*scope, folder, c.file)) return models::error_response("Unknown song: " + c.file);

  detach_head_from_song(repo, songs::song_prefix(c.file));

  // Noted first: a crash part way is finished at the next start, so the song
  // is never left listed without its file.
  if (auto noted = note_pending_write(project.name, c.file,
                                      PendingWrite{.blob = std::nullopt, .variation = std::nullopt, .whole_song = true, .carries = std::nullopt});
      !noted)
    return models::error_response(fmt::format("Could not move '{}' to the Trash: ", c.file), noted.error());
  if (on_disk) {
    // The whole song goes: the Trash keeps whatever the file held.
    auto removed =
        remove_song(state, OpenProject{project, folder, repo}, c.file, Unrecorded::LeaveInTrash);
    if (!removed) {
      drop_pending_writes(project.name, {c.file});
      return models::error_response(fmt::format("Could not move '{}' to the Trash: ", c.file), removed.error());
    }
    spdlog::info("Moved song to {} repo={} file={}", trash_place(), project.name, c.file);
  }
  if (slug_shared(*scope, c.file))
    spdlog::warn("Song history kept: another song shares its branches repo={} file={}",
                 project.name, c.file);
  drop_song_history(repo, *scope, c.file);
  if (auto saved = scope->save(project.name); !saved)
    return models::error_response("Song deleted but scope save failed: ", saved.error());
  drop_pending_writes(project.name, {c.file});
  return models::replies::SongDeleted{.file = c.file};
}

// ---- Graph --------------------------------------------------------------------

struct Lane {
  std::string branch;  // full name
  git::CommitHead tip;
  std::size_t index = 0;  // in the reply's lanes
  std::optional<std::int64_t> created;
};

struct PlacedNode {
  models::GraphNode node;
  std::size_t depth = 0;
};

// The first line, trimmed; empty for a message that is not UTF-8. Of a
// message read in part only its start is checked: a first line that runs
// past it is cut between characters.
std::string first_line(const git::CommitHead& commit) {
  std::string_view text = commit.message;
  if (!commit.whole_message) text = utf8::prefix(text, text.size());
  if (!utf8::is_valid(text)) return {};
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return git::trim_white_space(text);
}

models::GraphNode graph_node(const git::CommitHead& commit, std::uint64_t lane,
                             const std::string& variation, bool is_tip,
                             const std::unordered_map<std::string, std::string>& versions) {
  models::GraphNode node;
  node.id = commit.id.hex();
  node.short_id = node.id.substr(0, 7);
  node.message = first_line(commit);
  node.timestamp = commit.time;
  for (const git::Oid& parent : commit.parents) node.parents.push_back(parent.hex());
  node.lane = lane;
  node.variation = variation;
  node.is_merge = commit.parents.size() >= 2;
  node.is_tip = is_tip;
  if (auto version = versions.find(node.id); version != versions.end())
    node.version = version->second;
  return node;
}

// A save two variations share belongs to the one that held it first: lanes
// are walked oldest variation first, and each takes what no older one reached.
// A variation of unknown age comes after those of known age; among equals
// the first variation, main, leads.
std::vector<const Lane*> oldest_first(const std::vector<Lane>& lanes) {
  std::vector<const Lane*> order;
  for (const Lane& lane : lanes) order.push_back(&lane);
  std::stable_sort(order.begin(), order.end(), [](const Lane* a, const Lane* b) {
    if (a->created.has_value() != b->created.has_value()) return a->created.has_value();
    if (a->created && *a->created != *b->created) return *a->created < *b->created;
    const bool a_main = songs::short_variation(a->branch) == "main";
    const bool b_main = songs::short_variation(b->branch) == "main";
    if (a_main != b_main) return a_main;
    return a->index < b->index;
  });
  return order;
}

// What stands in a song's drawing for a commit that is no state of its own
// (a rename): the save it renamed, found along first parents.
class StandIns {
 public:
  void note(const std::string& bookkeeping, const std::string& parent) { parent_of_[bookkeeping] = parent; }
  std::string resolve(git_repository& repo, std::string id) {
    for (int hops = 0; hops < 64; ++hops) {
      if (auto known = parent_of_.find(id); known != parent_of_.end()) {
        id = known->second;
        continue;
      }
      // Reached another way (a merge's second parent): read it once.
      auto oid = git::Oid::parse(id);
      auto commit = oid ? git::read_commit_head(repo, *oid) : Result<git::CommitHead>(oid.error());
      if (!commit || commit_role(*commit) != CommitRole::bookkeeping || commit->parents.empty()) return id;
      parent_of_[id] = commit->parents.front().hex();
    }
    return id;
  }

 private:
  std::unordered_map<std::string, std::string> parent_of_;
};

Response song_graph(git_repository& repo, const cmd::SongGraph& c, const std::string& scoped,
                    const std::vector<std::string>& names, std::size_t limit) {
  auto branches = song_branches(repo, c.file);
  if (!branches) return models::error_response("Failed to list variations: ", branches.error());

  std::vector<Lane> lanes;
  for (const auto& branch : *branches) {
    auto ref = git::lookup_branch(repo, branch.name);
    if (!ref) continue;
    auto id = git::peeled_commit_id(**ref);
    auto tip = id ? git::read_commit_head(repo, *id) : Result<git::CommitHead>(id.error());
    if (!tip) continue;
    lanes.push_back(Lane{.branch = branch.name, .tip = std::move(*tip), .index = 0, .created = std::nullopt});
  }
  if (lanes.empty()) return models::replies::SongGraph{};
  std::sort(lanes.begin(), lanes.end(),
            [](const Lane& a, const Lane& b) { return a.branch < b.branch; });

  auto main =
      std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.branch == scoped; });
  if (main == lanes.end()) {
    // No lane holds the file: the longest history leads; a tie goes to the later lane.
    std::size_t best = 0;
    for (auto it = lanes.begin(); it != lanes.end(); ++it) {
      const std::size_t depth = first_parent_depth(repo, it->tip, kGraphDepthCap);
      if (main == lanes.end() || depth >= best) {
        best = depth;
        main = it;
      }
    }
  }
  std::iter_swap(lanes.begin(), main);

  models::replies::SongGraph reply;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    lanes[i].index = i;
    // Renames carry the log along.
    lanes[i].created = git::branch_log_start(repo, lanes[i].branch);
    reply.lanes.push_back(songs::short_variation(lanes[i].branch));
  }

  std::unordered_map<std::string, std::string> versions;  // commit id -> version name
  const std::string tag_prefix = songs::song_tag_prefix(c.file);
  if (auto tags = git::list_tags(repo)) {
    for (const auto& tag : *tags) {
      if (!tag.name.starts_with(tag_prefix)) continue;
      auto id = git::Oid::parse(tag.id);
      if (auto commit = id ? git::peeled_commit_id(repo, *id) : Result<git::Oid>(id.error()))
        versions[commit->hex()] = tag.name.substr(tag_prefix.size());
    }
  }

  std::vector<PlacedNode> placed;
  std::unordered_set<std::string> seen;
  std::size_t states = 0;  // the song's states in all, drawn or not
  std::size_t registrations = 0;  // of those, the registering commit
  StandIns stand_ins;
  // A rename's version mark and tip mark, for the save it stands for.
  std::unordered_map<std::string, std::string> renamed_versions;
  std::unordered_set<std::string> renamed_tips;
  for (const Lane* lane : oldest_first(lanes)) {
    std::optional<git::CommitHead> commit = lane->tip;
    std::size_t depth = 0;
    std::optional<std::string> pending_version;
    bool pending_tip = true;
    bool passed_rename = false;
    while (states < kGraphCountCap) {
      const std::string id = commit->id.hex();
      if (seen.contains(id)) {
        if (pending_version) renamed_versions.emplace(id, *pending_version);
        if (pending_tip && passed_rename) renamed_tips.insert(id);
        break;
      }
      seen.insert(id);
      const CommitRole role = commit_role(*commit);
      // The folder as registered is where the song's tracking began when it
      // held the song's file; for a song that came later it is no state.
      if (role == CommitRole::init && !holds_song_file(repo, *commit, names)) break;
      if (role == CommitRole::bookkeeping) {
        if (auto version = versions.find(id); version != versions.end() && !pending_version)
          pending_version = version->second;
        auto parent = first_parent(repo, *commit);
        if (!parent) break;
        stand_ins.note(id, parent->id.hex());
        passed_rename = true;
        commit = std::move(parent);
        continue;
      }
      ++states;
      if (role == CommitRole::init) ++registrations;
      // Past the limit the walk only counts, and marks the history seen, so a
      // younger lane stops where it meets it rather than drawing it as its own.
      if (depth < limit) {
        PlacedNode node{.node = graph_node(*commit, lane->index, reply.lanes[lane->index], pending_tip, versions),
                        .depth = depth};
        if (!node.node.version && pending_version) node.node.version = pending_version;
        node.node.registration = role == CommitRole::init;
        placed.push_back(std::move(node));
      }
      pending_version.reset();
      pending_tip = false;
      ++depth;
      if (role == CommitRole::init) break;
      commit = first_parent(repo, *commit);
      if (!commit) break;
    }
  }

  for (PlacedNode& p : placed) {
    for (std::string& parent : p.node.parents) parent = stand_ins.resolve(repo, parent);
    // A merge of a rename and its own save draws one edge.
    std::vector<std::string> unique;
    for (std::string& parent : p.node.parents)
      if (std::find(unique.begin(), unique.end(), parent) == unique.end()) unique.push_back(std::move(parent));
    p.node.parents = std::move(unique);
    if (renamed_tips.contains(p.node.id)) p.node.is_tip = true;
    if (auto version = renamed_versions.find(p.node.id); version != renamed_versions.end() && !p.node.version)
      p.node.version = version->second;
  }

  std::stable_sort(placed.begin(), placed.end(), [](const PlacedNode& a, const PlacedNode& b) {
    if (a.node.timestamp != b.node.timestamp) return a.node.timestamp < b.node.timestamp;
    if (a.node.lane != b.node.lane) return a.node.lane < b.node.lane;
    return a.depth > b.depth;
  });
  const std::size_t skip = placed.size() > limit ? placed.size() - limit : 0;
  for (std::size_t i = skip; i < placed.size(); ++i)
    reply.nodes.push_back(std::move(placed[i].node));
  reply.total = states;
  reply.saves = states - registrations;

  // Lane 0 is the file's own lane whenever the file is on one of them.
  reply.current = reply.lanes.front();
  return reply;
}

}  // namespace

namespace {

bool trash_in_state_folder() { return std::getenv("TARNO_DIR") != nullptr; }

}  // namespace

std::string_view trash_place() {
  return trash_in_state_folder() ? "the state folder's trash" : "the Trash";
}

Result<fs::path> move_to_trash(const fs::path& file) {
  if (!trash_in_state_folder()) {
    auto moved = platform::move_to_user_trash(file);
    if (!moved) return Error("move to Trash failed: " + moved.error().message());
    return moved;
  }
  TARNO_TRY_ASSIGN(state_dir, config::tarno_dir());
  const fs::path trash = state_dir / "trash";
  // Private like the rest of the state directory: deleted songs are the user's work.
  if (auto made = config::create_private_dirs(trash); !made)
    return std::move(made).error().context(fmt::format("Failed to create '{}'", trash.string()));
  return platform::move_into_folder(file, trash);
}

std::size_t first_parent_depth(git_repository& repo, const git::CommitHead& commit, std::size_t cap) {
  std::size_t count = 1;
  std::optional<git::CommitHead> current = commit;
  while (count < cap && (current = first_parent(repo, *current))) ++count;
  return count;
}

bool is_song(const scopes::ScopeState& scope, const fs::path& folder, std::string_view file) {
  const fs::path path = folder / file;
  if (path_taken(path) && !is_plain_regular_file(path)) return false;
  return scope.file_branches.contains(std::string(file)) ||
         (git::has_als_extension(file) && is_plain_regular_file(path));
}

void drop_song_history(git_repository& repo, scopes::ScopeState& scope, std::string_view file) {
  if (!slug_shared(scope, file)) {
    if (auto branches = song_branches(repo, file)) {
      for (const auto& branch : *branches) {
        if (auto ref = git::lookup_branch(repo, branch.name)) (void)git_branch_delete(ref->get());
      }
    }
    const std::string tag_prefix = songs::song_tag_prefix(file);
    if (auto tags = git::list_tags(repo)) {
      for (const auto& tag : *tags)
        if (tag.name.starts_with(tag_prefix)) (void)git_tag_delete(&repo, tag.name.c_str());
    }
  }
  scope.file_branches.erase(std::string(file));
}

std::optional<Response> refuse_unknown_song(const config::RepoConfig& project, std::string_view file) {
  auto folder = config::expand_tilde(project.path);
  if (!folder) return models::error_response("Failed to open repo: ", folder.error());
  auto scope = scopes::ScopeState::load(project.name);
  if (is_song(scope ? *scope : scopes::ScopeState{}, *folder, file)) return std::nullopt;
  return models::error_response("Unknown song: " + std::string(file));
}

Response handle_song_rename(DaemonState& state, const cmd::SongRename& command) {
  if (auto refused = refuse_bad_song_file(command.file)) return std::move(*refused);
  auto project = find_project(state, command.repo);
  if (!project) return models::error_response("Unknown repo: " + command.repo);
  auto lock = state.repo_lock(project->name);
  auto guard = lock_for_command(*lock);
  if (!guard) return models::error_response("", guard.error());
  return rename_song(state, *project, command);
}

Response handle_song_delete(DaemonState& state, const cmd::SongDelete& command) {
  if (auto refused = refuse_bad_song_file(command.file)) return std::move(*refused);
  return with_locked_project(state, command.repo, [&](OpenProject& open) {
    return delete_song(state, open.config, open.folder, open.repo, command);
  });
}

Response handle_song_graph(DaemonState& state, const cmd::SongGraph& command) {
  if (auto refused = refuse_bad_song_file(command.file)) return std::move(*refused);
  auto project = find_project(state, command.repo);
  if (!project) return models::error_response("Unknown repo: " + command.repo);
  if (auto unknown = refuse_unknown_song(*project, command.file)) return std::move(*unknown);
  std::string scoped;
  std::vector<std::string> names{command.file};
  if (auto scope = scopes::ScopeState::load(project->name)) {
    scoped = scope->branch_for_file(command.file);
    names = song_file_names(*scope, command.file);
  }
  const std::size_t limit = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(command.n.value_or(kDefaultGraphNodes), 1, kMaxGraphNodes));
  return with_repo(state, project->name,
                   [&](git_repository& repo) { return song_graph(repo, command, scoped, names, limit); });
}

}  // namespace tarno::handlers::tracks
