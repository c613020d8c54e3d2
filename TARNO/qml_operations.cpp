#include "qml_operations.hpp"

#include "Models/view_maps.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// Each wrapper awaits the C++ operation and hands QML plain values.
template <class T, class Convert>
QCoro::Task<QVariant> converted(QCoro::Task<T> task, Convert convert) {
  T value = co_await task;
  co_return convert(value);
}

QCoro::Task<QVariant> finished(QCoro::Task<void> task) {
  co_await task;
  co_return QVariant();
}

QVariantMap failure(const Failure& failed) {
  return {{QStringLiteral("failure"), failed.description}};
}

auto listOfRows = [](const auto& rows) { return QVariant(toViewList(rows)); };

}  // namespace

DaemonState& DaemonStateQml::self() { return static_cast<DaemonState&>(*this); }
const DaemonState& DaemonStateQml::self() const { return static_cast<const DaemonState&>(*this); }

QCoro::QmlTask DaemonStateQml::quit() { return finished(self().quit()); }
QCoro::QmlTask DaemonStateQml::refreshAll() { return finished(self().refreshAll()); }
QCoro::QmlTask DaemonStateQml::fetchWatchPaths() { return finished(self().fetchWatchPaths()); }

QVariant DaemonStateQml::repoPath(const QString& name) const {
  auto path = self().repoPath(name);
  return path ? QVariant(*path) : QVariant();
}

QCoro::QmlTask DaemonStateQml::perform(const QVariantMap& command, const QString& label, bool refresh) {
  return converted(self().perform(commandFromViewMap(command), label, refresh),
                   [](bool accepted) { return QVariant(accepted); });
}

QCoro::QmlTask DaemonStateQml::fetchLaunchdStatus() { return finished(self().fetchLaunchdStatus()); }
QCoro::QmlTask DaemonStateQml::setLaunchd(bool installed) { return finished(self().setLaunchd(installed)); }
QCoro::QmlTask DaemonStateQml::rescan() { return finished(self().rescan()); }

QCoro::QmlTask DaemonStateQml::renameProject(const QString& repo, const QString& to) {
  return converted(self().renameProject(repo, to), [](bool renamed) { return QVariant(renamed); });
}

QCoro::QmlTask DaemonStateQml::renameSong(const QString& repo, const QString& file, const QString& to) {
  return converted(self().renameSong(repo, file, to), [](const std::optional<QString>& name) {
    return name ? QVariant(*name) : QVariant();
  });
}

QCoro::QmlTask DaemonStateQml::fetchTrackDiff(const QString& repo, const QString& file,
                                              const QString& base, const QString& head) {
  return converted(self().fetchTrackDiff(repo, file, base, head), listOfRows);
}

QCoro::QmlTask DaemonStateQml::fetchSongVersions(const QString& repo, const QString& file) {
  return converted(self().fetchSongVersions(repo, file), listOfRows);
}

QCoro::QmlTask DaemonStateQml::fetchSongGraph(const QString& repo, const QString& file) {
  return converted(self().fetchSongGraph(repo, file),
                   [](const SongGraph& graph) { return QVariant(toViewMap(graph)); });
}

QCoro::QmlTask DaemonStateQml::restoreSongVersion(const QString& repo, const QString& file,
                                                  const QString& name) {
  return finished(self().restoreSongVersion(repo, file, name));
}

QCoro::QmlTask DaemonStateQml::fetchAlbumVersions(const QString& repo) {
  return converted(self().fetchAlbumVersions(repo), listOfRows);
}

QCoro::QmlTask DaemonStateQml::fetchVariations(const QString& repo, const QString& file) {
  return converted(self().fetchVariations(repo, file), listOfRows);
}

QCoro::QmlTask DaemonStateQml::fetchMergePlan(const QString& repo, const QString& file,
                                              const QString& from, const QString& into) {
  return converted(self().fetchMergePlan(repo, file, from, into),
                   [](const std::optional<MergePlanResult>& plan) {
                     return plan ? QVariant(toViewMap(*plan)) : QVariant();
                   });
}

QCoro::QmlTask DaemonStateQml::abortMerge(const QString& repo) {
  return converted(self().abortMerge(repo), [](bool aborted) { return QVariant(aborted); });
}

void DaemonStateQml::noteAbletonIfRunning(const QString& repo, const QVariant& file, bool actionSucceeded) {
  std::optional<QString> song;
  if (file.isValid() && !file.isNull()) song = file.toString();
  self().noteAbletonIfRunning(repo, song, actionSucceeded);
}

QCoro::QmlTask DaemonStateQml::relaunchAbleton() { return finished(self().relaunchAbleton()); }
QCoro::QmlTask DaemonStateQml::relaunchAbletonApp() { return finished(self().relaunchAbletonApp()); }

DaemonClient& DaemonClientQml::self() { return static_cast<DaemonClient&>(*this); }

QCoro::QmlTask DaemonClientQml::send(const QVariantMap& command) {
  return converted(self().send(commandFromViewMap(command)), [](const Result<IPCResponse>& reply) {
    return QVariant(reply ? toViewMap(reply.value()) : failure(reply.error()));
  });
}

QCoro::QmlTask DaemonClientQml::mergePending(const QString& repo) {
  return converted(self().mergePending(repo), [](const Result<PendingMergeState>& pending) {
    return QVariant(pending ? toViewMap(pending.value()) : failure(pending.error()));
  });
}

QCoro::QmlTask DaemonClientQml::mergeAbort(const QString& repo) {
  return converted(self().mergeAbort(repo), [](const Result<void>& aborted) {
    return QVariant(aborted ? QVariantMap() : failure(aborted.error()));
  });
}

}  // namespace tarno::app
