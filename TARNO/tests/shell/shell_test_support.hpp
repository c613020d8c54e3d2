#pragma once
// What the shell tests share: fonts from the build's folder, an engine set up
// like the program's with animations off, windows built from QML text, and
// image checks against reference files.

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace tarno::shell::test {

// Registers the shipped fonts once; returns the families found.
QStringList registerShippedFonts();

struct QmlWindow {
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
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

// Compares with reference/<name>.png: every channel within 2 on at least
// 99.5 % of the pixels. TARNO_UPDATE_REFERENCES=1 rewrites the reference.
bool matchesReference(const QImage& image, const QString& name, QString* why);

// Writes the image to the shots folder for a person to look at.
void saveShot(const QImage& image, const QString& name);

QPoint centreOf(const QQuickItem* item);

// By object name, through the visual tree too: delegates of a Repeater are
// not QObject children.
QQuickItem* findByName(QQuickItem* root, const QString& name);

}  // namespace tarno::shell::test
