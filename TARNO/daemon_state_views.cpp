// The state as QML reads it: records become maps with the views' names.

#include <QVariantMap>

#include "Models/view_maps.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// An absent value becomes an invalid QVariant, which QML reads as undefined; a present value, even
// 0, stays a number.
QVariant optionalValue(const std::optional<qint64>& value) {
  return value ? QVariant(*value) : QVariant();
}

}  // namespace

// Disconnected, and any value the switch does not list, both reach the final return.
QString DaemonState::connectionStateName() const {
  switch (connectionState_) {
    case ConnectionState::Connected:
      return QStringLiteral("connected");
    case ConnectionState::Connecting:
      return QStringLiteral("connecting");
    case ConnectionState::Disconnected:
      break;
  }
  return QStringLiteral("disconnected");
}

// QML reads a list property again for each element it touches: the lists
// are built once per change.
QVariantList DaemonState::reposForViews() const {
  // emplace fills the cache in place, so every later call returns the same list until reposView_
  // is emptied again.
  if (reposView_) return *reposView_;
  QVariantList& list = reposView_.emplace();
  for (const RepoViewModel& repo : repos_) {
    QVariantList files;
    for (const auto& file : repo.fileStates) files.append(toViewMap(file));
    // createdAt goes through optionalValue, so a repo without one shows undefined rather than 0.
    list.append(QVariantMap{{"id", repo.id},
                            {"name", repo.name},
                            {"path", repo.path},
                            {"currentBranch", repo.currentBranch},
                            {"headCommit", repo.headCommit},
                            {"headMessage", repo.headMessage},
                            {"isDirty", repo.isDirty},
                            {"fileStates", files},
                            {"sizeBytes", repo.sizeBytes},
                            {"createdAt", optionalValue(repo.createdAt)},
                            {"lastDeltaCount", repo.lastDeltaCount}});
  }
  return list;
}

QVariantList DaemonState::discoveredForViews() const {
  // This uses the same once-per-change cache as the repos, built here by toViewList.
  if (!discoveredView_) discoveredView_ = toViewList(discovered_);
  return *discoveredView_;
}

QVariant DaemonState::abletonNoticeForViews() const {
  // With no notice QML gets undefined; the "file" key is likewise undefined when the notice names
  // no file.
  if (!abletonNotice_) return {};
  return QVariantMap{{"repoName", abletonNotice_->repoName},
                     {"repoPath", abletonNotice_->repoPath},
                     {"file", abletonNotice_->file ? QVariant(*abletonNotice_->file) : QVariant()}};
}

void DaemonState::setAbletonNoticeFromViews(const QVariant& notice) {
  // QML can only clear the notice: undefined or null drops it, and any other value is ignored.
  if (!notice.isValid() || notice.isNull()) setAbletonNotice(std::nullopt);
}

}  // namespace tarno::app
