/*
 * Shared setup for shell GUI tests. It registers the shipped fonts once, builds QML engines
 * prepared like the app's with animations off, and shows QML text or the app's own panel in a real
 * window, waiting until it is exposed. Waits for polish let heights and scroll ends settle.
 * Screenshots are compared with reference PNGs within a tolerance, and items are found by name
 * across QObject and visual children. For benchmarks, runUntil and FrameStamps run the event loop
 * woken only by events, recording frame swap times on a caller's clock.
 */
#include "shell_test_support.hpp"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQuickView>
#include <QtQuickTest/quicktest.h>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <algorithm>

#include "Shell/menu_bar_scene.hpp"
#include "Shell/qml_engine.hpp"

namespace tarno::shell::test {

namespace {
// The app names its version at start; the footer in the tests' windows and
// shots shows it as the app's does.
void nameTheVersion() { QCoreApplication::setApplicationVersion(QStringLiteral(TARNO_VERSION)); }
}  // namespace
// Runs nameTheVersion once the QCoreApplication exists, before any test slot.
Q_COREAPP_STARTUP_FUNCTION(nameTheVersion)

QStringList registerShippedFonts() {
  // A static local runs its initializer once, so repeated engine builds never re-add fonts. Files
  // that fail (id below 0) are skipped, and duplicate family names are removed.
  static const QStringList families = [] {
    QStringList found;
    const QDir dir(QStringLiteral(TARNO_FONTS_DIR));
    for (const QString& file : dir.entryList({QStringLiteral("*.otf")}, QDir::Files)) {
      const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
      if (id >= 0) found << QFontDatabase::applicationFontFamilies(id);
    }
    found.removeDuplicates();
    return found;
  }();
  return families;
}

// Fonts are registered before the engine exists. Animations off make states final at once and keep
// screenshots repeatable.
std::unique_ptr<QQmlEngine> makeEngine() {
  registerShippedFonts();
  auto engine = std::make_unique<QQmlEngine>();
  prepareQmlEngine(*engine);
  designKit(*engine)->setProperty("animationsEnabled", false);
  return engine;
}

QObject* designKit(QQmlEngine& engine) {
  return engine.singletonInstance<QObject*>(qmlTypeId(kModuleUri, 1, 0, "DesignKit"));
}

QImage QmlWindow::grab() const { return window->grabWindow(); }

// A null engine gets a fresh one. Errors are printed with qWarning and contain the fixture's qrc
// URL, which matches the tests' failOnWarning pattern.
QmlWindow showQml(const QByteArray& qml, std::unique_ptr<QQmlEngine> engine) {
  QmlWindow w;
  w.engine = engine ? std::move(engine) : makeEngine();
  QQmlComponent component(w.engine.get());
  component.setData(qml, QUrl(QStringLiteral("qrc:/fixture/Fixture.qml")));
  if (component.isError()) qWarning().noquote() << component.errorString();
  QObject* object = component.create();
  if (!object) qWarning().noquote() << component.errorString();
  // If the created object is not a QQuickItem, root stays null and the window is shown empty.
  w.root = qobject_cast<QQuickItem*>(object);
  w.window = std::make_unique<QQuickWindow>();
  w.window->setColor(Qt::transparent);
  if (w.root) {
    // setParentItem places the root in the scene; setParent makes contentItem its QObject owner,
    // so it is destroyed with the window.
    w.root->setParentItem(w.window->contentItem());
    w.root->setParent(w.window->contentItem());
    // Sizes round up with a 1-pixel minimum, e.g. 380 by 212.5 becomes 380 by 213.
    w.window->resize(qMax(1, qCeil(w.root->width())), qMax(1, qCeil(w.root->height())));
  }
  w.window->show();
  [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(w.window.get());
  return w;
}

namespace {

// The offscreen platform has no window manager to hint sizes to and says so
// at every fit of the panel's window; the rest goes on to QtTest.
QtMessageHandler qtTestHandler = nullptr;

// Drops only messages starting with that phrase and forwards the rest to the handler that was
// installed before.
void dropSizeHintNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  qtTestHandler(type, context, message);
}

}  // namespace

QmlWindow showPanelWindow(tarno::app::DaemonState* state) {
  // Installed once, on the first call, so qtTestHandler is never null inside dropSizeHintNotes.
  if (!qtTestHandler) qtTestHandler = qInstallMessageHandler(dropSizeHintNotes);
  registerShippedFonts();
  auto scene = std::make_shared<tarno::app::MenuBarScene>(*state);
  QQuickView& view = scene->panel();
  designKit(*view.engine())->setProperty("animationsEnabled", false);
  QmlWindow w;
  // An aliasing shared_ptr points at the view but owns the scene, so the view lives as long as any
  // copy of window. engine stays null.
  w.window = std::shared_ptr<QQuickWindow>(scene, &view);
  w.root = view.rootObject();
  view.show();
  [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&view);
  [[maybe_unused]] const bool fits = panelFitsWindow(w);
  return w;
}

// Each poll waits for polish, then requires the window's height to equal the root's implicit
// height rounded up, and the root's height to equal the window's.
bool panelFitsWindow(const QmlWindow& w, int timeoutMs) {
  return QTest::qWaitFor(
      [&] {
        // The layouts settle their heights when the window polishes them.
        return w.root && QQuickTest::qWaitForPolish(w.window.get(), timeoutMs) &&
               w.window->height() == qCeil(w.root->implicitHeight()) && w.root->height() == w.window->height();
      },
      timeoutMs);
}

// A ScrollView's contentItem is its Flickable. The end is contentHeight minus height, floored at
// 0.
bool scrollToEnd(QQuickItem* scrollView, int timeoutMs) {
  auto* flick = scrollView->property("contentItem").value<QQuickItem*>();
  if (!flick) return false;
  auto end = [&] { return qMax(0.0, flick->property("contentHeight").toReal() - flick->height()); };
  return QTest::qWaitFor(
      [&] {
        // Set again on every poll, because content that grows during polish moves the end. Success
        // comes only when contentY still equals the recomputed end after polish.
        flick->setProperty("contentY", end());
        if (!QQuickTest::qWaitForPolish(scrollView->window(), timeoutMs)) return false;
        return flick->property("contentY").toReal() == end();
      },
      timeoutMs);
}

// Both images become ARGB32 so scanlines read as QRgb. Update mode writes the reference and
// passes.
bool matchesReference(const QImage& image, const QString& name, QString* why) {
  const QString path = QStringLiteral(TARNO_REFERENCE_DIR "/") + name + QStringLiteral(".png");
  const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
  if (qEnvironmentVariableIntValue("TARNO_UPDATE_REFERENCES") == 1) {
    actual.save(path);
    return true;
  }
  const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
  if (expected.isNull()) {
    *why = QStringLiteral("no reference image at %1 (TARNO_UPDATE_REFERENCES=1 writes it)").arg(path);
    return false;
  }
  if (expected.size() != actual.size()) {
    *why = QStringLiteral("size %1x%2, reference %3x%4")
               .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    return false;
  }
  // Counts pixels where any channel, alpha included, differs by more than 2.
  qint64 off = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      if (qAbs(qRed(a[x]) - qRed(e[x])) > 2 || qAbs(qGreen(a[x]) - qGreen(e[x])) > 2 ||
          qAbs(qBlue(a[x]) - qBlue(e[x])) > 2 || qAbs(qAlpha(a[x]) - qAlpha(e[x])) > 2)
        ++off;
    }
  }
  const qint64 total = qint64(actual.width()) * actual.height();
  // Integer form of "more than 0.5 % differ": for 76000 pixels, 380 off passes (380000 is not
  // above 380000) and 381 fails.
  if (off * 1000 > total * 5) {
    saveShot(actual, name + QStringLiteral("-actual"));
    *why = QStringLiteral("%1 of %2 pixels differ (actual saved in shots)").arg(off).arg(total);
    return false;
  }
  return true;
}

