/*
 * Exposes DaemonState's coroutine operations to QML as QmlTask objects. Each wrapper starts the
 * state's own task and, through converted or finished, turns its result into one QVariant: a bool,
 * a name or null, a list of maps built by toViewMap, a single map, or an empty QVariant for tasks
 * that return nothing. The object keeps a reference to the state and is its Qt child, so it is
 * deleted with the state. QML command maps go through commandFromViewMap before perform, and
 * noteAbletonIfRunning is the one call that runs at once instead of returning a task.
 */
#include "daemon_state_tasks.hpp"

#include "Models/view_maps.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// Each wrapper awaits the state's own operation and hands QML plain values.
template <class T, class Convert>
QCoro::Task<QVariant> converted(QCoro::Task<T> task, Convert convert) {
  // The conversion runs only after the state's task has finished, so a failure the state already
  // turned into an empty value reaches QML converted, not as an error.
  T value = co_await task;
  co_return convert(value);
}

// Lets QML await operations that return nothing; they resolve to an undefined QVariant.
QCoro::Task<QVariant> finished(QCoro::Task<void> task) {
  co_await task;
  co_return QVariant();
}

// Keeps the order of the records; an empty vector becomes an empty list rather than null.
template <class T>
QVariant listOf(const std::vector<T>& records) {
  QVariantList list;
  for (const T& record : records) list.append(toViewMap(record));
  return list;
}

}  // namespace

// Parenting to the state ties this object's lifetime to it, which keeps state_ valid for as long
// as any wrapper can be called.
DaemonStateTasks::DaemonStateTasks(DaemonState& state) : QObject(&state), state_(state) {}

QCoro::QmlTask DaemonStateTasks::refreshAll() { return finished(state_.refreshAll()); }
QCoro::QmlTask DaemonStateTasks::fetchWatchPaths() { return finished(state_.fetchWatchPaths()); }
QCoro::QmlTask DaemonStateTasks::quit() { return finished(state_.quit()); }

// The map from QML is turned into an IPCCommand first; the result is only whether the daemon
// accepted it, and the refusal text goes to the banner.
QCoro::QmlTask DaemonStateTasks::perform(const QVariantMap& command, const QString& label, bool refresh) {
  return converted(state_.perform(commandFromViewMap(command), label, refresh),
                   [](bool accepted) { return QVariant(accepted); });
}

QCoro::QmlTask DaemonStateTasks::fetchTrackDiff(const QString& repo, const QString& file,
                                                const QString& base, const QString& head) {
  return converted(state_.fetchTrackDiff(repo, file, base, head),
                   [](const std::vector<DeltaSummary>& rows) { return listOf(rows); });
}

QCoro::QmlTask DaemonStateTasks::abortMerge(const QString& repo) {
  return converted(state_.abortMerge(repo), [](bool aborted) { return QVariant(aborted); });
}

QCoro::QmlTask DaemonStateTasks::fetchVariations(const QString& repo, const QString& file) {
  return converted(state_.fetchVariations(repo, file),
                   [](const std::vector<BranchInfo>& rows) { return listOf(rows); });
}

QCoro::QmlTask DaemonStateTasks::fetchSongVersions(const QString& repo, const QString& file) {
  return converted(state_.fetchSongVersions(repo, file),
                   [](const std::vector<TagInfo>& rows) { return listOf(rows); });
}

QCoro::QmlTask DaemonStateTasks::fetchSongGraph(const QString& repo, const QString& file) {
  return converted(state_.fetchSongGraph(repo, file),
                   [](const SongGraph& graph) { return QVariant(toViewMap(graph)); });
}

QCoro::QmlTask DaemonStateTasks::restoreSongVersion(const QString& repo, const QString& file,
                                                    const QString& name) {
  return finished(state_.restoreSongVersion(repo, file, name));
}

QCoro::QmlTask DaemonStateTasks::renameSong(const QString& repo, const QString& file, const QString& to) {
  // No new name (failure, refusal or a cancelled state) reaches QML as null, and success as the
  // name the daemon reported.
  return converted(state_.renameSong(repo, file, to), [](const std::optional<QString>& name) {
    return name ? QVariant(*name) : QVariant();
  });
}

QCoro::QmlTask DaemonStateTasks::renameProject(const QString& repo, const QString& to) {
  return converted(state_.renameProject(repo, to), [](bool renamed) { return QVariant(renamed); });
}

QCoro::QmlTask DaemonStateTasks::fetchAlbumVersions(const QString& repo) {
  return converted(state_.fetchAlbumVersions(repo),
                   [](const std::vector<AlbumVersion>& rows) { return listOf(rows); });
}

QCoro::QmlTask DaemonStateTasks::fetchMergePlan(const QString& repo, const QString& file,
                                                const QString& from, const QString& into) {
  // A missing plan, whatever the cause, becomes null, so QML tells "no plan" apart from an empty
  // map.
  return converted(state_.fetchMergePlan(repo, file, from, into),
                   [](const std::optional<MergePlanResult>& plan) {
                     return plan ? QVariant(toViewMap(*plan)) : QVariant();
                   });
}

QCoro::QmlTask DaemonStateTasks::rescan() { return finished(state_.rescan()); }
QCoro::QmlTask DaemonStateTasks::fetchLaunchdStatus() { return finished(state_.fetchLaunchdStatus()); }
QCoro::QmlTask DaemonStateTasks::setLaunchd(bool installed) { return finished(state_.setLaunchd(installed)); }
// Called without a chosen Live, so the state gets the parameter's default and may come back with a
// list to choose from.
QCoro::QmlTask DaemonStateTasks::relaunchAbleton() { return finished(state_.relaunchAbleton()); }
QCoro::QmlTask DaemonStateTasks::relaunchAbletonApp() { return finished(state_.relaunchAbletonApp()); }

// An invalid or null file means the action touched the whole project, so every set in its folder
// is checked; any other value is taken as one song's file name.
void DaemonStateTasks::noteAbletonIfRunning(const QString& repo, const QVariant& file, bool actionSucceeded) {
  std::optional<QString> song;
  if (file.isValid() && !file.isNull()) song = file.toString();
  state_.noteAbletonIfRunning(repo, song, actionSucceeded);
}

}  // namespace tarno::app
