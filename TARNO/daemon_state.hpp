#pragma once
// The app's one state object: the connection to tarno-daemon with its
// lifecycle (first connect, one daemon start per run of failures, back-off,
// a daemon that ended with an error explained and started again, retry,
// quit), the projects kept fresh by refreshes and events, and the action
// runner with its typed requests. Every view reads it; it lives on the GUI
// thread and never blocks it. The daemon it starts is never killed.
//
// Its operations are spread over daemon_state_*.cpp by concern.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Models/command.hpp"
#include "Models/records.hpp"
#include "ableton_bridge.hpp"
#include "async/tasks.hpp"
#include "daemon_client.hpp"
#include "platform/child_process.hpp"
#include "qml_operations.hpp"


namespace tarno::app {

// One project as the views show it.
struct RepoViewModel {
  QString id{};  // the folder the model was first created for
  QString name{};
  QString path{};
  QString currentBranch{};
  QString headCommit{};
  QString headMessage{};
  bool isDirty = false;
  std::vector<FileState> fileStates{};
  qint64 sizeBytes = 0;
  std::optional<qint64> createdAt{};
  qint64 lastDeltaCount = 0;
  bool operator==(const RepoViewModel&) const = default;
};

// What rewrote a set on disk under Live.
enum class AbletonAction { Switch, Merge, Resolve, Restore };

// Live still holds a set that an action switched on disk.
struct AbletonNotice {
  QString repoName{};
  QString repoPath{};
  std::optional<QString> file{};
  AbletonAction action = AbletonAction::Switch;
  bool operator==(const AbletonNotice&) const = default;
};

// Several Lives run and which one a relaunch is for cannot be told: the
// musician chooses one of `lives`.
struct LiveChoice {
  bool forNotice = true;  // the notice's relaunch; else the header's
  std::vector<LiveInstance> lives{};
  bool operator==(const LiveChoice&) const = default;
};

struct DaemonStateOptions {
  std::chrono::milliseconds retryAfterSpawn{500};
  std::chrono::milliseconds retryAfterFailure{std::chrono::seconds(2)};
  std::chrono::milliseconds maxRetryDelay{std::chrono::seconds(30)};
  std::chrono::milliseconds renameSettle{std::chrono::seconds(2)};
  // A daemon that ended with an error is started again after these pauses,
  // doubling, so a fixed configuration is picked up.
  std::chrono::milliseconds restartPause{std::chrono::seconds(2)};
  std::chrono::milliseconds maxRestartPause{std::chrono::seconds(60)};
  // After the daemon's config.toml changes, while no daemon serves, the wait
  // for the writes to settle before the app tries again.
  std::chrono::milliseconds configSettle{200};
  // How long Quit waits for the daemon to take its shutdown.
  std::chrono::milliseconds shutdownWait{std::chrono::seconds(1)};
  QString home{};            // default: $HOME
  QString applicationDir{};  // default: the program's folder
  std::function<void()> terminateApplication{};  // default: quit the event loop
  LivePlatform* live = nullptr;                   // default: no Live on this machine
  // The wait before each reconnect attempt; default: a timer (sleepFor).
  std::function<QCoro::Task<void>(std::chrono::milliseconds, CancelToken)> reconnectPause{};
};

class DaemonState : public DaemonStateQml {
  Q_OBJECT
  Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
  Q_PROPERTY(QString connectionStateName READ connectionStateName NOTIFY connectionStateChanged)
  Q_PROPERTY(QVariantList repos READ reposForViews NOTIFY reposChanged)
  Q_PROPERTY(bool reposKnown READ reposKnown NOTIFY reposKnownChanged)
  Q_PROPERTY(QVariantList discoveredProjects READ discoveredForViews NOTIFY discoveredProjectsChanged)
  Q_PROPERTY(QStringList watchPaths READ watchPaths NOTIFY watchPathsChanged)
  Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
  Q_PROPERTY(bool launchdInstalled READ launchdInstalled WRITE setLaunchdInstalled NOTIFY launchdInstalledChanged)
  Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
  Q_PROPERTY(QString lastActionError READ lastActionErrorText WRITE setLastActionErrorText NOTIFY lastActionErrorChanged)
  Q_PROPERTY(bool hasAbletonNotice READ hasAbletonNotice NOTIFY abletonNoticeChanged)
  Q_PROPERTY(bool abletonRelaunchInFlight READ abletonRelaunchInFlight NOTIFY abletonRelaunchInFlightChanged)
  Q_PROPERTY(bool anyDirty READ anyDirty NOTIFY reposChanged)
  Q_PROPERTY(QVariant abletonNotice READ abletonNoticeForViews WRITE setAbletonNoticeFromViews NOTIFY abletonNoticeChanged)
  Q_PROPERTY(tarno::app::DaemonClient* client READ clientForViews CONSTANT)
  // The state itself: QML once reached the operations as daemonState.tasks.
  Q_PROPERTY(QObject* tasks READ tasks CONSTANT)

