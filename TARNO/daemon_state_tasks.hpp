#pragma once
// The asynchronous operations of DaemonState for QML: each returns a task
// that QML continues with .then(); records arrive as maps and lists with the
// views' names. Reached as daemonState.tasks.

#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcoroqmltask.h>

namespace tarno::app {

class DaemonState;

class DaemonStateTasks : public QObject {
  Q_OBJECT

 public:
  explicit DaemonStateTasks(DaemonState& state);

  Q_INVOKABLE QCoro::QmlTask refreshAll();
  Q_INVOKABLE QCoro::QmlTask fetchWatchPaths();
  Q_INVOKABLE QCoro::QmlTask quit();
  // `command` holds "cmd" and the request's keys by their wire names.
  Q_INVOKABLE QCoro::QmlTask perform(const QVariantMap& command, const QString& label, bool refresh);
  Q_INVOKABLE QCoro::QmlTask fetchTrackDiff(const QString& repo, const QString& file,
                                            const QString& base, const QString& head);
  Q_INVOKABLE QCoro::QmlTask abortMerge(const QString& repo);
  Q_INVOKABLE QCoro::QmlTask fetchVariations(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask fetchSongVersions(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask fetchSongGraph(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask restoreSongVersion(const QString& repo, const QString& file,
                                                const QString& name);
  Q_INVOKABLE QCoro::QmlTask renameSong(const QString& repo, const QString& file, const QString& to);
  Q_INVOKABLE QCoro::QmlTask renameProject(const QString& repo, const QString& to);
  Q_INVOKABLE QCoro::QmlTask fetchAlbumVersions(const QString& repo);
  Q_INVOKABLE QCoro::QmlTask fetchMergePlan(const QString& repo, const QString& file,
                                            const QString& from, const QString& into);
  Q_INVOKABLE QCoro::QmlTask rescan();
  Q_INVOKABLE QCoro::QmlTask fetchLaunchdStatus();
  Q_INVOKABLE QCoro::QmlTask setLaunchd(bool installed);
  Q_INVOKABLE QCoro::QmlTask relaunchAbleton();
  Q_INVOKABLE QCoro::QmlTask relaunchAbletonApp();
  Q_INVOKABLE void noteAbletonIfRunning(const QString& repo, const QVariant& file, bool actionSucceeded);

 private:
  DaemonState& state_;
};

}  // namespace tarno::app
