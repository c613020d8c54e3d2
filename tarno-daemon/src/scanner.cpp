/*
 * Finds folders holding .als song files and keeps the findings in discovery.json in the tarno
 * directory. scan_into walks a tree depth-first on an explicit stack. It skips pseudo file
 * systems, folders whose names start with a dot, and any folder already seen by device and inode.
 * A folder with song files becomes a DiscoveredProject and is not searched further. DiscoveryState
 * moves through to_json and from_json. update runs load, the caller's change, a filter against
 * registered repositories and save under one process-wide mutex. run_startup_scan searches without
 * that lock and merges its results through update.
 */
#include "scanner.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "json/json.hpp"
#include "models/response.hpp"
#include "utf8.hpp"

namespace tarno::scanner {
namespace {

namespace fs = std::filesystem;

// Guards every load-change-save of discovery.json within this process.
std::mutex& discovery_mutex() {
  // A function-local static is built on first call, so no order of static initialisation between
  // files matters.
  static std::mutex mu;
  return mu;
}

bool is_song_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;  // follows links
  std::string ext = entry.path().extension().string();
  // The extension includes its dot, hence size 4; OR-ing 0x20 lowercases ASCII letters, so ".als",
  // ".ALS" and ".Als" all match.
  return ext.size() == 4 && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'l' && (ext[3] | 0x20) == 's';
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  // The error_code form makes an entry whose status cannot be read count as no folder instead of
  // throwing.
  return entry.is_directory(ec);
}

// "/music/Set/" has an empty filename, so its parent "/music/Set" gives "Set"; "/" gives nothing
// either way and becomes "unnamed", as does a name that is not valid UTF-8.
std::string folder_name(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (name.empty()) name = folder.parent_path().filename().string();  // a trailing separator
  if (name.empty()) return "unnamed";
  return utf8::is_valid(name) ? name : "unnamed";
}

// Two paths to one folder, through links or mounts, compare equal; the defaulted ordering lets
// std::set hold these.
struct FolderId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const fs::path& folder) {
  struct stat st {};
  // stat follows links, so a link to a folder gets the target's identity; a failed stat gives
  // nullopt, and callers skip the folder.
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// Pseudo file systems have endless or self-referencing trees. A folder link can
// lead into them from anywhere (home/root -> /), so they are also known by
// device; a /proc that is no mount of its own shares the root's device and
// must not count.
bool is_pseudo_file_system(const fs::path& folder, const FolderId& id) {
  // Computed once on first call, so a /proc or /sys mounted later is known only by its path.
  static const std::vector<dev_t> pseudo_devices = [] {
    std::vector<dev_t> devices;
    auto root = folder_id("/");
    for (const char* mount : {"/proc", "/sys"}) {
      auto mounted = folder_id(mount);
      if (mounted && root && mounted->dev != root->dev) devices.push_back(mounted->dev);
    }
    return devices;
  }();
  // Matched by exact path, which also covers /dev, which has no device test at all.
  if (folder == "/proc" || folder == "/sys" || folder == "/dev") return true;
  return std::find(pseudo_devices.begin(), pseudo_devices.end(), id.dev) != pseudo_devices.end();
}

// Explicit stacks: folder trees are outside input and may be very deep.
void scan_into(const fs::path& root, std::vector<DiscoveredProject>& out, std::set<FolderId>& seen) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    auto id = folder_id(folder);
    // Skips a folder that cannot be stat'ed, a pseudo file system, or one already visited; the
    // last also breaks link cycles.
    if (!id || is_pseudo_file_system(folder, *id) || !seen.insert(*id).second) continue;
    std::vector<std::string> songs;
    std::vector<fs::path> subfolders;
    std::error_code ec;
    // An error ends this folder's listing but keeps what was gathered so far; an unreadable folder
    // yields nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_song_file(*it)) {
        if (utf8::is_valid(name)) songs.push_back(name);
      } else if (is_folder(*it) && !name.starts_with(".")) {
        subfolders.push_back(it->path());
      }
    }
    // Once a folder holds songs, its subfolders are not pushed, so a project inside another
    // project is not reported apart.
    if (!songs.empty()) {
      // A path we cannot write to discovery.json is not kept.
      if (utf8::is_valid(folder.string()))
        out.push_back(DiscoveredProject{folder, folder_name(folder), std::move(songs)});
      continue;
    }
    // Listing order: the stack pops the last pushed first.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(*it);
  }
}

// The file's folder comes from config::tarno_dir; an error there is returned as it is.
Result<fs::path> discovery_file() {
  TARNO_TRY_ASSIGN(dir, config::tarno_dir());
  return dir / "discovery.json";
}

// A single non-string element fails the whole array; `what` only names the expected type in the
// error.
Result<std::vector<std::string>> read_string_array(const json::Value& value, std::string_view what) {
  if (!value.is_array()) return Error(json::invalid_type(value, what));
  std::vector<std::string> out;
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) return Error(json::invalid_type(item, "a string"));
    out.push_back(item.as_string());
  }
  return out;
}

