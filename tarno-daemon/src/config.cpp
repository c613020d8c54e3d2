/*
 * Finds the per-user state directory and reads and writes config.toml, holding the registered
 * projects. Config::load, register_repo and rename_repo all read through read_for_update, which
 * checks UTF-8 and hands the text to parse_toml. Writes go through to_toml and atomic_write. The
 * read, change and write in register_repo and rename_repo all run under one process-wide mutex.
 * tarno_dir resolves $TARNO_DIR or the home folder and creates the directory with mode 0700 on
 * each call. same_path and needs_registering compare paths by the components that components()
 * yields.
 */
#include "config.hpp"
#include "utf8.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

namespace tarno::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigFile = "config.toml";

// register_repo and rename_repo each rewrite the whole file; without this two
// registrations at once could each write a list missing the other's entry.
std::mutex& config_file_mutex() {
  // A function-local static is built once, on first call, with thread-safe initialisation, so
  // every caller in the process shares the same mutex.
  static std::mutex mutex;
  return mutex;
}

// Takes the error number as an argument so callers can save errno before a later close()
// overwrites it.
Error errno_error(int err) { return Error(std::strerror(err)); }

// write() may take fewer bytes than asked, so the loop advances by what each call wrote and
// retries on EINTR. Empty input makes no call and succeeds.
Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return success();
}

// 0 or the errno of fsync.
int fsync_errno(int fd) {
  // Retries fsync while it is interrupted by a signal; any other failure is returned as its errno.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Path components as the comparison sees them: the root, then the non-empty
// pieces; "." only counts as the very first component of a relative path.
std::vector<std::string_view> components(std::string_view s) {
  // Example: "a//b/./c/" gives a, b, c; "./a" gives ".", a; "/x" gives "/", x. So "a/b" and
  // "a//b/" compare equal.
  std::vector<std::string_view> out;
  const bool absolute = !s.empty() && s.front() == '/';
  if (absolute) out.push_back("/");
  std::size_t start = 0;
  // Uses <= rather than <, so the piece after the last slash is read; a trailing slash yields an
  // empty piece, which is dropped.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view piece = s.substr(start, end - start);
    if (!piece.empty() && (piece != "." || (start == 0 && !absolute))) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

// --- TOML reading -----------------------------------------------------------

std::string describe(const toml::node& node) {
  // Builds the type-and-value text for type_fault messages. Every node type not listed is reported
  // as a date or time.
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "date or time";
  }
}

// Example: an integer 5 given for log_level gives "invalid type: integer `5`, expected a string
// for key `log_level`".
Error type_fault(const toml::node& node, std::string_view expected, std::string_view where) {
  return Error(
      fmt::format("invalid type: {}, expected {} for key `{}`", describe(node), expected, where));
}

Result<std::string> read_string(const toml::node& node, std::string_view where) {
  if (const auto* s = node.as_string()) return s->get();
  return type_fault(node, "a string", where);
}

// Keys other than path, name and auto_push are ignored. auto_push keeps its default of false when
// absent; path and name are required. Error keys read like "repos[0].name".
Result<RepoConfig> read_repo_table(const toml::table& table, std::string_view where) {
  std::optional<std::string> path, name;
  RepoConfig repo;
  for (const auto& [key, node] : table) {
    const std::string field = fmt::format("{}.{}", where, key.str());
    if (key.str() == "path") {
      TARNO_TRY_ASSIGN(text, read_string(node, field));
      path = std::move(text);
    } else if (key.str() == "name") {
      TARNO_TRY_ASSIGN(text, read_string(node, field));
      name = std::move(text);
    } else if (key.str() == "auto_push") {
      const auto* b = node.as_boolean();
      if (b == nullptr) return type_fault(node, "a boolean", field);
      repo.auto_push = b->get();
    }
  }
  if (!path) return Error(fmt::format("missing field `path` in `{}`", where));
  if (!name) return Error(fmt::format("missing field `name` in `{}`", where));
  repo.path = std::move(*path);
  repo.name = std::move(*name);
  return repo;
}

// An entry given as [path, name] or [path, name, auto_push].
Result<RepoConfig> read_repo_array(const toml::array& array, std::string_view where) {
  // The length is checked first, so get(0) and get(1), and get(2) when there are three elements,
  // always point at an element.
  if (array.size() < 2 || array.size() > 3)
    return Error(
        fmt::format("invalid length {}, expected 2 or 3 elements for `{}`", array.size(), where));
  RepoConfig repo;
  TARNO_TRY_ASSIGN(path, read_string(*array.get(0), fmt::format("{}[0]", where)));
  TARNO_TRY_ASSIGN(name, read_string(*array.get(1), fmt::format("{}[1]", where)));
  repo.path = std::move(path);
  repo.name = std::move(name);
  if (array.size() == 3) {
    const auto* b = array.get(2)->as_boolean();
    if (b == nullptr) return type_fault(*array.get(2), "a boolean", fmt::format("{}[2]", where));
    repo.auto_push = b->get();
  }
  return repo;
}

// --- TOML writing -----------------------------------------------------------

// A TOML basic string: quote, backslash and every control character escaped.
std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // DEL (0x7F) is escaped along with the C0 controls that have no short escape.
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

Result<std::string> toml_path(const fs::path& path) {
  // TOML text must be UTF-8, and toml_quote copies high bytes as they are, so a path that is not
  // UTF-8 is refused here instead.
  if (!utf8::is_valid(path.native())) return Error("path contains invalid UTF-8 characters");
  return toml_quote(path.native());
}

Result<std::string> toml_text(std::string_view text) {
  if (!utf8::is_valid(text)) return Error("string contains invalid UTF-8 characters");
  return toml_quote(text);
}

// Reads config.toml for a read-modify-write; `missing_ok` starts from the
// defaults when there is no file yet.
Result<Config> read_for_update(const fs::path& file, bool missing_ok) {
  // Only ENOENT and ENOTDIR mean "no file yet". Any other stat failure falls through to
  // read_whole_file, which reports the real error.
  struct stat st {};
  if (missing_ok && ::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return Config{};
  auto text = read_whole_file(file);
  if (!text) return std::move(text).error().context("Failed to read config.toml");
  if (!utf8::is_valid(*text))
    return Error("stream did not contain valid UTF-8").context("Failed to read config.toml");
  return parse_toml(*text).context("Failed to parse config.toml");
}

Result<void> write_config(const fs::path& file, const Config& config) {
  auto text = to_toml(config);
  if (!text) return std::move(text).error().context("Failed to serialize config");
  return atomic_write(file, *text).context("Failed to write config.toml");
}

}  // namespace

Result<fs::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, so a 16 KiB buffer is used instead.
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return fs::path(found->pw_dir);
  return Error("Could not determine home directory");
}

