/*
 * Derives a project card's texts: a song's title and summary line, an album version's date, and
 * whether the project still matches its newest named album version. matchesSaved compares file
 * names and the short variation of each song's branch. currentConfiguration runs it only on the
 * first album version that is not a safety snapshot.
 */
#include "strip_texts.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

#include "Models/relative_time.hpp"

namespace tarno::shell {

QString songTitle(const QString& filename) {
  const QLatin1String extension(".als");
  // Only a lower-case ".als" is cut: "Song.als" gives "Song", while "Song.ALS" stays whole.
  return filename.endsWith(extension, Qt::CaseSensitive) ? filename.chopped(extension.size()) : filename;
}

QString songInfoLine(const app::FileState& song, double nowUnix) {
  QStringList parts;
  auto current = std::find_if(song.variations.begin(), song.variations.end(),
                              [](const app::VariationInfo& v) { return v.isCurrent; });
  if (current != song.variations.end()) parts << current->name;
  if (song.lastVersion) parts << song.lastVersion->name;
  if (auto age = app::relativeTimeString(song.lastSaved, nowUnix)) parts << QStringLiteral("saved ") + *age;
  return parts.join(QStringLiteral(" \u00b7 "));
}

QString shortVariation(const QString& branch) {
  if (!branch.startsWith(QLatin1String("song/"))) return branch;
  // Searches from index 5, just past "song/": "song/abc/main" gives "main", "song/abc/x/y" gives
  // "x/y", and "song/abc", with no second slash, stays whole.
  const qsizetype second = branch.indexOf(u'/', 5);
  return second < 0 ? branch : branch.mid(second + 1);
}

bool isSafetySnapshot(const QString& name) { return name.startsWith(QLatin1String("auto/")); }

bool matchesSaved(const app::AlbumVersion& version, const app::RepoViewModel& repo) {
  if (version.songs.size() != repo.fileStates.size()) return false;
  return std::all_of(version.songs.begin(), version.songs.end(), [&](const app::AlbumVersionSong& song) {
    auto state = std::find_if(repo.fileStates.begin(), repo.fileStates.end(),
                              [&](const app::FileState& f) { return f.filename == song.file; });
    // A pinned file absent from the project fails. The branch is shortened, so "song/<slug>/main"
    // matches a pinned "main".
    return state != repo.fileStates.end() && shortVariation(state->branch) == song.variation;
  });
}

CurrentConfiguration currentConfiguration(const std::vector<app::AlbumVersion>& versions,
                                          const app::RepoViewModel* repo) {
  const CurrentConfiguration unsaved{QStringLiteral("unsaved"), false};
  // With no repo there is nothing to compare, so the label is "unsaved" with matched false.
  if (!repo) return unsaved;
  // Only the newest named one: older ones and safety snapshots are never tested.
  auto newest = std::find_if(versions.begin(), versions.end(),
                             [](const app::AlbumVersion& v) { return !isSafetySnapshot(v.name); });
  // The first non-snapshot entry is taken as the newest, so versions are expected newest first.
  // Having no named version, or a mismatch with it, gives "unsaved".
  if (newest == versions.end() || !matchesSaved(*newest, *repo)) return unsaved;
  return {newest->name, true};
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
  const QTime time(number(4), number(5), number(6), m.capturedView(7).isEmpty() ? 0 : m.capturedView(7).left(3).toInt());
  int offset = 0;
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
