#pragma once
// The reply record of the control socket (22 kinds, tagged by "type") and the
// records replies carry, with the writer that turns a reply into one compact
// JSON line. Filled by the dispatcher and the handlers, written by the
// connection task. Plain values, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "json/json.hpp"
#include "models/delta.hpp"
#include "models/history.hpp"
#include "models/merge_records.hpp"

namespace tarno::models {

// ---- Records that replies carry --------------------------------------------

struct VariationInfo {
  std::string name{};
  bool is_current = false;
  bool operator==(const VariationInfo&) const = default;
};

struct SongVersionRef {
  std::string name{};
  std::string commit{};
  bool operator==(const SongVersionRef&) const = default;
};

// One song of a project.
struct FileState {
  std::string filename{};
  std::string branch{};
  bool is_modified = false;
  std::optional<SongVersionRef> last_version{};  // null when none
  bool changed_since_version = false;
  std::optional<std::int64_t> last_saved{};  // Unix seconds; null when none
  std::vector<VariationInfo> variations{};
  std::optional<std::string> head_commit{};  // the tip of `branch`; null when none
  // The newest commit of `branch` that changed the song: a rename changes
  // nothing and is passed over. Null when none.
  std::optional<std::string> last_change_commit{};
  // last_saved is when the folder was registered with the song in it: the
  // song is tracked, and Live has not saved it since.
  bool last_saved_is_registration = false;
  bool operator==(const FileState&) const = default;
};

// One registered project.
struct RepoStatus {
  std::string name{};
  std::filesystem::path path{};
  std::string current_branch{};
  std::string head_commit{};
  std::string head_message{};
  bool is_dirty = false;
  std::vector<FileState> file_states{};
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> created_at{};  // Unix seconds; null when none
  bool operator==(const RepoStatus&) const = default;
};

struct TagInfo {
  std::string name{};
  std::string commit{};
  std::optional<std::int64_t> created{};  // left out when none
  bool operator==(const TagInfo&) const = default;
};

// One commit of a song graph.
struct GraphNode {
  std::string id{};
  std::string short_id{};  // JSON key "short"
  std::string message{};
  std::int64_t timestamp = 0;
  std::vector<std::string> parents{};
  std::uint64_t lane = 0;
  std::string variation{};
  bool is_merge = false;
  bool is_tip = false;
  std::optional<std::string> version{};  // left out when none
  // The registering commit, where tracking of a set found in the folder
  // began: a state of the song, no save of it; the key is left out when false.
  bool registration = false;
  bool operator==(const GraphNode&) const = default;
};

struct VersionSongInfo {
  std::string file{};
  std::string variation{};
  std::string commit{};
  bool operator==(const VersionSongInfo&) const = default;
};

// One album version; `created` is a date text.
struct VersionInfo {
  std::string name{};
  std::string created{};
  std::optional<std::string> note{};  // left out when none
  std::vector<VersionSongInfo> songs{};
  bool operator==(const VersionInfo&) const = default;
};

struct DiscoveredProjectInfo {
  std::filesystem::path path{};
  std::string name{};
  std::vector<std::string> als_files{};
  bool operator==(const DiscoveredProjectInfo&) const = default;
};

// ---- The 22 kinds, in their fixed order ------------------------------------

namespace replies {

#define TARNO_REPLY_NAME(type) static constexpr std::string_view kType = type

struct Ok {
  TARNO_REPLY_NAME("ok");
  bool operator==(const Ok&) const = default;
};
struct Status {
  TARNO_REPLY_NAME("status");
  std::vector<RepoStatus> repos{};
  std::vector<DiscoveredProjectInfo> discovered{};  // left out when empty
  bool operator==(const Status&) const = default;
};
struct Branches {
  TARNO_REPLY_NAME("branches");
  std::vector<BranchInfo> branches{};
  bool operator==(const Branches&) const = default;
};
struct DiffResult {
  TARNO_REPLY_NAME("diff_result");
  std::vector<SemanticDelta> deltas{};
  std::vector<DeltaSummary> summaries{};
  bool operator==(const DiffResult&) const = default;
};
struct MergeResult {
  TARNO_REPLY_NAME("merge_result");
  std::vector<MergeConflict> conflicts{};
  std::uint64_t auto_merged = 0;
  std::optional<std::string> degrade_reason{};  // left out when none
  std::vector<std::string> skipped{};           // left out when empty
  bool operator==(const MergeResult&) const = default;
};
struct MergePreviewResult {
  TARNO_REPLY_NAME("merge_preview_result");
  std::uint64_t additions = 0;
  std::uint64_t benign = 0;
  std::vector<std::string> removals{};
  std::vector<std::string> overwrites{};
  bool operator==(const MergePreviewResult&) const = default;
};
struct MergePendingState {
  TARNO_REPLY_NAME("merge_pending_state");
  std::optional<std::string> from{};  // null when none
  std::optional<std::string> into{};  // null when none
  std::vector<MergeConflict> conflicts{};
  std::optional<std::string> reason{};  // left out when none
  bool operator==(const MergePendingState&) const = default;
};
struct MergePlanResult {
  TARNO_REPLY_NAME("merge_plan_result");
  std::vector<MergePlanChange> changes{};
  std::vector<MergePlanPick> picks{};
  std::vector<MergePlanFallback> fallbacks{};
  bool clean = false;
  std::string fingerprint{};
  bool operator==(const MergePlanResult&) const = default;
};
struct Log {
  TARNO_REPLY_NAME("log");
  std::vector<CommitInfo> commits{};
  bool operator==(const Log&) const = default;
};
struct SongGraph {
  TARNO_REPLY_NAME("song_graph");
  std::vector<GraphNode> nodes{};
  std::vector<std::string> lanes{};
  std::string current{};
  // The song's states in all, also those older than the nodes sent.
  std::uint64_t total = 0;
  // Of those, the saves: the registering commit is none.
  std::uint64_t saves = 0;
  bool operator==(const SongGraph&) const = default;
};
struct Tags {
  TARNO_REPLY_NAME("tags");
  std::vector<TagInfo> tags{};
  bool operator==(const Tags&) const = default;
};
struct Versions {
  TARNO_REPLY_NAME("versions");
  std::vector<VersionInfo> versions{};
  bool operator==(const Versions&) const = default;
};
struct Discovered {
  TARNO_REPLY_NAME("discovered");
  std::vector<DiscoveredProjectInfo> projects{};
  bool operator==(const Discovered&) const = default;
};
struct WatchPaths {
  TARNO_REPLY_NAME("watch_paths");
  std::vector<std::filesystem::path> paths{};
  bool operator==(const WatchPaths&) const = default;
};
struct LaunchdInfo {
  TARNO_REPLY_NAME("launchd_info");
  bool installed = false;
  bool operator==(const LaunchdInfo&) const = default;
};
struct SongVersionRestored {
  TARNO_REPLY_NAME("song_version_restored");
  std::string file{};
  std::string name{};
  bool operator==(const SongVersionRestored&) const = default;
};
struct VariationDeleted {
  TARNO_REPLY_NAME("variation_deleted");
  std::string file{};
  std::string name{};
  bool operator==(const VariationDeleted&) const = default;
};
struct SongRenamed {
  TARNO_REPLY_NAME("song_renamed");
  std::string from{};
  std::string to{};
  bool operator==(const SongRenamed&) const = default;
};
struct ProjectRenamed {
  TARNO_REPLY_NAME("project_renamed");
  std::string name{};
  bool operator==(const ProjectRenamed&) const = default;
};
struct VariationRenamed {
  TARNO_REPLY_NAME("variation_renamed");
  std::string file{};
  std::string from{};
  std::string to{};
  bool operator==(const VariationRenamed&) const = default;
};
struct SongDeleted {
  TARNO_REPLY_NAME("song_deleted");
  std::string file{};
  bool operator==(const SongDeleted&) const = default;
};
struct Error {
  TARNO_REPLY_NAME("error");
  std::string message{};
  bool operator==(const Error&) const = default;
};

#undef TARNO_REPLY_NAME

}  // namespace replies

using ResponseKind =
    std::variant<replies::Ok, replies::Status, replies::Branches, replies::DiffResult,
                 replies::MergeResult, replies::MergePreviewResult, replies::MergePendingState,
                 replies::MergePlanResult, replies::Log, replies::SongGraph, replies::Tags,
                 replies::Versions, replies::Discovered, replies::WatchPaths, replies::LaunchdInfo,
                 replies::SongVersionRestored, replies::VariationDeleted, replies::SongRenamed,
                 replies::ProjectRenamed, replies::VariationRenamed, replies::SongDeleted,
                 replies::Error>;

struct Response {
  ResponseKind kind{};

