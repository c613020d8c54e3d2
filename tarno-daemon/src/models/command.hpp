#pragma once
// The request record of the control socket: one Command per request line, read
// in two stages (the object and its "cmd" tag, then the kind's keys) with exact
// fault texts. Called by the connection task and the dispatcher on worker
// threads; everything here is pure and keeps no state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace tarno::models {

// One chosen side for a pick group of a merge plan; `side` is free text here,
// the merge engine accepts "from" and "into".
struct MergeApplyPick {
  std::string key_id{};
  std::string side{};
  bool operator==(const MergeApplyPick&) const = default;
};

// One chosen side for a whole-file fallback region of a merge plan.
struct MergeApplyFallbackSide {
  std::string key_id{};
  std::string side{};
  bool operator==(const MergeApplyFallbackSide&) const = default;
};

// How a conflict is settled: left is the variation merged in, right the one
// merged into, base their common ancestor.
enum class ResolutionChoice { TakeLeft, TakeRight, TakeBase };
std::string_view to_string(ResolutionChoice choice);
std::optional<ResolutionChoice> parse_resolution_choice(std::string_view text);

// The 46 kinds. Fields are the kind's keys in their fixed order; `kCmd` is the
// wire name and `kKind` the name the diagnostic text shows.
namespace commands {

using Path = std::filesystem::path;
using OptPath = std::optional<std::filesystem::path>;
using OptText = std::optional<std::string>;
using OptCount = std::optional<std::uint64_t>;

#define TARNO_COMMAND_NAMES(cmd, kind)          \
  static constexpr std::string_view kCmd = cmd; \
  static constexpr std::string_view kKind = kind

struct Status {
  TARNO_COMMAND_NAMES("status", "Status");
  bool operator==(const Status&) const = default;
};
struct Init {
  TARNO_COMMAND_NAMES("init", "Init");
  Path path{};
  bool operator==(const Init&) const = default;
};
struct BranchList {
  TARNO_COMMAND_NAMES("branch_list", "BranchList");
  std::string repo{};
  OptPath path{};
  bool operator==(const BranchList&) const = default;
};
struct BranchCreate {
  TARNO_COMMAND_NAMES("branch_create", "BranchCreate");
  std::string repo{}, name{};
  OptPath path{};
  bool operator==(const BranchCreate&) const = default;
};
struct Checkout {
  TARNO_COMMAND_NAMES("checkout", "Checkout");
  std::string repo{}, branch{};
  OptPath path{};
  bool operator==(const Checkout&) const = default;
};
struct CheckoutTrack {
  TARNO_COMMAND_NAMES("checkout_track", "CheckoutTrack");
  std::string repo{}, file{}, branch{};
  OptPath path{};
  bool operator==(const CheckoutTrack&) const = default;
};
struct Commit {
  TARNO_COMMAND_NAMES("commit", "Commit");
  std::string repo{};
  OptText message{};
  OptPath path{};
  bool operator==(const Commit&) const = default;
};
struct Diff {
  TARNO_COMMAND_NAMES("diff", "Diff");
  std::string repo{}, base{}, head{};
  OptPath path{};
  bool operator==(const Diff&) const = default;
};
struct DiffTrack {
  TARNO_COMMAND_NAMES("diff_track", "DiffTrack");
  std::string repo{}, file{}, base{}, head{};
  OptPath path{};
  bool operator==(const DiffTrack&) const = default;
};
struct BranchTrack {
  TARNO_COMMAND_NAMES("branch_track", "BranchTrack");
  std::string repo{}, file{}, name{};
  OptPath path{};
  bool operator==(const BranchTrack&) const = default;
};
struct VariationList {
  TARNO_COMMAND_NAMES("variation_list", "VariationList");
  std::string repo{}, file{};
  OptPath path{};
  bool operator==(const VariationList&) const = default;
};
struct SongVersionCreate {
  TARNO_COMMAND_NAMES("song_version_create", "SongVersionCreate");
  std::string repo{}, file{}, name{};
  OptText message{};
  OptPath path{};
  bool operator==(const SongVersionCreate&) const = default;
};
struct SongVersionList {
  TARNO_COMMAND_NAMES("song_version_list", "SongVersionList");
  std::string repo{}, file{};
  OptPath path{};
  bool operator==(const SongVersionList&) const = default;
};
struct SongGraph {
  TARNO_COMMAND_NAMES("song_graph", "SongGraph");
  std::string repo{}, file{};
  OptCount n{};
  OptPath path{};
  bool operator==(const SongGraph&) const = default;
};
struct SongVersionRestore {
  TARNO_COMMAND_NAMES("song_version_restore", "SongVersionRestore");
  std::string repo{}, file{}, name{};
  OptPath path{};
  bool operator==(const SongVersionRestore&) const = default;
};
struct SongVersionDelete {
  TARNO_COMMAND_NAMES("song_version_delete", "SongVersionDelete");
  std::string repo{}, file{}, name{};
  OptPath path{};
  bool operator==(const SongVersionDelete&) const = default;
};
struct VariationDelete {
  TARNO_COMMAND_NAMES("variation_delete", "VariationDelete");
  std::string repo{}, file{}, name{};
  OptPath path{};
  bool operator==(const VariationDelete&) const = default;
};
struct VariationRename {
  TARNO_COMMAND_NAMES("variation_rename", "VariationRename");
  std::string repo{}, file{}, from{}, to{};
  OptPath path{};
  bool operator==(const VariationRename&) const = default;
};
struct SongRename {
  TARNO_COMMAND_NAMES("song_rename", "SongRename");
  std::string repo{}, file{}, to{};
  bool operator==(const SongRename&) const = default;
};
struct ProjectRename {
  TARNO_COMMAND_NAMES("project_rename", "ProjectRename");
  std::string repo{}, to{};
  bool operator==(const ProjectRename&) const = default;
};
struct SongDelete {
  TARNO_COMMAND_NAMES("song_delete", "SongDelete");
  std::string repo{}, file{};
  OptPath path{};
  bool operator==(const SongDelete&) const = default;
};
struct VersionCreate {
  TARNO_COMMAND_NAMES("version_create", "VersionCreate");
  std::string repo{}, name{};
  OptText note{};
  OptPath path{};
  bool operator==(const VersionCreate&) const = default;
};
struct VersionList {
  TARNO_COMMAND_NAMES("version_list", "VersionList");
  std::string repo{};
  OptPath path{};
  bool operator==(const VersionList&) const = default;
};
struct VersionRestore {
  TARNO_COMMAND_NAMES("version_restore", "VersionRestore");
  std::string repo{}, name{};
  OptPath path{};
  bool operator==(const VersionRestore&) const = default;
};
struct Merge {
  TARNO_COMMAND_NAMES("merge", "Merge");
  std::string repo{}, from{}, into{};
  OptText file{};
  OptPath path{};
  bool operator==(const Merge&) const = default;
};
struct MergePreview {
  TARNO_COMMAND_NAMES("merge_preview", "MergePreview");
  std::string repo{}, file{}, from{}, into{};
  OptPath path{};
  bool operator==(const MergePreview&) const = default;
};
struct MergePlan {
  TARNO_COMMAND_NAMES("merge_plan", "MergePlan");
  std::string repo{}, file{}, from{}, into{};
  OptPath path{};
  bool operator==(const MergePlan&) const = default;
};
struct MergeApply {
  TARNO_COMMAND_NAMES("merge_apply", "MergeApply");
  std::string repo{}, file{}, from{}, into{};
  OptText fingerprint{};
  std::vector<std::string> approved_ids{};
  std::vector<MergeApplyPick> picks{};
  std::vector<MergeApplyFallbackSide> fallback_sides{};
  OptPath path{};
  bool operator==(const MergeApply&) const = default;
};
struct Resolve {
  TARNO_COMMAND_NAMES("resolve", "Resolve");
  std::string repo{}, conflict_id{};
  ResolutionChoice choice = ResolutionChoice::TakeLeft;
  OptPath path{};
  bool operator==(const Resolve&) const = default;
};
struct MergePending {
  TARNO_COMMAND_NAMES("merge_pending", "MergePending");
  std::string repo{};
  OptPath path{};
  bool operator==(const MergePending&) const = default;
};
struct MergeAbort {
  TARNO_COMMAND_NAMES("merge_abort", "MergeAbort");
  std::string repo{};
  OptPath path{};
  bool operator==(const MergeAbort&) const = default;
};
struct Revert {
  TARNO_COMMAND_NAMES("revert", "Revert");
  std::string repo{}, commit_id{};
  OptPath path{};
  bool operator==(const Revert&) const = default;
};
struct TagCreate {
  TARNO_COMMAND_NAMES("tag_create", "TagCreate");
  std::string repo{}, name{};
  OptText message{};
  OptPath path{};
  bool operator==(const TagCreate&) const = default;
};
struct TagList {
  TARNO_COMMAND_NAMES("tag_list", "TagList");
  std::string repo{};
  OptPath path{};
  bool operator==(const TagList&) const = default;
};
struct Log {
  TARNO_COMMAND_NAMES("log", "Log");
  std::string repo{};
  OptCount n{};
  OptPath path{};
  bool operator==(const Log&) const = default;
};
struct Discover {
  TARNO_COMMAND_NAMES("discover", "Discover");
  bool operator==(const Discover&) const = default;
};
struct WatchPathAdd {
  TARNO_COMMAND_NAMES("watch_path_add", "WatchPathAdd");
  Path path{};
  bool operator==(const WatchPathAdd&) const = default;
};
struct WatchPathRemove {
  TARNO_COMMAND_NAMES("watch_path_remove", "WatchPathRemove");
  Path path{};
  bool operator==(const WatchPathRemove&) const = default;
};
struct WatchPathList {
  TARNO_COMMAND_NAMES("watch_path_list", "WatchPathList");
  bool operator==(const WatchPathList&) const = default;
};
struct Rescan {
  TARNO_COMMAND_NAMES("rescan", "Rescan");
  bool operator==(const Rescan&) const = default;
};
struct LaunchdInstall {
  TARNO_COMMAND_NAMES("launchd_install", "LaunchdInstall");
  bool operator==(const LaunchdInstall&) const = default;
};
struct LaunchdUninstall {
  TARNO_COMMAND_NAMES("launchd_uninstall", "LaunchdUninstall");
  bool operator==(const LaunchdUninstall&) const = default;
};
struct LaunchdStatus {
  TARNO_COMMAND_NAMES("launchd_status", "LaunchdStatus");
  bool operator==(const LaunchdStatus&) const = default;
};
struct Push {
  TARNO_COMMAND_NAMES("push", "Push");
  std::string repo{};
  OptText remote{};
  OptPath path{};
  bool operator==(const Push&) const = default;
};
struct Pull {
  TARNO_COMMAND_NAMES("pull", "Pull");
  std::string repo{};
  OptText remote{};
  OptPath path{};
  bool operator==(const Pull&) const = default;
};
struct Shutdown {
  TARNO_COMMAND_NAMES("shutdown", "Shutdown");
  bool operator==(const Shutdown&) const = default;
};

#undef TARNO_COMMAND_NAMES

}  // namespace commands

