// The state as QML reads it: records become maps with the views' names.

#include <QVariantMap>

#include "daemon_state.hpp"

namespace tarno::app {
namespace {

QVariant optionalValue(const std::optional<qint64>& value) {
  return value ? QVariant(*value) : QVariant();
}

QVariantMap fileStateMap(const FileState& file) {
  QVariantList variations;
  for (const auto& variation : file.variations)
    variations.append(QVariantMap{{"name", variation.name}, {"isCurrent", variation.isCurrent}});
  QVariantMap map{{"filename", file.filename},
                  {"branch", file.branch},
                  {"isModified", file.isModified},
                  {"changedSinceVersion", file.changedSinceVersion},
                  {"variations", variations},
                  {"lastSaved", optionalValue(file.lastSaved)}};
  if (file.lastVersion)
    map.insert("lastVersion",
               QVariantMap{{"name", file.lastVersion->name}, {"commit", file.lastVersion->commit}});
  return map;
}

}  // namespace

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

QVariantList DaemonState::reposForViews() const {
  QVariantList list;
  for (const RepoViewModel& repo : repos_) {
    QVariantList files;
    for (const auto& file : repo.fileStates) files.append(fileStateMap(file));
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
  QVariantList list;
  for (const DiscoveredProject& project : discovered_)
    list.append(QVariantMap{
        {"path", project.path}, {"name", project.name}, {"alsFiles", project.alsFiles}});
  return list;
}

}  // namespace tarno::app