  Response() = default;
  template <class K>
  requires std::is_constructible_v<ResponseKind, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, Response>)Response(K&& reply)
      : kind(std::forward<K>(reply)) {}  // NOLINT: implicit by design

  // The "type" value: "ok", "merge_result", ...
  std::string_view type() const;

  // Appends the reply as one compact JSON object (no line feed). Fails with
  // "path contains invalid UTF-8 characters" for a path, or "text contains
  // invalid UTF-8 characters" for any other text that is not UTF-8; `out` is
  // then left as it was.
  Result<void> serialize(std::string& out) const;

  bool operator==(const Response&) const = default;
};

// The reply `error` with this message.
Response error_response(std::string message);
// The reply `error` with `prefix` followed by the error's chain.
Response error_response(std::string_view prefix, const Error& error);

// The line the connection sends for a reply, line feed included. A reply that
// cannot be written becomes the reply `error` "Reply could not be written: …",
// so every request still gets exactly one valid UTF-8 line.
std::string reply_line(const Response& response);

// The writer behind replies and events: a json::Writer that also refuses any
// path or text that is not UTF-8. Shared by the reply and event writers.
struct ReplyWriter {
  json::Writer json;
  std::optional<tarno::Error> fault{};  // the first path that could not be written

  void path(const std::filesystem::path& value);
  void optional_string(const std::optional<std::string>& value);  // null when none
  void optional_int(const std::optional<std::int64_t>& value);    // null when none

  template <class T>
  void array(const std::vector<T>& items) {
    json.begin_array();
    for (const T& value : items) item(value);
    json.end_array();
  }
  void item(const std::string& value);
  void item(const std::filesystem::path& value);
  void item(const SemanticDelta& value);
  void item(const DeltaSummary& value);
  void item(const MergeConflict& value);
  void item(const MergePlanChange& value);
  void item(const MergePlanPick& value);
  void item(const MergePlanFallback& value);
  void item(const RepoStatus& value);
  void item(const FileState& value);
  void item(const VariationInfo& value);
  void item(const BranchInfo& value);
  void item(const CommitInfo& value);
  void item(const TagInfo& value);
  void item(const GraphNode& value);
  void item(const VersionInfo& value);
  void item(const VersionSongInfo& value);
  void item(const DiscoveredProjectInfo& value);

  // Appends the text to `out`, or gives the first fault and leaves `out` as it was.
  Result<void> finish(std::string& out);
};


}  // namespace tarno::models