Result<std::string> read_whole_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    // Reads in 16 KiB chunks until read returns 0 at end of file, retrying on EINTR.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errno_error(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> create_private_dirs(const fs::path& dir) {
  // Walks up to the first folder that exists, then creates downwards.
  std::vector<fs::path> missing;
  struct stat st {};
  // Stops at the first path that stat finds. The root's parent is itself, which ends the walk
  // there. For a relative path the walk ends when parent_path becomes empty. Example: with only /h
  // present, /h/.tarno/x collects /h/.tarno/x and then /h/.tarno.
  for (fs::path p = dir; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Walks the list in reverse, so parents are made before children. EEXIST is tolerated in case
  // another process creates the same folder in between.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno);
  }
  return success();
}

Result<fs::path> tarno_dir() {
  fs::path dir;
  const char* env = std::getenv("TARNO_DIR");
  // A TARNO_DIR that is not valid UTF-8 is ignored, and the home default is used instead.
  if (env != nullptr && *env != '\0' && utf8::is_valid(env)) {
    dir = env;
  } else {
    TARNO_TRY_ASSIGN(home, home_dir());
    dir = home / ".tarno";
  }
  // 0700: the folder holds the control socket and the lock.
  if (auto made = create_private_dirs(dir); !made)
    return std::move(made).error().context("Failed to create tarno directory");
  return dir;
}

Result<fs::path> expand_tilde(const fs::path& path) {
  const std::string& s = path.native();
  const std::size_t slash = s.find('/');
  // Only a first component of exactly "~" expands: "~alice/x" has "~alice" as its first piece and
  // comes back unchanged. substr with npos covers a bare "~".
  if (std::string_view(s).substr(0, slash) != "~") return path;
  TARNO_TRY_ASSIGN(home, home_dir());
  std::string out = home.native();
  if (out.empty() || out.back() != '/') out += '/';
  if (slash != std::string::npos) {
    // Skips every slash after the "~". Example: "~//music" gives "<home>/music".
    const std::size_t rest = s.find_first_not_of('/', slash);
    if (rest != std::string::npos) out += s.substr(rest);
  }
  return fs::path(std::move(out));
}

