#pragma once
// Desktop entries (the freedesktop .desktop files) as far as finding and
// starting Ableton Live needs them. On Linux Live runs under Wine, whose
// installs write entries named "Ableton Live …".

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarno::app::platform {

struct DesktopEntry {
  QString id;    // file name without ".desktop"
  QString name;  // Name=
  QString exec;  // Exec=
  QString file;  // where it was read
};

// Reads the [Desktop Entry] group of one file.
std::optional<DesktopEntry> readDesktopEntry(const QString& file);

// com.ableton.live.desktop, else the first entry whose Name begins with
// "Ableton Live", searched in `dataDirs` (each with applications/ below it).
std::optional<DesktopEntry> findLiveEntry(const QStringList& dataDirs);
// Every Live entry (several Live versions may be installed side by side), in
// findLiveEntry's order of preference.
std::vector<DesktopEntry> findLiveEntries(const QStringList& dataDirs);

// XDG_DATA_HOME then XDG_DATA_DIRS, with their defaults.
QStringList xdgDataDirs(const QString& home);

// Exec split into its words by the quoting rules: outside double quotes a
// backslash escapes the next character (as Wine writes its entries); inside
// them only " ` $ and \ are escaped. Field codes stay as written.
QStringList execWords(const QString& exec);

// Exec as an argument list (quotes and escapes undone); %f %F %u %U become
// `file` (or go when there is none; the file is appended when Exec names no
// field), %% a percent sign, other codes go.
QStringList execArguments(const QString& exec, const std::optional<QString>& file);

// The program an Exec line runs, seen through an `env` prefix (its options
// and NAME=VALUE assignments) and a wine or wine64 launcher.
struct ExecProgram {
  QString program;      // as written: a name found through PATH, or a path; empty when none
  QStringList words;    // the words after it, field codes as written
  bool wine = false;    // `program` is Wine's launcher and words.front() the Windows program
};
ExecProgram execProgram(const QString& exec);

// What a running process shows of itself.
struct ProcessImage {
  QString executable;       // /proc/<pid>/exe
  QStringList commandLine;  // /proc/<pid>/cmdline
};

// Whether `process` runs the entry's whole program: the executable
// `resolved` (the program found, links resolved) whose arguments begin with
// the entry's fixed words, a field code standing for any arguments; under
// Wine, a Wine loader whose command line is the Windows program (compared as
// Windows compares paths) followed by those words.
bool runsProgram(const ExecProgram& entry, const QString& resolved, const ProcessImage& process);

// Whether a Windows path names Live's own program ("Ableton Live 12 Suite.exe").
bool isWindowsLiveProgram(const QString& path);
// A Wine loader that shows Live's Windows program as its command line: Live
// under Wine, however it was started (a launcher script, a start-menu
// shortcut, a terminal).
bool runsWindowsLive(const ProcessImage& process);
// Whether a process that is not verified as Live still looks like it: its
// command line names Live's program or a Live shortcut (.lnk), or it runs one
// of `launchers` (the scripts Live's entries run). Such a process is never
// signalled, and a relaunch does not start a second Live beside it.
bool looksLikeLive(const ProcessImage& process, const QStringList& launchers);

}  // namespace tarno::app::platform
