#pragma once
// SIGINT, SIGTERM and SIGHUP become a call on the event loop, so a terminal's
// Ctrl-C, a script's kill or the closing of the terminal the app was started
// from quits the app the way its Quit does. A SIGHUP the app was started
// ignoring (nohup) stays ignored.

#include <functional>

namespace tarno::app::platform {

// Installs the handlers; `onQuit` runs on the GUI thread with the signal
// taken, once per signal.
void onQuitSignals(std::function<void(int signalNumber)> onQuit);

}  // namespace tarno::app::platform
