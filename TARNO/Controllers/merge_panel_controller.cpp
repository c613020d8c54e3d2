/*
 * Drives the merge panel as a state machine in which every change of state goes through one table
 * of transitions, so a trigger that does not fit the current state is dropped. load fetches the
 * song's variations, then asks the daemon for an open merge. runMerge asks for a plan: a clean
 * plan is applied at once, and any other plan goes to review first. startApply sends merge_apply
 * and turns the reply into a summary, a result with conflicts, an error or a reopened review. Each
 * daemon call runs detached and reaches the controller through a QPointer, and targetMoved_ with
 * the load's cancel token restarts the panel when the song is switched mid-flight.
 */
#include "Controllers/merge_panel_controller.hpp"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <array>

#include "Models/song_branch.hpp"
#include "file_digest.hpp"
#include "Texts/count_text.hpp"
#include "Texts/shell_texts.hpp"

namespace tarno::shell {
namespace merge_panel {
namespace {

using S = PanelState;
using T = Trigger;

// transitionTarget takes the first entry whose trigger matches and whose from matches or is empty.
// LoadStarted is the only entry with no from, so load can reset the panel from any state. A
// trigger with no entry for the current state, such as AppliedClean while in Review, gives no
// target.
constexpr std::array kTransitions{
    Transition{std::nullopt, T::LoadStarted, S::Idle},
    Transition{S::Idle, T::OpenMergeFound, S::Result},
    Transition{S::Idle, T::MergePressed, S::Planning},
    Transition{S::Planning, T::NoPlan, S::Error},
    Transition{S::Planning, T::CleanPlan, S::Merging},
    Transition{S::Planning, T::PlanToReview, S::Review},
    Transition{S::Review, T::Reset, S::Idle},
    Transition{S::Review, T::ReviewApplied, S::Merging},
    Transition{S::Merging, T::AppliedClean, S::Summary},
    Transition{S::Merging, T::AppliedWithConflicts, S::Result},
    Transition{S::Merging, T::ApplyFailed, S::Error},
    Transition{S::Merging, T::ApplyRefused, S::Review},
    Transition{S::Summary, T::Reset, S::Idle},
    Transition{S::Summary, T::VersionNamed, S::Summary},
    Transition{S::Result, T::Reset, S::Idle},
    Transition{S::Result, T::Aborted, S::Idle},
    Transition{S::Result, T::ConflictResolvedSomeLeft, S::Result},
    Transition{S::Result, T::LastConflictResolved, S::Idle},
    Transition{S::Error, T::Reset, S::Idle},
};


}  // namespace

std::span<const Transition> transitions() { return kTransitions; }

std::optional<PanelState> transitionTarget(PanelState from, Trigger trigger) {
  for (const Transition& t : kTransitions)
    if (t.trigger == trigger && (!t.from || *t.from == from)) return t.to;
  return std::nullopt;
}

QString stateName(PanelState state) {
  switch (state) {
    case S::Review: return QStringLiteral("review");
    case S::Summary: return QStringLiteral("summary");
    case S::Result: return QStringLiteral("result");
    case S::Error: return QStringLiteral("error");
    case S::Idle: return QStringLiteral("idle");
    case S::Planning: return QStringLiteral("planning");
    case S::Merging: return QStringLiteral("merging");
  }
  return {};
}

// seen keeps each id once in first-seen order, auto-approved ids before ticked ones: auto {a, b}
// with ticked {b, c} gives a, b, c. Picks without a chosen side are left out, and every fallback
// is sent with the side the review reports.
ApplySelection reviewSelection(const app::MergePlanResult& plan, const MergeReviewState& review) {
  ApplySelection out;
  std::set<QString> seen;
  auto approve = [&](const QString& id) {
    if (seen.insert(id).second) out.approvedIds << id;
  };
  for (const QString& id : autoApprovedIds(plan)) approve(id);
  for (const QString& id : review.tickedIds()) approve(id);
  for (const auto& pick : plan.picks)
    if (auto side = review.pickSide(pick.keyId)) out.picks.push_back({pick.keyId, *side});
  for (const auto& fallback : plan.fallbacks)
    out.fallbackSides.push_back({fallback.keyId, review.fallbackSide(fallback.keyId)});
  return out;
}

app::IPCCommand mergeApplyCommand(const ApplyTarget& target, const std::optional<QString>& fingerprint,
                                  const ApplySelection& selection) {
  app::IPCCommand c;
  c.cmd = QStringLiteral("merge_apply");
  c.repo = target.repo;
  c.path = target.path;
  c.file = target.file;
  c.from = target.from;
  c.into = target.into;
  c.approved_ids = selection.approvedIds;
  c.picks = selection.picks;
  c.fallback_sides = selection.fallbackSides;
  c.fingerprint = fingerprint;
  return c;
}

QString fromOfOpenMerge(const QString& from, const QString& song) { return app::variationOfBranch(from, song); }

std::vector<app::MergeConflictDTO> uniqueConflicts(const std::vector<app::MergeConflictDTO>& conflicts) {
  std::vector<app::MergeConflictDTO> out;
  std::set<QString> seen;
  for (const auto& c : conflicts)
    if (seen.insert(c.id).second) out.push_back(c);
  return out;
}

QStringList tracksOf(const std::vector<app::MergeConflictDTO>& conflicts, const QString& id) {
  QStringList tracks;
  for (const auto& c : conflicts) {
    if (c.id != id) continue;
    // The name the review gave the track; its id only when the daemon knows none.
    if (!c.trackName.isEmpty())
      tracks << QStringLiteral("\"") + c.trackName + QStringLiteral("\"");
    else if (!c.trackId.isEmpty() && c.trackId != QLatin1String("unknown"))
      tracks << QStringLiteral("track ") + c.trackId;
  }
  return tracks;
}

// Keeps the order and drops every entry with that id, so all duplicates of one conflict go
// together.
std::vector<app::MergeConflictDTO> withoutId(const std::vector<app::MergeConflictDTO>& conflicts,
                                             const QString& id) {
  std::vector<app::MergeConflictDTO> out;
  std::copy_if(conflicts.begin(), conflicts.end(), std::back_inserter(out),
               [&](const auto& c) { return c.id != id; });
  return out;
}

// A result with any conflict never counts as merging nothing.
bool mergedNothing(const app::MergeResult& result) {
  return result.conflicts.empty() && result.autoMerged == 0;
}

QString mergedCountText(const app::MergeResult& result) {
  // Otherwise the number of auto-merged files, worded by countText, followed by " merged".
  if (mergedNothing(result)) return QStringLiteral("nothing to merge");
  return countText(result.autoMerged, QStringLiteral("file")) + QStringLiteral(" merged");
}

QString savedOntoText(const app::MergeResult& result, const QString& into, const QString& from) {
  if (mergedNothing(result)) return into + QStringLiteral(" already has everything from ") + from;
  return QStringLiteral("saved onto ") + into;
}

QString explanationText(const app::MergeResult& result) {
  // The daemon's reason for falling back to whole-file picks when it gave one, else a general
  // explanation.
  return result.degradeReason.value_or(
      QStringLiteral("these files couldn't merge piece-by-piece — pick a side per file"));
}

QString tracksLine(const QStringList& tracks) {
  QStringList labels;
  // Empty labels are skipped, so a conflict whose tracks are all unknown gives an empty line.
  for (const QString& label : tracks)
    if (!label.isEmpty() && !labels.contains(label)) labels << label;
  return labels.join(QStringLiteral(", "));
}

QString branchesLine(const QString& into, const QString& from) {
  return QStringLiteral("keep ") + into + QStringLiteral(" · take ") + from;
}

QString headerText(const QString& currentVariation) {
  return QStringLiteral("MERGE INTO ") + currentVariation.toUpper();
}

}  // namespace merge_panel

namespace {

using namespace merge_panel;

// A daemon reply to merge_apply, as the panel reads it.
app::Result<app::MergeResult> applyOutcome(app::Result<app::IPCResponse> reply) {
  // A transport failure passes through unchanged; a MergeResult is the success case; a daemon
  // Error becomes a Failure carrying its message; any other reply type counts as unexpected.
  if (!reply) return reply.error();
  if (auto* result = std::get_if<app::MergeResult>(&reply.value())) return *result;
  if (auto* error = std::get_if<app::replies::Error>(&reply.value())) return app::Failure{error->message};
  return app::Failure{app::DaemonClient::kUnexpectedResponse};
}

}  // namespace

MergePanelController::MergePanelController(QObject* parent) : QObject(parent) {
  // review_ is a member of this object; CppOwnership stops the QML engine from deleting it once it
  // is handed out through the review property.
  QQmlEngine::setObjectOwnership(&review_, QQmlEngine::CppOwnership);
}

// A load coroutine still waiting on its fetch sees the cancelled token after its await and stops.
MergePanelController::~MergePanelController() { load_.cancel(); }

void MergePanelController::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  // Drops every connection from the old state to this object, so only the new state can drive
  // followStatus.
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  // A switch of the song, from this app or another client, shows in the status.
  if (state_) connect(state_, &app::DaemonState::reposChanged, this, &MergePanelController::followStatus);
  emit inputsChanged();
}

