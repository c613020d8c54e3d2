/*
 * Serves the daemon's system commands: searching for unregistered projects, listing what was
 * found, editing the watch paths in the discovery state and installing the launch agent. Commands
 * that change the discovery state run their slow folder searches first. They then pass
 * scanner::update a lambda that edits the freshly loaded state. A local Stage value, advanced
 * inside each lambda, records how far an update got, so discovery_failure can word its error. The
 * listing commands load the state directly and change nothing.
 */
#include "handlers/system.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "launchd.hpp"
#include "scanner.hpp"

namespace tarno::handlers::system {
namespace {

namespace fs = std::filesystem;
using models::Response;
using scanner::DiscoveredProject;
using scanner::DiscoveryState;

// Where a scanner::update call stopped, so its error gets the right text.
enum class Stage { Loading, Changing, Saving };

// Stage stays Loading when the lambda never ran. Changing marks an error returned by the lambda's
// own edit, which goes out with its bare message. Saving covers any failure after the edit.
Response discovery_failure(Stage stage, const Error& error) {
  switch (stage) {
    case Stage::Loading:
      return models::error_response("Failed to load discovery state: ", error);
    case Stage::Changing:
      return models::error_response(error.message());
    case Stage::Saving:
      break;
  }
  return models::error_response("Failed to save discovery state: ", error);
}

// An unreadable configuration only means the filter knows no registered project.
config::Config load_config() {
  auto loaded = config::Config::load();
  if (!loaded) return config::Config::defaults();
  return std::move(*loaded);
}

std::vector<DiscoveredProject> search(const fs::path& folder, const config::Config& config) {
  std::vector<DiscoveredProject> found;
  // Collects every project under folder, then drops those the configuration already registers.
  scanner::scan_recursive(folder, found);
  return scanner::filter_already_initialized(std::move(found), config);
}

}  // namespace

Response handle_rescan(const std::function<void(std::size_t discovered)>& changed) {
  // Loaded only for the watch paths to search up front; scanner::update reloads the state it
  // edits, which may list other paths by then.
  auto before = DiscoveryState::load();
  if (!before) return models::error_response("Failed to load discovery state: ", before.error());
  const config::Config config = load_config();

  // The searches run before discovery.json is locked: they may take minutes,
  // and status, init and the other system commands must not wait for them.
  spdlog::info("Starting full rescan of home directory");
  auto home = scanner::filter_already_initialized(scanner::scan_home_directory(), config);
  spdlog::info("Rescan found projects count={}", home.size());
  std::vector<std::pair<fs::path, std::vector<DiscoveredProject>>> watched;
  // Each watch path is paired with its results, so the locked step can reuse them instead of
  // searching again.
  for (const auto& watch : before->watch_paths) watched.emplace_back(watch, search(watch, config));

  Stage stage = Stage::Loading;
  std::optional<std::size_t> listed;
  auto saved = scanner::update([&](DiscoveryState& state) -> Result<void> {
    // Nothing in this lambda returns an error, so once it runs, any failure is the write.
    stage = Stage::Saving;
    const auto was = state.discovered;
    // The list is rebuilt from scratch: a project no longer found drops out.
    state.discovered.clear();
    for (const auto& project : home) state.add_discovered(project);
    // Iterates the locked state's watch paths, so results for a path removed during the search are
    // ignored.
    for (const auto& watch : state.watch_paths) {
      auto done = std::find_if(watched.begin(), watched.end(),
                               [&](const auto& entry) { return config::same_path(entry.first, watch); });
      // A watch path added while the search ran is searched now.
      const auto found = done != watched.end() ? done->second : search(watch, config);
      for (const auto& project : found) state.add_discovered(project);
    }
    state.initial_scan_done = true;
    // Compared as whole vectors, so the same projects in another order also count as a change;
    // listed stays empty when nothing changed.
    if (state.discovered != was) listed = state.discovered.size();
    return success();
  });
  if (!saved) return discovery_failure(stage, saved.error());
  // The callback runs only after the save succeeded, and the empty default callback is skipped.
  if (listed && changed) changed(*listed);
  return models::replies::Ok{};
}

Response handle_discover() {
  // Read without going through scanner::update; the loaded copy is thrown away, so its fields are
  // moved into the reply.
  auto state = DiscoveryState::load();
  if (!state) return models::error_response("Failed to load discovery state: ", state.error());
  models::replies::Discovered reply;
  for (auto& project : state->discovered)
    reply.projects.push_back(models::DiscoveredProjectInfo{
        .path = std::move(project.path), .name = std::move(project.name), .als_files = std::move(project.als_files)});
  return reply;
}

Response handle_watch_path_add(const fs::path& path) {
  auto expanded = config::expand_tilde(path);
  if (!expanded) return models::error_response(expanded.error().message());
  const fs::path folder = std::move(*expanded);
  const config::Config config = load_config();
  // Searched before discovery.json is locked, for the same reason as rescan.
  const auto found = search(folder, config);

  Stage stage = Stage::Loading;
  auto saved = scanner::update([&](DiscoveryState& state) -> Result<void> {
    // An error from add_watch_path is reported as Changing, so its message goes out without the
    // state prefix. The found projects are added only after the path was accepted.
    stage = Stage::Changing;
    TARNO_TRY(state.add_watch_path(folder));
    stage = Stage::Saving;
    for (const auto& project : found) state.add_discovered(project);
    return success();
  });
  if (!saved) return discovery_failure(stage, saved.error());
  spdlog::info("Added watch path path={}", folder.string());
  return models::replies::Ok{};
}

Response handle_watch_path_remove(const fs::path& path) {
  auto expanded = config::expand_tilde(path);
  if (!expanded) return models::error_response(expanded.error().message());
  const fs::path folder = std::move(*expanded);

  Stage stage = Stage::Loading;
  auto saved = scanner::update([&](DiscoveryState& state) -> Result<void> {
    stage = Stage::Saving;
    // Removes every entry naming the same folder; a path that is not listed changes nothing, and
    // the command still succeeds.
    std::erase_if(state.watch_paths, [&](const fs::path& watch) { return config::same_path(watch, folder); });
    return success();
  });
  if (!saved) return discovery_failure(stage, saved.error());
  spdlog::info("Removed watch path path={}", folder.string());
  return models::replies::Ok{};
}

Response handle_watch_path_list() {
  auto state = DiscoveryState::load();
  if (!state) return models::error_response("Failed to load discovery state: ", state.error());
  return models::replies::WatchPaths{.paths = std::move(state->watch_paths)};
}

Response handle_launchd_install() {
  // The result is a failure, a skip under a sandbox, or some other outcome; only the last goes on
  // to loading.
  auto installed = launchd::install_plist();
  if (!installed)
    return models::error_response("Failed to install launchd plist: ", installed.error());
  // A sandboxed run writes no agent; "ok" would tell the client it did.
  if (*installed == launchd::Install::SkippedSandboxed)
    return models::error_response(
        "Not installed: TARNO_DIR is set — a daemon with its own state folder never starts at login");
  // The agent file is in place and takes effect at the next login anyway.
  if (auto loaded = launchd::load_plist(); !loaded)
    spdlog::warn("Plist installed but failed to load: {}", loaded.error().message());
  return models::replies::Ok{};
}

}  // namespace tarno::handlers::system