// All three fields are required; any other field is ignored.
Result<DiscoveredProject> read_project(const json::Value& value) {
  if (!value.is_object()) return Error(json::invalid_type(value, "struct DiscoveredProject"));
  const json::Value* path = value.find("path");
  const json::Value* name = value.find("name");
  const json::Value* files = value.find("als_files");
  if (!path) return Error("missing field `path`");
  if (!name) return Error("missing field `name`");
  if (!files) return Error("missing field `als_files`");
  if (!path->is_string()) return Error(json::invalid_type(*path, "path string"));
  if (!name->is_string()) return Error(json::invalid_type(*name, "a string"));
  TARNO_TRY_ASSIGN(als_files, read_string_array(*files, "a sequence"));
  return DiscoveredProject{path->as_string(), name->as_string(), std::move(als_files)};
}

}  // namespace

std::string to_json(const DiscoveryState& state) {
  // Keys are written in a fixed order, and each path is written through its string form.
  json::Writer out(json::Style::Pretty);
  out.begin_object();
  out.key("initial_scan_done").boolean(state.initial_scan_done);
  out.key("watch_paths").begin_array();
  for (const auto& p : state.watch_paths) out.string(p.string());
  out.end_array();
  out.key("discovered").begin_array();
  for (const auto& project : state.discovered) {
    out.begin_object();
    out.key("path").string(project.path.string());
    out.key("name").string(project.name);
    out.key("als_files").begin_array();
    for (const auto& f : project.als_files) out.string(f);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

Result<DiscoveryState> from_json(std::string_view text) {
  TARNO_TRY_ASSIGN(root, json::parse(text));
  if (!root.is_object()) return Error(json::invalid_type(root, "struct DiscoveryState"));
  DiscoveryState state;
  std::set<std::string> seen;
  // Other top-level keys are skipped, a known key given twice is an error, and a missing one keeps
  // DiscoveryState's default.
  for (const auto& member : root.as_object()) {
    if (member.key != "initial_scan_done" && member.key != "watch_paths" && member.key != "discovered")
      continue;
    if (!seen.insert(member.key).second) return Error("duplicate field `" + member.key + "`");
    const json::Value& v = member.value;
    if (member.key == "initial_scan_done") {
      if (!v.is_bool()) return Error(json::invalid_type(v, "a boolean"));
      state.initial_scan_done = v.as_bool();
    } else if (member.key == "watch_paths") {
      TARNO_TRY_ASSIGN(paths, read_string_array(v, "a sequence"));
      for (auto& p : paths) state.watch_paths.emplace_back(std::move(p));
    } else {
      if (!v.is_array()) return Error(json::invalid_type(v, "a sequence"));
      for (const auto& item : v.as_array()) {
        TARNO_TRY_ASSIGN(project, read_project(item));
        state.discovered.push_back(std::move(project));
      }
    }
  }
  return state;
}

Result<DiscoveryState> DiscoveryState::load() {
  TARNO_TRY_ASSIGN(file, discovery_file());
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so it goes on to the read below.
  // Without a file, a fresh state watches ~/Music/Ableton/Projects when it exists, and nothing is
  // written.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    DiscoveryState state;
    if (auto home = config::home_dir()) {
      fs::path projects = *home / "Music" / "Ableton" / "Projects";
      if (fs::exists(projects, ec)) state.watch_paths.push_back(projects);
    }
    return state;
  }
  std::ifstream in(file, std::ios::binary);
  // The open's errno names the cause, with the file's path in front.
  if (!in) return posix_error(file.string(), errno).context("Failed to read discovery.json");
  std::ostringstream text;
  text << in.rdbuf();
  auto state = from_json(text.str());
  if (!state) return std::move(state).error().context("Failed to parse discovery.json");
  return state;
}

Result<void> DiscoveryState::save() const {
  TARNO_TRY_ASSIGN(file, discovery_file());
  TARNO_TRY(config::create_private_dirs(file.parent_path()));
  // Any path that is not valid UTF-8 fails the save before anything is written.
  for (const auto& p : watch_paths)
    if (!utf8::is_valid(p.string())) return Error("path contains invalid UTF-8 characters");
  for (const auto& p : discovered)
    if (!utf8::is_valid(p.path.string())) return Error("path contains invalid UTF-8 characters");
  auto written = config::atomic_write(file, to_json(*this));
  if (!written) return std::move(written).error().context("Failed to write discovery.json");
  return success();
}

void DiscoveryState::add_discovered(DiscoveredProject project) {
  // A project already known by same_path is dropped; the first entry stays.
  for (const auto& known : discovered)
    if (config::same_path(known.path, project.path)) return;
  discovered.push_back(std::move(project));
}

// Checks run in order: the path exists, a song file lies somewhere below it, the path is valid
// UTF-8, and only then is it compared with known paths. A path already watched returns success
// with no change.
Result<void> DiscoveryState::add_watch_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Error("Path does not exist: " + path.string());
  if (!has_als_files_recursive(path))
    return Error("No .als files found in " + path.string() +
                 " — are you sure this is an Ableton project directory?");
  if (!utf8::is_valid(path.string())) return Error("path contains invalid UTF-8 characters");
  for (const auto& known : watch_paths)
    if (config::same_path(known, path)) return success();
  watch_paths.push_back(path);
  return success();
}