bool same_path(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

Result<void> atomic_write(const fs::path& target, std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return atomic_write(target, pieces);
}

Result<void> atomic_write(const fs::path& target, std::span<const std::string_view> pieces) {
  // "<name>.tmp", not "<stem>.tmp": Song.als must never clobber a Song.tmp.
  fs::path tmp = target;
  tmp += ".tmp";
  // O_TRUNC drops any leftover .tmp from an earlier failed write. The 0666 mode is reduced by the
  // process umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(errno);
  // Synced before the rename: after a crash the target is the old file or the
  // new one, never a torn one.
  Result<void> written = success();
  // Stops at the first piece that fails to write; that error is the one returned.
  for (std::size_t i = 0; written && i < pieces.size(); ++i) written = write_all(fd, pieces[i]);
  if (written) {
    if (int err = fsync_errno(fd); err != 0) written = errno_error(err);
  }
  // The descriptor is closed on every path. A close error is reported only when nothing failed
  // before it.
  if (::close(fd) != 0 && written) written = errno_error(errno);
  if (!written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return errno_error(errno);

  // Sync the folder so the rename itself survives a crash.
  fs::path folder = target.parent_path();
  // A bare file name has no parent folder part, so the current directory is synced instead.
  if (folder.empty()) folder = ".";
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno_error(errno);
  const int err = fsync_errno(dir_fd);
  ::close(dir_fd);
  // Some file systems cannot sync a folder; the data itself is already safe.
  if (err != 0 && err != EINVAL) return errno_error(err);
  return success();
}

Result<void> validate_project_name(std::string_view name) {
  // Refuses "", ".", "..", and names holding "/" or NUL, so the name stays a single child folder
  // under state/ and ast_cache/.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Error(fmt::format("Invalid project name '{}'", name));
  return success();
}

Result<fs::path> project_state_dir(std::string_view project) {
  TARNO_TRY(validate_project_name(project));
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  return dir / "state" / fs::path(std::string(project));
}

Result<fs::path> ast_cache_dir(std::string_view project) {
  TARNO_TRY(validate_project_name(project));
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  return dir / "ast_cache" / fs::path(std::string(project));
}

Result<fs::path> socket_path(const Config& config) {
  if (config.socket_path) return *config.socket_path;
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  return dir / "daemon.sock";
}

Result<Config> parse_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The error text carries the parser's description plus the line and column where the problem
    // begins.
    return Error(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                             e.source().begin.column));
  }
  Config config;
  // Unknown top-level keys are ignored, and a key left out keeps its default from Config.
  for (const auto& [key, node] : root) {
    const std::string_view k = key.str();
    if (k == "debounce_ms") {
      const auto* i = node.as_integer();
      // A negative integer fails with the same message as a value of the wrong type.
      if (i == nullptr || i->get() < 0) return type_fault(node, "a non-negative integer", k);
      config.debounce_ms = static_cast<std::uint64_t>(i->get());
    } else if (k == "log_level") {
      TARNO_TRY_ASSIGN(level, read_string(node, k));
      config.log_level = std::move(level);
    } else if (k == "socket_path") {
      TARNO_TRY_ASSIGN(path, read_string(node, k));
      config.socket_path = fs::path(std::move(path));
    } else if (k == "lfs_cache_dir") {
      TARNO_TRY_ASSIGN(path, read_string(node, k));
      config.lfs_cache_dir = fs::path(std::move(path));
    } else if (k == "repos") {
      const auto* array = node.as_array();
      if (array == nullptr) return type_fault(node, "an array", k);
      for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& entry = *array->get(i);
        const std::string where = fmt::format("repos[{}]", i);
        if (const auto* table = entry.as_table()) {
          TARNO_TRY_ASSIGN(repo, read_repo_table(*table, where));
          config.repos.push_back(std::move(repo));
        } else if (const auto* values = entry.as_array()) {
          TARNO_TRY_ASSIGN(repo, read_repo_array(*values, where));
          config.repos.push_back(std::move(repo));
        } else {
          return type_fault(entry, "a table", where);
        }
      }
    }
  }
  return config;
}

