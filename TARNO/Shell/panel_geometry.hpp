#pragma once
// Where the panel's window goes and how tall it may grow: pure rules over
// rectangles, used by the menu-bar scene on the GUI thread.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarno::shell {

inline constexpr int kPanelWidth = 360;
// Room kept between the panel and the icon, and between the panel and the
// screen's edges.
inline constexpr int kPanelGap = 4;

// Top-left corner of a tray panel: centred under the tray icon, or under the
// pointer when the tray does not tell where its icon is (an invalid `icon`);
// above the icon when it would run past the bottom of `area`; kept inside
// `area` both ways.
QPoint panelPosition(QRect icon, QPoint pointer, QSize panel, QRect area);

// The tallest the panel may grow on a screen whose free area is `area`, when
// the window manager adds `frameHeight` (title bar and borders) around it.
int panelMaximumHeight(QRect area, int frameHeight);

}  // namespace tarno::shell