std::optional<QString> MergePanelController::variationOnDisk() const {
  if (!state_) return std::nullopt;
  for (const app::RepoViewModel& repo : state_->repos()) {
    if (repo.name != repoName_) continue;
    for (const app::FileState& file : repo.fileStates) {
      if (file.filename != song_) continue;
      for (const app::VariationInfo& v : file.variations)
        if (v.isCurrent) return v.name;
    }
  }
  return std::nullopt;
}

void MergePanelController::followStatus() {
  const QString into = currentVariation();
  if (into.isEmpty()) return;  // not loaded yet: the load reads the new state
  const std::optional<QString> onDisk = variationOnDisk();
  if (!onDisk || *onDisk == into) return;
  // Everything the panel shows or would send names the old "into": start
  // over on the variation the file holds now. A plan or an apply under way
  // settles first.
  if (panelState_ == PanelState::Planning || panelState_ == PanelState::Merging) {
    // The coroutine under way checks this flag after its await and calls load itself.
    targetMoved_ = true;
    return;
  }
  load();
}

void MergePanelController::setRepoName(const QString& name) {
  if (repoName_ == name) return;
  repoName_ = name;
  emit inputsChanged();
}

void MergePanelController::setSong(const QString& song) {
  if (song_ == song) return;
  song_ = song;
  emit songChanged();
}

