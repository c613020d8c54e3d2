/*
 * Keeps one local folder path and its subfolder names for a QML folder picker. setFolder, enter,
 * up and reload all end in show, which cleans the path, lists it again and emits folderChanged
 * only when the path or the list differs.
 */
#include "Controllers/folder_browser.hpp"

#include <QDir>
#include <QFileInfo>

namespace tarno::shell {

QStringList subfolderNames(const QString& path) {
  if (path.isEmpty()) return {};
  return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

void FolderBrowser::setFolder(const QUrl& folder) {
  if (!folder.isLocalFile()) return;
  const QFileInfo info(folder.toLocalFile());
  if (!info.isDir()) return;
  show(info.absoluteFilePath());
}

// An empty path means nothing is shown yet, so there is no parent to go to.
bool FolderBrowser::canGoUp() const { return !path_.isEmpty() && !QDir(path_).isRoot(); }

void FolderBrowser::enter(const QString& name) {
  if (!subfolders_.contains(name)) return;  // never a path of its own
  show(QDir(path_).absoluteFilePath(name));
}

void FolderBrowser::up() {
  if (!canGoUp()) return;
  QDir dir(path_);
  dir.cdUp();
  show(dir.absolutePath());
}

void FolderBrowser::reload() { show(path_); }

void FolderBrowser::show(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  QStringList names = subfolderNames(clean);
  // Skipping equal results keeps reload from signalling when nothing on disk changed.
  if (clean == path_ && names == subfolders_) return;
  path_ = clean;
  subfolders_ = std::move(names);
  emit folderChanged();
}

}  // namespace tarno::shell
