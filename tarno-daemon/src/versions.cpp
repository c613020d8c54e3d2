/*
 * Reads and writes album-version manifests and keeps them as a chain of commits on kVersionsRef.
 * create_version resolves each scoped branch to its tip, serializes the manifest with
 * manifest_to_json, wraps the text in a one-entry tree and commits it with the current chain tip,
 * if any, as parent. list_versions walks first parents from that tip, parsing each commit's
 * manifest and skipping commits whose manifest is absent or unreadable; find_version searches that
 * list by name. The readers reject duplicate keys and missing required keys, and ignore unknown
 * keys.
 */
#include "versions.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "git/detail.hpp"
#include "git/git.hpp"
#include "json/json.hpp"
#include "scopes.hpp"

namespace tarno::versions {
namespace {

using git::git_failure;

// Shared error texts: every reader stops at the first duplicate or missing key and reports only
// that key.
Error duplicate(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }
Error missing(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Result<std::string> read_string(const json::Value& value) {
  if (!value.is_string()) return Error(json::invalid_type(value, "a string"));
  return value.as_string();
}

// Unknown keys are skipped, so a pin with extra fields still loads; a key seen twice fails even
// when both values agree.
Result<SongPin> read_pin(const json::Value& value) {
  if (!value.is_object()) return Error(json::invalid_type(value, "struct SongPin"));
  std::optional<std::string> variation;
  std::optional<std::string> commit;
  for (const auto& member : value.as_object()) {
    std::optional<std::string>* slot = nullptr;
    if (member.key == "variation")
      slot = &variation;
    else if (member.key == "commit")
      slot = &commit;
    else
      continue;
    // A slot is filled only after a successful read, so only a second occurrence of the same key
    // finds it set.
    if (*slot) return duplicate(member.key);
    TARNO_TRY_ASSIGN(text, read_string(member.value));
    *slot = std::move(text);
  }
  if (!variation) return missing("variation");
  if (!commit) return missing("commit");
  return SongPin{std::move(*variation), std::move(*commit)};
}

Result<std::map<std::string, SongPin>> read_songs(const json::Value& value) {
  if (!value.is_object()) return Error(json::invalid_type(value, "a map"));
  std::map<std::string, SongPin> songs;
  for (const auto& member : value.as_object()) {
    auto pin = read_pin(member.value);
    // Prefixes the pin's error with the song key, so a bad pin under "a.als" is reported as song
    // 'a.als'.
    if (!pin) return std::move(pin).error().context(fmt::format("song '{}'", member.key));
    // emplace keeps the first value for a repeated key and returns false, which is turned into a
    // duplicate error rather than silently dropping the second.
    if (!songs.emplace(member.key, std::move(*pin)).second) return duplicate(member.key);
  }
  return songs;
}

// Only numbers in the Unsigned form up to 4294967295 pass; 4294967296 is rejected as not a u32.
Result<std::uint32_t> read_u32(const json::Value& value) {
  if (!value.is_number() || value.as_number().form != json::Number::Form::Unsigned ||
      value.as_number().u > 0xFFFFFFFFull)
    return Error(json::invalid_type(value, "u32"));
  return static_cast<std::uint32_t>(value.as_number().u);
}

// The chain's commit objects: one tree holding only manifest.json.
Result<git::TreePtr> manifest_tree(git_repository& repo, std::string_view text) {
  // The blob is written before the builder exists; the builder gets no base tree, so the tree
  // holds this one entry and nothing else.
  TARNO_TRY_ASSIGN(blob, git::detail::write_blob(repo, text));
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, &repo, nullptr); rc < 0) return git_failure(rc);
  git::TreeBuilderPtr builder(raw);
  // kManifestFile is a string_view; libgit2 needs a NUL-terminated name, hence the copy.
  const std::string name(kManifestFile);
  if (int rc = git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &blob.raw(),
                                      GIT_FILEMODE_BLOB);
      rc < 0)
    return git_failure(rc);
  git_oid tree_id;
  if (int rc = git_treebuilder_write(&tree_id, builder.get()); rc < 0) return git_failure(rc);
  return git::detail::lookup_tree(repo, tree_id);
}

