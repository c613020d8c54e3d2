#pragma once
// The records that the daemon's replies carry, as the app reads them. Plain
// values; each has a reader of its own (records.cpp) for the lists inside
// replies, except the payload-only MergeResult, PendingMergeState, SongGraph
// and MergePlanResult, which the reply reader builds.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "result.hpp"

namespace tarno::app {

struct SongVersionRef {
  QString name;
  QString commit;
  bool operator==(const SongVersionRef&) const = default;
};

struct VariationInfo {
  QString name;
  bool isCurrent = false;
  bool operator==(const VariationInfo&) const = default;
};

struct FileState {
  QString filename{};
  QString branch{};
  bool isModified = false;
  std::optional<SongVersionRef> lastVersion{};
  bool changedSinceVersion = false;
  std::vector<VariationInfo> variations{};
  std::optional<qint64> lastSaved{};
  std::optional<QString> headCommit{};  // the tip of `branch`, when the daemon says
  // The newest commit of `branch` that changed the song (renames pass over).
  std::optional<QString> lastChangeCommit{};
  // lastSaved is when the song's folder was registered: tracked, never saved by Live.
  bool lastSavedIsRegistration = false;
  bool operator==(const FileState&) const = default;
};

struct RepoStatus {
  QString name;
  QString path;
  QString currentBranch;
  QString headCommit;
  QString headMessage;
  bool isDirty = false;
  std::vector<FileState> fileStates{};
  qint64 sizeBytes = 0;
  std::optional<qint64> createdAt{};
  bool operator==(const RepoStatus&) const = default;
};

struct BranchInfo {
  QString name;
  bool isCurrent = false;
  QString headCommit;
  bool operator==(const BranchInfo&) const = default;
};

struct TagInfo {
  QString name;
  QString commit;
  std::optional<qint64> created{};
  bool operator==(const TagInfo&) const = default;
};

struct AlbumVersionSong {
  QString file;
  QString variation;
  QString commit;
  bool operator==(const AlbumVersionSong&) const = default;
};

struct AlbumVersion {
  QString name;
  QString created;
  std::optional<QString> note{};
  std::vector<AlbumVersionSong> songs{};
  bool operator==(const AlbumVersion&) const = default;
};

struct SongGraphNode {
  QString id;
  QString shortId;  // JSON "short"
  QString message;
  qint64 timestamp = 0;
  QStringList parents{};
  qint64 lane = 0;
  QString variation;
  bool isMerge = false;
  bool isTip = false;
  std::optional<QString> version{};
  // The registering commit: where tracking of a set found in the folder
  // began, a state of the song but no save of it.
  bool registration = false;
  bool operator==(const SongGraphNode&) const = default;
};

struct SongGraph {
  std::vector<SongGraphNode> nodes{};
  QStringList lanes{};
  QString current{};
  // All the song's states, also those older than `nodes`; absent from a
  // daemon that does not count them.
  std::optional<qint64> total{};
  // Of those, the saves (the registering commit is none); absent from a
  // daemon that does not tell them apart.
  std::optional<qint64> saves{};
  static const SongGraph empty;
  bool operator==(const SongGraph&) const = default;
};

struct DeltaSummary {
  QString kind;
  std::optional<QString> category{};
  QString text;
  bool operator==(const DeltaSummary&) const = default;
};

struct MergeConflictDTO {
  QString id;
  QString trackId;
  QString trackName{};  // as the musician knows the track; empty when the daemon names none
  bool operator==(const MergeConflictDTO&) const = default;
};

struct MergeResult {
  std::vector<MergeConflictDTO> conflicts{};
  qint64 autoMerged = 0;
  QStringList skipped{};
  std::optional<QString> degradeReason{};
  bool operator==(const MergeResult&) const = default;
};

struct PendingMergeState {
  std::optional<QString> from{};
  std::optional<QString> into{};
  std::vector<MergeConflictDTO> conflicts{};
  std::optional<QString> reason{};
  bool operator==(const PendingMergeState&) const = default;
};

struct MergePlanChangeDTO {
  std::optional<QString> detail{};
  QString id;
  QString side;
  QString deltaClass;  // JSON "class"
  QString summary;
  QString category;
  bool autoApproved = false;
  bool forcedPick = false;
  bool operator==(const MergePlanChangeDTO&) const = default;
};

struct MergePlanPickDTO {
  QString keyId;
  QString keySummary;
  QString fromSummary;
  QString intoSummary;
  bool operator==(const MergePlanPickDTO&) const = default;
};

struct MergePlanFallbackDTO {
  QString keyId;
  QString regionSummary;
  bool operator==(const MergePlanFallbackDTO&) const = default;
};

struct MergePlanResult {
  std::vector<MergePlanChangeDTO> changes{};
  std::vector<MergePlanPickDTO> picks{};
  std::vector<MergePlanFallbackDTO> fallbacks{};
  bool clean = false;
  std::optional<QString> fingerprint{};
  bool operator==(const MergePlanResult&) const = default;
};

struct DiscoveredProject {
  QString path;
  QString name;
  QStringList alsFiles{};
  bool operator==(const DiscoveredProject&) const = default;
};

Result<SongVersionRef> readSongVersionRef(const QJsonObject& object);
Result<VariationInfo> readVariationInfo(const QJsonObject& object);
Result<FileState> readFileState(const QJsonObject& object);
Result<RepoStatus> readRepoStatus(const QJsonObject& object);
Result<BranchInfo> readBranchInfo(const QJsonObject& object);
Result<TagInfo> readTagInfo(const QJsonObject& object);
Result<AlbumVersionSong> readAlbumVersionSong(const QJsonObject& object);
Result<AlbumVersion> readAlbumVersion(const QJsonObject& object);
Result<SongGraphNode> readSongGraphNode(const QJsonObject& object);
Result<DeltaSummary> readDeltaSummary(const QJsonObject& object);
Result<MergeConflictDTO> readMergeConflict(const QJsonObject& object);
Result<MergePlanChangeDTO> readMergePlanChange(const QJsonObject& object);
Result<MergePlanPickDTO> readMergePlanPick(const QJsonObject& object);
Result<MergePlanFallbackDTO> readMergePlanFallback(const QJsonObject& object);
Result<DiscoveredProject> readDiscoveredProject(const QJsonObject& object);

}  // namespace tarno::app