void MergePanelController::setSongPage(SongPageController* host) {
  if (host_ == host) return;
  if (host_) disconnect(host_, nullptr, this, nullptr);
  host_ = host;
  // The page's flag changes with its other panel state.
  if (host_) connect(host_, &SongPageController::panelChanged, this, &MergePanelController::canMergeChanged);
  emit inputsChanged();
  emit canMergeChanged();
}

// With no song page, no apply is known to be in flight.
bool MergePanelController::hostApplyInFlight() const { return host_ && host_->mergeApplyInFlight(); }

void MergePanelController::writeApplyInFlight(bool inFlight) {
  if (host_) host_->setMergeApplyInFlight(inFlight);
}

// Static and handed QPointers, so it can run after the panel or the page is gone; each is
// signalled only while it is still alive.
void MergePanelController::notifyMerged(QPointer<MergePanelController> self,
                                        QPointer<SongPageController> host) {
  if (host) host->merged();
  if (self) emit self->merged();
}

// The first variation flagged current; empty before the load's fetch returns or when none is
// flagged, which canMerge and followStatus read as not loaded.
QString MergePanelController::currentVariation() const {
  for (const auto& v : variations_)
    if (v.isCurrent) return v.name;
  return {};
}

std::vector<app::BranchInfo> MergePanelController::otherVariations() const {
  std::vector<app::BranchInfo> out;
  for (const auto& v : variations_)
    if (!v.isCurrent) out.push_back(v);
  return out;
}

QVariantList MergePanelController::fromOptions() const {
  QVariantList options;
  for (const auto& v : otherVariations())
    options << QVariantMap{{QStringLiteral("tag"), v.name}, {QStringLiteral("label"), v.name}};
  return options;
}

void MergePanelController::setSelectedFrom(const QString& from) {
  if (selectedFrom_ == from) return;
  selectedFrom_ = from;
  emit selectedFromChanged();
  emit canMergeChanged();
}

bool MergePanelController::canMerge() const {
  // Without a current variation the daemon would take an empty "into" as main.
  return !selectedFrom_.isEmpty() && !currentVariation().isEmpty() && !hostApplyInFlight();
}

