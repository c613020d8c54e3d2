#pragma once
// The flows behind the shell's views: which screen the panel shows and what
// a click sends. QML binds to them; tests drive them without QML.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>

#include "Models/song_route.hpp"
#include "async/tasks.hpp"
#include "daemon_state.hpp"

namespace tarno::shell {

// Gives QML the app's state type, its enums and a typed property.
struct DaemonStateForeign {
  Q_GADGET
  QML_FOREIGN(tarno::app::DaemonState)
  QML_NAMED_ELEMENT(DaemonState)
  QML_UNCREATABLE("The app creates the one state.")
};

// The song page's route as a QML value: songRoute { repoName, filename }.
struct SongRouteForeign {
  Q_GADGET
  QML_FOREIGN(tarno::app::SongRoute)
  QML_VALUE_TYPE(songRoute)
};

// The panel's navigation: settings over a song page over the project list,
// the accordion of project cards and the relaunch confirmation strip.
class Navigation : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY daemonStateChanged)
  Q_PROPERTY(bool showSettings READ showSettings NOTIFY changed)
  Q_PROPERTY(bool showingFolderPicker READ showingFolderPicker WRITE setShowingFolderPicker NOTIFY changed)
  Q_PROPERTY(QString expandedRepo READ expandedRepo NOTIFY changed)
  Q_PROPERTY(bool hasOpenSong READ hasOpenSong NOTIFY changed)
  Q_PROPERTY(QString openSongRepo READ openSongRepo NOTIFY changed)
  Q_PROPERTY(QString openSongFile READ openSongFile NOTIFY changed)
  // The open song's songRoute, or undefined.
  Q_PROPERTY(QVariant openSong READ openSongForViews NOTIFY changed)
  Q_PROPERTY(bool confirmingAbletonRelaunch READ confirmingAbletonRelaunch NOTIFY changed)
  Q_PROPERTY(Screen screen READ screen NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
  Q_PROPERTY(QString noticeRepoName READ noticeRepoName NOTIFY noticeChanged)
  Q_PROPERTY(bool noticeHasFile READ noticeHasFile NOTIFY noticeChanged)
  Q_PROPERTY(QString noticeFile READ noticeFile NOTIFY noticeChanged)
  // What rewrote the set: app::AbletonAction as a number.
  Q_PROPERTY(int noticeAction READ noticeAction NOTIFY noticeChanged)
  // Several Lives run and the relaunch cannot tell which is meant: one
  // {handle, label} per Live, and the question asked.
  Q_PROPERTY(bool choosingLive READ choosingLive NOTIFY liveChoiceChanged)
  Q_PROPERTY(QVariantList liveChoices READ liveChoices NOTIFY liveChoiceChanged)
  Q_PROPERTY(QString liveChoiceMessage READ liveChoiceMessage NOTIFY liveChoiceChanged)
  // The pointer has moved away from the click that raised the question: a
  // choice under it was pointed at, not left there by the question.
  Q_PROPERTY(bool pointerMovedSinceQuestion READ pointerMovedSinceQuestion NOTIFY pointerMovedChanged)

 public:
  enum class Screen { ProjectList, Settings, SongPage };
  Q_ENUM(Screen)

  // Watches the app's clicks, to tell an answer from the rest of the click
  // that raised the question.
  explicit Navigation(QObject* parent = nullptr);

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);
  bool showSettings() const { return showSettings_; }
  bool showingFolderPicker() const { return showingFolderPicker_; }
  void setShowingFolderPicker(bool showing);
  QString expandedRepo() const { return expandedRepo_.value_or(QString()); }
  bool hasOpenSong() const { return openSong_.has_value(); }
  QString openSongRepo() const { return openSong_ ? openSong_->repoName : QString(); }
  QString openSongFile() const { return openSong_ ? openSong_->filename : QString(); }
  const std::optional<app::SongRoute>& openSong() const { return openSong_; }
  QVariant openSongForViews() const { return openSong_ ? QVariant::fromValue(*openSong_) : QVariant(); }
  bool confirmingAbletonRelaunch() const { return confirmingRelaunch_; }
  Screen screen() const;
  bool hasNotice() const { return state_ && state_->abletonNotice(); }
  QString noticeRepoName() const { return hasNotice() ? state_->abletonNotice()->repoName : QString(); }
  bool noticeHasFile() const { return hasNotice() && state_->abletonNotice()->file.has_value(); }
  QString noticeFile() const { return noticeHasFile() ? *state_->abletonNotice()->file : QString(); }
  int noticeAction() const { return hasNotice() ? int(state_->abletonNotice()->action) : 0; }
  bool choosingLive() const { return state_ && state_->liveChoice(); }
  QVariantList liveChoices() const;
  QString liveChoiceMessage() const;
  bool pointerMovedSinceQuestion() const { return pointerMoved_; }

  // Header
  Q_INVOKABLE void toggleSettings();
  Q_INVOKABLE void toggleRelaunchStrip();
  Q_INVOKABLE void quit();
  // Relaunch strip
  Q_INVOKABLE void confirmRelaunch();
  Q_INVOKABLE void cancelRelaunch();
  // Cards and songs
  Q_INVOKABLE void toggleExpanded(const QString& repoId);
  Q_INVOKABLE bool isExpanded(const QString& repoId) const;
  Q_INVOKABLE void openSongPage(const QString& repoName, const QString& filename);
  Q_INVOKABLE void openRoute(const tarno::app::SongRoute& route) { openSongPage(route.repoName, route.filename); }
  Q_INVOKABLE tarno::app::SongRoute route(const QString& repoName, const QString& filename) const {
    return {repoName, filename};
  }
  Q_INVOKABLE void back();
  // The song page's rename: repoName is the project of the page's route.
  Q_INVOKABLE void songRenamed(const QString& repoName, const QString& newFilename);
  // The open song left the status: back to the list, but a rename heard of
  // only after that brings the page back under the new name.
  void songWentMissing();
  // Banners
  Q_INVOKABLE void retry();
  Q_INVOKABLE void dismissActionError();
  Q_INVOKABLE void relaunchForNotice();
  Q_INVOKABLE void dismissNotice();
  // A choice pressed within a double-click's time of the question coming
  // up, or among the clicks that raised it (each within a double-click's
  // time of the one before) while the pointer has not moved, is the rest of
  // those clicks, not an answer: ignored.
  Q_INVOKABLE void chooseLive(int handle);
  Q_INVOKABLE void cancelLiveChoice();
  // The empty state's call to action.
  Q_INVOKABLE void presentFolderPicker();
  // When the panel comes on screen: connect, then fetch the watch folders.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();

 signals:
  void daemonStateChanged();
  void changed();
  void noticeChanged();
  void liveChoiceChanged();
  void pointerMovedChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One press or release of the pointer: its time as the window system
  // stamped it, its place in the order seen, the clicks it is part of (one
  // number for a double or triple click) and where on the screen it was.
  struct Input {
    quint64 timestamp = 0;
    quint64 order = 0;
    QEvent::Type type = QEvent::None;
    quint64 clicks = 0;
    QPointF position;
  };
  void questionChanged();

  QPointer<app::DaemonState> state_;
  Input lastInput_;
  Input lastPress_;
  // The input the question of which Live came up after; none when it came
  // up before any.
  std::optional<Input> askedAfter_;
  bool asking_ = false;
  bool pointerMoved_ = true;
  bool showSettings_ = false;
  bool showingFolderPicker_ = false;
  std::optional<QString> expandedRepo_;
  std::optional<app::SongRoute> openSong_;
  std::optional<app::SongRoute> missingSong_;  // until the next navigation
  bool confirmingRelaunch_ = false;
  app::CancelToken appearance_;
};

// What the settings page, the watch-folder picker and the project cards send.
class ShellActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY daemonStateChanged)

 public:
  using QObject::QObject;

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);

  // Settings page shown: watch folders, then the launch agent's status; the
  // status again whenever the connection comes up while the page is shown.
  Q_INVOKABLE void loadSettings();
  // The page went away.
  Q_INVOKABLE void cancelLoad();
  Q_INVOKABLE void removeWatchPath(const QString& path);
  // The folder dialog's answer; only a local folder is sent.
  Q_INVOKABLE void addChosenFolder(const QUrl& folder);
  Q_INVOKABLE void rescan();
  Q_INVOKABLE void setStartAtLogin(bool installed);
  // False when the trimmed name is empty and nothing was sent.
  Q_INVOKABLE bool renameProject(const QString& currentName, const QString& typed);
  Q_INVOKABLE void initProject(const QString& path);

 signals:
  void daemonStateChanged();

 private:
  void connectionChanged();

  QPointer<app::DaemonState> state_;
  app::CancelToken load_;
  bool settingsShown_ = false;
};

}  // namespace tarno::shell
