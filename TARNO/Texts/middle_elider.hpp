#pragma once
// Shortens a text in its middle so that, wrapped at a width, it takes at most
// a number of lines. Qt's own elision works on a single line only.

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarno::shell {

// How many lines `text` takes when wrapped at `width` (word boundaries first,
// anywhere when a word is too long), as a QML Text with Text.Wrap lays it out.
int wrappedLineCount(const QString& text, const QFont& font, qreal width);
// The text itself when it fits in `maxLines`; else its start, "…" and its end,
// keeping as many whole characters as fit, the start getting the odd one.
QString elideMiddle(const QString& text, const QFont& font, qreal width, int maxLines);

class MiddleElider : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString elide(const QString& text, const QFont& font, qreal width, int maxLines) const {
    return elideMiddle(text, font, width, maxLines);
  }
};

}  // namespace tarno::shell