Result<std::string> to_toml(const Config& config) {
  // TOML integers are signed 64-bit, so a debounce above INT64_MAX cannot be written.
  if (config.debounce_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return Error("debounce_ms is out of range for TOML");
  std::string out = fmt::format("debounce_ms = {}\n", config.debounce_ms);
  TARNO_TRY_ASSIGN(level, toml_text(config.log_level));
  out += fmt::format("log_level = {}\n", level);
  if (config.socket_path) {
    TARNO_TRY_ASSIGN(socket, toml_path(*config.socket_path));
    out += fmt::format("socket_path = {}\n", socket);
  }
  if (config.lfs_cache_dir) {
    TARNO_TRY_ASSIGN(cache, toml_path(*config.lfs_cache_dir));
    out += fmt::format("lfs_cache_dir = {}\n", cache);
  }
  for (const RepoConfig& repo : config.repos) {
    TARNO_TRY_ASSIGN(path, toml_path(repo.path));
    TARNO_TRY_ASSIGN(name, toml_text(repo.name));
    // Every repo is written in table form with auto_push spelled out, so entries first read in
    // array form come back as tables after any rewrite.
    out += fmt::format("\n[[repos]]\npath = {}\nname = {}\nauto_push = {}\n", path, name,
                       repo.auto_push);
  }
  return out;
}

Result<Config> Config::load() {
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  const fs::path file = dir / kConfigFile;
  struct stat st {};
  // A missing file or folder means defaults. Any other stat failure reaches read_for_update, which
  // reports it.
  if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    spdlog::info("No config.toml found, using defaults");
    return Config{};
  }
  return read_for_update(file, false);
}

Result<void> register_repo(const fs::path& path, std::string_view name) {
  TARNO_TRY(validate_project_name(name));
  // The lock is taken after validating the name and covers the whole read, check and write, so two
  // registrations cannot lose each other's entry.
  std::scoped_lock lock(config_file_mutex());
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  const fs::path file = dir / kConfigFile;
  TARNO_TRY_ASSIGN(config, read_for_update(file, true));
  // The path is checked before the name: registering a known folder under a new name succeeds
  // without writing anything.
  for (const RepoConfig& repo : config.repos) {
    if (same_path(repo.path, path)) {
      spdlog::info("Repo already registered path={}", path.string());
      return success();
    }
  }
  for (const RepoConfig& repo : config.repos) {
    if (repo.name == name)
      return Error(fmt::format(
          "A project named '{}' is already tracked from a different folder — rename one of the "
          "folders",
          name));
  }
  config.repos.push_back(RepoConfig{.path = path, .name = std::string(name), .auto_push = false});
  TARNO_TRY(write_config(file, config));
  spdlog::info("Registered repo in config.toml path={} name={}", path.string(), name);
  return success();
}

Result<void> rename_repo(std::string_view current_name, std::string_view new_name,
                         const fs::path& new_path) {
  TARNO_TRY(validate_project_name(new_name));
  std::scoped_lock lock(config_file_mutex());
  TARNO_TRY_ASSIGN(dir, tarno_dir());
  const fs::path file = dir / kConfigFile;
  // missing_ok is false: renaming needs an existing config.toml.
  TARNO_TRY_ASSIGN(config, read_for_update(file, false));
  // Every entry is checked, including the one being renamed, so renaming to the current name fails
  // too.
  for (const RepoConfig& repo : config.repos) {
    if (repo.name == new_name)
      return Error(fmt::format("a project named '{}' is already registered", new_name));
  }
  RepoConfig* target = nullptr;
  for (RepoConfig& repo : config.repos) {
    if (repo.name == current_name) {
      target = &repo;
      break;
    }
  }
  if (target == nullptr)
    return Error(fmt::format("no registered project named '{}'", current_name));
  target->name = std::string(new_name);
  target->path = new_path;
  return write_config(file, config);
}

Result<bool> needs_registering(const fs::path& folder, const Config& config) {
  struct stat st {};
  // Any entry named .git, file or folder, counts, and the folder is not checked further.
  if (::stat((folder / ".git").c_str(), &st) == 0) return false;
  // Both the folder and each registered path are ~-expanded before the component-wise comparison.
  TARNO_TRY_ASSIGN(expanded, expand_tilde(folder));
  for (const RepoConfig& repo : config.repos) {
    TARNO_TRY_ASSIGN(registered, expand_tilde(repo.path));
    if (same_path(registered, expanded)) return false;
  }
  return true;
}

}  // namespace tarno::config
