/*
 * Reads, writes and updates one project's scope record, stored as scopes.json under the project's
 * state folder. from_json accepts an object whose members come in any order, or an array that
 * gives them by position; both forms go through read_member, indexed by kMembers, while to_json
 * always writes the object form. load treats a missing file or a missing folder on its path as the
 * default record, and it checks UTF-8 before parsing. discover_als_files adds new top-level song
 * files at default_branch, and reconcile_with_repo points entries whose branch is gone at HEAD's
 * branch.
 */
#include "scopes.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "config.hpp"
#include "git/git.hpp"
#include "git/handles.hpp"
#include "git/naming.hpp"
#include "json/json.hpp"
#include "utf8.hpp"

namespace tarno::scopes {
namespace fs = std::filesystem;

namespace {

// This order is both the index read_member switches on and the position each value takes in the
// array form, so a new member must go in both places.
constexpr std::string_view kMembers[] = {"file_branches", "default_branch", "prior_names"};

Result<std::string> read_text(const json::Value& value, std::string_view expected) {
  if (!value.is_string()) return Error(json::invalid_type(value, expected));
  return value.as_string();
}

// Reads member `index` (kMembers order) into the record. Inside the two maps a
// repeated file name keeps its last value.
Result<void> read_member(std::size_t index, const json::Value& value, ScopeState& state) {
  // Index 0 is file_branches and 1 is default_branch; every other index reads as prior_names.
  switch (index) {
    case 0: {
      if (!value.is_object()) return Error(json::invalid_type(value, "a map"));
      for (const json::Member& m : value.as_object()) {
        TARNO_TRY_ASSIGN(branch, read_text(m.value, "a string"));
        // insert_or_assign rather than emplace, so a later duplicate key replaces the earlier
        // value.
        state.file_branches.insert_or_assign(m.key, std::move(branch));
      }
      return success();
    }
    case 1: {
      TARNO_TRY_ASSIGN(branch, read_text(value, "a string"));
      state.default_branch = std::move(branch);
      return success();
    }
    default: {
      if (!value.is_object()) return Error(json::invalid_type(value, "a map"));
      for (const json::Member& m : value.as_object()) {
        // A single non-array value, or a non-string name inside one, fails the whole member.
        if (!m.value.is_array()) return Error(json::invalid_type(m.value, "a sequence"));
        std::vector<std::string> names;
        for (const json::Value& name : m.value.as_array()) {
          TARNO_TRY_ASSIGN(text, read_text(name, "a string"));
          names.push_back(std::move(text));
        }
        state.prior_names.insert_or_assign(m.key, std::move(names));
      }
      return success();
    }
  }
}

// Whether a local branch of that name exists; a name git cannot look up
// counts as missing.
bool local_branch_exists(git_repository& repo, std::string_view name) {
  // branch_exists yields either an error or a bool, and an error makes this false just as false
  // does.
  auto exists = git::branch_exists(repo, name);
  return exists && *exists;
}

}  // namespace

Result<fs::path> state_path(std::string_view project) {
  TARNO_TRY_ASSIGN(dir, config::project_state_dir(project));
  return dir / "scopes.json";
}

std::string to_json(const ScopeState& state) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("file_branches").begin_object();
  for (const auto& [file, branch] : state.file_branches) w.key(file).string(branch);
  w.end_object();
  w.key("default_branch").string(state.default_branch);
  w.key("prior_names").begin_object();
  for (const auto& [file, names] : state.prior_names) {
    w.key(file).begin_array();
    for (const std::string& name : names) w.string(name);
    w.end_array();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

Result<ScopeState> from_json(std::string_view text) {
  TARNO_TRY_ASSIGN(doc, json::parse(text));
  ScopeState state;
  if (doc.is_object()) {
    // A member name seen twice is refused, and keys that match no member are passed over without
    // error.
    bool seen[std::size(kMembers)] = {};
    for (const json::Member& m : doc.as_object()) {
      for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (m.key != kMembers[i]) continue;
        if (seen[i]) return Error(fmt::format("duplicate field `{}`", m.key));
        seen[i] = true;
        TARNO_TRY(read_member(i, m.value, state).context(fmt::format("in `{}`", m.key)));
      }
    }
  } else if (doc.is_array()) {
    const json::Array& values = doc.as_array();
    // A shorter array leaves the remaining members at their defaults; for example, [{"A.als":"b"}]
    // fills only file_branches, and default_branch stays "main".
    if (values.size() > std::size(kMembers))
      return Error(fmt::format("invalid length {}, expected at most {} elements", values.size(),
                               std::size(kMembers)));
    for (std::size_t i = 0; i < values.size(); ++i)
      TARNO_TRY(read_member(i, values[i], state).context(fmt::format("in `{}`", kMembers[i])));
  } else {
    return Error(json::invalid_type(doc, "struct ScopeState"));
  }
  return state;
}

Result<ScopeState> ScopeState::load(std::string_view project) {
  TARNO_TRY_ASSIGN(path, state_path(project));
  struct stat st {};
  // Only ENOENT or ENOTDIR means absent; any other stat failure falls through, so read_whole_file
  // reports it. errno is read only when stat has failed.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return ScopeState{};
  auto text = config::read_whole_file(path);
  if (!text)
    return std::move(text).error().context(fmt::format("Failed to read {}", path.string()));
  // Checked before parsing, so bad bytes are reported as a read failure of that path.
  if (!utf8::is_valid(*text))
    return Error("stream did not contain valid UTF-8")
        .context(fmt::format("Failed to read {}", path.string()));
  return from_json(*text).context("Failed to parse scopes.json");
}

Result<void> ScopeState::save(std::string_view project) const {
  TARNO_TRY_ASSIGN(dir, config::project_state_dir(project));
  // On a project's first save the state folder may not exist yet.
  TARNO_TRY(config::create_private_dirs(dir));
  return config::atomic_write(dir / "scopes.json", to_json(*this))
      .context("Failed to write scopes.json");
}

std::string ScopeState::branch_for_file(std::string_view file) const {
  // The std::less<> comparator lets find take a string_view without building a string.
  if (auto it = file_branches.find(file); it != file_branches.end()) return it->second;
  return default_branch;
}

void ScopeState::set_file_branch(std::string_view file, std::string_view branch) {
  file_branches.insert_or_assign(std::string(file), std::string(branch));
}

Result<std::vector<std::string>> ScopeState::discover_als_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error(ec.message());
  std::vector<std::string> added;
  // increment(ec) is used instead of ++ so that a listing failure comes back as an Error rather
  // than an exception; ec is checked in each pass and again after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message());
    std::string name = it->path().filename().native();
    // Skipping names that are not valid UTF-8 keeps every stored name within what load accepts.
    if (!utf8::is_valid(name) || !git::has_als_extension(name)) continue;
    // A link is no song: one could lead anywhere outside the project.
    std::error_code type_ec;
    // symlink_status does not follow links, so a link, even one to a regular file, fails this
    // test; an entry whose status cannot be read fails it too.
    if (!fs::is_regular_file(fs::symlink_status(it->path(), type_ec))) continue;
    // A name that already has an entry keeps its branch and is not reported as added.
    if (file_branches.contains(name)) continue;
    file_branches.emplace(name, default_branch);
    added.push_back(std::move(name));
  }
  if (ec) return Error(ec.message());
  return added;
}

bool ScopeState::reconcile_with_repo(git_repository& repo) {
  git_reference* raw = nullptr;
  // Failure here covers a repository without commits; the record is then left untouched.
  if (git_repository_head(&raw, &repo) != 0) return false;
  git::RefPtr head(raw);
  // A detached HEAD names no branch to fall back on.
  if (git_reference_is_branch(head.get()) == 0) return false;
  const char* short_name = nullptr;
  if (git_branch_name(&short_name, head.get()) != 0 || short_name == nullptr) return false;
  const std::string head_branch = short_name;
  // A non-UTF-8 branch name would make the saved file fail load's check.
  if (!utf8::is_valid(head_branch)) return false;

  bool changed = false;
  // Example: with default_branch "dev" deleted and HEAD on "main", the default becomes "main"; if
  // "dev" still exists, it is kept.
  if (default_branch != head_branch && !local_branch_exists(repo, default_branch)) {
    default_branch = head_branch;
    changed = true;
  }
  for (auto& [file, branch] : file_branches) {
    if (branch != head_branch && !local_branch_exists(repo, branch)) {
      branch = head_branch;
      changed = true;
    }
  }
  // True only when at least one branch name was rewritten.
  return changed;
}

}  // namespace tarno::scopes
