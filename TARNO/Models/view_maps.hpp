#pragma once
// Records as QML sees them: maps keyed by the views' field names, absent
// optionals as null; and a request built from a map keyed by wire names.

#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "Models/command.hpp"
#include "Models/records.hpp"
#include "Models/response.hpp"

namespace tarno::app {

QVariantMap toViewMap(const FileState& file);
QVariantMap toViewMap(const DiscoveredProject& project);
QVariantMap toViewMap(const DeltaSummary& row);
QVariantMap toViewMap(const BranchInfo& branch);
QVariantMap toViewMap(const TagInfo& tag);
QVariantMap toViewMap(const SongGraph& graph);
QVariantMap toViewMap(const AlbumVersion& version);
QVariantMap toViewMap(const MergePlanChangeDTO& change);
QVariantMap toViewMap(const MergePlanPickDTO& pick);
QVariantMap toViewMap(const MergePlanFallbackDTO& fallback);
QVariantMap toViewMap(const MergePlanResult& plan);
QVariantMap toViewMap(const RepoStatus& repo);
QVariantMap toViewMap(const MergeResult& result);
QVariantMap toViewMap(const PendingMergeState& pending);
// A reply: its wire "type" and its fields by the views' names.
QVariantMap toViewMap(const IPCResponse& response);

template <class T>
QVariantList toViewList(const std::vector<T>& records) {
  QVariantList list;
  for (const T& record : records) list.append(toViewMap(record));
  return list;
}

// The song back from its view map.
FileState fileStateFromViewMap(const QVariantMap& map);

// {"cmd": "...", "repo": ..., "approved_ids": [...], "picks": [{"key_id", "side"}], ...};
// keys that are absent or null stay absent.
IPCCommand commandFromViewMap(const QVariantMap& map);

}  // namespace tarno::app