// The alternatives in their fixed order: this order is the order of the names
// in the "unknown variant" fault, and every name table is derived from it.
using CommandKind =
    std::variant<commands::Status, commands::Init, commands::BranchList, commands::BranchCreate,
                 commands::Checkout, commands::CheckoutTrack, commands::Commit, commands::Diff,
                 commands::DiffTrack, commands::BranchTrack, commands::VariationList,
                 commands::SongVersionCreate, commands::SongVersionList, commands::SongGraph,
                 commands::SongVersionRestore, commands::SongVersionDelete,
                 commands::VariationDelete, commands::VariationRename, commands::SongRename,
                 commands::ProjectRename, commands::SongDelete, commands::VersionCreate,
                 commands::VersionList, commands::VersionRestore, commands::Merge,
                 commands::MergePreview, commands::MergePlan, commands::MergeApply,
                 commands::Resolve, commands::MergePending, commands::MergeAbort, commands::Revert,
                 commands::TagCreate, commands::TagList, commands::Log, commands::Discover,
                 commands::WatchPathAdd, commands::WatchPathRemove, commands::WatchPathList,
                 commands::Rescan, commands::LaunchdInstall, commands::LaunchdUninstall,
                 commands::LaunchdStatus, commands::Push, commands::Pull, commands::Shutdown>;

