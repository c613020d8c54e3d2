// The action runner and the typed requests behind the views.

#include <cstdio>

#include "daemon_log.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// Flushes after each line so it shows up at once even when stdout is a pipe or a file.
void logLine(const QString& text) {
  std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
}

// A command with only its name set; callers fill in repo, file and the other fields.
IPCCommand command(const char* cmd) { return IPCCommand{.cmd = QString::fromLatin1(cmd)}; }

}  // namespace

// Shortening comes before the comparison, so the same long report twice emits once. Nullopt clears
// the banner.
void DaemonState::setLastActionError(std::optional<QString> text) {
  // What the daemon or a request reports may be megabytes long: the banner lays out a line.
  if (text) text = daemon_log::shownLine(*text);
  if (lastActionError_ == text) return;
  lastActionError_ = std::move(text);
  emit lastActionErrorChanged();
}

// The empty string clears the banner; any other text sets it.
void DaemonState::setLastActionErrorText(const QString& text) {
  setLastActionError(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void DaemonState::setLaunchdInstalled(bool installed) {
  if (launchdInstalled_ == installed) return;
  launchdInstalled_ = installed;
  emit launchdInstalledChanged();
}

// Shows a daemon refusal as "label error: message" and returns whether the command was accepted.
// Transport failures already went to the banner, and a cancelled state gives false without
// touching anything.
QCoro::Task<bool> DaemonState::perform(IPCCommand command, QString label, bool refresh) {
  auto life = lifetime_;
  auto performing = performShowingRefusal(std::move(command), label, refresh);
  Performed done = co_await performing;
  if (life.cancelled()) co_return false;
  if (done.refusal) setLastActionError(label + QStringLiteral(" error: ") + *done.refusal);
  co_return done.accepted;
}

// Leaves a refusal to the caller so each caller can word it.
QCoro::Task<DaemonState::Performed> DaemonState::performShowingRefusal(IPCCommand command, QString label,
                                                                       bool refresh) {
  auto life = lifetime_;
  // Clears the banner so an old error does not stand beside the new result.
  setLastActionError(std::nullopt);
  // A repo with no path gets the path the state knows for it; an unknown repo leaves the path
  // empty.
  if (command.repo && !command.path) command.path = repoPath(*command.repo);
  auto request = client_->send(std::move(command));
  auto reply = co_await request;
  if (life.cancelled()) co_return Performed{};
  if (!reply) {
    setLastActionError(label + QStringLiteral(" failed: ") + reply.error().description);
    co_return Performed{};
  }
  // Every reply except replies::Error counts as accepted.
  Performed done{.accepted = true};
  if (auto* error = std::get_if<replies::Error>(&reply.value())) done = {.accepted = false, .refusal = error->message};
  // The refresh runs after a refusal too, when asked for.
  if (refresh) {
    auto refreshing = refreshAll();
    co_await refreshing;
  }
  co_return done;
}

// Shared by the read-only fetches: `empty` comes back on cancellation, on a transport failure
// (logged only, never shown in the banner) and when extract rejects the reply. The path is always
// reset from the repo, so a request with no repo is sent with none.
template <class T, class Extract>
QCoro::Task<T> DaemonState::fetch(IPCCommand request, QString logPrefix, T empty, Extract extract, bool aside) {
  auto life = lifetime_;
  request.path = request.repo ? repoPath(*request.repo) : std::nullopt;
  auto sending = aside ? client_->sendAside(std::move(request)) : client_->send(std::move(request));
  auto reply = co_await sending;
  if (life.cancelled()) co_return empty;
  if (!reply) {
    logLine(logPrefix + QStringLiteral(": ") + reply.error().description);
    co_return empty;
  }
  std::optional<T> payload = extract(reply.value());
  co_return payload ? std::move(*payload) : empty;
}

QCoro::Task<std::vector<DeltaSummary>> DaemonState::fetchTrackDiff(QString repo, QString file,
                                                                   QString base, QString head) {
  IPCCommand request = command("diff_track");
  request.repo = repo, request.file = file, request.base = base, request.head = head;
  // Reading and diffing two saves of a large set takes its time: on a
  // connection of its own, it holds up none of the page's other requests.
  auto task = fetch(
      std::move(request), QStringLiteral("Failed to fetch track diff for ") + file, std::vector<DeltaSummary>{},
      [](IPCResponse& reply) -> std::optional<std::vector<DeltaSummary>> {
        // The reply belongs to this call, so its summaries are moved out, not copied.
        if (auto* diff = std::get_if<replies::DiffResult>(&reply)) return std::move(diff->summaries);
        return std::nullopt;
      },
      /*aside=*/true);
  co_return co_await task;
}

QCoro::Task<std::vector<BranchInfo>> DaemonState::fetchVariations(QString repo, QString file) {
  IPCCommand request = command("variation_list");
  request.repo = repo, request.file = file;
  auto task = fetch(std::move(request), QStringLiteral("Failed to fetch variations for ") + file,
                    std::vector<BranchInfo>{},
                    [](IPCResponse& reply) -> std::optional<std::vector<BranchInfo>> {
                      if (auto* branches = std::get_if<replies::Branches>(&reply))
                        return std::move(branches->branches);
                      return std::nullopt;
                    });
  co_return co_await task;
}

QCoro::Task<std::vector<TagInfo>> DaemonState::fetchSongVersions(QString repo, QString file) {
  IPCCommand request = command("song_version_list");
  request.repo = repo, request.file = file;
  auto task = fetch(std::move(request), QStringLiteral("Failed to fetch song versions for ") + file,
                    std::vector<TagInfo>{},
                    [](IPCResponse& reply) -> std::optional<std::vector<TagInfo>> {
                      if (auto* tags = std::get_if<replies::Tags>(&reply)) return std::move(tags->tags);
                      return std::nullopt;
                    });
  co_return co_await task;
}

QCoro::Task<SongGraph> DaemonState::fetchSongGraph(QString repo, QString file) {
  IPCCommand request = command("song_graph");
  request.repo = repo, request.file = file;
  // The most the daemon draws; older saves are only counted in its `total`.
  request.n = kSongGraphNodes;
  auto task = fetch(std::move(request), QStringLiteral("Failed to fetch graph for ") + file,
                    SongGraph::empty, [](IPCResponse& reply) -> std::optional<SongGraph> {
                      // The graph is itself one of the reply kinds, not wrapped in a replies::
                      // record.
                      if (auto* graph = std::get_if<SongGraph>(&reply)) return std::move(*graph);
                      return std::nullopt;
                    });
  co_return co_await task;
}

QCoro::Task<std::vector<AlbumVersion>> DaemonState::fetchAlbumVersions(QString repo) {
  IPCCommand request = command("version_list");
  request.repo = repo;
  auto task = fetch(std::move(request), QStringLiteral("Failed to fetch album versions for ") + repo,
                    std::vector<AlbumVersion>{},
                    [](IPCResponse& reply) -> std::optional<std::vector<AlbumVersion>> {
                      if (auto* versions = std::get_if<replies::Versions>(&reply))
                        return std::move(versions->versions);
                      return std::nullopt;
                    });
  co_return co_await task;
}

QCoro::Task<std::optional<MergePlanResult>> DaemonState::fetchMergePlan(QString repo, QString file,
                                                                        QString from, QString into) {
  IPCCommand request = command("merge_plan");
  request.repo = repo, request.file = file, request.from = from, request.into = into;
  // The empty value is an empty optional, so a failure and a reply of another kind both reach the
  // caller as "no plan".
  auto task = fetch(std::move(request), QStringLiteral("Failed to fetch merge plan for ") + file,
                    std::optional<MergePlanResult>{},
                    [](IPCResponse& reply) -> std::optional<std::optional<MergePlanResult>> {
                      if (auto* plan = std::get_if<MergePlanResult>(&reply))
                        return std::optional<MergePlanResult>(std::move(*plan));
                      return std::nullopt;
                    });
  co_return co_await task;
}

// Talks to the client's own merge-abort call; failures show in the banner and nothing is refreshed
// here.
QCoro::Task<bool> DaemonState::abortMerge(QString repo) {
  auto life = lifetime_;
  auto request = client_->mergeAbort(repo);
  auto result = co_await request;
  if (life.cancelled()) co_return false;
  if (!result) {
    setLastActionError(QStringLiteral("Abort merge: ") + result.error().description);
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> DaemonState::restoreSongVersion(QString repo, QString file, QString name) {
  auto life = lifetime_;
  IPCCommand request = command("song_version_restore");
  request.repo = repo, request.name = name, request.file = file;
  // No refresh inside perform, so the Live check runs before the lists are reloaded.
  auto action = perform(std::move(request), QStringLiteral("Restore song version"), false);
  bool restored = co_await action;
  if (life.cancelled()) co_return;
  noteAbletonIfRunning(repo, file, restored, AbletonAction::Restore);
  // Refreshes whatever the outcome, so the views show the songs as they now stand.
  auto refreshing = refreshAll();
  co_await refreshing;
}

// The new name on success; nullopt on failure, refusal or cancellation.
QCoro::Task<std::optional<QString>> DaemonState::renameSong(QString repo, QString file, QString to) {
  auto life = lifetime_;
  auto renaming = renameSongShowingRefusal(std::move(repo), std::move(file), std::move(to));
  const SongRename done = co_await renaming;
  if (life.cancelled()) co_return std::nullopt;
  if (done.refusal) setLastActionError(QStringLiteral("Rename song error: ") + *done.refusal);
  co_return done.to;
}

QCoro::Task<DaemonState::SongRename> DaemonState::renameSongShowingRefusal(QString repo, QString file, QString to) {
  auto life = lifetime_;
  setLastActionError(std::nullopt);
  IPCCommand request = command("song_rename");
  request.repo = repo, request.file = file, request.to = to;
  auto sending = client_->send(std::move(request));
  auto reply = co_await sending;
  if (life.cancelled()) co_return SongRename{};
  if (!reply) {
    setLastActionError(QStringLiteral("Rename song failed: ") + reply.error().description);
    co_return SongRename{};
  }
  // The daemon's reported name is recorded so open pages can follow the song, and the refresh
  // finishes before the name is returned.
  if (auto* renamed = std::get_if<replies::SongRenamed>(&reply.value())) {
    QString newName = renamed->to;
    noteSongRename(repo, file, newName);
    auto refreshing = refreshAll();
    co_await refreshing;
    co_return SongRename{.to = newName, .refusal = std::nullopt};
  }
  if (auto* error = std::get_if<replies::Error>(&reply.value()))
    co_return SongRename{.to = std::nullopt, .refusal = error->message};
  // A reply that is neither a rename nor an error still gets a banner and no name.
  setLastActionError(QStringLiteral("Rename song: unexpected response"));
  co_return SongRename{};
}

QCoro::Task<bool> DaemonState::renameProject(QString repo, QString to) {
  auto life = lifetime_;
  setLastActionError(std::nullopt);
  IPCCommand request = command("project_rename");
  request.repo = repo, request.to = to;
  auto sending = client_->send(std::move(request));
  auto reply = co_await sending;
  if (life.cancelled()) co_return false;
  if (!reply) {
    setLastActionError(QStringLiteral("Rename project failed: ") + reply.error().description);
    co_return false;
  }
  if (std::holds_alternative<replies::ProjectRenamed>(reply.value())) {
    // The daemon restarts itself with the renamed configuration meanwhile;
    // the connection that comes back refreshes, or else this, after the settle.
    restartAwaited_ = true;
    auto settle = sleepFor(options_.renameSettle);
    co_await settle;
    if (life.cancelled()) co_return false;
    restartAwaited_ = false;
    auto refreshing = refreshAll();
    co_await refreshing;
    co_return true;
  }
  if (auto* error = std::get_if<replies::Error>(&reply.value()))
    setLastActionError(QStringLiteral("Rename project error: ") + error->message);
  else
    setLastActionError(QStringLiteral("Rename project: unexpected response"));
  co_return false;
}

QCoro::Task<void> DaemonState::rescan() {
  auto life = lifetime_;
  // Counted, so the flag holds while any rescan runs.
  if (scansRunning_++ == 0) emit isScanningChanged();
  auto action = perform(command("rescan"), QStringLiteral("Rescan"), true);
  co_await action;
  if (life.cancelled()) co_return;
  if (--scansRunning_ == 0) emit isScanningChanged();
}

// A failed request is only logged, and any other reply kind leaves the installed flag unchanged.
QCoro::Task<void> DaemonState::fetchLaunchdStatus() {
  auto life = lifetime_;
  auto sending = client_->send(command("launchd_status"));
  auto reply = co_await sending;
  if (life.cancelled()) co_return;
  if (!reply) {
    logLine(QStringLiteral("Failed to fetch launchd status: ") + reply.error().description);
    co_return;
  }
  if (auto* info = std::get_if<replies::LaunchdInfo>(&reply.value()))
    setLaunchdInstalled(info->installed);
}

QCoro::Task<void> DaemonState::setLaunchd(bool installed) {
  auto life = lifetime_;
  auto action = installed ? perform(command("launchd_install"), QStringLiteral("Launchd install"), false)
                          : perform(command("launchd_uninstall"), QStringLiteral("Launchd uninstall"), false);
  // Whether accepted or refused, the status is read again so the flag follows what the daemon
  // reports.
  co_await action;
  if (life.cancelled()) co_return;
  auto status = fetchLaunchdStatus();
  co_await status;
}

}  // namespace tarno::app