QStringList MergePanelController::skippedLines() const {
  QStringList lines;
  for (const QString& path : result_.skipped) lines << QStringLiteral("left out: ") + path;
  return lines;
}

void MergePanelController::setMergeVersionName(const QString& name) {
  if (mergeVersionName_ == name) return;
  mergeVersionName_ = name;
  mergeVersionRefusal_.clear();  // the musician is correcting it
  emit versionNameChanged();
}

bool MergePanelController::canSaveVersionName() const { return !trimmedName(mergeVersionName_).isEmpty(); }

// One row per conflict id, whose tracks gather every conflict with that id. rows_ supplies the
// resolving flag and the last error. The branches line names the result's into when it is known,
// because the current variation may differ from where the result was applied.
QVariantList MergePanelController::conflictRows() const {
  QVariantList rows;
  const QString into = currentVariation();
  for (const auto& c : uniqueConflicts(result_.conflicts)) {
    auto row = rows_.find(c.id);
    const bool resolving = row != rows_.end() && row->second.resolving;
    const QString error = row != rows_.end() ? row->second.error.value_or(QString()) : QString();
    rows << QVariantMap{{QStringLiteral("id"), c.id},
                        {QStringLiteral("tracks"), tracksLine(tracksOf(result_.conflicts, c.id))},
                        {QStringLiteral("branches"), branchesLine(resultInto_.isEmpty() ? into : resultInto_, selectedFrom_)},
                        {QStringLiteral("resolving"), resolving},
                        {QStringLiteral("error"), error}};
  }
  return rows;
}

// Every change of state goes through here; with no table entry it changes nothing, emits nothing
// and returns false, which callers use to drop late replies.
bool MergePanelController::go(Trigger trigger) {
  auto to = transitionTarget(panelState_, trigger);
  if (!to) return false;
  panelState_ = *to;
  emit panelStateChanged();
  return true;
}

void MergePanelController::showResult(Trigger trigger, app::MergeResult result) {
  // Checked first, so a trigger that does not fit leaves result_ and rows_ as they are.
  if (!transitionTarget(panelState_, trigger)) return;
  // Rows start afresh with each result, except those still waiting on a reply.
  std::erase_if(rows_, [](const auto& row) { return !row.second.resolving; });
  result_ = std::move(result);
  openConflicts_ = result_.conflicts;
  go(trigger);
  emit conflictRowsChanged();
}

void MergePanelController::load() {
  // Replacing the token makes any earlier load see itself cancelled after its await.
  load_.cancel();
  load_ = app::CancelToken{};
  // The load starts over on whatever variation the status now shows, so the flag and the result's
  // into are reset.
  targetMoved_ = false;
  resultInto_.clear();
  // LoadStarted matches from any state, so the panel always lands in Idle here.
  go(Trigger::LoadStarted);
  setSelectedFrom(QString());
  review_.clear();
  // Without a daemon state the panel stays Idle with no variations.
  if (!state_) return;
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state, QString repo,
            QString song, app::CancelToken token) -> QCoro::Task<void> {
    auto fetching = state->fetchVariations(repo, song);
    auto variations = co_await fetching;
    // Checked after every await: the load may have been replaced, or the controller or the state
    // destroyed.
    if (token.cancelled() || !self || !state) co_return;
    self->variations_ = std::move(variations);
    emit self->variationsChanged();
    emit self->canMergeChanged();
    const auto others = self->otherVariations();
    // load cleared the choice before fetching, so a variation the user picked during the fetch
    // wins over this default.
    if (self->selectedFrom_.isEmpty() && !others.empty()) self->setSelectedFrom(others.front().name);

    auto asking = state->client().mergePending(repo);
    auto pending = co_await asking;
    if (token.cancelled() || !self || !pending) co_return;
    const app::PendingMergeState& open = pending.value();
    // An open merge is shown only when it names a from branch and still has at least one conflict.
    if (!open.from || open.conflicts.empty()) co_return;
    // If the user pressed Merge during the fetch, the open merge is not shown over the new run.
    if (self->panelState_ != PanelState::Idle) co_return;
    // The daemon holds one open merge per project; it shows whatever song it concerns.
    self->setSelectedFrom(fromOfOpenMerge(*open.from, song));
    // Without an into from the daemon, the current variation is taken as the into.
    self->resultInto_ = open.into ? app::variationOfBranch(*open.into, song) : self->currentVariation();
    self->showResult(Trigger::OpenMergeFound,
                     app::MergeResult{.conflicts = open.conflicts, .degradeReason = open.reason});
  }(this, state_, repoName_, song_, load_));
}