inline constexpr std::size_t kCommandKindCount = std::variant_size_v<CommandKind>;

struct CommandName {
  std::string_view cmd{};   // wire name, "branch_list"
  std::string_view kind{};  // kind name, "BranchList"
};

// Every kind's names, in the fixed order.
std::span<const CommandName> command_names();

// The project a command names: its `repo` and its optional `path`. The
// references point into the command they were taken from.
struct RepoAddressing {
  std::string& repo;
  std::optional<std::filesystem::path>& path;
};

struct Command {
  CommandKind kind{};

  // Reads one request line (without its line feed). On failure the error's
  // message is the fault description that follows "Invalid command: ".
  static Result<Command> deserialize(std::string_view line);

  // `repo` and `path` of the 33 kinds that name a project by either; nothing
  // for the other kinds.
  std::optional<RepoAddressing> repo_addressing_mut();

  std::string_view name() const;       // the "cmd" value
  std::string_view kind_name() const;  // "BranchList"

  bool operator==(const Command&) const = default;
};

// One-line structural text, as the dispatcher logs it:
// Checkout { repo: "x", branch: "main", path: None }.
std::string debug_text(const Command& command);
std::string debug_text(const MergeApplyPick& pick);
std::string debug_text(const MergeApplyFallbackSide& side);
std::string debug_text(ResolutionChoice choice);

}  // namespace tarno::models