 public:
  enum class ConnectionState { Connected, Connecting, Disconnected };
  Q_ENUM(ConnectionState)

  explicit DaemonState(DaemonStateOptions options = {}, std::unique_ptr<DaemonClient> client = {},
                       QObject* parent = nullptr);
  ~DaemonState() override;

  // --- state ---
  ConnectionState connectionState() const { return connectionState_; }
  // "connected", "connecting" or "disconnected".
  QString connectionStateName() const;
  const std::vector<RepoViewModel>& repos() const { return repos_; }
  // The daemon has answered a status: until then no list of projects, not
  // even an empty one, is known.
  bool reposKnown() const { return reposKnown_; }
  const std::vector<DiscoveredProject>& discoveredProjects() const { return discovered_; }
  QStringList watchPaths() const { return watchPaths_; }
  bool isScanning() const { return scansRunning_ > 0; }
  bool launchdInstalled() const { return launchdInstalled_; }
  void setLaunchdInstalled(bool installed);
  const std::optional<QString>& lastError() const { return lastError_; }
  const std::optional<QString>& lastActionError() const { return lastActionError_; }
  void setLastActionError(std::optional<QString> text);
  const std::optional<AbletonNotice>& abletonNotice() const { return abletonNotice_; }
  // A new notice, or none, ends a choice of Live made for the old one.
  void setAbletonNotice(std::optional<AbletonNotice> notice);
  bool abletonRelaunchInFlight() const { return relaunchInFlight_; }
  const std::optional<LiveChoice>& liveChoice() const { return liveChoice_; }
  DaemonClient& client() { return *client_; }
  bool anyDirty() const;
  // The name a song of a project has now after the renames the app heard of
  // (its own or another client's), or nullopt when it heard of none.
  std::optional<QString> renamedSong(const QString& repo, const QString& file) const;
  // The daemon this app started last, until it has ended.
  platform::ChildProcess* daemonProcess() const { return daemonProcess_; }

  // --- lifecycle (daemon_state.cpp) ---
  Q_INVOKABLE void start();
  Q_INVOKABLE void retry();
  QCoro::Task<void> quit();
  Q_INVOKABLE void requestQuit();  // quit() for the views

  // --- refresh and events (daemon_state_refresh.cpp) ---
  QCoro::Task<void> refreshAll();
  QCoro::Task<void> fetchWatchPaths();
  std::optional<QString> repoPath(const QString& name) const;
  // Where a listed project's song file lies on disk ("~/" in the project's
  // path is the home folder); nothing for an unlisted project or a name that
  // is no plain file name.
  std::optional<QString> songFile(const QString& repo, const QString& file) const;

