#pragma once
// What the shell tests share: fonts from the build's folder, an engine set up
// like the program's with animations off, windows built from QML text, and
// image checks against reference files.

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tarno::app {
class DaemonState;
}

namespace tarno::shell::test {

// Registers the shipped fonts once; returns the families found.
QStringList registerShippedFonts();

struct QmlWindow {
  // Null for the app's panel window, whose view owns its engine (qmlEngine(root)).
  std::unique_ptr<QQmlEngine> engine;
  // Shared: the app's own panel window belongs to its scene, kept alive here.
  std::shared_ptr<QQuickWindow> window;
  QQuickItem* root = nullptr;

  template <typename T = QQuickItem>
  T* find(const QString& objectName) const {
    return root->findChild<T*>(objectName);
  }
  QImage grab() const;
};

std::unique_ptr<QQmlEngine> makeEngine();
QObject* designKit(QQmlEngine& engine);
// Builds `qml` (a component whose root is an Item) in a window of its size,
// shown and exposed. Fails the test on any QML warning or error.
QmlWindow showQml(const QByteArray& qml, std::unique_ptr<QQmlEngine> engine = {});

// The app's own panel window (the menu-bar scene's) over `state`, shown and
// exposed, animations off: it sizes itself as the running app does, so what
// it shows is what a user sees.
QmlWindow showPanelWindow(tarno::app::DaemonState* state);
// Waits until the window has taken the panel's height.
bool panelFitsWindow(const QmlWindow& w, int timeoutMs = 5000);
// Scrolls a ScrollView to its end and keeps it there until its layout has
// settled (a page still growing moves its end).
bool scrollToEnd(QQuickItem* scrollView, int timeoutMs = 5000);

// Compares with reference/<name>.png: every channel within 2 on at least
// 99.5 % of the pixels. TARNO_UPDATE_REFERENCES=1 rewrites the reference.
bool matchesReference(const QImage& image, const QString& name, QString* why);

// Writes the image to the shots folder for a person to look at.
void saveShot(const QImage& image, const QString& name);

QPoint centreOf(const QQuickItem* item);

// By object name, through the visual tree too: delegates of a Repeater are
// not QObject children.
QQuickItem* findByName(QQuickItem* root, const QString& name);

// For the benchmarks. Their waits run the event loop woken by events alone:
// QTest::qWaitFor sleeps 10 ms between polls, and a figure would count them.

// Resident memory of this process.
double residentMiB();

// Runs the event loop until `done`; false after the timeout.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// The times on `clock` at which `window` swapped its frames, from construction on.
class FrameStamps {
 public:
  FrameStamps(QQuickWindow& window, const QElapsedTimer& clock);
  ~FrameStamps();
  FrameStamps(const FrameStamps&) = delete;
  FrameStamps& operator=(const FrameStamps&) = delete;

  // The first frame swapped at or after `ms`, waited for; -1 after the timeout.
  double firstAtOrAfter(double ms, int timeoutMs = 20000);

 private:
  std::vector<double> swapped_;
  QMetaObject::Connection connection_;
};

// Milliseconds on `clock` at the first frame of `root` shown in a new window
// of `size`; -1 after the timeout. The root stays the caller's.
double firstFrameMs(QQuickItem* root, QSize size, const QElapsedTimer& clock);

}  // namespace tarno::shell::test
