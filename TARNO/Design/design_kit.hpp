#pragma once
// What QML asks of the design system in C++: path data for the shapes and the
// point size that renders a given number of logical pixels.

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarno::design {

// Qt sizes fonts in points at the screen's logical DPI; the design speaks in
// logical pixels (10.5, 12.5, 13.5 included), so views ask for points here.
qreal pointSizeForPixels(qreal pixels, qreal logicalDpi);

class DesignKit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Tests turn animations off so that every change lands at once.
  Q_PROPERTY(bool animationsEnabled MEMBER m_animationsEnabled NOTIFY animationsEnabledChanged)

 public:
  using QObject::QObject;

  Q_INVOKABLE qreal pointSize(qreal pixels) const;
  // A font of `family` that renders `pixels` logical pixels tall (QML's
  // Qt.font rounds point sizes to whole points).
  Q_INVOKABLE QFont font(const QString& family, qreal pixels, int weight, qreal letterSpacing = 0) const;
  // Empty for an unknown glyph or symbol name.
  Q_INVOKABLE QString glyphPath(const QString& glyph, qreal size) const;
  Q_INVOKABLE QString markPath(qreal width, qreal height) const;
  Q_INVOKABLE QString symbolStrokePath(const QString& symbol, qreal size) const;
  Q_INVOKABLE QString symbolFillPath(const QString& symbol, qreal size) const;
  Q_INVOKABLE QString symbolKnockoutPath(const QString& symbol, qreal size) const;
  Q_INVOKABLE qreal symbolLineWidth(qreal pointSize, const QString& weight) const;

 signals:
  void animationsEnabledChanged();

 private:
  bool m_animationsEnabled = true;
};

}  // namespace tarno::design