  // --- actions (daemon_state_actions.cpp) ---
  // Runs one action; true when the daemon accepted it.
  QCoro::Task<bool> perform(IPCCommand command, QString label, bool refresh);
  // The same, for a caller that shows the daemon's refusal where the musician
  // typed: the refusal comes back instead of going to the banner; a daemon
  // out of reach still goes there.
  struct Performed {
    bool accepted = false;
    std::optional<QString> refusal;
  };
  QCoro::Task<Performed> performShowingRefusal(IPCCommand command, QString label, bool refresh);
  QCoro::Task<std::vector<DeltaSummary>> fetchTrackDiff(QString repo, QString file, QString base,
                                                        QString head);
  QCoro::Task<bool> abortMerge(QString repo);
  QCoro::Task<std::vector<BranchInfo>> fetchVariations(QString repo, QString file);
  QCoro::Task<std::vector<TagInfo>> fetchSongVersions(QString repo, QString file);
  // The newest kSongGraphNodes saves, with the count of all of them.
  QCoro::Task<SongGraph> fetchSongGraph(QString repo, QString file);
  static constexpr qint64 kSongGraphNodes = 200;
  QCoro::Task<void> restoreSongVersion(QString repo, QString file, QString name);
  QCoro::Task<std::optional<QString>> renameSong(QString repo, QString file, QString to);
  // The same, a refusal told to the caller rather than the banner: the new
  // name, or why the daemon refused it.
  struct SongRename {
    std::optional<QString> to;
    std::optional<QString> refusal;
  };
  QCoro::Task<SongRename> renameSongShowingRefusal(QString repo, QString file, QString to);
  QCoro::Task<bool> renameProject(QString repo, QString to);
  QCoro::Task<std::vector<AlbumVersion>> fetchAlbumVersions(QString repo);
  QCoro::Task<std::optional<MergePlanResult>> fetchMergePlan(QString repo, QString file,
                                                             QString from, QString into);
  QCoro::Task<void> rescan();
  QCoro::Task<void> fetchLaunchdStatus();
  QCoro::Task<void> setLaunchd(bool installed);

  // --- Ableton Live (daemon_state_ableton.cpp) ---
  // Raises the notice after an action that switched a set, when it succeeded
  // and a running Live may hold the song (any of the project's sets when
  // `file` is none): a Live that holds another set has nothing to reload.
  void noteAbletonIfRunning(const QString& repo, const std::optional<QString>& file,
                            bool actionSucceeded, AbletonAction action = AbletonAction::Switch);
  // Each relaunches the Live `chosen` names when it still runs; when several
  // run and which one is meant cannot be told, it leaves the choice to the
  // musician (liveChoice) and does nothing else.
  QCoro::Task<void> relaunchAbleton(ableton_bridge::ChosenLive chosen = std::nullopt);
  QCoro::Task<void> relaunchAbletonApp(ableton_bridge::ChosenLive chosen = std::nullopt);
  // The musician's answer to liveChoice: the relaunch it was for runs with that Live.
  Q_INVOKABLE void chooseLive(int handle);
  Q_INVOKABLE void cancelLiveChoice();

  // The daemon candidates, in the order they are tried.
  QStringList daemonCandidates() const;

 signals:
  void connectionStateChanged();
  void reposChanged();
  void reposKnownChanged();
  void discoveredProjectsChanged();
  void watchPathsChanged();
  void isScanningChanged();
  void launchdInstalledChanged();
  void lastErrorChanged();
  void lastActionErrorChanged();
  void abletonNoticeChanged();
  void abletonRelaunchInFlightChanged();
  void liveChoiceChanged();
  // Each status reply taken in, whether or not it changed anything.
  void refreshed();
  // A save_detected event: the project's registered name and the new commit.
  void saveDetected(const QString& repo, const QString& commit);
  // A project_changed event, after the status refresh it caused: the
  // project's registered name, the song it named (empty for none) and the
  // command that made the change.
  void projectChanged(const QString& repo, const QString& file, const QString& change);
  // A song renamed, told before the status that no longer lists its old name.
  void songRenamed(const QString& repo, const QString& from, const QString& to);