void MergePanelController::runMerge() {
  // Only from Idle, with a from chosen, a current variation known and no apply in flight on the
  // page.
  if (!canMerge() || !state_ || panelState_ != PanelState::Idle) return;
  // The previous merge's version name and named flag are cleared before a new plan.
  setMergeVersionName(QString());
  mergeVersionNamed_ = false;
  emit versionNameChanged();
  go(Trigger::MergePressed);
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state, QString repo,
            QString song, QString from, QString into) -> QCoro::Task<void> {
    // from and into were captured when Merge was pressed, so the plan is for that choice even if
    // the selection changes meanwhile.
    auto planning = state->fetchMergePlan(repo, song, from, into);
    auto plan = co_await planning;
    // A closed panel applies nothing the user can no longer see, and a plan
    // for a variation the song no longer holds is not shown.
    if (!self) co_return;
    if (self->targetMoved_) {
      self->load();
      co_return;
    }
    if (!plan) {
      self->errorText_ = QStringLiteral("Couldn't plan this merge.");
      self->go(Trigger::NoPlan);
      co_return;
    }
    if (plan->clean) {
      // If a load reset the panel meanwhile, CleanPlan has no entry from Idle and the plan is
      // dropped without applying.
      if (!self->go(Trigger::CleanPlan)) co_return;
      self->plan_ = *plan;
      // A clean plan sends only its auto-approved ids; reviewed is false, so a refusal ends in
      // Error rather than in a review.
      self->startApply(plan->fingerprint, ApplySelection{.approvedIds = autoApprovedIds(*plan)}, false);
      co_return;
    }
    self->beginReview(*plan);
  }(this, state_, repoName_, song_, selectedFrom_, currentVariation()));
}

void MergePanelController::beginReview(const app::MergePlanResult& plan) {
  // Only from Planning, so a late plan cannot load the review after the panel moved on.
  if (!transitionTarget(panelState_, Trigger::PlanToReview)) return;
  review_.setIntoName(currentVariation());
  review_.setFromName(selectedFrom_);
  review_.beginReview(plan);
  plan_ = plan;
  go(Trigger::PlanToReview);
}

void MergePanelController::applyReview() {
  // Needs the plan under review and an enabled Apply; the refusal from an earlier attempt is
  // cleared before sending.
  if (!plan_ || panelState_ != PanelState::Review || !review_.isApplyEnabled()) return;
  ApplySelection selection = reviewSelection(*plan_, review_);
  review_.setRefusal(QString());
  go(Trigger::ReviewApplied);
  startApply(plan_->fingerprint, std::move(selection), true);
}

