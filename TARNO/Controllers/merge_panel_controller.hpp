#pragma once
// The merge panel's flow: choose the variation to merge from, plan, apply a
// clean plan at once or review it, then name the merged state or settle the
// files that only merge whole-file. QML binds to the controller; tests drive
// it without QML.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Models/command.hpp"
#include "Models/records.hpp"
#include "async/tasks.hpp"
#include "daemon_state.hpp"
#include "Controllers/merge_review.hpp"
#include "Controllers/song_page_controller.hpp"

namespace tarno::shell {

namespace merge_panel {

enum class PanelState { Review, Summary, Result, Error, Idle, Planning, Merging };

enum class Trigger {
  LoadStarted,
  OpenMergeFound,
  MergePressed,
  NoPlan,
  CleanPlan,
  PlanToReview,
  ReviewApplied,
  AppliedClean,
  AppliedWithConflicts,
  ApplyFailed,
  // The daemon refused the reviewed answers and wrote nothing: the review
  // comes back with every answer as it was.
  ApplyRefused,
  VersionNamed,
  Reset,  // "Done", "Retry", the review's "Cancel"
  Aborted,
  ConflictResolvedSomeLeft,
  LastConflictResolved,
};

struct Transition {
  std::optional<PanelState> from;  // none: any state
  Trigger trigger;
  PanelState to;
};

// Every change of state the panel makes; anything else is ignored, so a late
// reply cannot pull the panel out of a state the user moved on to.
std::span<const Transition> transitions();
std::optional<PanelState> transitionTarget(PanelState from, Trigger trigger);

struct ApplySelection {
  QStringList approvedIds{};
  std::vector<app::IPCMergeKeySide> picks{};
  std::vector<app::IPCMergeKeySide> fallbackSides{};
  bool operator==(const ApplySelection&) const = default;
};

// Auto-approved and ticked ids once each; picks with a chosen side in plan
// order; every fallback, on "into" unless chosen otherwise.
ApplySelection reviewSelection(const app::MergePlanResult& plan, const MergeReviewState& review);

struct ApplyTarget {
  QString repo;
  std::optional<QString> path;
  QString file;
  QString from;
  QString into;
};
// The merge_apply request: the three lists always written, the fingerprint
// only when there is one.
app::IPCCommand mergeApplyCommand(const ApplyTarget& target, const std::optional<QString>& fingerprint,
                                  const ApplySelection& selection);

// An open merge names its branch as the daemon does, "song/<slug>/<variation>";
// a branch of another song is taken whole.
QString fromOfOpenMerge(const QString& from, const QString& song);

// First conflict of each id, in order.
std::vector<app::MergeConflictDTO> uniqueConflicts(const std::vector<app::MergeConflictDTO>& conflicts);
// The tracks of every conflict with that id, duplicates kept: "\"Kick\"" as
// the daemon names it, else "track 20"; a track it could not tell ("unknown")
// gives none.
QStringList tracksOf(const std::vector<app::MergeConflictDTO>& conflicts, const QString& id);
std::vector<app::MergeConflictDTO> withoutId(const std::vector<app::MergeConflictDTO>& conflicts,
                                             const QString& id);

// A clean result that merged nothing: `into` already held all of `from`.
bool mergedNothing(const app::MergeResult& result);
QString mergedCountText(const app::MergeResult& result);
QString savedOntoText(const app::MergeResult& result, const QString& into, const QString& from);
QString explanationText(const app::MergeResult& result);
// "\"Kick\", track 4": each track once; no track gives an empty line.
QString tracksLine(const QStringList& tracks);
QString branchesLine(const QString& into, const QString& from);
QString headerText(const QString& currentVariation);
QString stateName(PanelState state);

}  // namespace merge_panel

class MergePanelController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tarno::app::DaemonState* daemonState READ daemonState WRITE setDaemonState NOTIFY inputsChanged)
  Q_PROPERTY(QString repoName READ repoName WRITE setRepoName NOTIFY inputsChanged)
  Q_PROPERTY(QString song READ song WRITE setSong NOTIFY songChanged)
  // The song page: its mergeApplyInFlight is set while an apply runs, and its
  // merged() reloads the page. It outlives the panel, so an apply that ends
  // after the panel closed still reaches it.
  Q_PROPERTY(tarno::shell::SongPageController* songPage READ songPage WRITE setSongPage NOTIFY inputsChanged)

  // "review", "summary", "result", "error", "idle", "planning" or "merging".
  Q_PROPERTY(QString stateName READ stateName NOTIFY panelStateChanged)
  Q_PROPERTY(QString headerText READ headerText NOTIFY variationsChanged)
  Q_PROPERTY(QString currentVariation READ currentVariation NOTIFY variationsChanged)
  Q_PROPERTY(QVariantList fromOptions READ fromOptions NOTIFY variationsChanged)
  Q_PROPERTY(QString selectedFrom READ selectedFrom WRITE setSelectedFrom NOTIFY selectedFromChanged)
  Q_PROPERTY(bool canMerge READ canMerge NOTIFY canMergeChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY panelStateChanged)
  // The review's ticks, sides and open groups, and the plan under review.
  Q_PROPERTY(tarno::shell::MergeReviewState* review READ review CONSTANT)

  Q_PROPERTY(QString mergedCountText READ mergedCountText NOTIFY panelStateChanged)
  // The summary of a merge that found nothing to bring over: no version to name.
  Q_PROPERTY(bool mergedNothing READ mergedNothing NOTIFY panelStateChanged)
  Q_PROPERTY(QString savedOntoText READ savedOntoText NOTIFY panelStateChanged)
  Q_PROPERTY(QStringList skippedLines READ skippedLines NOTIFY panelStateChanged)
  Q_PROPERTY(QString mergeVersionName READ mergeVersionName WRITE setMergeVersionName NOTIFY versionNameChanged)
  Q_PROPERTY(bool mergeVersionNamed READ mergeVersionNamed NOTIFY versionNameChanged)
  Q_PROPERTY(bool canSaveVersionName READ canSaveVersionName NOTIFY versionNameChanged)
  // Why the daemon refused the merge's version name; the field keeps the text.
  Q_PROPERTY(QString mergeVersionRefusal READ mergeVersionRefusal NOTIFY versionNameChanged)

  Q_PROPERTY(bool resultHasConflicts READ resultHasConflicts NOTIFY panelStateChanged)
  Q_PROPERTY(QString explanationText READ explanationText NOTIFY panelStateChanged)
  // [{ id, tracks, branches, resolving, error }], one per conflict id.
  Q_PROPERTY(QVariantList conflictRows READ conflictRows NOTIFY conflictRowsChanged)

 public:
  using PanelState = merge_panel::PanelState;

  explicit MergePanelController(QObject* parent = nullptr);
  ~MergePanelController() override;

  app::DaemonState* daemonState() const { return state_; }
  void setDaemonState(app::DaemonState* state);
  QString repoName() const { return repoName_; }
  void setRepoName(const QString& name);
  QString song() const { return song_; }
  void setSong(const QString& song);
  SongPageController* songPage() const { return host_; }
  void setSongPage(SongPageController* host);

  PanelState panelState() const { return panelState_; }
  QString stateName() const { return merge_panel::stateName(panelState_); }
  const std::vector<app::BranchInfo>& variations() const { return variations_; }
  QString currentVariation() const;
  std::vector<app::BranchInfo> otherVariations() const;
  QVariantList fromOptions() const;
  QString headerText() const { return merge_panel::headerText(currentVariation()); }
  QString selectedFrom() const { return selectedFrom_; }
  void setSelectedFrom(const QString& from);
  bool canMerge() const;
  QString errorText() const { return errorText_; }
  const std::optional<app::MergePlanResult>& plan() const { return plan_; }
  const app::MergeResult& shownResult() const { return result_; }

  QString mergedCountText() const { return merge_panel::mergedCountText(result_); }
  bool mergedNothing() const {
    return panelState_ == PanelState::Summary && merge_panel::mergedNothing(result_);
  }
  QString savedOntoText() const {
    return merge_panel::savedOntoText(result_, resultInto_.isEmpty() ? currentVariation() : resultInto_,
                                      selectedFrom_);
  }
  QStringList skippedLines() const;
  QString mergeVersionName() const { return mergeVersionName_; }
  void setMergeVersionName(const QString& name);
  bool mergeVersionNamed() const { return mergeVersionNamed_; }
  QString mergeVersionRefusal() const { return mergeVersionRefusal_; }
  bool canSaveVersionName() const;

  bool resultHasConflicts() const { return !result_.conflicts.empty(); }
  QString explanationText() const { return merge_panel::explanationText(result_); }
  QVariantList conflictRows() const;

  MergeReviewState* review() { return &review_; }

  // The load: variations, then an open merge of the project.
  Q_INVOKABLE void load();
  Q_INVOKABLE void runMerge();
  void beginReview(const app::MergePlanResult& plan);
  Q_INVOKABLE void applyReview();
  Q_INVOKABLE void nameMergeVersion();
  Q_INVOKABLE void resetToIdle();
  // The result's "Cancel": the daemon forgets the open merge.
  Q_INVOKABLE void abortMerge();
  // A conflict row's "Take" ("TakeLeft") or "Keep" ("TakeRight").
  Q_INVOKABLE void resolve(const QString& conflictId, const QString& choice);
  // After the daemon accepted the resolution of `conflictId`.
  void rerenderAfterResolve(const QString& conflictId);

 signals:
  void inputsChanged();
  void songChanged();
  void panelStateChanged();
  void variationsChanged();
  void selectedFromChanged();
  void canMergeChanged();
  void versionNameChanged();
  void conflictRowsChanged();
  // The "into" variation changed: the song page reloads its data.
  void merged();

 private:
  struct RowState {
    bool resolving = false;
    std::optional<QString> error{};
  };

  bool go(merge_panel::Trigger trigger);
  // The variation the song file holds, as the last status says.
  std::optional<QString> variationOnDisk() const;
  // After each status: a song switched away from the panel's "into" starts the
  // panel over on the variation it holds now.
  void followStatus();
  void showResult(merge_panel::Trigger trigger, app::MergeResult result);
  // `reviewed`: the answers came from the review, which a refusal reopens.
  void startApply(std::optional<QString> fingerprint, merge_panel::ApplySelection selection, bool reviewed);
  bool hostApplyInFlight() const;
  void writeApplyInFlight(bool inFlight);
  // The page reloads; the panel's own signal is for whoever else listens.
  static void notifyMerged(QPointer<MergePanelController> self, QPointer<SongPageController> host);

  QPointer<app::DaemonState> state_;
  QString repoName_;
  QString song_;
  QPointer<SongPageController> host_;

  std::vector<app::BranchInfo> variations_;
  QString selectedFrom_;
  PanelState panelState_ = PanelState::Idle;
  MergeReviewState review_;
  QString mergeVersionName_;
  bool mergeVersionNamed_ = false;
  QString mergeVersionRefusal_;

  std::optional<app::MergePlanResult> plan_;
  app::MergeResult result_;
  // The conflicts still open as far as this panel knows, also after "Done".
  std::vector<app::MergeConflictDTO> openConflicts_;
  QString errorText_;
  // The "into" of the shown result: the apply's, or the open merge's.
  QString resultInto_;
  // The song was switched while a plan or an apply was under way.
  bool targetMoved_ = false;
  std::map<QString, RowState> rows_;
  app::CancelToken load_;
};

}  // namespace tarno::shell
