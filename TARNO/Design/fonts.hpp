#pragma once
// Makes the fonts shipped with the app available before any view is drawn.

#include <QString>
#include <QStringList>

namespace tarno::app {

// Registers every .otf file (any letter case) in `folder` for this process;
// other files, .ttf included, are skipped. A missing folder or a rejected file
// is skipped without a report. Returns the files registered.
QStringList registerBundledFonts(const QString& folder);

// The resource folder: <appDir>/../share/tarno when it exists, else <appDir>.
QString resourceFolder(const QString& applicationDir);

}  // namespace tarno::app