void MergePanelController::startApply(std::optional<QString> fingerprint, ApplySelection selection,
                                      bool reviewed) {
  if (!state_) return;
  // Read now: the repo path from the status, the into from the current variation.
  const ApplyTarget target{.repo = repoName_,
                           .path = state_->repoPath(repoName_),
                           .file = song_,
                           .from = selectedFrom_,
                           .into = currentVariation()};
  // Remembers where this apply writes, so the summary and rows still name it if the song is
  // switched later.
  resultInto_ = target.into;
  // The coroutine clears this through the page pointer at its end, also when the panel is gone.
  writeApplyInFlight(true);
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state,
                      QPointer<SongPageController> host, app::IPCCommand request, QString repo,
                      QString song, bool reviewed) -> QCoro::Task<void> {
    // Read before the request is moved into send.
    const QString into = request.into.value_or(QString());
    auto sending = state->client().send(std::move(request));
    auto reply = co_await sending;
    // The daemon answered and wrote nothing: the musician's answers stand,
    // so a reviewed merge goes back to its review rather than to "Retry".
    std::optional<QString> refusal;
    if (reply && reviewed)
      if (const auto* error = std::get_if<app::replies::Error>(&reply.value())) refusal = error->message;
    auto outcome = applyOutcome(std::move(reply));
    // The status is refreshed after any successful reply, so variationOnDisk below reads the state
    // after the merge.
    if (outcome && state) {
      auto refreshing = state->refreshAll();
      co_await refreshing;
    }
    const bool clean = outcome && outcome.value().conflicts.empty();
    // Nothing merged wrote nothing: Live holds the song as it is. A merge onto
    // a variation the file no longer holds (switched meanwhile) left the file
    // alone too.
    const bool changed = clean && !merge_panel::mergedNothing(outcome.value());
    // An unknown variation on disk is taken as still the into.
    const bool fileRewritten = changed && self && !self->targetMoved_ &&
                               self->variationOnDisk().value_or(into) == into;
    if (clean && state) state->setLastActionError(std::nullopt);
    if (fileRewritten && state) state->noteAbletonIfRunning(repo, song, true, app::AbletonAction::Merge);
    // A refused reviewed apply is also a failure to applyOutcome, so the refusal is checked before
    // the failure branch.
    if (self && self->targetMoved_) {
      // The summary would name a version on the variation the file holds now.
      self->load();
    } else if (self) {
      if (refusal) {
        self->review_.setRefusal(*refusal);
        self->go(Trigger::ApplyRefused);
      } else if (!outcome) {
        self->errorText_ = outcome.error().description;
        self->go(Trigger::ApplyFailed);
      } else if (clean) {
        self->result_ = outcome.value();
        self->go(Trigger::AppliedClean);
      } else {
        self->showResult(Trigger::AppliedWithConflicts, outcome.value());
      }
    }
    // The page reloads only when the merge wrote something, whether or not the panel is still
    // open.
    if (changed) notifyMerged(self, host);
    if (host) host->setMergeApplyInFlight(false);
  }(this, state_, host_, mergeApplyCommand(target, fingerprint, selection), repoName_, song_, reviewed));
}

void MergePanelController::nameMergeVersion() {
  const QString name = trimmedName(mergeVersionName_);
  // Only from Summary and only after a merge that brought something over, matching mergedNothing's
  // "no version to name".
  if (name.isEmpty() || !state_ || panelState_ != PanelState::Summary || merge_panel::mergedNothing(result_)) return;
  app::IPCCommand request;
  request.cmd = QStringLiteral("song_version_create");
  request.repo = repoName_;
  request.name = name;
  request.file = song_;
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state,
                      QPointer<SongPageController> host, app::IPCCommand command,
                      QString typed) -> QCoro::Task<void> {
    const QString label = QStringLiteral("Name version");
    auto performing = state->performShowingRefusal(std::move(command), label, true);
    const app::DaemonState::Performed done = co_await performing;
    // shown: the panel still shows the same summary with the same typed text, so a refusal belongs
    // under that field; otherwise it goes to the state's last action error.
    const bool shown = self && self->panelState_ == PanelState::Summary && self->mergeVersionName_ == typed;
    // A refused name keeps the field and its text, and says why under it.
    if (done.refusal && shown) {
      self->mergeVersionRefusal_ = *done.refusal;
      emit self->versionNameChanged();
    } else if (done.refusal && state) {
      state->setLastActionError(label + QStringLiteral(" error: ") + *done.refusal);
    }
    if (self && done.accepted && self->panelState_ == PanelState::Summary) {
      self->mergeVersionNamed_ = true;
      emit self->versionNameChanged();
    }
    // The page is told to reload after every naming attempt, accepted or refused.
    notifyMerged(self, host);
  }(this, state_, host_, std::move(request), mergeVersionName_));
}

void MergePanelController::resetToIdle() {
  // Reset has entries only from Review, Summary, Result and Error; from any other state the state
  // stays, but the name is still cleared.
  go(Trigger::Reset);
  setMergeVersionName(QString());
  if (mergeVersionNamed_) {
    mergeVersionNamed_ = false;
    emit versionNameChanged();
  }
}

