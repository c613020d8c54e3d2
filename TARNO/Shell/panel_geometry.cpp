/*
 * Pure geometry for placing the tray panel and capping its height; it holds no state.
 */
#include "Shell/panel_geometry.hpp"

#include <algorithm>

namespace tarno::shell {

QPoint panelPosition(QRect icon, QPoint pointer, QSize panel, QRect area) {
  // The anchor is the icon's bottom centre, or the pointer when there is no valid icon. `above` is
  // the top a flipped panel must sit above.
  const QPoint anchor = icon.isValid() ? QPoint(icon.x() + icon.width() / 2, icon.y() + icon.height()) : pointer;
  const int above = icon.isValid() ? icon.y() : pointer.y();
  int x = anchor.x() - panel.width() / 2;
  int y = anchor.y() + kPanelGap;
  if (!area.isValid()) return {x, y};
  const int right = area.x() + area.width();
  const int bottom = area.y() + area.height();
  x = std::clamp(x, area.x(), std::max(area.x(), right - panel.width()));
  // Area 1080 tall, icon y 1050 height 30, panel 500: y = 1084 overflows, so y = 1050−4−500 = 546.
  if (y + panel.height() > bottom) y = above - kPanelGap - panel.height();
  y = std::clamp(y, area.y(), std::max(area.y(), bottom - panel.height()));
  return {x, y};
}

int panelMaximumHeight(QRect area, int frameHeight) {
  // Area 1040 tall with a 30px frame gives 1040−30−8 = 1002.
  return std::max(0, area.height() - std::max(0, frameHeight) - 2 * kPanelGap);
}

}  // namespace tarno::shell
