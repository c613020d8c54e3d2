#pragma once
// A launcher script that a desktop entry runs instead of Live: the program
// the script ends by running (with exec, the process becomes that program;
// without, it runs as the script's child) is what Live's process shows.

#include <QString>

#include <optional>

#include "platform/desktop_entry.hpp"

namespace tarno::app::platform {

// The plain command a POSIX shell script ends with, "exec" or not, as an
// Exec line's program: "$@", "$1" and other expansions among its arguments
// become field codes (any arguments); $HOME and ~ are the home folder; a
// relative program is resolved in the folder the script's `cd` lines lead
// to, and stays relative when they do not tell it. Nothing when the script is no shell script or ends otherwise (a
// pipe, a list, a builtin, a program named by another variable).
std::optional<ExecProgram> scriptProgram(const QString& script, const QString& home);

}  // namespace tarno::app::platform
