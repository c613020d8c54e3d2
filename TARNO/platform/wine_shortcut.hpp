#pragma once
// Windows shortcuts (.lnk) in a Wine prefix, as far as telling which program
// one starts: Wine's menu entries run Live through its start-menu shortcut.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarno::app::platform {

struct ShortcutTarget {
  QString path;               // the Windows path of the program it starts
  bool hasArguments = false;  // the shortcut adds arguments of its own
};

// The target a shortcut file names in its link info; nothing when it has
// none (a shortcut to a shell folder, or not a shortcut at all).
std::optional<ShortcutTarget> readShortcut(const QString& file);
// The same from the file's bytes, whatever they hold: every length and
// offset is checked against them before it is read.
std::optional<ShortcutTarget> parseShortcut(const QByteArray& bytes);

// Where a Windows path ("C:\ProgramData\…") lies in the Wine prefix: through
// its drive's link in dosdevices/, each component matched as Windows matches
// names, ignoring case. Empty when it does not exist.
QString unixPathInPrefix(const QString& prefix, const QString& windowsPath);

}  // namespace tarno::app::platform
