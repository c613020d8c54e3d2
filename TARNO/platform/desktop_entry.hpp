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
  QString id;             // desktop file id without ".desktop": the path below applications/, '/' as '-'
  QString name;           // Name=
  QString exec;           // Exec=
  QString file;           // where it was read
  QStringList mimeTypes;  // MimeType=
};

// Reads the [Desktop Entry] group of one file.
std::optional<DesktopEntry> readDesktopEntry(const QString& file);

// Every Live entry (several Live versions may be installed side by side):
// com.ableton.live.desktop, then each entry whose Name begins with "Ableton
// Live", searched in `dataDirs` (each with applications/ below it) by path.
std::vector<DesktopEntry> findLiveEntries(const QStringList& dataDirs);

// The Live the desktop opens a set with: the first of `entries` that the
// `mimeappsLists` (in their order of precedence) name for a type the entries
// declare or for Live's set type, defaults before added associations; else
// the newest version by the number in its Name.
std::optional<DesktopEntry> defaultLiveEntry(const std::vector<DesktopEntry>& entries,
                                             const QStringList& mimeappsLists);
// The Live version in an entry's Name ("Ableton Live 11.3 Suite" → 11.3);
// empty when it names none.
QList<int> liveVersion(const QString& name);

// XDG_DATA_HOME then XDG_DATA_DIRS, with their defaults.
QStringList xdgDataDirs(const QString& home);
// The mimeapps.list files, most binding first: the XDG config folders, then
// the data folders' applications/, each desktop-specific list before the
// common one.
QStringList xdgMimeappsLists(const QString& home);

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
  QString program;         // as written: a name found through PATH, or a path; empty when none
  QStringList words;       // the words after it, field codes as written
  bool wine = false;       // `program` is Wine's launcher and words.front() the Windows program
  QStringList assignments; // env's NAME=VALUE words (WINEPREFIX=…)
};
ExecProgram execProgram(const QString& exec);
// The same for a command already split into words (field codes as in Exec).
ExecProgram execProgramOfWords(const QStringList& words);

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
// Whether `process` is a Wine loader showing the Windows program a Wine
// entry runs, whatever words follow it: Live's own program.
bool runsWindowsProgram(const ExecProgram& entry, const ProcessImage& process);

// The last component of a Unix or a Windows path, case-folded.
QString foldedFileName(const QString& path);
// Whether a path's file name has the form of Live's own Windows program or
// its shortcut ("Ableton Live 12 Suite.exe", "Ableton Live 11 Lite.lnk"); an
// installer or another tool named after Live has not.
bool hasWindowsLiveName(const QString& path);
// Whether a process that is not verified as Live still looks like it: it
// runs one of `launchers` (the scripts Live's entries run), one of
// `relativePrograms` (what such a script runs by a relative path, from a
// folder it does not tell) by that path, a file of that name, or its
// executable is one of `programs` (every program file Live's entries may
// run); or, `byName` (some entry's Windows program cannot be told), its
// command line names a program or shortcut of Live's form. Such a process
// is never signalled, and a relaunch does not start a second Live beside it.
bool looksLikeLive(const ProcessImage& process, const QStringList& launchers,
                   const QStringList& relativePrograms = {}, const QStringList& programs = {},
                   bool byName = false);

}  // namespace tarno::app::platform
