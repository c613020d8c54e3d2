#pragma once
// The song page's flows: the load of diff, song versions and graph keyed on
// the route, the inline panels, the confirmations and renames held by name,
// and every command the page sends. QML lays the page out over it; tests
// drive it without QML.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Models/records.hpp"
#include "daemon_state.hpp"
#include "Texts/diff_lines.hpp"
#include "Controllers/shell_controllers.hpp"

namespace tarno::shell {

class SongPageController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY daemonStateChanged)
  Q_PROPERTY(tarno::shell::Navigation* navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY routeChanged)
  Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY routeChanged)
  // The live song from the status.
  Q_PROPERTY(bool hasSong READ hasSong NOTIFY songChanged)
  Q_PROPERTY(QString title READ title NOTIFY routeChanged)
  Q_PROPERTY(QString metaLine READ metaLine NOTIFY metaLineChanged)
  // The moment relative times are told from (ViewClock.now); the wall clock
  // while unset.
  Q_PROPERTY(double now READ now WRITE setNow NOTIFY metaLineChanged)
  Q_PROPERTY(QVariantList variationRows READ variationRows NOTIFY songChanged)
  Q_PROPERTY(QString currentVariation READ currentVariation NOTIFY songChanged)
  Q_PROPERTY(bool hasCurrentVariation READ hasCurrentVariation NOTIFY songChanged)
  Q_PROPERTY(bool canMerge READ canMerge NOTIFY panelChanged)
  // The page's own state.
  Q_PROPERTY(ActivePanel activePanel READ activePanel NOTIFY panelChanged)
  Q_PROPERTY(QString nameFieldText READ nameFieldText WRITE setNameFieldText NOTIFY panelChanged)
  Q_PROPERTY(QString confirmingVariationDelete READ confirmingVariationDelete NOTIFY panelChanged)
  Q_PROPERTY(bool confirmingSongDelete READ confirmingSongDelete NOTIFY panelChanged)
  Q_PROPERTY(QString confirmingVersionDelete READ confirmingVersionDelete NOTIFY panelChanged)
  Q_PROPERTY(QString renamingVariation READ renamingVariation NOTIFY panelChanged)
  Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY panelChanged)
  Q_PROPERTY(QString nameRefusal READ nameRefusal NOTIFY panelChanged)
  Q_PROPERTY(QString songRenameRefusal READ songRenameRefusal NOTIFY panelChanged)
  Q_PROPERTY(bool renamingSong READ renamingSong NOTIFY panelChanged)
  Q_PROPERTY(QString songRenameText READ songRenameText WRITE setSongRenameText NOTIFY panelChanged)
  Q_PROPERTY(bool mergeApplyInFlight READ mergeApplyInFlight WRITE setMergeApplyInFlight NOTIFY panelChanged)
  Q_PROPERTY(QVariantMap diffState READ diffStateForViews NOTIFY diffChanged)
  Q_PROPERTY(QVariantList diffSummaries READ diffSummariesForViews NOTIFY diffChanged)
  Q_PROPERTY(QString diffContext READ diffContext NOTIFY diffChanged)
  Q_PROPERTY(QVariantList versions READ versionsForViews NOTIFY versionsChanged)
  Q_PROPERTY(QVariantMap graph READ graphForViews NOTIFY graphChanged)
  Q_PROPERTY(bool hasGraph READ hasGraph NOTIFY graphChanged)
  // The route's first load is in (its graph, the last of the three): until
  // then the page is shorter than it will be.
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  // The current variation's tip, where the graph shows a variation with no
  // save of its own; empty when the status does not say.
  Q_PROPERTY(QString currentHead READ currentHead NOTIFY songChanged)

 public:
  enum class ActivePanel { None, Naming, Branching, Merging };
  Q_ENUM(ActivePanel)

  explicit SongPageController(QObject* parent = nullptr);

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);
  Navigation* navigation() const { return navigation_; }
  void setNavigation(Navigation* navigation);
  QString repoName() const { return repoName_; }
  void setRepoName(const QString& name);
  QString filename() const { return filename_; }
  void setFilename(const QString& name);
  // Both at once: one load for the new key.
  Q_INVOKABLE void setRoute(const QString& repoName, const QString& filename);

  // The song as the last status lists it.
  std::optional<app::FileState> fileState() const;
  bool hasSong() const { return song_.has_value(); }
  QString title() const;
  QString metaLine() const;
  double now() const;
  void setNow(double nowUnix);
  QVariantList variationRows() const;
  QString currentVariation() const;
  bool hasCurrentVariation() const;
  bool canMerge() const;

  ActivePanel activePanel() const { return activePanel_; }
  QString nameFieldText() const { return nameFieldText_; }
  void setNameFieldText(const QString& text);
  QString confirmingVariationDelete() const { return confirmingVariationDelete_.value_or(QString()); }
  bool confirmingSongDelete() const { return confirmingSongDelete_; }
  QString confirmingVersionDelete() const { return confirmingVersionDelete_.value_or(QString()); }
  QString renamingVariation() const { return renamingVariation_.value_or(QString()); }
  QString renameText() const { return renameText_; }
  void setRenameText(const QString& text);
  // Why the daemon refused the name in the open field (version, variation or
  // a variation's rename); the field keeps its text to be corrected.
  QString nameRefusal() const { return nameRefusal_; }
  QString songRenameRefusal() const { return songRenameRefusal_; }
  bool renamingSong() const { return renamingSong_; }
  QString songRenameText() const { return songRenameText_; }
  void setSongRenameText(const QString& text);
  bool mergeApplyInFlight() const { return mergeApplyInFlight_; }
  void setMergeApplyInFlight(bool inFlight);

  const DiffPanelState& diffState() const { return diffState_; }
  const std::vector<app::DeltaSummary>& diffSummaries() const { return diffSummaries_; }
  QString diffContext() const { return diffContext_; }
  const std::vector<app::TagInfo>& versions() const { return versions_; }
  const app::SongGraph& graph() const { return graph_; }
  bool hasGraph() const { return !graph_.nodes.empty(); }
  bool loaded() const { return loaded_; }
  QString currentHead() const;

  // Asks for the diff, the song versions and the graph at once and applies
  // them in that order; a load whose route changed meanwhile, or whose page
  // is gone, writes nothing.
  QCoro::Task<void> refreshPageData();
  // After a save of this song by Live (its commit among the song's variation
  // tips): the same load, but the diff stays on screen until the new one is
  // in, so the page keeps its height and its scroll place.
  QCoro::Task<void> reloadAfterSave(QString commit);

  // Panels and the two name fields.
  Q_INVOKABLE void startNaming();
  Q_INVOKABLE void startBranching();
  Q_INVOKABLE void toggleMerge();
  Q_INVOKABLE void cancelPanel();
  Q_INVOKABLE void closeDeleteConfirms();
  Q_INVOKABLE void submitName();
  Q_INVOKABLE void submitBranch();
  // The song's rename in the title bar.
  Q_INVOKABLE void startSongRename();
  Q_INVOKABLE void performSongRename();
  Q_INVOKABLE void cancelSongRename();
  // Variations.
  Q_INVOKABLE void startVariationRename(const QString& name);
  Q_INVOKABLE void performRename(const QString& oldName);
  Q_INVOKABLE void switchVariation(const QString& name);
  Q_INVOKABLE void askDeleteVariation(const QString& name);
  Q_INVOKABLE void performVariationDelete(const QString& name);
  // Song versions.
  Q_INVOKABLE void restore(const QString& name);
  Q_INVOKABLE void askDeleteVersion(const QString& name);
  Q_INVOKABLE void performVersionDelete(const QString& name);
  // The song.
  Q_INVOKABLE void askDeleteSong();
  Q_INVOKABLE void performSongDelete();
  // The merge panel's report that a merge changed the song.
  Q_INVOKABLE void merged();
  Q_INVOKABLE void back();
  // Where a panel built beside the page lives, or empty while it is not built in.
  Q_INVOKABLE QUrl panelUrl(const QString& name) const;

 signals:
  void daemonStateChanged();
  void navigationChanged();
  void routeChanged();
  void songChanged();
  void metaLineChanged();
  void panelChanged();
  void diffChanged();
  void versionsChanged();
  void graphChanged();
  void loadedChanged();

 private:
  friend struct SongPageTasks;
  struct Key {
    QString repoName;
    QString filename;
    quint64 generation = 0;
  };
  Key key() const { return {repoName_, filename_, generation_}; }
  bool holds(const Key& key) const { return key.generation == generation_; }

  void routeDidChange();
  void saveDetected(const QString& repo, const QString& commit);
  void projectChanged(const QString& repo, const QString& file, const QString& change);
  // The page's own commands, whose project_changed events it leaves alone.
  void expectOwnChange(const QString& cmd);
  void forgetOwnChange(const QString& cmd);
  void connectionChanged();
  void statusRefreshed();
  void scheduleLoad();
  void updateSong();
  // The song under the name it was renamed to, when the status lists it.
  bool followRename();
  std::optional<app::FileState> listedSong(const QString& filename) const;
  void setActivePanel(ActivePanel panel);
  void setDiff(DiffPanelState state);
  void setVersions(std::vector<app::TagInfo> versions);
  void setGraph(app::SongGraph graph);
  void startNameSubmission(const QString& cmd, const QString& label);
  // Which field a name was typed in: a panel's, or a variation's rename.
  struct NameField {
    ActivePanel panel = ActivePanel::None;
    std::optional<QString> renaming;
    QString typed;
  };
  bool showsField(const NameField& field) const;
  static QString fieldKey(const NameField& field);
  void sendName(app::IPCCommand command, const QString& label, NameField field);
  void nameAnswered(const NameField& field, const QString& label, const app::DaemonState::Performed& done);
  void setNameRefusal(const QString& text);
  void songRenameAnswered(const QString& typed, const app::DaemonState::SongRename& done);
  void performConfirmed(const QString& cmd, const QString& name, const QString& label, bool onlyVersions);
  app::IPCCommand songCommand(const QString& cmd) const;

  QVariantMap diffStateForViews() const;
  QVariantList diffSummariesForViews() const;
  QVariantList versionsForViews() const;
  QVariantMap graphForViews() const;

  QPointer<app::DaemonState> state_;
  QPointer<Navigation> navigation_;
  QString repoName_;
  QString filename_;
  quint64 generation_ = 0;
  bool loadScheduled_ = false;
  bool leftForMissingSong_ = false;
  bool reloadOnRefresh_ = false;
  std::optional<app::FileState> song_;
  std::optional<double> now_;
  std::map<QString, int> ownChanges_;  // by command, each awaiting its event

  ActivePanel activePanel_ = ActivePanel::None;
  QString nameFieldText_;
  DiffPanelState diffState_ = DiffPanelState::makeLoading();
  std::vector<app::DeltaSummary> diffSummaries_;
  QString diffContext_ = QStringLiteral("latest save");
  std::vector<app::TagInfo> versions_;
  app::SongGraph graph_ = app::SongGraph::empty;
  bool loaded_ = false;
  std::optional<QString> confirmingVariationDelete_;
  bool confirmingSongDelete_ = false;
  std::optional<QString> confirmingVersionDelete_;
  bool mergeApplyInFlight_ = false;
  bool renamingSong_ = false;
  QString songRenameText_;
  std::optional<QString> renamingVariation_;
  QString renameText_;
  QString nameRefusal_;
  QString songRenameRefusal_;
  bool songRenameInFlight_ = false;  // a second Return sends nothing
  // The fields whose name is on its way: a second Return in one sends
  // nothing, while another field's name still goes.
  std::set<QString> namesInFlight_;
};

}  // namespace tarno::shell