// The manifest of one chain commit, or none when it has no readable one.
Result<std::optional<VersionManifest>> manifest_of(git_repository& repo, const git_commit& commit) {
  // Only a failure to read the commit's tree is an error; a missing entry, unreadable blob or
  // unparsable JSON gives an empty result, so one bad commit does not stop a listing.
  TARNO_TRY_ASSIGN(tree, git::detail::commit_tree(commit));
  const git_tree_entry* entry =
      git_tree_entry_byname(tree.get(), std::string(kManifestFile).c_str());
  if (entry == nullptr) return std::optional<VersionManifest>();
  auto bytes = git::detail::read_blob(repo, *git_tree_entry_id(entry));
  if (!bytes) return std::optional<VersionManifest>();
  auto manifest = manifest_from_json(*bytes);
  if (!manifest) return std::optional<VersionManifest>();
  return std::optional<VersionManifest>(std::move(*manifest));
}

}  // namespace

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // duration_cast truncates toward zero: for -1.5 s, secs is -1 and nanos -500000000, adjusted
  // below to -2 s and +500000000 ns.
  const auto since = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  if (nanos < 0) {  // before 1970: the fraction counts up from the earlier second
    secs -= seconds(1);
    nanos += 1'000'000'000;
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  // localtime_r also fills tm_gmtoff, the offset used for the suffix below.
  localtime_r(&t, &local);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    // Shortest exact width: 589000000 ns gives ".589", 589100000 gives ".589100", 589000001 gives
    // ".589000001".
    if (nanos % 1'000'000 == 0)
      text += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      text += fmt::format(".{:06}", nanos / 1'000);
    else
      text += fmt::format(".{:09}", nanos);
  }
  // tm_gmtoff is seconds east of UTC; -16200 gives 270 minutes and prints "-04:30", and zero
  // prints "+00:00". Leftover seconds of an offset are dropped.
  const long offset = local.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

// Keys are written in a fixed order and songs in map order, so equal manifests serialize to the
// same bytes.
std::string manifest_to_json(const VersionManifest& manifest) {
  json::Writer out(json::Style::Pretty);
  out.begin_object();
  out.key("schema_version").number(manifest.schema_version);
  out.key("name").string(manifest.name);
  out.key("created").string(manifest.created);
  if (manifest.note) out.key("note").string(*manifest.note);
  out.key("songs").begin_object();
  for (const auto& [file, pin] : manifest.songs) {
    out.key(file).begin_object();
    out.key("variation").string(pin.variation);
    out.key("commit").string(pin.commit);
    out.end_object();
  }
  // The first end_object closes "songs", the second the document.
  out.end_object();
  out.end_object();
  return out.take();
}

Result<VersionManifest> manifest_from_json(std::string_view text) {
  TARNO_TRY_ASSIGN(doc, json::parse(text));
  if (!doc.is_object()) return Error(json::invalid_type(doc, "struct VersionManifest"));
  VersionManifest manifest;
  bool have_schema = false, have_name = false, have_created = false, have_note = false,
       have_songs = false;
  for (const auto& member : doc.as_object()) {
    const std::string& key = member.key;
    const json::Value& value = member.value;
    if (key == "schema_version") {
      // std::exchange returns the old flag, so the first occurrence passes and any later one fails
      // as duplicate; the same pattern guards each known key.
      if (std::exchange(have_schema, true)) return duplicate(key);
      TARNO_TRY_ASSIGN(version, read_u32(value));
      manifest.schema_version = version;
    } else if (key == "name") {
      if (std::exchange(have_name, true)) return duplicate(key);
      TARNO_TRY_ASSIGN(name, read_string(value));
      manifest.name = std::move(name);
    } else if (key == "created") {
      if (std::exchange(have_created, true)) return duplicate(key);
      TARNO_TRY_ASSIGN(created, read_string(value));
      manifest.created = std::move(created);
    } else if (key == "note") {
      if (std::exchange(have_note, true)) return duplicate(key);
      // "note": null still counts as seen for the duplicate check, but leaves note empty, loading
      // like an absent note.
      if (value.is_null()) continue;
      TARNO_TRY_ASSIGN(note, read_string(value));
      manifest.note = std::move(note);
    } else if (key == "songs") {
      if (std::exchange(have_songs, true)) return duplicate(key);
      TARNO_TRY_ASSIGN(songs, read_songs(value));
      manifest.songs = std::move(songs);
    }
  }
  // note is the only known key that may be absent.
  if (!have_schema) return missing("schema_version");
  if (!have_name) return missing("name");
  if (!have_created) return missing("created");
  if (!have_songs) return missing("songs");
  return manifest;
}

Result<VersionManifest> create_version(git_repository& repo, const scopes::ScopeState& scopes,
                                       std::string_view name,
                                       const std::optional<std::string>& note) {
  // By file name, so a failure always names the same song.
  std::vector<std::pair<std::string, std::string>> entries(scopes.file_branches.begin(),
                                                           scopes.file_branches.end());
  // Pairs sort by file first; file names come from a map's keys, so the branch never decides the
  // order.
  std::sort(entries.begin(), entries.end());

  VersionManifest manifest;
  for (const auto& [file, branch] : entries) {
    // Each branch is resolved as a heads ref; the first missing one returns here, before any blob,
    // tree or commit is written.
    auto ref = git::detail::lookup_ref(repo, git::detail::heads_ref(branch));
    if (!ref)
      return std::move(ref).error().context(
          fmt::format("Song '{}' variation '{}' missing", file, branch));
    TARNO_TRY_ASSIGN(tip, git::detail::peel_to_commit(**ref));
    manifest.songs[file] = SongPin{branch, git::Oid(*git_commit_id(tip.get())).hex()};
  }
  // Metadata is filled in only after every song is pinned, and created is stamped now, just before
  // serializing.
  manifest.schema_version = 1;
  manifest.name = std::string(name);
  manifest.created = rfc3339_local(std::chrono::system_clock::now());
  manifest.note = note;

  // The tree holds exactly the bytes manifest_to_json produced, which manifest_of later parses
  // back.
  TARNO_TRY_ASSIGN(tree, manifest_tree(repo, manifest_to_json(manifest)));
  TARNO_TRY_ASSIGN(signature, git::daemon_signature());

  git::CommitPtr parent;
  // When the chain ref is missing or cannot be peeled, parent stays null and the new commit is a
  // root, starting a chain.
  if (auto chain = git::detail::lookup_ref(repo, std::string(kVersionsRef))) {
    if (auto tip = git::detail::peel_to_commit(**chain)) parent = std::move(*tip);
  }
  // With no parent the array holds one null pointer, but the count passed is 0, so libgit2 reads
  // none.
  const git_commit* parents[] = {parent.get()};
  const std::string ref_name(kVersionsRef);
  git_oid id;
  // libgit2 moves the chain only while it still points at `parent`.
  if (int rc =
          git_commit_create(&id, &repo, ref_name.c_str(), signature.get(), signature.get(), nullptr,
                            manifest.name.c_str(), tree.get(), parent ? 1 : 0, parents);
      rc < 0)
    return git_failure(rc);
  // The in-memory manifest is returned, not one read back from the new commit.
  return manifest;
}

Result<std::vector<VersionManifest>> list_versions(git_repository& repo) {
  std::vector<VersionManifest> manifests;
  auto chain = git::detail::lookup_ref(repo, std::string(kVersionsRef));
  // Any failure to look up the chain ref, not only its absence, yields an empty list.
  if (!chain) return manifests;
  TARNO_TRY_ASSIGN(commit, git::detail::peel_to_commit(**chain));
  while (commit) {
    TARNO_TRY_ASSIGN(manifest, manifest_of(repo, *commit));
    if (manifest) manifests.push_back(std::move(*manifest));
    // Only first parents are followed, from the tip back to the root, which makes the list newest
    // first.
    if (git_commit_parentcount(commit.get()) == 0) break;
    git_commit* raw = nullptr;
    if (int rc = git_commit_parent(&raw, commit.get(), 0); rc < 0) return git_failure(rc);
    // Reassigning the owning pointer releases the commit just read.
    commit = git::CommitPtr(raw);
  }
  return manifests;
}

// Reads the whole chain, then returns the first match; because the list is newest first, that is
// the newest version with the name.
Result<std::optional<VersionManifest>> find_version(git_repository& repo, std::string_view name) {
  TARNO_TRY_ASSIGN(manifests, list_versions(repo));
  for (auto& manifest : manifests)
    if (manifest.name == name) return std::optional<VersionManifest>(std::move(manifest));
  return std::optional<VersionManifest>();
}

}  // namespace tarno::versions
