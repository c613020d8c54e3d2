#include "Views/menu_bar_scene.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSystemTrayIcon>

#include "Design/tray_icon.hpp"
#include "Views/qml_engine.hpp"
#include "daemon_state.hpp"

namespace tarno::app {

namespace {

// The panel is a small 2D scene: the software scene graph draws it for a
// fraction of the memory a GL stack takes (Mesa's LLVM alone is some 60 MiB),
// and it is the renderer the views are tested and shot with. QT_QUICK_BACKEND
// still chooses another. Set before the first window exists.
std::unique_ptr<QQuickView> makePanel() {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return std::make_unique<QQuickView>();
}

}  // namespace

MenuBarScene::MenuBarScene(DaemonState& state, QObject* parent)
    : QObject(parent), state_(state), panel_(makePanel()) {
  panel_->setTitle(QStringLiteral("TARNO"));
  panel_->setColor(QColor(0x15, 0x15, 0x15));
  panel_->setResizeMode(QQuickView::SizeRootObjectToView);
  panel_->rootContext()->setContextProperty(QStringLiteral("daemonState"), &state_);
  shell::prepareQmlEngine(*panel_->engine());
  panel_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/TARNO/Views/MenuBarView.qml")));
  panel_->resize(360, 480);
  panel_->installEventFilter(this);

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint);
    tray_ = std::make_unique<QSystemTrayIcon>();
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(QStringLiteral("Open TARNO"), this, [this] { showPanel(); });
    menu_->addAction(QStringLiteral("Quit TARNO"), &state_, &DaemonState::requestQuit);
    tray_->setContextMenu(menu_.get());
    tray_->setToolTip(QStringLiteral("TARNO"));
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) togglePanel();
            });
    connect(panel_.get(), &QWindow::activeChanged, this, [this] {
      // A folder dialog that the panel opened keeps it up.
      QObject* root = panel_->rootObject();
      if (!panel_->isActive() && !(root && root->property("folderDialogOpen").toBool())) panel_->hide();
    });
    updateIcon();
    tray_->show();
  } else {
    showPanel();
  }
  connect(&state_, &DaemonState::connectionStateChanged, this, &MenuBarScene::updateIcon);
  connect(&state_, &DaemonState::reposChanged, this, &MenuBarScene::updateIcon);
}

MenuBarScene::~MenuBarScene() = default;

void MenuBarScene::updateIcon() {
  QIcon icon = tintedTrayIcon(state_.connectionState(), state_.anyDirty(),
                              QGuiApplication::palette().windowText().color());
  if (tray_) tray_->setIcon(icon);
  panel_->setIcon(icon);
}

void MenuBarScene::togglePanel() {
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  showPanel();
}

void MenuBarScene::showPanel() {
  if (tray_) {
    // Under the icon when the tray tells where it is, else under the pointer.
    QRect icon = tray_->geometry();
    QPoint anchor = icon.isValid() ? QPoint(icon.center().x(), icon.bottom()) : QCursor::pos();
    QRect area = panel_->screen() ? panel_->screen()->availableGeometry() : QRect();
    int x = anchor.x() - panel_->width() / 2;
    int y = anchor.y() + 4;
    if (area.isValid()) {
      x = std::clamp(x, area.left(), std::max(area.left(), area.right() - panel_->width()));
      if (y + panel_->height() > area.bottom()) y = std::max(area.top(), anchor.y() - panel_->height() - 4 - icon.height());
    }
    panel_->setPosition(x, y);
  }
  panel_->show();
  panel_->raise();
  panel_->requestActivate();
}

bool MenuBarScene::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_.get() && event->type() == QEvent::Close && !tray_) {
    // The window is the only way back to the app: closing it minimises.
    event->ignore();
    panel_->showMinimized();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarno::app
