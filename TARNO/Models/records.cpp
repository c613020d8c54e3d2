/*
 * Turns one JSON object from a reply into each record type. Every reader makes a JsonFields over
 * its object and reads all keys in one designated initializer. It then passes the built record to
 * finish, which returns the record only when no read failed. Designated initializers run in member
 * order, so when several keys are broken the failure kept names the first one in the struct.
 * Nested records are read by passing another reader to optRecord, records or optRecords, which add
 * the key or element index to a nested failure.
 */
#include "Models/records.hpp"

#include "Models/json_fields.hpp"

namespace tarno::app {
namespace {

// The record is always built, with defaults standing in for broken keys, and is then thrown away
// in favour of the first failure.
template <class T>
Result<T> finish(const JsonFields& fields, T record) {
  if (fields.failed()) return fields.failure();
  return record;
}

}  // namespace

// A shared default graph with no nodes, no lanes, an empty current, and no total or saves.
const SongGraph SongGraph::empty{};

Result<SongVersionRef> readSongVersionRef(const QJsonObject& object) {
  JsonFields f(object);
  SongVersionRef r{.name = f.text("name"), .commit = f.text("commit")};
  return finish(f, std::move(r));
}

Result<VariationInfo> readVariationInfo(const QJsonObject& object) {
  JsonFields f(object);
  // Both keys are required, and a missing or non-flag is_current fails this variation and, through
  // optRecords, the whole file state.
  VariationInfo r{.name = f.text("name"), .isCurrent = f.flag("is_current")};
  return finish(f, std::move(r));
}

Result<FileState> readFileState(const QJsonObject& object) {
  JsonFields f(object);
  // Only filename and branch are required. The flags become false when absent or null, and a bad
  // last_version or variations entry fails the whole file state with that key named.
  FileState r{.filename = f.text("filename"),
              .branch = f.text("branch"),
              .isModified = f.optFlag("is_modified"),
              .lastVersion = f.optRecord("last_version", readSongVersionRef),
              .changedSinceVersion = f.optFlag("changed_since_version"),
              .variations = f.optRecords("variations", readVariationInfo),
              .lastSaved = f.optInteger("last_saved"),
              .headCommit = f.optText("head_commit"),
              .lastChangeCommit = f.optText("last_change_commit"),
              .lastSavedIsRegistration = f.optFlag("last_saved_is_registration")};
  return finish(f, std::move(r));
}

Result<RepoStatus> readRepoStatus(const QJsonObject& object) {
  JsonFields f(object);
  // An absent or null size_bytes becomes 0, while created_at stays empty.
  RepoStatus r{.name = f.text("name"),
               .path = f.text("path"),
               .currentBranch = f.text("current_branch"),
               .headCommit = f.text("head_commit"),
               .headMessage = f.text("head_message"),
               .isDirty = f.flag("is_dirty"),
               .fileStates = f.optRecords("file_states", readFileState),
               .sizeBytes = f.optInteger("size_bytes").value_or(0),
               .createdAt = f.optInteger("created_at")};
  return finish(f, std::move(r));
}

Result<BranchInfo> readBranchInfo(const QJsonObject& object) {
  JsonFields f(object);
  BranchInfo r{.name = f.text("name"),
               .isCurrent = f.flag("is_current"),
               .headCommit = f.text("head_commit")};
  return finish(f, std::move(r));
}

Result<TagInfo> readTagInfo(const QJsonObject& object) {
  JsonFields f(object);
  // created may be absent or null; name and commit may not.
  TagInfo r{.name = f.text("name"), .commit = f.text("commit"), .created = f.optInteger("created")};
  return finish(f, std::move(r));
}

Result<AlbumVersionSong> readAlbumVersionSong(const QJsonObject& object) {
  JsonFields f(object);
  AlbumVersionSong r{
      .file = f.text("file"), .variation = f.text("variation"), .commit = f.text("commit")};
  return finish(f, std::move(r));
}

Result<AlbumVersion> readAlbumVersion(const QJsonObject& object) {
  JsonFields f(object);
  // songs is required, so a version without a song list fails; an empty list is accepted.
  AlbumVersion r{.name = f.text("name"),
                 .created = f.text("created"),
                 .note = f.optText("note"),
                 .songs = f.records("songs", readAlbumVersionSong)};
  return finish(f, std::move(r));
}

Result<SongGraphNode> readSongGraphNode(const QJsonObject& object) {
  JsonFields f(object);
  // The JSON key "short" fills shortId. parents must be a list of texts, so one non-text parent
  // fails the node.
  SongGraphNode r{.id = f.text("id"),
                  .shortId = f.text("short"),
                  .message = f.text("message"),
                  .timestamp = f.integer("timestamp"),
                  .parents = f.texts("parents"),
                  .lane = f.integer("lane"),
                  .variation = f.text("variation"),
                  .isMerge = f.flag("is_merge"),
                  .isTip = f.flag("is_tip"),
                  .version = f.optText("version"),
                  .registration = f.optFlag("registration")};
  return finish(f, std::move(r));
}

Result<DeltaSummary> readDeltaSummary(const QJsonObject& object) {
  JsonFields f(object);
  // category may be missing or null; kind and text are required.
  DeltaSummary r{.kind = f.text("kind"), .category = f.optText("category"), .text = f.text("text")};
  return finish(f, std::move(r));
}

Result<MergeConflictDTO> readMergeConflict(const QJsonObject& object) {
  JsonFields f(object);
  // An absent or null track_name becomes an empty name rather than a failure.
  MergeConflictDTO r{.id = f.text("id"),
                     .trackId = f.text("track_id"),
                     .trackName = f.optText("track_name").value_or(QString())};
  return finish(f, std::move(r));
}

Result<MergePlanChangeDTO> readMergePlanChange(const QJsonObject& object) {
  JsonFields f(object);
  // The JSON "class" key fills deltaClass. detail is read first because the struct declares it
  // first, which designated initializers require.
  MergePlanChangeDTO r{.detail = f.optText("detail"),
                       .id = f.text("id"),
                       .side = f.text("side"),
                       .deltaClass = f.text("class"),
                       .summary = f.text("summary"),
                       .category = f.text("category"),
                       .autoApproved = f.flag("auto_approved"),
                       .forcedPick = f.flag("forced_pick")};
  return finish(f, std::move(r));
}

Result<MergePlanPickDTO> readMergePlanPick(const QJsonObject& object) {
  JsonFields f(object);
  MergePlanPickDTO r{.keyId = f.text("key_id"),
                     .keySummary = f.text("key_summary"),
                     .fromSummary = f.text("from_summary"),
                     .intoSummary = f.text("into_summary")};
  return finish(f, std::move(r));
}

Result<MergePlanFallbackDTO> readMergePlanFallback(const QJsonObject& object) {
  JsonFields f(object);
  MergePlanFallbackDTO r{.keyId = f.text("key_id"), .regionSummary = f.text("region_summary")};
  return finish(f, std::move(r));
}

Result<DiscoveredProject> readDiscoveredProject(const QJsonObject& object) {
  JsonFields f(object);
  // als_files is required and must hold only texts; an empty list is accepted.
  DiscoveredProject r{
      .path = f.text("path"), .name = f.text("name"), .alsFiles = f.texts("als_files")};
  return finish(f, std::move(r));
}

}  // namespace tarno::app
