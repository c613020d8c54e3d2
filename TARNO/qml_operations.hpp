#pragma once
// DaemonState's and DaemonClient's operations as QML calls them, by their
// own names: an asynchronous one returns a task that QML continues with
// .then(), records arrive as maps and lists with the views' names, and a
// request is a map keyed by its wire names.
//
// DaemonState and DaemonClient derive from these classes. In C++ their own
// coroutines of the same names hide these; QML, which reads the meta-object,
// finds these.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcoroqmltask.h>

namespace tarno::app {

class DaemonState;
class DaemonClient;

class DaemonStateQml : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE QCoro::QmlTask quit();
  Q_INVOKABLE QCoro::QmlTask refreshAll();
  Q_INVOKABLE QCoro::QmlTask fetchWatchPaths();
  // The project's path, or null.
  Q_INVOKABLE QVariant repoPath(const QString& name) const;
  // Resolves to true when the daemon accepted the action.
  Q_INVOKABLE QCoro::QmlTask perform(const QVariantMap& command, const QString& label, bool refresh);
  Q_INVOKABLE QCoro::QmlTask fetchLaunchdStatus();
  Q_INVOKABLE QCoro::QmlTask setLaunchd(bool installed);
  Q_INVOKABLE QCoro::QmlTask rescan();
  Q_INVOKABLE QCoro::QmlTask renameProject(const QString& repo, const QString& to);
  Q_INVOKABLE QCoro::QmlTask renameSong(const QString& repo, const QString& file, const QString& to);
  Q_INVOKABLE QCoro::QmlTask fetchTrackDiff(const QString& repo, const QString& file,
                                            const QString& base, const QString& head);
  Q_INVOKABLE QCoro::QmlTask fetchSongVersions(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask fetchSongGraph(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask restoreSongVersion(const QString& repo, const QString& file,
                                                const QString& name);
  Q_INVOKABLE QCoro::QmlTask fetchAlbumVersions(const QString& repo);
  Q_INVOKABLE QCoro::QmlTask fetchVariations(const QString& repo, const QString& file);
  Q_INVOKABLE QCoro::QmlTask fetchMergePlan(const QString& repo, const QString& file,
                                            const QString& from, const QString& into);
  Q_INVOKABLE QCoro::QmlTask abortMerge(const QString& repo);
  // `file` may be null; actionSucceeded is the outcome of the action that switched the set.
  Q_INVOKABLE void noteAbletonIfRunning(const QString& repo, const QVariant& file, bool actionSucceeded);
  Q_INVOKABLE QCoro::QmlTask relaunchAbleton();
  Q_INVOKABLE QCoro::QmlTask relaunchAbletonApp();

 private:
  DaemonState& self();
  const DaemonState& self() const;
};

// Each resolves to a map: the reply's fields (send: with its wire "type"), or
// {failure: <description>} when the request failed.
class DaemonClientQml : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE QCoro::QmlTask send(const QVariantMap& command);
  Q_INVOKABLE QCoro::QmlTask mergePending(const QString& repo);
  Q_INVOKABLE QCoro::QmlTask mergeAbort(const QString& repo);

 private:
  DaemonClient& self();
};

}  // namespace tarno::app