 private:
  QVariantList reposForViews() const;
  QVariantList discoveredForViews() const;
  QObject* tasks() { return this; }
  DaemonClient* clientForViews() const { return client_.get(); }
  QVariant abletonNoticeForViews() const;
  void setAbletonNoticeFromViews(const QVariant& notice);  // views only clear it
  QString lastErrorText() const { return lastError_.value_or(QString()); }
  QString lastActionErrorText() const { return lastActionError_.value_or(QString()); }
  void setLastActionErrorText(const QString& text);
  bool hasAbletonNotice() const { return abletonNotice_.has_value(); }

  void setConnectionState(ConnectionState state);
  void setLastError(std::optional<QString> text);
  void setRelaunchInFlight(bool inFlight);
  void setLiveChoice(std::optional<LiveChoice> choice);
  // A configured "~/Music/x" names a folder in the home folder.
  QString projectFolder(const QString& repoPath) const;
  QCoro::Task<void> onConnectionReport(bool connected);
  bool spawnDaemon();
  void onDaemonEnded(platform::ChildProcess* process, platform::ExitStatus status);
  // The configuration the daemon reads; watched once a daemon has ended with
  // an error, so that a fix is tried at once.
  QString daemonConfigFile() const;
  void watchConfig();
  void scheduleReconnect(std::chrono::milliseconds initialDelay);
  QCoro::Task<void> reconnectLoop(std::chrono::milliseconds delay, CancelToken token);

  QCoro::Task<void> doRefreshAll();
  void startEventLoop();
  QCoro::Task<void> eventLoop(Channel<DaemonEvent> events, CancelToken token);
  void handleEvent(const DaemonEvent& event);
  void applyStatus(std::vector<RepoStatus> statuses);
  void reposUpdated();
  void noteSongRename(const QString& repo, const QString& from, const QString& to);

  // A background fetch; `aside`: on a connection of its own (sendAside).
  template <class T, class Extract>
  QCoro::Task<T> fetch(IPCCommand command, QString logPrefix, T empty, Extract extract, bool aside = false);

  DaemonStateOptions options_;
  std::unique_ptr<DaemonClient> client_;
  CancelToken lifetime_;  // cancelled on destruction; coroutines stop at their next await

  std::vector<RepoViewModel> repos_;
  bool reposKnown_ = false;
  std::vector<DiscoveredProject> discovered_;
  std::map<std::pair<QString, QString>, QString> songRenames_;  // (project, old name) → new name
  mutable std::optional<QVariantList> reposView_;  // the views' copies, built on first read
  mutable std::optional<QVariantList> discoveredView_;
  QStringList watchPaths_;
  ConnectionState connectionState_ = ConnectionState::Disconnected;
  int scansRunning_ = 0;
  bool launchdInstalled_ = false;
  std::optional<QString> lastError_;
  std::optional<QString> lastActionError_;
  std::optional<AbletonNotice> abletonNotice_;
  bool relaunchInFlight_ = false;
  std::optional<LiveChoice> liveChoice_;

  std::optional<CancelToken> reconnect_;
  CancelToken eventLoop_;
  std::optional<Done> refreshPass_;
  bool refreshQueued_ = false;
  // A daemon that renamed a project lists it at its old folder, empty, until
  // it starts again: no status is asked of it meanwhile.
  bool restartAwaited_ = false;
  bool hasAttemptedDaemonSpawn_ = false;
  bool daemonStarting_ = false;  // a daemon started here, or one that holds the lock, not yet connected
  std::optional<std::chrono::milliseconds> restartPause_;  // after the last failed daemon
  bool quitting_ = false;
  QPointer<platform::ChildProcess> daemonProcess_;
  QFileSystemWatcher* configWatch_ = nullptr;
  QTimer* configSettle_ = nullptr;
  QString configStamp_;  // modification time and size of config.toml when last seen
};

}  // namespace tarno::app
