/*
 * Joins a count to its noun; only exactly one takes the singular, so zero reads "0 songs".
 */
#include "Texts/count_text.hpp"

namespace tarno::shell {

QString countText(qint64 count, const QString& noun, const QString& plural) {
  const QString word = count == 1 ? noun : plural.isEmpty() ? noun + QLatin1Char('s') : plural;
  return QString::number(count) + QLatin1Char(' ') + word;
}

}  // namespace tarno::shell
