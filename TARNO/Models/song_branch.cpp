/*
 * Wraps the git naming slug for Qt strings, then builds a song's branch prefix from it and strips
 * that prefix back off.
 */
#include "Models/song_branch.hpp"

#include "git/naming.hpp"

namespace tarno::app {

QString songBranchSlug(const QString& file) {
  return QString::fromStdString(git::song_branch_slug(file.toStdString()));
}

QString songBranchPrefix(const QString& file) {
  return QStringLiteral("song/") + songBranchSlug(file) + QLatin1Char('/');
}

QString variationOfBranch(const QString& branch, const QString& file) {
  const QString prefix = songBranchPrefix(file);
  // A branch of another song, or a bare name, is returned unchanged.
  return branch.startsWith(prefix) ? branch.mid(prefix.size()) : branch;
}

}  // namespace tarno::app
