/*
 * Reads one daemon reply line into the IPCResponse variant. The line is parsed to an object and
 * its required "type" is read first. readPayload then picks the case by comparing that text with
 * each known name and reads only that case's keys, so any other keys are ignored. A failure at
 * either stage becomes the whole result, with context that names the reply type once it is known.
 */
#include "Models/response.hpp"

#include "Models/json_fields.hpp"

namespace tarno::app {
namespace {

IPCResponse readPayload(const QString& type, JsonFields& f) {
  using namespace replies;
  // An ok reply reads no further keys.
  if (type == u"ok") return Ok{};
  if (type == u"status")
    return Status{.repos = f.records("repos", readRepoStatus),
                  .discovered = f.optRecords("discovered", readDiscoveredProject)};
  if (type == u"branches") return Branches{.branches = f.records("branches", readBranchInfo)};
  if (type == u"diff_result")
    return DiffResult{.summaries = f.optRecords("summaries", readDeltaSummary)};
  // auto_merged becomes 0 when absent, and an absent conflicts or skipped key gives an empty list.
  if (type == u"merge_result")
    return MergeResult{.conflicts = f.optRecords("conflicts", readMergeConflict),
                       .autoMerged = f.optInteger("auto_merged").value_or(0),
                       .skipped = f.optTexts("skipped"),
                       .degradeReason = f.optText("degrade_reason")};
  if (type == u"merge_pending_state")
    return PendingMergeState{.from = f.optText("from"),
                             .into = f.optText("into"),
                             .conflicts = f.optRecords("conflicts", readMergeConflict),
                             .reason = f.optText("reason")};
  // paths is required and must hold only texts.
  if (type == u"watch_paths") return WatchPaths{.paths = f.texts("paths")};
  if (type == u"launchd_info") return LaunchdInfo{.installed = f.flag("installed")};
  if (type == u"tags") return Tags{.tags = f.records("tags", readTagInfo)};
  // Every song_graph key is optional, so a reply with only its type gives an empty graph with
  // total and saves unknown.
  if (type == u"song_graph")
    return SongGraph{.nodes = f.optRecords("nodes", readSongGraphNode),
                     .lanes = f.optTexts("lanes"),
                     .current = f.optText("current").value_or(QString()),
                     .total = f.optInteger("total"),
                     .saves = f.optInteger("saves")};
  if (type == u"versions") return Versions{.versions = f.records("versions", readAlbumVersion)};
  if (type == u"merge_plan_result")
    return MergePlanResult{.changes = f.optRecords("changes", readMergePlanChange),
                           .picks = f.optRecords("picks", readMergePlanPick),
                           .fallbacks = f.optRecords("fallbacks", readMergePlanFallback),
                           .clean = f.optFlag("clean"),
                           .fingerprint = f.optText("fingerprint")};
  if (type == u"song_version_restored")
    return SongVersionRestored{.file = f.text("file"), .name = f.text("name")};
  if (type == u"song_renamed") return SongRenamed{.from = f.text("from"), .to = f.text("to")};
  if (type == u"project_renamed") return ProjectRenamed{.name = f.text("name")};
  if (type == u"variation_deleted")
    return VariationDeleted{.file = f.text("file"), .name = f.text("name")};
  if (type == u"variation_renamed")
    return VariationRenamed{.file = f.text("file"), .from = f.text("from"), .to = f.text("to")};
  if (type == u"song_deleted") return SongDeleted{.file = f.text("file")};
  if (type == u"error") return Error{.message = f.text("message")};
  // An unrecognised type is not a failure; the case keeps its name so the caller can see it.
  return Unknown{.type = type};
}

}  // namespace

Result<IPCResponse> readResponse(QByteArrayView line) {
  auto object = parseObjectLine(line);
  // Encoding and JSON errors get the same outer context as a missing type.
  if (!object) return object.error().context(QStringLiteral("Unreadable reply"));
  return readResponse(object.value());
}

Result<IPCResponse> readResponse(const QJsonObject& object) {
  JsonFields f(object);
  QString type = f.text("type");
  // Without a readable type there is no payload to choose, so the failure is returned before
  // readPayload runs.
  if (f.failed()) return f.failure().context(QStringLiteral("Unreadable reply"));
  IPCResponse response = readPayload(type, f);
  // For example, a branches reply without its branches key gets the context "Unreadable 'branches'
  // reply" added to the missing-key failure.
  if (f.failed())
    return f.failure().context(QStringLiteral("Unreadable '%1' reply").arg(type));
  return response;
}

}  // namespace tarno::app
