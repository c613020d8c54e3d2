#pragma once
// Desktop entries (the freedesktop .desktop files) as far as finding and
// starting Ableton Live needs them. On Linux Live runs under Wine, whose
// installs write entries named "Ableton Live …".

#include <QString>
#include <QStringList>

#include <optional>

namespace tarno::app::platform {

struct DesktopEntry {
  QString id;    // file name without ".desktop"
  QString name;  // Name=
  QString exec;  // Exec=
};

// Reads the [Desktop Entry] group of one file.
std::optional<DesktopEntry> readDesktopEntry(const QString& file);

// com.ableton.live.desktop, else the first entry whose Name begins with
// "Ableton Live", searched in `dataDirs` (each with applications/ below it).
std::optional<DesktopEntry> findLiveEntry(const QStringList& dataDirs);

// XDG_DATA_HOME then XDG_DATA_DIRS, with their defaults.
QStringList xdgDataDirs(const QString& home);

// Exec as an argument list (quotes and escapes undone); %f %F %u %U become
// `file` (or go when there is none; the file is appended when Exec names no
// field), %% a percent sign, other codes go.
QStringList execArguments(const QString& exec, const std::optional<QString>& file);

}  // namespace tarno::app::platform