void MergePanelController::abortMerge() {
  // Only while a result with conflicts is shown.
  if (!state_ || panelState_ != PanelState::Result || result_.conflicts.empty()) return;
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state,
            QString repo) -> QCoro::Task<void> {
    auto aborting = state->abortMerge(repo);
    (void)co_await aborting;
    // The reply is not read: the panel leaves the result whether or not the daemon aborted.
    if (!self) co_return;
    self->openConflicts_.clear();
    // Aborted moves Result to Idle; resetToIdle then finds no Reset entry from Idle and only
    // clears the version name.
    if (self->go(Trigger::Aborted)) self->resetToIdle();
  }(this, state_, repoName_));
}

void MergePanelController::resolve(const QString& conflictId, const QString& choice) {
  if (!state_) return;
  // operator[] creates the row on first use; a row already resolving ignores a second click.
  RowState& row = rows_[conflictId];
  if (row.resolving) return;
  // Replaces any earlier error on the row.
  row = RowState{.resolving = true};
  emit conflictRowsChanged();
  app::IPCCommand request;
  request.cmd = QStringLiteral("resolve");
  request.repo = repoName_;
  request.path = state_->repoPath(repoName_);
  request.conflict_id = conflictId;
  request.choice = choice;
  // Keeping the song's side leaves its bytes as Live loaded them: only a
  // resolution that changed the file on disk leaves Live a stale set.
  const std::optional<QString> songFile = state_->songFile(repoName_, conflictId);
  // The digest is taken before sending and compared with a fresh one after the reply.
  const std::optional<QByteArray> before = songFile ? app::fileDigest(*songFile) : std::nullopt;
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state, app::IPCCommand command,
            QString repo, QString id, std::optional<QString> songFile,
            std::optional<QByteArray> before) -> QCoro::Task<void> {
    auto sending = state->client().send(std::move(command));
    auto reply = co_await sending;
    std::optional<QString> failure;
    if (!reply)
      failure = reply.error().description;
    else if (auto* error = std::get_if<app::replies::Error>(&reply.value()))
      failure = error->message;
    // Without a known song file the resolve counts as a rewrite; with one, only a changed digest
    // does.
    const bool rewritten = !songFile || app::fileDigest(*songFile) != before;
    if (!failure && rewritten && state) state->noteAbletonIfRunning(repo, id, true, app::AbletonAction::Resolve);
    if (!self) {
      // With the panel gone, a successful resolve still refreshes the status.
      if (!failure && state) app::runDetached(state->refreshAll());
      co_return;
    }
    // Clears resolving and keeps the failure, if any, for the row to show.
    self->rows_[id] = RowState{.error = failure};
    if (failure) {
      emit self->conflictRowsChanged();
      co_return;
    }
    // On success the row is dropped entirely before the panel rerenders.
    self->rows_.erase(id);
    self->rerenderAfterResolve(id);
  }(this, state_, std::move(request), repoName_, conflictId, songFile, before));
}

void MergePanelController::rerenderAfterResolve(const QString& conflictId) {
  openConflicts_ = withoutId(openConflicts_, conflictId);
  const bool showing = panelState_ == PanelState::Result;
  // While the result is shown, what remains is counted from the shown result, otherwise from
  // openConflicts_. Example: shown conflicts a, a, b; resolving a leaves b, so the state stays
  // Result.
  std::vector<app::MergeConflictDTO> remaining = showing ? withoutId(result_.conflicts, conflictId)
                                                         : openConflicts_;
  if (showing && !remaining.empty()) {
    result_ = app::MergeResult{.conflicts = std::move(remaining),
                               .autoMerged = result_.autoMerged,
                               .degradeReason = result_.degradeReason};
    go(Trigger::ConflictResolvedSomeLeft);
    emit conflictRowsChanged();
    return;
  }
  if (showing) {
    // The last conflict gone: the shown result is emptied and LastConflictResolved moves Result to
    // Idle.
    result_ = app::MergeResult{};
    go(Trigger::LastConflictResolved);
    emit conflictRowsChanged();
  }
  // A resolve that ends after "Done" or "Cancel" leaves the panel where it is.
  app::runDetached([](QPointer<MergePanelController> self, QPointer<app::DaemonState> state,
                      QPointer<SongPageController> host, bool noneLeft) -> QCoro::Task<void> {
    if (state) {
      auto refreshing = state->refreshAll();
      co_await refreshing;
    }
    if (noneLeft) notifyMerged(self, host);
  }(this, state_, host_, remaining.empty()));
}

}  // namespace tarno::shell
