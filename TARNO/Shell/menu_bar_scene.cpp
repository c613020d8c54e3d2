#include "Shell/menu_bar_scene.hpp"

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
#include <QtMath>

#include <algorithm>

#include "Design/tray_icon.hpp"
#include "Shell/panel_geometry.hpp"
#include "Shell/qml_engine.hpp"
#include "daemon_state.hpp"
#include "platform/x_display.hpp"

namespace tarno::app {

using shell::kPanelWidth;
using shell::panelMaximumHeight;
using shell::panelPosition;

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
  panel_->installEventFilter(this);
  if (QQuickItem* root = panel_->rootObject()) {
    connect(root, &QQuickItem::implicitHeightChanged, this, &MenuBarScene::fitPanel);
    // What Qt draws itself in the window takes the window's palette: the
    // panel's dark one.
    panel_->setProperty("palette", root->property("palette"));
    // A panel that grows (a song page opened from a short list) shows the
    // strip it gained before its next frame is drawn: in the panel's own
    // colour, not black.
    if (QGuiApplication::platformName() == u"xcb")
      platform::setWindowBackground(quint32(panel_->winId()), root->property("color").value<QColor>().rgb() & 0xffffff);
  }
  // The frame's height is known once the window manager has framed it.
  connect(panel_.get(), &QWindow::visibleChanged, this, &MenuBarScene::updateMaximumHeight);
  connect(panel_.get(), &QWindow::screenChanged, this, [this](QScreen* screen) {
    if (screen)
      connect(screen, &QScreen::availableGeometryChanged, this, &MenuBarScene::updateMaximumHeight,
              Qt::UniqueConnection);
    updateMaximumHeight();
  });
  if (QScreen* screen = panel_->screen())
    connect(screen, &QScreen::availableGeometryChanged, this, &MenuBarScene::updateMaximumHeight);
  updateMaximumHeight();
  fitPanel();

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
  if (tray_) placePanel();
  panel_->show();
  panel_->raise();
  panel_->requestActivate();
}

void MenuBarScene::placePanel() {
  QScreen* screen = panel_->screen();
  panel_->setPosition(panelPosition(tray_->geometry(), QCursor::pos(), panel_->size(),
                                    screen ? screen->availableGeometry() : QRect()));
}

void MenuBarScene::fitPanel() {
  QQuickItem* root = panel_->rootObject();
  if (!root) return;
  const QSize size(kPanelWidth, std::max(1, qCeil(root->implicitHeight())));
  if (panel_->size() == size && panel_->minimumSize() == size && panel_->maximumSize() == size) return;
  // A fixed size: the window manager offers no resize handle, the panel decides.
  if (size.height() > panel_->maximumHeight()) {
    panel_->setMaximumSize(size);
    panel_->setMinimumSize(size);
  } else {
    panel_->setMinimumSize(size);
    panel_->setMaximumSize(size);
  }
  panel_->resize(size);
  // Opened above a bottom tray, the panel keeps its bottom edge by the icon.
  if (tray_ && panel_->isVisible()) placePanel();
}

void MenuBarScene::updateMaximumHeight() {
  QQuickItem* root = panel_->rootObject();
  QScreen* screen = panel_->screen();
  if (!root || !screen) return;
  const QMargins frame = panel_->frameMargins();
  root->setProperty("maximumHeight",
                    panelMaximumHeight(screen->availableGeometry(), frame.top() + frame.bottom()));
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
