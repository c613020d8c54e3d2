/*
 * Builds a song row's one-line summary and an album version row's short creation date.
 * songInfoLine takes its current variation and its saved or tracked age from the song_texts
 * helpers; formattedCreated returns its input unchanged unless it is a strict RFC 3339 date-time.
 */
#include "Texts/strip_texts.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include "Models/relative_time.hpp"
#include "Texts/song_texts.hpp"

namespace tarno::shell {

QString songInfoLine(const app::FileState& song, double nowUnix) {
  QStringList parts;
  if (auto current = currentVariationName(song)) parts << *current;
  if (song.lastVersion) parts << song.lastVersion->name;
  if (auto saved = savedPart(song, nowUnix)) parts << *saved;
  return parts.join(QStringLiteral(" \u00b7 "));
}

QString formattedCreated(const QString& created) {
  // Checked by hand first: Qt's own ISO reader also takes a bare date or no zone.
  static const QRegularExpression rfc3339(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{3}|\\d{6}|\\d{9}))?"
      "(?:(Z)|([+-])(\\d{2}):(\\d{2}))$"));
  const QRegularExpressionMatch m = rfc3339.match(created);
  if (!m.hasMatch()) return created;
  auto number = [&](int group) { return m.capturedView(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  // Six- or nine-digit fractions are cut to milliseconds: ".123456" gives 123.
  const QTime time(number(4), number(5), number(6), m.capturedView(7).isEmpty() ? 0 : m.capturedView(7).left(3).toInt());
  int offset = 0;
  // With no "Z" the regex guarantees a signed offset: "-02:30" gives (2*60+30)*60*-1 = -9000
  // seconds; a "Z" leaves the offset at 0.
  if (m.capturedView(8).isEmpty()) {
    if (number(10) > 23 || number(11) > 59) return created;
    offset = (number(10) * 60 + number(11)) * 60 * (m.capturedView(9) == u"-" ? -1 : 1);
  }
  // Rejects fields the regex lets through, such as month 13 or hour 24.
  if (!date.isValid() || !time.isValid()) return created;
  const QDateTime instant(date, time, QTimeZone(offset));
  return QLocale().toString(instant.toLocalTime(), QStringLiteral("MMM d, yyyy"));
}

}  // namespace tarno::shell
