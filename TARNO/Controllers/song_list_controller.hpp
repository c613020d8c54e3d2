#pragma once
// The flow behind a project's song list: which row has the version-name field
// open, what it sends, and which song page a row opens. The list draws the
// songs its card passes; this holds only the field.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <optional>
#include <set>

#include "daemon_state.hpp"
#include "Controllers/shell_controllers.hpp"

namespace tarno::shell {

class SongListController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY daemonStateChanged)
  Q_PROPERTY(tarno::shell::Navigation* navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY repoNameChanged)
  Q_PROPERTY(QString namingFile READ namingFileText NOTIFY namingChanged)
  Q_PROPERTY(QString versionNameText READ versionNameText WRITE setVersionNameText NOTIFY namingChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY namingChanged)
  // Why the daemon refused the name in the field; the field keeps the text.
  Q_PROPERTY(QString versionNameRefusal READ versionNameRefusal NOTIFY namingChanged)

 public:
  using QObject::QObject;

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);
  Navigation* navigation() const { return navigation_; }
  void setNavigation(Navigation* navigation);
  QString repoName() const { return repoName_; }
  void setRepoName(const QString& name);
  const std::optional<QString>& namingFile() const { return namingFile_; }
  QString namingFileText() const { return namingFile_.value_or(QString()); }
  QString versionNameText() const { return versionNameText_; }
  void setVersionNameText(const QString& text);
  bool canSubmit() const;
  QString versionNameRefusal() const { return versionNameRefusal_; }

  // "Save" on a row: the field moves there, empty.
  Q_INVOKABLE void startNaming(const QString& filename);
  Q_INVOKABLE void cancelNaming();
  // Sends the trimmed name; the field closes when the daemon takes it and
  // shows its refusal otherwise. False when the name is blank and nothing
  // was sent (the field stays as it is).
  Q_INVOKABLE bool submitName(const QString& filename);
  // The row itself: that song's page. The field stays open.
  Q_INVOKABLE void open(const QString& filename);
  Q_INVOKABLE bool isNaming(const QString& filename) const { return namingFile_ == filename; }

  // The row's texts; `song` is a song as DaemonState gives it to the views.
  Q_INVOKABLE QString title(const QString& filename) const;
  // now: ViewClock.now.
  Q_INVOKABLE QString infoLine(const QVariantMap& song, const QVariant& now = {}) const;

  // Tests pin the clock.
  void setNow(double nowUnix) { now_ = nowUnix; }

 signals:
  void daemonStateChanged();
  void navigationChanged();
  void repoNameChanged();
  void namingChanged();

 private:
  QPointer<app::DaemonState> state_;
  QPointer<Navigation> navigation_;
  QString repoName_;
  std::optional<QString> namingFile_;
  QString versionNameText_;
  QString versionNameRefusal_;
  // The songs whose version name is on its way: a second Return sends
  // nothing for that song, while another song's name still goes.
  std::set<QString> namesInFlight_;
  std::optional<double> now_;
};

}  // namespace tarno::shell
