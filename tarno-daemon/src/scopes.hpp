#pragma once
// Scope state of one project: which branch (variation) each song file on disk
// holds, the branch of files without an entry, and the earlier names of
// renamed songs. Kept in <state directory>/state/<project>/scopes.json; loaded,
// changed and saved within one command or save, under the project's lock.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

struct git_repository;

namespace tarno::scopes {

struct ScopeState {
  // Song file name (Song.als) to the short branch name its file holds.
  std::map<std::string, std::string, std::less<>> file_branches;
  std::string default_branch = "main";
  // Song file name to its earlier names, the most recent first.
  std::map<std::string, std::vector<std::string>, std::less<>> prior_names;

  // The project's record; the default record when scopes.json is missing.
  // Errors: "Failed to read <path>: …", "Failed to parse scopes.json: …",
  // "Invalid project name '<name>'".
  static Result<ScopeState> load(std::string_view project);
  // Writes scopes.json atomically ("Failed to write scopes.json: …").
  Result<void> save(std::string_view project) const;

  // The file's entry, else default_branch.
  std::string branch_for_file(std::string_view file) const;
  void set_file_branch(std::string_view file, std::string_view branch);

  // Maps every top-level song file of `folder` (a regular file, never a link)
  // that has no entry yet to default_branch; returns the names added, in
  // listing order.
  Result<std::vector<std::string>> discover_als_files(const std::filesystem::path& folder);

  // Points default_branch and every entry whose branch no longer exists at
  // HEAD's branch. Does nothing (false) without commits or with HEAD detached.
  bool reconcile_with_repo(git_repository& repo);

  bool operator==(const ScopeState&) const = default;
};

// <state directory>/state/<project>/scopes.json; refuses names that are not a
// single folder name ("Invalid project name '<name>'").
Result<std::filesystem::path> state_path(std::string_view project);

// The file's text: pretty JSON, members in the order file_branches,
// default_branch, prior_names, no final line break.
std::string to_json(const ScopeState& state);
// Reads scopes.json text (object in any member order, or array in member order).
Result<ScopeState> from_json(std::string_view text);

}  // namespace tarno::scopes
