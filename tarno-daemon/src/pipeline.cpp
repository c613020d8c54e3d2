#include "pipeline.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "differ.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "handlers/projects.hpp"
#include "json/json.hpp"
#include "models/event.hpp"
#include "models/footprint.hpp"
#include "models/response.hpp"
#include "parsers/ableton.hpp"
#include "platform/fd.hpp"
#include "platform/regular_file.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "threads/thread.hpp"
#include "utf8.hpp"

namespace tarno::pipeline {
namespace {

namespace fs = std::filesystem;

// Pieces in which a saved file is read: large enough to keep the calls few,
// small enough to stay in cache while they are hashed, stored and decoded.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The first bytes of every gzip member: its magic number and deflate.
constexpr std::string_view kGzipStart = "\x1f\x8b\x08";

// Whether bytes start as a gzip member does. Anything else cannot be a set,
// however long: it is known unreadable from its first bytes.
bool starts_as_gzip(std::string_view head) { return head.starts_with(kGzipStart); }

std::string song_file_name(const fs::path& file) {
  std::string name = file.filename().string();
  return (name.empty() || !utf8::is_valid(name)) ? "unknown.als" : name;
}

// The song's branch from the scope state, brought up to date with the
// repository first. A song that has no song branch yet (a new file) gets one
// now, so its history starts on song/<slug>/main rather than on HEAD's branch.
Result<std::string> branch_for(const config::RepoConfig& project, git_repository& repo,
                               const std::string& file_name) {
  auto scope = scopes::ScopeState::load(project.name);
  if (!scope)
    return std::move(scope).error().context(
        "Scope state unreadable — refusing to auto-commit (fix or delete scopes.json)");
  bool changed = scope->reconcile_with_repo(repo);
  if (!scope->branch_for_file(file_name).starts_with("song/")) {
    auto namespaced = songs::ensure_song_namespace(repo, *scope, file_name);
    if (!namespaced)
      spdlog::warn("Namespace migration skipped: {} file={}", namespaced.error().message(), file_name);
    else if (*namespaced)
      changed = true;
  }
  if (changed) (void)scope->save(project.name);
  return scope->branch_for_file(file_name);
}

void broadcast_save(handlers::DaemonState& state, const config::RepoConfig& project,
                    const git::Oid& commit, std::size_t delta_count) {
  state.events.send(models::events::SaveDetected{
      .repo = project.name,
      .path = project.path,
      .commit = commit.hex(),
      .delta_count = delta_count,
  });
}

bool has_prefix(const fs::path& path, const fs::path& folder) {
  return handlers::is_at_or_under(path, folder);
}

void log_self_write(const fs::path& file) {
  spdlog::info("Daemon-written file — skipping auto-commit path={}", file.string());
}

// Holds the save when the test hook `variable` names a FIFO, until a writer
// has opened and closed it.
void hold_if_asked(const char* variable, std::string_view where, const fs::path& file) {
  const char* fifo = std::getenv(variable);
  if (fifo == nullptr) return;
  spdlog::warn("Holding the save as asked{} path={}", where, file.string());
  int fd = -1;
  do fd = ::open(fifo, O_RDONLY | O_CLOEXEC);  // returns once a writer opens it
  while (fd < 0 && errno == EINTR);
  const platform::Fd held(fd);
  char byte = 0;
  for (ssize_t n = 1; held && n != 0;) {  // until the writer closes it
    n = ::read(held.get(), &byte, 1);
    if (n < 0 && errno != EINTR) break;
  }
}

// The digest of an open file's bytes from its start, read in pieces; the
// file is left at its start again.
Result<digest::Sha256> digest_of(const platform::RegularFile& file) {
  digest::Hasher hasher;
  TARNO_TRY(platform::read_pieces(file, kPiece, [&](std::string_view piece) {
    hasher.update(piece);
    return true;
  }));
  TARNO_TRY(platform::rewind(file));
  return hasher.finish();
}

}  // namespace

Result<handlers::ContentDigest> content_on_disk(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return handlers::ContentDigest();
  auto opened = platform::open_regular_file(file);
  if (!opened) return std::move(opened).error().context(fmt::format("Failed to read '{}'", file.string()));
  auto digest = digest_of(*opened);
  if (!digest) return std::move(digest).error().context(fmt::format("Failed to read '{}'", file.string()));
  return handlers::ContentDigest(*digest);
}

bool is_self_write(handlers::DaemonState& state, const fs::path& file) {
  if (!state.has_self_write(file)) return false;
  auto content = content_on_disk(file);
  return content && state.is_suppressed(file, *content);
}

namespace {

// The first project, in configuration order, whose canonical folder and the
// file's canonical path satisfy `holds`.
template <class Holds>
std::optional<config::RepoConfig> first_project_where(const fs::path& file,
                                                      const std::vector<config::RepoConfig>& repos,
                                                      Holds holds) {
  std::error_code ec;
  fs::path canonical_file = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  for (const auto& repo : repos) {
    auto folder = config::expand_tilde(repo.path);
    if (!folder) continue;
    fs::path canonical_folder = fs::canonical(*folder, ec);
    if (ec) continue;
    if (holds(canonical_file, canonical_folder)) return repo;
  }
  return std::nullopt;
}

}  // namespace

std::optional<config::RepoConfig> find_repo_for_path(const fs::path& file,
                                                     const std::vector<config::RepoConfig>& repos) {
  return first_project_where(file, repos, has_prefix);
}

std::optional<config::RepoConfig> song_project_for(const fs::path& file,
                                                   const std::vector<config::RepoConfig>& repos) {
  return first_project_where(file, repos, [](const fs::path& song, const fs::path& folder) {
    return config::same_path(song.parent_path(), folder);
  });
}

Result<void> on_save(const watcher::AlsSaveEvent& event, handlers::DaemonState& state) {
  parsers::ableton::ReadBuffers buffers;
  return on_save(event, state, buffers);
}


namespace {

// The model to diff a save against: the cached one while it describes what
// the branch holds, else the branch tip's own set (a switch, restore or merge
// wrote the file since, or the cache is gone); none when the branch holds no
// readable set of the song.
struct Previous {
  std::optional<models::ProjectAst> set;
  bool cached = false;  // the cache entry holds it as it is
};

// ---- What a save holds in memory -------------------------------------------
//
// A save takes its share of the daemon's save memory as it goes: a little to
// start, more as its text is decoded and its model made, then what the
// previous save's model and the diff of both need; what a step no longer
// needs goes back at once, all of it when the file does not decode. It never
// waits for more while it holds some (it would hold up every save behind it,
// or wait for one waiting on it): when more cannot be had at once, it gives
// all back and starts over within a share that large. A set that needs more
// than all the save memory is committed whole, unread.

// Measured on sets made to cost memory: one long text, and many elements
// that each make a track, clip or device.
constexpr std::size_t kBaseShare = std::size_t{16} << 20;  // the save's own: file pieces, git, the message
// Per byte of set text while it is read: the text, the XML reader's copy of
// a long value, and what the model holds beside its tracks (the samples).
constexpr std::size_t kTextShare = 4;
constexpr std::size_t kTreeShare = 16;  // per element of the text: its element tree
// Per element of a track (or the main track) about to be read: the most
// model one element makes while the list it goes into grows.
constexpr std::size_t kElementShare = 1024;
// Per byte of the previous save's cache entry while it is read: its text,
// its JSON tree and the model; kCacheModel of it stays as the model.
constexpr std::size_t kCacheShare = 11;
constexpr std::size_t kCacheModel = 2;
// Per byte of both models while they are diffed and the change told: the
// models, the deltas (a track added or removed carries its whole model), the
// message's names and lines, and the cache entry written.
constexpr std::size_t kModelShare = 4;
// A save starts with room for this much text.
constexpr std::size_t kMinText = std::size_t{4} << 20;
// Read buffers larger than this go back at once: only an ordinary set's are
// kept for the next save, outside the save memory.
constexpr std::size_t kKeptText = std::size_t{64} << 20;

struct SaveMemory {
  threads::Budget::Share share;
  std::size_t total = 0;                // the most a save may hold: all but the room kept for others
  std::size_t most = 0;                 // the largest share held
  std::optional<std::size_t> outgrown;  // a share needed that could not be had at once
  std::optional<std::string> refused;   // why the set is not read at all

