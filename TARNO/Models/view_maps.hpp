#pragma once
// Records as QML sees them: maps keyed by the views' field names, absent
// optionals as null; and a request built from a map keyed by wire names.

#include <QVariantMap>

#include "Models/command.hpp"
#include "Models/records.hpp"

namespace tarno::app {

QVariantMap toViewMap(const FileState& file);
QVariantMap toViewMap(const DiscoveredProject& project);
QVariantMap toViewMap(const DeltaSummary& row);
QVariantMap toViewMap(const BranchInfo& branch);
QVariantMap toViewMap(const TagInfo& tag);
QVariantMap toViewMap(const SongGraph& graph);
QVariantMap toViewMap(const AlbumVersion& version);
QVariantMap toViewMap(const MergePlanResult& plan);

// {"cmd": "...", "repo": ..., "approved_ids": [...], "picks": [{"key_id", "side"}], ...};
// keys that are absent or null stay absent.
IPCCommand commandFromViewMap(const QVariantMap& map);

}  // namespace tarno::app
