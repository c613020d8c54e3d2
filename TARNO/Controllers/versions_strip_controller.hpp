#pragma once
// The flow behind a project's album versions strip: the versions it fetched
// itself (reloaded when its project changes and after its own create and
// restore), the current configuration read live from the state, the panel,
// the naming form and the folded safety snapshots.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <vector>

#include "daemon_state.hpp"
#include "Texts/song_texts.hpp"

namespace tarno::shell {

class VersionsStripController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY daemonStateChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY repoNameChanged)
  // [{name, created, formattedCreated}], newest first.
  Q_PROPERTY(QVariantList namedVersions READ namedVersions NOTIFY versionsChanged)
  Q_PROPERTY(QVariantList safetySnapshots READ safetySnapshots NOTIFY versionsChanged)
  Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY currentChanged)
  Q_PROPERTY(bool currentMatched READ currentMatched NOTIFY currentChanged)
  Q_PROPERTY(bool isOpen READ isOpen WRITE setOpen NOTIFY viewChanged)
  Q_PROPERTY(bool isNaming READ isNaming NOTIFY viewChanged)
  Q_PROPERTY(bool showSafetySnapshots READ showSafetySnapshots WRITE setShowSafetySnapshots NOTIFY viewChanged)
  Q_PROPERTY(QString newVersionName READ newVersionName WRITE setNewVersionName NOTIFY viewChanged)
  Q_PROPERTY(QString newVersionNote READ newVersionNote WRITE setNewVersionNote NOTIFY viewChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY viewChanged)

 public:
  using QObject::QObject;

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);
  QString repoName() const { return repoName_; }
  void setRepoName(const QString& name);

  const std::vector<app::AlbumVersion>& versions() const { return versions_; }
  QVariantList namedVersions() const { return rows(false); }
  QVariantList safetySnapshots() const { return rows(true); }
  CurrentLabel current() const;
  QString currentLabel() const { return current().text; }
  bool currentMatched() const { return current().matched; }

  bool isOpen() const { return isOpen_; }
  void setOpen(bool open);
  bool isNaming() const { return isNaming_; }
  bool showSafetySnapshots() const { return showSafetySnapshots_; }
  void setShowSafetySnapshots(bool show);
  QString newVersionName() const { return newVersionName_; }
  void setNewVersionName(const QString& text);
  QString newVersionNote() const { return newVersionNote_; }
  void setNewVersionNote(const QString& text);
  bool canSubmit() const;

  Q_INVOKABLE void toggleOpen() { setOpen(!isOpen_); }
  Q_INVOKABLE void toggleSafetySnapshots() { setShowSafetySnapshots(!showSafetySnapshots_); }
  Q_INVOKABLE void startNaming();
  Q_INVOKABLE void cancelNaming();
  // Sends the trimmed name (and note, when not blank), closes the form at
  // once and refetches when the daemon answered; false when the name is blank
  // and nothing was sent.
  Q_INVOKABLE bool submitName();
  // Restores at once (a safety snapshot is recorded first), raises the Live
  // notice, refreshes, refetches.
  Q_INVOKABLE void restore(const QString& name);
  // The load task: fetches the versions of the current project; a reply for
  // an older load or another project is dropped.
  Q_INVOKABLE void reload();

 signals:
  void daemonStateChanged();
  void repoNameChanged();
  void versionsChanged();
  void currentChanged();
  void viewChanged();

 private:
  QVariantList rows(bool safety) const;
  void setVersions(std::vector<app::AlbumVersion> versions);
  // After an action: the list as the daemon now has it, unless the strip
  // moved to another project meanwhile.
  void refetchAfterAction(QCoro::Task<void>&& action);

  QPointer<app::DaemonState> state_;
  QString repoName_;
  std::vector<app::AlbumVersion> versions_;
  quint64 generation_ = 0;
  bool isOpen_ = false;
  bool isNaming_ = false;
  bool showSafetySnapshots_ = false;
  QString newVersionName_;
  QString newVersionNote_;
};

}  // namespace tarno::shell
