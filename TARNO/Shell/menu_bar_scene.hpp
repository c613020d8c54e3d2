#pragma once
// The menu-bar scene on Linux: a tray icon that follows the connection state,
// and the panel (MenuBarView) as a frameless window toggled by a click, placed
// under the icon and hidden when it loses focus. Without a tray (stock GNOME,
// Xvfb) the panel is an ordinary window that minimises instead of closing.
// Either way the window is as tall as the panel, up to what the screen holds.

#include <QObject>

#include <memory>

class QMenu;
class QQuickView;
class QSystemTrayIcon;

namespace tarno::app {

class DaemonState;

class MenuBarScene : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarScene(DaemonState& state, QObject* parent = nullptr);
  ~MenuBarScene() override;

  QQuickView& panel() { return *panel_; }
  bool hasTray() const { return tray_ != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateIcon();
  void togglePanel();
  void showPanel();
  void placePanel();
  // The window takes the panel's height; the panel learns the screen's.
  void fitPanel();
  void updateMaximumHeight();

  DaemonState& state_;
  std::unique_ptr<QQuickView> panel_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
};

}  // namespace tarno::app
