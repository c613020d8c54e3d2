/*
 * Resolves which registered project a command means when it names one by folder. repo_at_path
 * scans the configured projects in order, and apply_project_addressing uses it to rewrite an
 * addressed command's repo to a registered name, trying names before folders.
 */
#include "handlers/addressing.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tarno::handlers {

std::optional<config::RepoConfig> repo_at_path(std::span<const config::RepoConfig> repos,
                                               const std::filesystem::path& path) {
  for (const config::RepoConfig& repo : repos) {
    if (config::same_path(repo.path, path)) return repo;
    // Without a home folder a `~` folder can only match as written.
    if (auto expanded = config::expand_tilde(repo.path);
        expanded && config::same_path(*expanded, path))
      return repo;
  }
  return std::nullopt;
}

void apply_project_addressing(models::Command& command, std::span<const config::RepoConfig> repos) {
  auto addressing = command.repo_addressing_mut();
  if (!addressing) return;
  std::optional<std::filesystem::path> path = std::exchange(addressing->path, std::nullopt);

  std::optional<config::RepoConfig> found;
  if (path) {
    found = repo_at_path(repos, *path);
  } else {
    const std::string& repo = addressing->repo;
    const bool is_name = std::any_of(repos.begin(), repos.end(),
                                     [&](const config::RepoConfig& r) { return r.name == repo; });
    // A registered name stays as sent, so a text that is one project's name and another project's
    // folder still means the named project.
    if (is_name) return;
    found = repo_at_path(repos, std::filesystem::path(repo));
  }
  if (found) addressing->repo = found->name;
}

}  // namespace tarno::handlers
