#pragma once
// The tray icon: the logo mark, dimmed unless connected, with a "!" badge
// while disconnected and a small square while connected with uncommitted
// changes. Drawn black on transparent at 40 x 40 pixels (20 points at scale
// 2); only the alpha counts, and the tray shows it tinted in one colour.

#include <QColor>
#include <QIcon>
#include <QImage>

#include "daemon_state.hpp"

namespace tarno::app {

QImage renderTrayIcon(DaemonState::ConnectionState connection, bool dirty);

// The icon's mask in `tint`.
QIcon tintedTrayIcon(DaemonState::ConnectionState connection, bool dirty, const QColor& tint);

}  // namespace tarno::app