  // Holds at least `bytes`; false, with `outgrown`, when more cannot be had
  // at once.
  bool hold(std::size_t bytes) { return share.size() >= bytes || resize(bytes); }
  // Holds `bytes` from now on: what is beyond goes back at once.
  bool keep(std::size_t bytes) { return share.size() == bytes || resize(bytes); }
  // Gives back at once what is beyond `bytes`.
  void give_back_beyond(std::size_t bytes) {
    if (share.size() > bytes) (void)share.try_resize(bytes);
  }

 private:
  bool resize(std::size_t bytes) {
    if (bytes <= total && share.try_resize(bytes)) {
      most = std::max(most, bytes);
      return true;
    }
    outgrown = std::max(outgrown.value_or(0), bytes);
    return false;
  }
};

Error outgrown_error() { return Error("the save needs more memory than it could have at once"); }

SaveMemory memory_of(threads::Budget::Share share, const handlers::DaemonState& state) {
  SaveMemory memory;
  memory.total = state.save_memory.most();
  memory.most = share.size();
  memory.share = std::move(share);
  return memory;
}

// Waits, when other saves hold the memory, until this one's share is free.
// The caller may hold its project's lock: a command's save waits so.
SaveMemory take_memory(handlers::DaemonState& state, const fs::path& file, std::size_t need) {
  auto share = state.save_memory.try_take(need);
  if (!share) {
    spdlog::info("Waiting for memory held by other saves path={} need_mib={} held_mib={}", file.string(),
                 need >> 20, state.save_memory.in_use() >> 20);
    share = state.save_memory.take(need);
    spdlog::info("Memory for the save is free path={}", file.string());
  }
  return memory_of(std::move(*share), state);
}

// The project's lock and a share of the save memory, never waiting for one
// while holding the other: a save waiting for memory under its project's
// lock would hold up every command on that project.
std::pair<std::unique_lock<handlers::ProjectMutex>, SaveMemory> take_lock_and_memory(
    handlers::DaemonState& state, handlers::ProjectMutex& project, const fs::path& file, std::size_t need) {
  std::unique_lock lock(project);
  for (bool told = false;;) {
    if (auto share = state.save_memory.try_take(need)) return {std::move(lock), memory_of(std::move(*share), state)};
    lock.unlock();
    if (!std::exchange(told, true))
      spdlog::info("Waiting for memory held by other saves path={} need_mib={} held_mib={}", file.string(),
                   need >> 20, state.save_memory.in_use() >> 20);
    threads::Budget::Share share = state.save_memory.take(need);
    if (lock.try_lock()) {
      spdlog::info("Memory for the save is free path={}", file.string());
      return {std::move(lock), memory_of(std::move(share), state)};
    }
    share.reset();
    lock.lock();
  }
}

// What to do after an attempt at a save: nothing when it is done; else run
// it again within a larger share, or, when it needs more than all the save
// memory, once more to commit it whole, unread.
struct Again {
  std::size_t share = 0;
  std::optional<std::string> refused;
};
std::optional<Again> again(const SaveMemory& memory, std::size_t last_share, const fs::path& file) {
  if (!memory.outgrown) return std::nullopt;
  if (*memory.outgrown > memory.total) {
    spdlog::warn("The set needs more memory to read than saves have — committing it whole, unread path={} "
                 "need_mib={} total_mib={}",
                 file.string(), *memory.outgrown >> 20, memory.total >> 20);
    return Again{.share = kBaseShare,
                 .refused = fmt::format("reading the set takes more than the {} MiB of memory saves have",
                                        memory.total >> 20)};
  }
  // Doubling at least: a save that keeps outgrowing its share gets all of
  // the memory after a few tries.
  const std::size_t share = std::min(memory.total, std::max(*memory.outgrown, 2 * last_share));
  spdlog::info("The save needs more memory than it could have at once — starting over within {} MiB path={}",
               share >> 20, file.string());
  return Again{.share = share, .refused = std::nullopt};
}

std::size_t count_elements(std::string_view text) {
  // Each element starts with one '<' (so do end tags and comments: an upper
  // bound).
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
}

// The set decoded from what `read` hands over and read into its model, its
// share growing as it goes; `beside` is what the save holds besides (the
// model of a set read before). A refused save's bytes are only stored.
Result<models::ProjectAst> read_set_within(const gzip::PieceSource& read, std::size_t hint, SaveMemory& memory,
                                           parsers::ableton::ReadBuffers& buffers, std::size_t beside) {
  if (memory.refused) {
    TARNO_TRY(read([](std::string_view) { return false; }));
    return Error(*memory.refused);
  }
  const std::size_t held = kBaseShare + beside;
  auto decoded = gzip::decompress_pieces(read, hint, parsers::ableton::kMaxXmlBytes + 1, std::move(buffers.text),
                                         [&](std::size_t size, bool failed) {
                                           if (failed) {  // nothing decoded is kept: given back at once
                                             memory.give_back_beyond(held);
                                             return false;
                                           }
                                           return memory.hold(held + kTextShare * size);
                                         });
  if (memory.outgrown) return outgrown_error();
  std::size_t reading = held;
  if (const auto* text = std::get_if<ByteBuffer>(&decoded)) {
    reading += kTextShare * text->size() + kTreeShare * count_elements(text->view());
    if (!memory.hold(reading)) return outgrown_error();
  }
  // Each track is counted once read, the part read next at the most its
  // elements can make.
  std::size_t counted = 0, tracks = 0, main = 0;
  const parsers::ableton::BeforePart before = [&](const models::ProjectAst& so_far,
                                                  xml::ElementId next) -> Result<void> {
    if (so_far.tracks.empty()) main = models::heap_bytes(so_far.master);
    for (; counted < so_far.tracks.size(); ++counted) tracks += models::heap_bytes(so_far.tracks[counted]);
    const std::size_t elements = buffers.tree.subtree_end(next) - next;
    if (!memory.hold(reading + main + so_far.tracks.capacity() * sizeof(models::Track) + tracks +
                     kElementShare * elements))
      return outgrown_error();
    return success();
  };
  auto set = parsers::ableton::parse_decoded(std::move(decoded), buffers, before);
  if (memory.outgrown) return outgrown_error();
  return set;
}

// The memory of read buffers: the text and its element tree.
std::size_t kept_bytes(const parsers::ableton::ReadBuffers& buffers) {
  return buffers.text.capacity() + kTreeShare * buffers.tree.element_count();
}

// Gives large read buffers back at once.
void keep_if_small(parsers::ableton::ReadBuffers& buffers) {
  if (kept_bytes(buffers) > kKeptText) parsers::ableton::release(buffers);
}

std::uintmax_t cache_entry_size(const fs::path& cache_file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(cache_file, ec);
  return ec ? 0 : size;
}

// One attempt at a save within `share`: what it gave and the memory it held.
struct Attempted {
  Result<std::string> saved;
  SaveMemory memory;
};
using Attempt = std::function<Attempted(std::size_t share, const std::optional<std::string>& refused)>;

// Runs attempts at a save until one is done: the first within the share a
// save starts with, the next as `again` says.
Result<std::string> within_memory(const fs::path& file, parsers::ableton::ReadBuffers& buffers,
                                  const Attempt& attempt) {
  std::optional<std::string> refused;
  for (std::size_t share = start_share();;) {
    Attempted done = attempt(share, refused);
    keep_if_small(buffers);
    // A save of many small parts frees them into the heap of its thread,
    // which would keep them from every other save.
    if (done.memory.most > kKeptText) ::malloc_trim(0);
    spdlog::debug("Save memory held at most most_bytes={} path={}", done.memory.most, file.string());
    auto next = again(done.memory, share, file);
    if (!next || refused) return std::move(done.saved);  // a refused save only stores its bytes
    done.memory = SaveMemory();  // given back before waiting for more
    parsers::ableton::release(buffers);
    share = next->share;
    refused = std::move(next->refused);
  }
}

// An attempt that waits for its memory: a command's save, whose caller
// holds the project's lock.
Attempt waiting_for_memory(handlers::DaemonState& state, const fs::path& file,
                           const std::function<Result<std::string>(SaveMemory&)>& save) {
  return [&state, &file, save](std::size_t share, const std::optional<std::string>& refused) {
    SaveMemory memory = take_memory(state, file, share);
    memory.refused = refused;
    auto saved = save(memory);
    return Attempted{std::move(saved), std::move(memory)};
  };
}

// A set stored in the object store, decoded as it is read: a blob that does
// not start as gzip is never read further, and no blob is held whole.
Result<models::ProjectAst> read_stored_set(git_repository& repo, const git::Oid& blob, SaveMemory& memory,
                                           parsers::ableton::ReadBuffers& buffers, std::size_t beside) {
  TARNO_TRY_ASSIGN(head, git::blob_head(repo, blob, kGzipStart.size()));
  if (!starts_as_gzip(head)) return Error("not a gzip file");
  return read_set_within(
      [&](const std::function<bool(std::string_view)>& take) { return git::read_blob_pieces(repo, blob, take); },
      0, memory, buffers, beside);
}

// What the message of a save committed whole, unread, says below its time.
constexpr std::string_view kUnparsedNote =
    "(unparsed — stored whole file; semantic history resumes on the next readable save)";
// How far down the branch's first parents a save looks past unreadable saves
// for the last readable one.
constexpr std::size_t kReadableSearch = 64;

bool is_unparsed_save(const git::CommitHead& commit) {
  const std::size_t body = commit.message.find("\n\n");
  return body != std::string::npos && std::string_view(commit.message).substr(body + 2).starts_with(kUnparsedNote);
}

// The last readable save on the branch: the tip's, or, below saves that were
// committed whole as unreadable (which are never read back), the first one
// before them; the cached model wherever it describes that save.
// Fails only when the set read outgrew the save's memory; a set too large
// to read within all of it counts as none. `beside`: the new model's memory.
Result<Previous> previous_set(git_repository& repo, const std::string& branch, const std::string& file_name,
                              const fs::path& cache_file, SaveMemory& memory,
                              parsers::ableton::ReadBuffers& buffers, std::size_t beside) {
  std::optional<CachedSet> cached = load_cached_set(cache_file);
  auto tip = git::find_branch(repo, branch);
  std::optional<git::Oid> at = tip ? *tip : std::nullopt;
  for (std::size_t depth = 0; at && depth < kReadableSearch; ++depth) {
    auto commit = git::read_commit_head(repo, *at);
    if (!commit) break;
    auto blob = git::tree_entry_blob(repo, commit->tree, file_name);
    if (!blob || !*blob) break;
    // An entry of an older build does not say what it came from: taken as it is.
    if (cached && ((depth == 0 && !cached->blob) || cached->blob == **blob)) {
      if (depth > 0) spdlog::info("Diffing against the last readable save, below unreadable ones branch={}", branch);
      return Previous{.set = std::move(cached->set), .cached = depth == 0};
    }
    if (!is_unparsed_save(*commit)) {
      auto set = read_stored_set(repo, **blob, memory, buffers, beside);
      if (memory.outgrown && *memory.outgrown > memory.total) {
        spdlog::warn("The branch tip's set needs more memory to read than saves have branch={}", branch);
        memory.outgrown.reset();
      }
      if (memory.outgrown) return std::move(set).error();
      if (!set) {
        spdlog::info("No cached AST and no readable set at the branch tip — first save, will commit "
                     "branch={}",
                     branch);
        return Previous{};
      }
      spdlog::info("Model cache absent or stale — diffing against the branch tip branch={}", branch);
      return Previous{.set = std::move(*set), .cached = false};
    }
    at = commit->parents.empty() ? std::nullopt : std::optional<git::Oid>(commit->parents.front());
  }
  spdlog::info("No cached AST — first save for this file, will commit");
  return Previous{};
}

// Commits a blob that holds no readable set whole, onto the branch. The
// model cache stays: it describes the last readable save, which the next
// readable one is diffed against.
Result<void> commit_unparsed_blob(const std::string& branch, const fs::path& file, const git::Oid& blob,
                                  handlers::DaemonState& state, git_repository& repo,
                                  const config::RepoConfig& project) {
  const std::string file_name = song_file_name(file);
  // The same unreadable bytes again (a second event for one save): recorded.
  TARNO_TRY_ASSIGN(tip_blob, git::find_entry_blob(repo, branch, file_name));
  if (tip_blob && *tip_blob == blob) {
    spdlog::info("Unparsed save already on its branch — skipping commit path={}", file.string());
    return success();
  }
  const std::string message = fmt::format("save: {}\n\n{}", git::local_time_text(std::chrono::system_clock::now()),
                                          kUnparsedNote);
  TARNO_TRY_ASSIGN(commit, git::commit_blob_to_branch(repo, branch, file_name, blob, message, std::nullopt));
  spdlog::info("Committed unparsed save whole oid={} branch={} path={}", commit.hex(), branch,
               file.string());
  broadcast_save(state, project, commit, 0);
  return success();
}

// Commits a save read into `set` from the bytes of `blob` (already in the
// object store) onto the song's branch. Returns the branch.
Result<std::string> commit_read_save(handlers::DaemonState& state, const config::RepoConfig& project,
                                     git_repository& repo, const fs::path& file,
                                     Result<models::ProjectAst> set, const git::Oid& blob,
                                     SaveMemory& memory, parsers::ableton::ReadBuffers& buffers) {
  // Read in full (or not at all): its text goes before the previous save's
  // model comes in.
  keep_if_small(buffers);
  if (memory.outgrown) return std::move(set).error();
  const std::string file_name = song_file_name(file);
  TARNO_TRY_ASSIGN(branch, branch_for(project, repo, file_name));
  if (!set) {
    memory.give_back_beyond(kBaseShare);
    spdlog::warn("Parse failed — committing whole file: {} path={}", set.error().message(), file.string());
    TARNO_TRY(commit_unparsed_blob(branch, file, blob, state, repo, project));
    return branch;
  }

  TARNO_TRY_ASSIGN(cache_file, ast_cache_path(project.name, file));
  // The new model beside the previous one as it is read from its cache
  // entry, then both with their diff and the message; and the read buffers
  // kept for the next save.
  const std::size_t model = models::heap_bytes(*set);
  const std::size_t cached = cache_entry_size(cache_file);
  if (!memory.keep(kBaseShare + kept_bytes(buffers) +
                   std::max(model + kCacheShare * cached, kModelShare * (model + kCacheModel * cached))))
    return outgrown_error();
  std::vector<models::SemanticDelta> deltas;
  TARNO_TRY_ASSIGN(previous, previous_set(repo, branch, file_name, cache_file, memory, buffers, model));
  keep_if_small(buffers);
  if (!memory.keep(kBaseShare + kept_bytes(buffers) +
                   kModelShare * (model + (previous.set ? models::heap_bytes(*previous.set) : 0))))
    return outgrown_error();
  // A save the model sees no change in may still change what the model does
  // not track (plug-in state, routing, colours, samples): only bytes equal to
  // the tip are skipped, or a later switch or restore would write over them.
  bool unseen_change = false;
  if (previous.set) {
    deltas = differ::diff(*previous.set, *set, differ::Matching::AsHeard);
    if (deltas.empty()) {
      TARNO_TRY_ASSIGN(tip_blob, git::find_entry_blob(repo, branch, file_name));
      if (tip_blob && *tip_blob == blob) {
        spdlog::info("No semantic changes — skipping commit path={}", file.string());
        // A cache rebuilt from the tip is kept, so the next save needs no read of it.
        if (!previous.cached) TARNO_TRY(save_cached_ast(cache_file, *set, blob));
        return branch;
      }
      unseen_change = true;
    }
  }

  const std::string time = git::local_time_text(std::chrono::system_clock::now());
  std::string message;
  if (unseen_change)
    message = fmt::format("save: {}\n\nTracks: {}\nChanged: no musical change detected", time,
                          set->tracks.size());
  else if (deltas.empty())
    message = fmt::format("save: {}\n\nTracks: {}\nChanged: initial snapshot", time, set->tracks.size());
  else
    message = git::format_commit_message(deltas, set->tracks.size(),
                                         models::NameMap::from_asts({*previous.set, *set}));
  TARNO_TRY_ASSIGN(commit, git::commit_blob_to_branch(repo, branch, file_name, blob, message,
                                                      std::nullopt));
  spdlog::info("Auto-committed save to branch oid={} deltas={} branch={} path={}", commit.hex(),
               deltas.size(), branch, file.string());
  broadcast_save(state, project, commit, deltas.size());
  // Rewritten after a change the model does not see too: the entry names the
  // new tip's blob, so the next save needs no read of the tip.
  TARNO_TRY(save_cached_ast(cache_file, *set, blob));
  return branch;
}

}  // namespace

Result<std::string> record_save(handlers::DaemonState& state, const config::RepoConfig& project,
                                git_repository& repo, const fs::path& file, std::string_view bytes,
                                parsers::ableton::ReadBuffers& buffers) {
  const std::size_t hint = gzip::size_hint(bytes);
  return within_memory(file, buffers, waiting_for_memory(state, file, [&](SaveMemory& memory) -> Result<std::string> {
    // The blob needs no message, so it is deflated and written while the set
    // is read; nothing else touches the repository until it is done.
    auto blob_written = std::async(std::launch::async, [&repo, bytes] { return git::write_blob(repo, bytes); });
    const gzip::PieceSource whole = [&](const std::function<bool(std::string_view)>& take) {
      (void)take(bytes);
      return success();
    };
    auto set = starts_as_gzip(bytes) ? read_set_within(whole, hint, memory, buffers, 0)
                                     : Result<models::ProjectAst>(Error("not a gzip file"));
    TARNO_TRY_ASSIGN(blob, blob_written.get());
    return commit_read_save(state, project, repo, file, std::move(set), blob, memory, buffers);
  }));
}

namespace {

// A save of the file it was read from, opened once, within `memory`.
Result<std::string> save_file_within(handlers::DaemonState& state, const config::RepoConfig& project,
                                     git_repository& repo, const fs::path& file,
                                     const platform::RegularFile& opened, parsers::ableton::ReadBuffers& buffers,
                                     SaveMemory& memory) {
  std::string head(kGzipStart.size(), '\0');
  const ssize_t got = ::pread(opened.fd.get(), head.data(), head.size(), 0);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  TARNO_TRY(platform::rewind(opened));  // a read again starts over
  if (!starts_as_gzip(head)) {
    memory.give_back_beyond(kBaseShare);
    spdlog::warn("Not a gzip file — committing it whole, unread path={} bytes={}", file.string(), opened.size);
    TARNO_TRY_ASSIGN(blob, git::write_file_blob(repo, file, opened));
    TARNO_TRY_ASSIGN(branch, branch_for(project, repo, song_file_name(file)));
    TARNO_TRY(commit_unparsed_blob(branch, file, blob, state, repo, project));
    return branch;
  }
  // One pass: each piece goes into the object store and to the decoder,
  // which stops at the member's end or the save's room; the rest is only
  // stored.
  Result<git::Oid> blob = Error("not read");
  const gzip::PieceSource read = [&](const std::function<bool(std::string_view)>& take) -> Result<void> {
    bool decoding = true;
    bool storing = false;
    blob = git::write_file_blob(repo, file, opened, [&](std::string_view piece) {
      if (decoding) {
        decoding = take(piece);
      } else if (!std::exchange(storing, true)) {
        hold_if_asked(detail::kHoldStoringVariable, " while it stores the rest", file);
      }
    });
    if (!blob) return blob.error();
    return success();
  };
  auto set = read_set_within(read, gzip::size_hint(opened), memory, buffers, 0);
  if (!blob) return std::move(blob).error();
  return commit_read_save(state, project, repo, file, std::move(set), *blob, memory, buffers);
}

}  // namespace

Result<std::string> record_file_save(handlers::DaemonState& state, const config::RepoConfig& project,
                                     git_repository& repo, const fs::path& file,
                                     const platform::RegularFile& opened,
                                     parsers::ableton::ReadBuffers& buffers) {
  return within_memory(file, buffers, waiting_for_memory(state, file, [&](SaveMemory& memory) {
    return save_file_within(state, project, repo, file, opened, buffers, memory);
  }));
}

Result<SetsDiff> diff_within_memory(handlers::DaemonState& state, std::string_view label, std::string_view base,
                                    std::string_view base_context, std::string_view head,
                                    std::string_view head_context, std::string_view pair_context) {
  parsers::ableton::ReadBuffers buffers;  // reused by each set in turn
  const fs::path named(label);
  std::optional<SetsDiff> diffed;
  const auto read = [&](std::string_view bytes, SaveMemory& memory, std::size_t beside) {
    const gzip::PieceSource whole = [&](const std::function<bool(std::string_view)>& take) {
      (void)take(bytes);
      return success();
    };
    auto set = starts_as_gzip(bytes) ? read_set_within(whole, gzip::size_hint(bytes), memory, buffers, beside)
                                     : parsers::ableton::parse_bytes(bytes, buffers);  // its own error
    keep_if_small(buffers);
    return set;
  };
  // Which outgrew the memory last: the older set alone, the newer one, or
  // the two together. A pair that needs more than all of it is refused with
  // the reason where it lies: one set, or both beside each other.
  enum class Outgrew { Base, Head, Both } outgrew = Outgrew::Base;
  TARNO_TRY(within_memory(named, buffers, waiting_for_memory(state, named, [&](SaveMemory& memory) -> Result<std::string> {
    if (memory.refused && outgrew == Outgrew::Both)
      return Error(fmt::format("the two sets together need more than the {} MiB of memory saves have — each "
                               "save's own message lists what it changed",
                               memory.total >> 20))
          .context(std::string(pair_context));
    if (memory.refused && outgrew == Outgrew::Head) return Error(*memory.refused).context(std::string(head_context));
    auto old_set = read(base, memory, 0);
    if (memory.outgrown) {
      outgrew = Outgrew::Base;
      return outgrown_error();
    }
    if (!old_set) return std::move(old_set).error().context(std::string(base_context));
    const std::size_t old_bytes = models::heap_bytes(*old_set);
    auto new_set = read(head, memory, old_bytes);
    if (memory.outgrown) {
      outgrew = *memory.outgrown - std::min(*memory.outgrown, old_bytes) > memory.total ? Outgrew::Head : Outgrew::Both;
      return outgrown_error();
    }
    if (!new_set) return std::move(new_set).error().context(std::string(head_context));
    if (!memory.keep(kBaseShare + kept_bytes(buffers) + kModelShare * (old_bytes + models::heap_bytes(*new_set)))) {
      outgrew = Outgrew::Both;
      return outgrown_error();
    }
    diffed = SetsDiff{.deltas = differ::diff(*old_set, *new_set, differ::Matching::AsHeard),
                      .names = models::NameMap::from_asts({*old_set, *new_set})};
    return std::string();
  })));
  return std::move(*diffed);
}

Result<void> on_save(const watcher::AlsSaveEvent& event, handlers::DaemonState& state,
                     parsers::ableton::ReadBuffers& buffers) {
  const fs::path& file = event.path;
  if (is_self_write(state, file)) {
    log_self_write(file);
    return success();
  }
  spdlog::info("Processing save event path={}", file.string());
  const auto projects = state.repos();
  if (!find_repo_for_path(file, projects))
    return Error("Save detected outside any configured repo");
  // A set in a subfolder (an old copy, a collaborator's version) would share
  // the top-level song's history under the same file name.
  auto project = song_project_for(file, projects);
  if (!project) {
    spdlog::info("Set below a subfolder of the project — not a song, left alone path={}",
                 file.string());
    return success();
  }
  TARNO_TRY_ASSIGN(folder, config::expand_tilde(project->path));

  auto lock = state.repo_lock(project->name);
  bool first = true;
  const Attempt attempt = [&](std::size_t share, const std::optional<std::string>& refused) -> Attempted {
    auto [guard, memory] = take_lock_and_memory(state, *lock, file, share);
    const handlers::ProjectMutex::Saving saving(*lock, song_file_name(file));
    memory.refused = refused;
    // Opened once: the bytes read from it are the ones parsed and committed.
    auto opened = platform::open_regular_file(file);
    if (!opened) {
      if (!is_self_write(state, file))  // removed by a handler?
        return {std::move(opened).error().context(fmt::format("Failed to read '{}'", file.string())),
                std::move(memory)};
      log_self_write(file);
      return {std::string(), std::move(memory)};
    }
    // Again under the lock: a handler may have written the file meanwhile.
    if (state.has_self_write(file)) {
      auto digest = digest_of(*opened);
      if (!digest)
        return {std::move(digest).error().context(fmt::format("Failed to read '{}'", file.string())),
                std::move(memory)};
      if (state.settle_self_writes(file, *digest)) {
        log_self_write(file);
        return {std::string(), std::move(memory)};
      }
    }
    if (std::exchange(first, false)) hold_if_asked(detail::kHoldSaveVariable, "", file);
    auto repo = git::open_repo(folder);
    if (!repo)
      return {std::move(repo).error().context("Failed to open git repo — has `tarno init` been run?"),
              std::move(memory)};
    auto saved = save_file_within(state, *project, **repo, file, *opened, buffers, memory);
    return {std::move(saved), std::move(memory)};
  };
  TARNO_TRY(within_memory(file, buffers, attempt));
  return success();
}

Result<void> commit_unparsed_save(const fs::path& file, std::string_view bytes,
                                  handlers::DaemonState& state, git_repository& repo,
                                  const config::RepoConfig& project) {
  TARNO_TRY_ASSIGN(branch, branch_for(project, repo, song_file_name(file)));
  TARNO_TRY_ASSIGN(blob, git::write_blob(repo, bytes));
  return commit_unparsed_blob(branch, file, blob, state, repo, project);
}

void queue_unrecorded_saves(const std::vector<config::RepoConfig>& projects,
                            watcher::SaveQueue& queue) {
  // No project lock here: a full queue waits for the pipeline, which takes it.
  for (const config::RepoConfig& project : projects) {
    auto loaded = handlers::load_project(project);
    if (!loaded) continue;
    std::error_code ec;
    for (fs::directory_iterator it(loaded->folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      if (!it->is_regular_file(ec) || it->is_symlink(ec) || !watcher::is_als_save(loaded->folder, file))
        continue;
      const std::string name = song_file_name(file);
      auto opened = platform::open_regular_file(file);
      auto id = opened ? git::file_blob_id(*opened) : Result<git::Oid>(Error("unreadable"));
      if (!id) continue;
      auto tip = git::find_entry_blob(*loaded->repo, loaded->scope.branch_for_file(name), name);
      if (tip && *tip == *id) continue;
      spdlog::info("Save made while the daemon was not running — recording path={}", file.string());
      if (!queue.push(watcher::AlsSaveEvent{file})) return;  // closed: the daemon is going down
    }
  }
}

namespace {

// Takes one project's save events in order until its queue closes.
void run_lane(watcher::SaveQueue& queue, handlers::DaemonState& state,
              std::chrono::milliseconds keep_buffers) {
  parsers::ableton::ReadBuffers buffers;
  bool holding = false;
  for (;;) {
    auto event = holding ? queue.pop_for(keep_buffers) : queue.pop();
    if (!event) {
      if (queue.closed()) return;
      // Idle: an idle daemon holds no copy of the last set it read.
      parsers::ableton::release(buffers);
      holding = false;
      continue;
    }
    holding = true;
    // A stop waits for this save; once it holds the mutex, no save starts.
    std::shared_lock saving(state.saving);
    try {
      if (auto r = on_save(*event, state, buffers); !r)
        spdlog::error("Pipeline error: {} path={}", r.error().message(), event->path.string());
    } catch (const std::exception& e) {
      spdlog::error("Pipeline error: {} path={}", e.what(), event->path.string());
    }
  }
}

// The saves of the songs of one folder, on a thread of their own.
struct Lane {
  watcher::SaveQueue queue{watcher::kSaveQueueCapacity};
  std::jthread thread;
};

}  // namespace

void run(watcher::SaveQueue& queue, handlers::DaemonState& state,
         std::chrono::milliseconds keep_buffers) {
  // A song belongs to the project whose folder holds it directly: saves go
  // by that folder, so a set that is slow to read (a hostile one holding a
  // long attribute) holds up the saves of its own project only.
  std::map<fs::path, std::unique_ptr<Lane>> lanes;
  while (auto event = queue.pop()) {
    std::unique_ptr<Lane>& lane = lanes[event->path.parent_path()];
    if (!lane) {
      lane = std::make_unique<Lane>();
      lane->thread = threads::start_thread(
          "pipeline", [&lane_queue = lane->queue, &state, keep_buffers](std::stop_token) {
            run_lane(lane_queue, state, keep_buffers);
          });
    }
    lane->queue.push(std::move(*event));
  }
  for (auto& [folder, lane] : lanes) lane->queue.close();
  for (auto& [folder, lane] : lanes) lane->thread.join();
}

std::size_t start_share() { return kBaseShare + kTextShare * kMinText; }

Result<fs::path> ast_cache_path(std::string_view project, const fs::path& file) {
  TARNO_TRY_ASSIGN(folder, config::ast_cache_dir(project));
  std::string name = file.filename().string();
  std::string key;
  if (name.empty()) key = "unknown";
  else if (file.extension() == ".als") key = file.stem().string();
  else key = name;
  return folder / (key + ".json");
}

namespace {

// The first key of every cache file this build writes. Files of older builds
// hold another format: format 1 named clips by an older identity rule,
// format 2 holds clip digests of an older kind (Ids, absolute sample paths,
// warp markers of unwarped clips), lacks the names below and holds Live 8
// mixer values and on/off lanes as an older reader saw them; format 3 lacks
// macro names, Max for Live patch titles, each clip's played digest, the main
// track's lanes, the time signature markers, Live 8 and 9 lanes, racks'
// chains, plug-in states and groups; format 4 lacks devices' switches
// (parameters Live keeps as true or false), Drum Racks' return chains and
// the titles of the Live presets devices were loaded from; format 5 lacks
// devices' parameters below their top level and the samples they hold, and
// holds names past what people read whole, which the reader now cuts;
// format 7 lacks session clips' launch settings, tracks' crossfade assigns,
// clips' start markers (its played digests still hold them) and MIDI tracks'
// MIDI inputs (it holds their unused audio inputs); format 8 lacks the
// digests of what the model leaves out, clips' digests beside their loops
// and the Live that wrote the set, its clip digests hold the markers Live
// rewrites, and it names no plug-in parameter that has no name; format 9
// lacks the main track's output, and its main track digest holds the output
// and the envelopes that are no lane, and it lacks the shapes of those
// digests, and its digests and clip digests hash numbers as written rather
// than by value (models::canonical_number); its digests, clip digests and
// device hashes hold editing aids, selections, plug-ins' descriptions and
// files' paths outside the project, and it lacks the song's scale where a
// device plays in it; format 10's digests and device hashes hold freezing,
// plug-ins' parameter and preset names, Max for Live parameters' ranges, the
// main track's and scenes' names, clips' own signatures and key maps that
// are not named KeyMidi, and no tempo or signature read from a Live 8 or 9
// scene's name, and lack the pieces of those digests by which a save of
// another Live is compared where both write alike. Diffing against them
// would report changes that never happened (or miss some, or name devices
// by their elements), so they count as no cache and the branch tip's set is
// read instead. The model reader skips the key.
constexpr std::string_view kCacheFormatKey = R"({"cache_format":11,)";
// The blob of the save the entry describes: an entry for another blob than
// the branch tip's is stale. Entries of older builds lack it.
constexpr std::string_view kBlobKey = "blob";
// The names the model's JSON form leaves out (models::write_names_json).
constexpr std::string_view kNamesKey = "names";
// What sounds beside the model's JSON form (models::write_details_json).
constexpr std::string_view kDetailsKey = "details";

}  // namespace

namespace {

// The entry's JSON document, when its text is of this build's format.
std::optional<json::Value> parse_cache_entry(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text.compare(start, kCacheFormatKey.size(), kCacheFormatKey) != 0)
    return std::nullopt;
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<CachedSet> cache_entry_of(const json::Value& document) {
  auto set = models::read_project_ast(document);
  if (!set) return std::nullopt;
  CachedSet cached{.set = std::move(*set), .blob = std::nullopt};
  if (const json::Value* names = document.find(kNamesKey)) models::read_names_json(*names, cached.set);
  // A device whose details do not read back (a chain's volume of nan is
  // written as null) would be diffed as if its racks were emptied.
  if (const json::Value* details = document.find(kDetailsKey);
      details != nullptr && !models::read_details_json(*details, cached.set))
    return std::nullopt;
  if (const json::Value* blob = document.find(kBlobKey); blob != nullptr && blob->is_string()) {
    auto id = git::Oid::parse(blob->as_string());
    if (!id) return std::nullopt;
    cached.blob = *id;
  }
  return cached;
}

// An entry's text in the order it is written: serialize() gives one compact
// object, and the format key, the blob the set was read from, the names and
// the details go first inside it. Kept in pieces, so a large model's text is
// not put together again to be written.
struct CacheEntryPieces {
  std::string head, names, details_key, details, model;
  std::array<std::string_view, 6> views() const {
    return {head, names, details_key, details, ",", std::string_view(model).substr(1)};
  }
};

CacheEntryPieces cache_entry_pieces(const models::ProjectAst& set, const std::optional<git::Oid>& blob) {
  CacheEntryPieces pieces;
  pieces.head = std::string(kCacheFormatKey);
  if (blob) pieces.head += fmt::format("\"{}\":\"{}\",", kBlobKey, blob->hex());
  pieces.head += fmt::format("\"{}\":", kNamesKey);
  json::Writer names;
  models::write_names_json(names, set);
  pieces.names = std::string(names.text());
  pieces.details_key = fmt::format(",\"{}\":", kDetailsKey);
  json::Writer details;
  models::write_details_json(details, set);
  pieces.details = std::string(details.text());
  pieces.model = set.serialize();
  return pieces;
}

}  // namespace

std::optional<CachedSet> read_cache_entry(std::string_view text) {
  const auto document = parse_cache_entry(text);
  if (!document) return std::nullopt;
  return cache_entry_of(*document);
}

std::optional<CachedSet> load_cached_set(const fs::path& cache_file) {
  std::optional<json::Value> document;
  {
    auto text = platform::read_regular_file(cache_file);
    if (!text) return std::nullopt;
    document = parse_cache_entry(text->view());
  }  // the text goes before the model is made: a large entry is held twice at most
  if (!document) return std::nullopt;
  return cache_entry_of(*document);
}

std::optional<models::ProjectAst> load_cached_ast(const fs::path& cache_file) {
  auto cached = load_cached_set(cache_file);
  if (!cached) return std::nullopt;
  return std::move(cached->set);
}

std::string cache_entry_text(const models::ProjectAst& set, const std::optional<git::Oid>& blob) {
  const CacheEntryPieces pieces = cache_entry_pieces(set, blob);
  std::string text;
  for (std::string_view piece : pieces.views()) text += piece;
  return text;
}

Result<void> save_cached_ast(const fs::path& cache_file, const models::ProjectAst& set,
                             const std::optional<git::Oid>& blob) {
  TARNO_TRY(config::create_private_dirs(cache_file.parent_path()));
  const CacheEntryPieces pieces = cache_entry_pieces(set, blob);
  const auto views = pieces.views();
  auto written = config::atomic_write(cache_file, views);
  if (!written) return std::move(written).error().context("Failed to write AST cache");
  return success();
}

void invalidate_ast_cache(std::string_view project, const fs::path& file) {
  auto cache_file = ast_cache_path(project, file);
  if (!cache_file) return;
  std::error_code ec;
  fs::remove(*cache_file, ec);
}

}  // namespace tarno::pipeline