void saveShot(const QImage& image, const QString& name) {
  // Creates the shots folder if it is absent.
  QDir().mkpath(QStringLiteral(TARNO_SHOTS_DIR));
  image.save(QStringLiteral(TARNO_SHOTS_DIR "/") + name + QStringLiteral(".png"));
}

// Scene coordinates equal window coordinates for an item in a window, which is what mouseClick
// takes.
QPoint centreOf(const QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// findChild searches QObject children recursively. The walk over childItems also reaches Repeater
// delegates, which are not QObject children. The first match found is returned.
QQuickItem* findByName(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (QQuickItem* direct = root->findChild<QQuickItem*>(name)) return direct;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) return child;
    if (QQuickItem* found = findByName(child, name)) return found;
  }
  return nullptr;
}

// The second field of statm is resident pages; e.g. 25600 pages of 4096 bytes give 100 MiB.
// Returns 0 if the file cannot be opened.
double residentMiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Without the timer, a quiet loop blocked in WaitForMoreEvents could sleep past the deadline; its
// timeout sets late and wakes the loop.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  bool late = false;
  QTimer deadline;  // also what wakes the wait for events at the end
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] { late = true; });
  deadline.start(timeoutMs);
  while (!done()) {
    if (late) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The lambda captures this, which is why copying is deleted and the destructor disconnects. Times
// are milliseconds on the caller's clock.
FrameStamps::FrameStamps(QQuickWindow& window, const QElapsedTimer& clock)
    : connection_(QObject::connect(&window, &QQuickWindow::frameSwapped,
                                   [this, &clock] { swapped_.push_back(double(clock.nsecsElapsed()) / 1e6); })) {}

FrameStamps::~FrameStamps() { QObject::disconnect(connection_); }

// Scans the stamps recorded so far and pumps events until one is at or after ms; -1 on timeout.
double FrameStamps::firstAtOrAfter(double ms, int timeoutMs) {
  auto found = [&] { return std::find_if(swapped_.begin(), swapped_.end(), [&](double at) { return at >= ms; }); };
  if (!runUntil([&] { return found() != swapped_.end(); }, timeoutMs)) return -1;
  return *found();
}

double firstFrameMs(QQuickItem* root, QSize size, const QElapsedTimer& clock) {
  QQuickWindow window;
  FrameStamps frames(window, clock);
  root->setParentItem(window.contentItem());
  window.resize(size);
  window.show();
  // A threshold of 0 takes the first swap of this new window.
  const double ms = frames.firstAtOrAfter(0);
  // Unparented before the stack window is destroyed, so the caller keeps the root.
  root->setParentItem(nullptr);
  return ms;
}

}  // namespace tarno::shell::test
