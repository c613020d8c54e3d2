/*
 * Declares a plain value struct for each reply case that has no record type of its own. It also
 * declares the IPCResponse variant over these cases plus the shared MergeResult, SongGraph,
 * MergePlanResult and PendingMergeState. Each struct compares by value through a defaulted
 * operator==. readResponse builds the variant, and view_maps.cpp turns it back into maps.
 */
#pragma once
// One reply line of the daemon, read as the case its "type" names. A "type"
// the app does not read gives Unknown; a broken rule fails the whole line.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

#include "Models/records.hpp"
#include "result.hpp"

namespace tarno::app {

namespace replies {

// repos comes from a required list, while discovered is empty when the reply carries none.
struct Status {
  std::vector<RepoStatus> repos;
  std::vector<DiscoveredProject> discovered;
  bool operator==(const Status&) const = default;
};
struct Branches {
  std::vector<BranchInfo> branches;
  bool operator==(const Branches&) const = default;
};
// summaries is empty when the reply has no summaries key.
struct DiffResult {
  std::vector<DeltaSummary> summaries;
  bool operator==(const DiffResult&) const = default;
};
struct WatchPaths {
  QStringList paths;
  bool operator==(const WatchPaths&) const = default;
};
// installed comes from a required flag of the reply.
struct LaunchdInfo {
  bool installed = false;
  bool operator==(const LaunchdInfo&) const = default;
};
struct Tags {
  std::vector<TagInfo> tags;
  bool operator==(const Tags&) const = default;
};
struct Versions {
  std::vector<AlbumVersion> versions;
  bool operator==(const Versions&) const = default;
};
struct SongVersionRestored {
  QString file, name;
  bool operator==(const SongVersionRestored&) const = default;
};
// Both from and to are required in a song_renamed reply.
struct SongRenamed {
  QString from, to;
  bool operator==(const SongRenamed&) const = default;
};
struct ProjectRenamed {
  QString name;
  bool operator==(const ProjectRenamed&) const = default;
};
struct VariationDeleted {
  QString file, name;
  bool operator==(const VariationDeleted&) const = default;
};
// file, from and to are all required; a reply missing any one of them fails.
struct VariationRenamed {
  QString file, from, to;
  bool operator==(const VariationRenamed&) const = default;
};
struct SongDeleted {
  QString file;
  bool operator==(const SongDeleted&) const = default;
};
// The daemon's error text. An error reply still reads successfully as this case.
struct Error {
  QString message;
  bool operator==(const Error&) const = default;
};
// type holds the unrecognised type text exactly as it was received.
struct Unknown {
  QString type;
  bool operator==(const Unknown&) const = default;
};
// Carries no payload; it stands for the reply type "ok".
struct Ok {
  bool operator==(const Ok&) const = default;
};

}  // namespace replies

using IPCResponse =
    std::variant<replies::Status, replies::Branches, replies::DiffResult, MergeResult,
                 replies::WatchPaths, replies::LaunchdInfo, replies::Tags, SongGraph,
                 replies::Versions, MergePlanResult, PendingMergeState,
                 replies::SongVersionRestored, replies::SongRenamed, replies::ProjectRenamed,
                 replies::VariationDeleted, replies::VariationRenamed, replies::SongDeleted,
                 replies::Error, replies::Unknown, replies::Ok>;

// Fails with the context "Unreadable reply" when the bytes are not a UTF-8 JSON object.
Result<IPCResponse> readResponse(QByteArrayView line);
// The same for a line already parsed (by parseObjectLine).
Result<IPCResponse> readResponse(const QJsonObject& object);

}  // namespace tarno::app
