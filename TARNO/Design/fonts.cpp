/*
 * Finds the bundled fonts and the folder resources live in. Registration scans one folder's files,
 * hidden ones included, and hands each .otf to Qt's font database.
 */
#include "Design/fonts.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

namespace tarno::app {

QStringList registerBundledFonts(const QString& folder) {
  QStringList registered;
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& entry : entries) {
    if (entry.suffix().toLower() != u"otf") continue;
    // A negative id means Qt rejected the file, so it is left out of the result. The list holds
    // file names, not paths.
    if (QFontDatabase::addApplicationFont(entry.absoluteFilePath()) >= 0)
      registered.append(entry.fileName());
  }
  return registered;
}

QString resourceFolder(const QString& applicationDir) {
  // absoluteFilePath keeps the ".." segment, and cleanPath removes it only when the folder exists.
  QString shared = QDir(applicationDir).absoluteFilePath(QStringLiteral("../share/tarno"));
  if (QFileInfo(shared).isDir()) return QDir::cleanPath(shared);
  return applicationDir;
}

}  // namespace tarno::app