Result<void> update(const std::function<Result<void>(DiscoveryState&)>& change) {
  // The whole load-change-save runs under the lock; a failing change returns before save and
  // leaves the file as it was.
  std::scoped_lock lock(discovery_mutex());
  TARNO_TRY_ASSIGN(state, DiscoveryState::load());
  TARNO_TRY(change(state));
  // A search filters with the registrations of its start; init registers
  // before it updates this file, so filtering again here drops a project
  // registered while a search ran. An unreadable config.toml filters by
  // repository folders alone.
  auto registered = config::Config::load();
  // When config.toml cannot be loaded, Config::defaults() is used for the filter.
  state.discovered = filter_already_initialized(
      std::move(state.discovered), registered ? *registered : config::Config::defaults());
  return state.save();
}

// The same walk as scan_into, but it returns at the first song file; a path that cannot be stat'ed
// gives false.
bool has_als_files_recursive(const fs::path& folder) {
  std::set<FolderId> seen;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    auto id = folder_id(current);
    if (!id || is_pseudo_file_system(current, *id) || !seen.insert(*id).second) continue;
    std::error_code ec;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_song_file(*it)) return true;
      if (is_folder(*it) && !it->path().filename().string().starts_with("."))
        pending.push_back(it->path());
    }
  }
  return false;
}

void scan_recursive(const fs::path& folder, std::vector<DiscoveredProject>& out) {
  // A fresh seen set per call, so separate calls do not share visited folders.
  std::set<FolderId> seen;
  scan_into(folder, out, seen);
}

std::vector<DiscoveredProject> scan_directory(const fs::path& folder) {
  std::vector<DiscoveredProject> out;
  scan_recursive(folder, out);
  return out;
}

// Only the home folder's subfolders are searched, so song files lying directly in home are not
// found. One seen set serves all of them, so a folder reachable from two of them is reported once.
std::vector<DiscoveredProject> scan_home_directory() {
  std::vector<DiscoveredProject> out;
  auto home = config::home_dir();
  if (!home) return out;
  std::set<FolderId> seen;
  std::error_code ec;
  for (fs::directory_iterator it(*home, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_folder(*it)) continue;
    std::string name = it->path().filename().string();
    if (name.starts_with(".") || name == "Library" || name == "Movies" || name == "Pictures" ||
        name == "node_modules")
      continue;
    spdlog::info("Scanning for Ableton projects dir={}", it->path().string());
    scan_into(it->path(), out, seen);
  }
  return out;
}

// A registered repository path that expand_tilde cannot expand is left out of the comparison.
std::vector<DiscoveredProject> filter_already_initialized(std::vector<DiscoveredProject> found,
                                                          const config::Config& config) {
  std::vector<fs::path> registered;
  for (const auto& repo : config.repos)
    if (auto expanded = config::expand_tilde(repo.path)) registered.push_back(*expanded);
  std::erase_if(found, [&](const DiscoveredProject& project) {
    std::error_code ec;
    // symlink_status, so a .git of any kind, a link included, marks the folder as initialized.
    if (fs::exists(fs::symlink_status(project.path / ".git", ec))) return true;
    auto expanded = config::expand_tilde(project.path);
    fs::path path = expanded ? *expanded : project.path;
    for (const auto& r : registered)
      if (config::same_path(r, path)) return true;
    return false;
  });
  return found;
}

void run_startup_scan(config::Config config) {
  auto loaded = DiscoveryState::load();
  // A state that cannot be loaded stops the scan at once, so nothing is searched or written.
  if (!loaded) {
    spdlog::warn("Failed to load discovery state: {}", loaded.error().message());
    return;
  }
  // Search without the lock (it can take long), then merge into a fresh load,
  // so that changes made meanwhile by commands are kept.
  bool first_launch = !loaded->initial_scan_done;
  std::vector<DiscoveredProject> found;
  if (first_launch) {
    spdlog::info("First launch — scanning home directory for Ableton projects");
    found = filter_already_initialized(scan_home_directory(), config);
    spdlog::info("Initial scan found projects count={}", found.size());
  }
  // Watch paths are searched at every start, and one that no longer exists is skipped.
  for (const auto& watch_path : loaded->watch_paths) {
    std::error_code ec;
    if (!fs::exists(watch_path, ec)) continue;
    for (auto& project : filter_already_initialized(scan_directory(watch_path), config))
      found.push_back(std::move(project));
  }
  auto saved = update([&](DiscoveryState& state) -> Result<void> {
    // add_discovered drops projects already known, so a repeated search adds no duplicates.
    for (auto& project : found) state.add_discovered(project);
    // Set only inside update: if the save fails, the next start searches the home folder again.
    if (first_launch) state.initial_scan_done = true;
    return success();
  });
  if (!saved) spdlog::warn("Failed to save discovery state: {}", saved.error().message());
}

}  // namespace tarno::scanner
