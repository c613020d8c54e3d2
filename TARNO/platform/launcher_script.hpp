#pragma once
// A launcher script that a desktop entry runs instead of Live, read and never
// run: the program it ends by running (with exec, the process becomes that
// program; without, it runs as the script's child) is what Live's process
// shows; and every program it may run, by which a Live it starts is known
// where the script cannot be read to its end.

#include <QString>
#include <QStringList>

#include <optional>

#include "platform/desktop_entry.hpp"

namespace tarno::app::platform {

struct LauncherReading {
  // The program the script ends by running, as an Exec line's: "$@", "$1"
  // and words whose value only running the script tells become field codes
  // (any arguments); its folder and variables are followed ($0, $HOME, ~,
  // dirname, readlink -f, `cd … && pwd`, commands joined by && or ;), and a
  // relative program is resolved in the folder it moved to, or stays
  // relative when that is not told. Nothing when the script ends otherwise
  // (a pipe, in the background, inside an if or a function, a program held
  // in a variable it does not set).
  std::optional<ExecProgram> program;
  // Every program file the script may run by a path (links resolved;
  // scripts, shells, Wine and the system's own programs left out): where the
  // script ends otherwise, a process running one of them may be a Live it
  // started.
  QStringList reachable;
  // What it runs by a relative path from a folder it does not tell.
  QStringList relativePrograms;
};

// `invokedAs` is the path the script is started by, its $0: the entry's
// program as found, links not resolved.
LauncherReading readLauncher(const QString& script, const QString& invokedAs, const QString& home);
// The program of a script started by its own path.
std::optional<ExecProgram> scriptProgram(const QString& script, const QString& home);

// A file the kernel runs through an interpreter ("#!"): its process shows
// the interpreter, not the file.
bool isScriptFile(const QString& path);

}  // namespace tarno::app::platform
