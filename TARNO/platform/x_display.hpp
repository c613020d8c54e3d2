#pragma once
// This app's X display: whether a process's DISPLAY names the same one, the
// titles of a process's windows, and the polite close a window manager sends.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <map>
#include <vector>

#include "result.hpp"

namespace tarno::app::platform {

// Whether two DISPLAY values name one display, as X reads them: the host and
// the display number count; the screen part does not, and "unix" is the
// local host as an empty one is (":71", ":71.0" and "unix:71" are one
// display). A value that is no display name matches only itself.
bool sameDisplay(const QByteArray& a, const QByteArray& b);

// The titles of the windows each of `pids` shows on this app's display (by
// _NET_WM_PID; _NET_WM_NAME, else WM_NAME); a pid without a titled window is
// left out. Empty when the display cannot be opened.
std::map<pid_t, QStringList> windowTitles(const std::vector<pid_t>& pids);

// Has the X server fill what it shows of `window` before the app has drawn
// it (the strip a window grows by, until its next frame) with `rgb` (0xRRGGBB)
// rather than with what lay beneath, black on a bare display. Does nothing
// without an X display or on a visual that is not true colour.
void setWindowBackground(quint32 window, quint32 rgb);

// Sends WM_DELETE_WINDOW to each window of `pid` that takes it, as a window
// manager's close does, and waits for the server to take the messages: the
// number of windows asked.
Result<int> askWindowsToClose(pid_t pid);

}  // namespace tarno::app::platform
