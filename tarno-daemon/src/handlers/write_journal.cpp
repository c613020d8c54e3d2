/*
 * Keeps each project's journal of pending song-file writes as one JSON object in writes.json,
 * mapping song file names to their writes. load_pending_writes reads the file and parses it
 * through from_json. save_pending_writes renders the map with to_json and replaces the file, or
 * removes it when the map is empty. note_pending_write and drop_pending_writes are
 * read-modify-write cycles over the whole map, built on those two. Because every cycle rereads and
 * rewrites the whole file, two cycles that overlap on one project would lose one of their changes.
 */
#include "handlers/write_journal.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "json/json.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;

// The path is always writes.json inside the directory config gives for the project; the only
// failure passed on is config's.
Result<fs::path> journal_path(std::string_view project) {
  TARNO_TRY_ASSIGN(dir, config::project_state_dir(project));
  return dir / "writes.json";
}

// Accepts a top-level object whose values are objects with an optional 'blob' (an Oid in hex),
// 'variation' (a string), 'delete' (a boolean) and a 'commit_on'/'commit_after' pair. A field of
// the wrong JSON type, an Oid that does not parse, or half of the pair fails the whole load rather
// than skipping one entry. Keys it does not know are ignored. Value::find returns the first match,
// so a field repeated inside one entry keeps its first value.
Result<PendingWrites> from_json(std::string_view text) {
  TARNO_TRY_ASSIGN(doc, json::parse(text));
  if (!doc.is_object()) return Error(json::invalid_type(doc, "a map"));
  PendingWrites writes;
  for (const json::Member& m : doc.as_object()) {
    if (!m.value.is_object()) return Error(json::invalid_type(m.value, "a map"));
    PendingWrite write;
    if (const json::Value* blob = m.value.find("blob"); blob != nullptr) {
      if (!blob->is_string()) return Error(json::invalid_type(*blob, "a string"));
      TARNO_TRY_ASSIGN(id, git::Oid::parse(blob->as_string()));
      write.blob = id;
    }
    if (const json::Value* variation = m.value.find("variation"); variation != nullptr) {
      if (!variation->is_string()) return Error(json::invalid_type(*variation, "a string"));
      write.variation = variation->as_string();
    }
    if (const json::Value* whole = m.value.find("delete"); whole != nullptr) {
      if (!whole->is_bool()) return Error(json::invalid_type(*whole, "a boolean"));
      write.whole_song = whole->as_bool();
    }
    // A carried commit needs both its branch and its parent, so either key present without the
    // other is a malformed journal.
    const json::Value* carried_on = m.value.find("commit_on");
    const json::Value* carried_after = m.value.find("commit_after");
    if ((carried_on == nullptr) != (carried_after == nullptr))
      return Error("'commit_on' and 'commit_after' come together");
    if (carried_on != nullptr) {
      if (!carried_on->is_string()) return Error(json::invalid_type(*carried_on, "a string"));
      if (!carried_after->is_string()) return Error(json::invalid_type(*carried_after, "a string"));
      TARNO_TRY_ASSIGN(parent, git::Oid::parse(carried_after->as_string()));
      write.carries = CarriedCommit{.branch = carried_on->as_string(), .parent = parent};
    }
    // insert_or_assign means a song file named twice at the top level keeps its last entry.
    writes.insert_or_assign(m.key, std::move(write));
  }
  return writes;
}

// Writes only the fields that are set, so from_json reads the text back into an equal map. An
// entry with nothing set becomes {}, and whole_song is written only when true because false is the
// default on reading. Entries come out in the map's sorted key order, pretty-printed.
std::string to_json(const PendingWrites& writes) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  for (const auto& [file, write] : writes) {
    w.key(file).begin_object();
    if (write.blob) w.key("blob").string(write.blob->hex());
    if (write.variation) w.key("variation").string(*write.variation);
    if (write.whole_song) w.key("delete").boolean(true);
    if (write.carries) {
      w.key("commit_on").string(write.carries->branch);
      w.key("commit_after").string(write.carries->parent.hex());
    }
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace

Result<PendingWrites> load_pending_writes(std::string_view project) {
  TARNO_TRY_ASSIGN(path, journal_path(project));
  struct stat st {};
  // Only an ENOENT from stat counts as no journal and yields an empty map; any other stat failure
  // falls through to the read, whose error then carries the path.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return PendingWrites{};
  auto text = config::read_whole_file(path);
  if (!text) return std::move(text).error().context(fmt::format("Failed to read {}", path.string()));
  return from_json(*text).context(fmt::format("Failed to parse {}", path.string()));
}

// An empty map removes the file instead of writing {}. fs::remove with an error_code reports no
// error when the file is already gone, so saving an empty journal twice succeeds. The parent
// directory is created before the write, so the first note for a new project finds its directory.
Result<void> save_pending_writes(std::string_view project, const PendingWrites& writes) {
  TARNO_TRY_ASSIGN(path, journal_path(project));
  if (writes.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Error(ec.message()).context(fmt::format("Failed to remove {}", path.string()));
    return success();
  }
  TARNO_TRY(config::create_private_dirs(path.parent_path()));
  return config::atomic_write(path, to_json(writes))
      .context(fmt::format("Failed to write {}", path.string()));
}

// Loads the whole journal, sets this file's entry (adding it or replacing an earlier one) and
// saves; a load failure returns before anything is written.
Result<void> note_pending_write(std::string_view project, std::string_view file,
                                const PendingWrite& write) {
  TARNO_TRY_ASSIGN(writes, load_pending_writes(project));
  writes.insert_or_assign(std::string(file), write);
  return save_pending_writes(project, writes);
}

// Saves only when at least one listed file had an entry, so dropping files that were never noted
// leaves the journal untouched. A load or save failure is logged with the project and swallowed.
void drop_pending_writes(std::string_view project, const std::vector<std::string>& files) {
  auto writes = load_pending_writes(project);
  if (!writes) {
    spdlog::warn("Write journal left as it was: {} repo={}", writes.error().message(), project);
    return;
  }
  bool dropped = false;
  // The erase comes before the ||, so every listed file is erased even after an earlier one has
  // already matched.
  for (const std::string& file : files) dropped = writes->erase(file) > 0 || dropped;
  if (!dropped) return;
  if (auto saved = save_pending_writes(project, *writes); !saved)
    spdlog::warn("Write journal left as it was: {} repo={}", saved.error().message(), project);
}

}  // namespace tarno::handlers
