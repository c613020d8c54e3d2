/*
 * Converts the reply records into QVariantMaps for the views and reads two kinds of maps back into
 * app values. Most map keys are the record's field names; song graph nodes keep the JSON "short".
 * Any absent optional becomes an invalid QVariant. toViewMap on a whole IPCResponse dispatches
 * through std::visit and adds a "type" entry holding the reply's JSON type text, so views can
 * branch on it. fileStateFromViewMap reads back the keys that toViewMap(FileState) writes, and
 * commandFromViewMap fills an IPCCommand from snake_case keys.
 */
#include "Models/view_maps.hpp"

namespace tarno::app {
namespace {

// An empty optional gives an invalid QVariant, and the readers below treat invalid and null alike
// as absent.
QVariant optional(const std::optional<qint64>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant optional(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

// Absent or null gives empty; any other value goes through toString, so a number arrives as its
// text.
std::optional<QString> textAt(const QVariantMap& map, const char* key) {
  QVariant value = map.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

// Absent or null gives empty. Otherwise each element fills one entry from its key_id and side, and
// an element that is not a map gives an entry of empty strings.
std::optional<std::vector<IPCMergeKeySide>> sidesAt(const QVariantMap& map, const char* key) {
  QVariant value = map.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  std::vector<IPCMergeKeySide> sides;
  for (const QVariant& element : value.toList()) {
    QVariantMap side = element.toMap();
    sides.push_back({side.value("key_id").toString(), side.value("side").toString()});
  }
  return sides;
}

// Each conflict becomes a map with its id and trackId.
QVariantList conflictList(const std::vector<MergeConflictDTO>& conflicts) {
  QVariantList list;
  for (const auto& conflict : conflicts)
    list.append(QVariantMap{{"id", conflict.id}, {"trackId", conflict.trackId}});
  return list;
}

// Gathers the lambdas of one call into a single callable so that std::visit picks the one matching
// the held type; an alternative with no matching lambda stops compilation.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

QVariantMap toViewMap(const FileState& file) {
  QVariantList variations;
  for (const auto& variation : file.variations)
    variations.append(QVariantMap{{"name", variation.name}, {"isCurrent", variation.isCurrent}});
  // lastVersion stays an invalid QVariant when the file has none, and fileStateFromViewMap reads
  // that back as no version.
  QVariant lastVersion;
  if (file.lastVersion)
    lastVersion = QVariantMap{{"name", file.lastVersion->name}, {"commit", file.lastVersion->commit}};
  return {{"filename", file.filename},       {"branch", file.branch},
          {"isModified", file.isModified},   {"lastVersion", lastVersion},
          {"changedSinceVersion", file.changedSinceVersion},
          {"variations", variations},        {"lastSaved", optional(file.lastSaved)},
          {"headCommit", optional(file.headCommit)}, {"lastChangeCommit", optional(file.lastChangeCommit)},
          {"lastSavedIsRegistration", file.lastSavedIsRegistration}};
}

QVariantMap toViewMap(const DiscoveredProject& project) {
  return {{"path", project.path}, {"name", project.name}, {"alsFiles", project.alsFiles}};
}

QVariantMap toViewMap(const DeltaSummary& row) {
  return {{"kind", row.kind}, {"category", optional(row.category)}, {"text", row.text}};
}

QVariantMap toViewMap(const BranchInfo& branch) {
  return {{"name", branch.name}, {"isCurrent", branch.isCurrent}, {"headCommit", branch.headCommit}};
}

QVariantMap toViewMap(const TagInfo& tag) {
  return {{"name", tag.name}, {"commit", tag.commit}, {"created", optional(tag.created)}};
}

// Node fields are copied one to one; total and saves become invalid when the daemon did not send
// them.
QVariantMap toViewMap(const SongGraph& graph) {
  QVariantList nodes;
  for (const auto& node : graph.nodes)
    nodes.append(QVariantMap{{"id", node.id},           {"short", node.shortId},
                             {"message", node.message}, {"timestamp", node.timestamp},
                             {"parents", node.parents}, {"lane", node.lane},
                             {"variation", node.variation}, {"isMerge", node.isMerge},
                             {"isTip", node.isTip},     {"version", optional(node.version)},
                             {"registration", node.registration}});
  return {{"nodes", nodes},
          {"lanes", graph.lanes},
          {"current", graph.current},
          {"total", optional(graph.total)},
          {"saves", optional(graph.saves)}};
}

QVariantMap toViewMap(const AlbumVersion& version) {
  QVariantList songs;
  for (const auto& song : version.songs)
    songs.append(QVariantMap{{"file", song.file}, {"variation", song.variation}, {"commit", song.commit}});
  return {{"name", version.name}, {"created", version.created}, {"note", optional(version.note)}, {"songs", songs}};
}

QVariantMap toViewMap(const MergePlanChangeDTO& c) {
  return {{"detail", optional(c.detail)}, {"id", c.id},
          {"side", c.side},               {"deltaClass", c.deltaClass},
          {"summary", c.summary},         {"category", c.category},
          {"autoApproved", c.autoApproved}, {"forcedPick", c.forcedPick}};
}

QVariantMap toViewMap(const MergePlanPickDTO& p) {
  return {{"keyId", p.keyId}, {"keySummary", p.keySummary},
          {"fromSummary", p.fromSummary}, {"intoSummary", p.intoSummary}};
}

QVariantMap toViewMap(const MergePlanFallbackDTO& f) {
  return {{"keyId", f.keyId}, {"regionSummary", f.regionSummary}};
}

// Each list is converted through the single-record overloads above, keeping the daemon's order.
QVariantMap toViewMap(const MergePlanResult& plan) {
  QVariantList changes, picks, fallbacks;
  for (const auto& c : plan.changes) changes.append(toViewMap(c));
  for (const auto& p : plan.picks) picks.append(toViewMap(p));
  for (const auto& f : plan.fallbacks) fallbacks.append(toViewMap(f));
  return {{"changes", changes}, {"picks", picks}, {"fallbacks", fallbacks},
          {"clean", plan.clean}, {"fingerprint", optional(plan.fingerprint)}};
}

// sizeBytes is always present, as 0 when the daemon sent none, while createdAt may be invalid.
QVariantMap toViewMap(const RepoStatus& repo) {
  return {{"name", repo.name},
          {"path", repo.path},
          {"currentBranch", repo.currentBranch},
          {"headCommit", repo.headCommit},
          {"headMessage", repo.headMessage},
          {"isDirty", repo.isDirty},
          {"fileStates", toViewList(repo.fileStates)},
          {"sizeBytes", repo.sizeBytes},
          {"createdAt", optional(repo.createdAt)}};
}

QVariantMap toViewMap(const MergeResult& result) {
  return {{"conflicts", conflictList(result.conflicts)},
          {"autoMerged", result.autoMerged},
          {"skipped", result.skipped},
          {"degradeReason", optional(result.degradeReason)}};
}

QVariantMap toViewMap(const PendingMergeState& pending) {
  return {{"from", optional(pending.from)},
          {"into", optional(pending.into)},
          {"conflicts", conflictList(pending.conflicts)},
          {"reason", optional(pending.reason)}};
}

QVariantMap toViewMap(const IPCResponse& response) {
  using namespace replies;
  // typed adds the reply's JSON type text under "type"; none of the field maps built here use that
  // key, so nothing is overwritten.
  auto typed = [](const char* type, QVariantMap fields) {
    fields.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return fields;
  };
  // There is one lambda per IPCResponse alternative. MergeResult, SongGraph, MergePlanResult and
  // PendingMergeState reuse their own overloads before the type is added.
  return std::visit(
      Overloaded{
          [&](const Status& r) {
            return typed("status", {{"repos", toViewList(r.repos)}, {"discovered", toViewList(r.discovered)}});
          },
          [&](const Branches& r) { return typed("branches", {{"branches", toViewList(r.branches)}}); },
          [&](const DiffResult& r) { return typed("diff_result", {{"summaries", toViewList(r.summaries)}}); },
          [&](const MergeResult& r) { return typed("merge_result", toViewMap(r)); },
          [&](const WatchPaths& r) { return typed("watch_paths", {{"paths", r.paths}}); },
          [&](const LaunchdInfo& r) { return typed("launchd_info", {{"installed", r.installed}}); },
          [&](const Tags& r) { return typed("tags", {{"tags", toViewList(r.tags)}}); },
          [&](const SongGraph& r) { return typed("song_graph", toViewMap(r)); },
          [&](const Versions& r) { return typed("versions", {{"versions", toViewList(r.versions)}}); },
          [&](const MergePlanResult& r) { return typed("merge_plan_result", toViewMap(r)); },
          [&](const PendingMergeState& r) { return typed("merge_pending_state", toViewMap(r)); },
          [&](const SongVersionRestored& r) {
            return typed("song_version_restored", {{"file", r.file}, {"name", r.name}});
          },
          [&](const SongRenamed& r) { return typed("song_renamed", {{"from", r.from}, {"to", r.to}}); },
          [&](const ProjectRenamed& r) { return typed("project_renamed", {{"name", r.name}}); },
          [&](const VariationDeleted& r) {
            return typed("variation_deleted", {{"file", r.file}, {"name", r.name}});
          },
          [&](const VariationRenamed& r) {
            return typed("variation_renamed", {{"file", r.file}, {"from", r.from}, {"to", r.to}});
          },
          [&](const SongDeleted& r) { return typed("song_deleted", {{"file", r.file}}); },
          [&](const Error& r) { return typed("error", {{"message", r.message}}); },
          [&](const Unknown& r) { return QVariantMap{{"type", r.type}}; },
          [&](const Ok&) { return typed("ok", {}); },
      },
      response);
}

// Reverses toViewMap(FileState). Absent keys give empty text, false or no value, so a map without
// filename yields a file state with an empty name rather than a failure.
FileState fileStateFromViewMap(const QVariantMap& map) {
  FileState file{.filename = map.value("filename").toString(),
                 .branch = map.value("branch").toString(),
                 .isModified = map.value("isModified").toBool(),
                 .changedSinceVersion = map.value("changedSinceVersion").toBool()};
  const QVariant lastVersion = map.value("lastVersion");
  // Null and invalid both mean no version, while a present value that is not a map gives a version
  // with an empty name and commit.
  if (lastVersion.isValid() && !lastVersion.isNull()) {
    const QVariantMap ref = lastVersion.toMap();
    file.lastVersion = SongVersionRef{ref.value("name").toString(), ref.value("commit").toString()};
  }
  // A missing or non-list variations value gives no variations.
  for (const QVariant& entry : map.value("variations").toList()) {
    const QVariantMap variation = entry.toMap();
    file.variations.push_back({variation.value("name").toString(), variation.value("isCurrent").toBool()});
  }
  const QVariant saved = map.value("lastSaved");
  // A present value that does not convert to a number gives 0 here rather than no value.
  if (saved.isValid() && !saved.isNull()) file.lastSaved = saved.toLongLong();
  file.lastSavedIsRegistration = map.value("lastSavedIsRegistration").toBool();
  const QVariant head = map.value("headCommit");
  if (head.isValid() && !head.isNull()) file.headCommit = head.toString();
  const QVariant change = map.value("lastChangeCommit");
  if (change.isValid() && !change.isNull()) file.lastChangeCommit = change.toString();
  return file;
}

IPCCommand commandFromViewMap(const QVariantMap& map) {
  // A missing cmd gives an empty command name, and nothing here checks it.
  IPCCommand command{.cmd = map.value("cmd").toString()};
  command.repo = textAt(map, "repo");
  command.branch = textAt(map, "branch");
  command.name = textAt(map, "name");
  command.message = textAt(map, "message");
  command.path = textAt(map, "path");
  command.file = textAt(map, "file");
  command.base = textAt(map, "base");
  command.head = textAt(map, "head");
  command.from = textAt(map, "from");
  command.to = textAt(map, "to");
  command.into = textAt(map, "into");
  command.conflict_id = textAt(map, "conflict_id");
  command.choice = textAt(map, "choice");
  // Only a present note goes through versionCreateCommand, and only the note of the command it
  // returns is kept.
  if (auto note = textAt(map, "note")) {
    // The same trimming as every album version request.
    command.note = versionCreateCommand({}, {}, *note).note;
  }
  QVariant approved = map.value("approved_ids");
  // Absent or null leaves approved_ids empty; a present list is converted with toStringList.
  if (approved.isValid() && !approved.isNull()) command.approved_ids = approved.toStringList();
  // picks and fallback_sides are empty only when their key is absent or null, and a present list
  // may give a vector of zero entries.
  command.picks = sidesAt(map, "picks");
  command.fallback_sides = sidesAt(map, "fallback_sides");
  command.fingerprint = textAt(map, "fingerprint");
  return command;
}

}  // namespace tarno::app
