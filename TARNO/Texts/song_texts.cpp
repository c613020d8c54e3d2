/*
 * Builds the texts and choices of a song's page from its FileState: title, meta line, diff range,
 * variation names, delete prompts, and which album version the project matches. Every time text
 * takes the caller's moment in Unix seconds, so views passing ViewClock.now agree. currentLabel
 * names the first non-snapshot version in the given order that matchesSaved accepts.
 */
#include "Texts/song_texts.hpp"

#include <QDateTime>

#include "Models/relative_time.hpp"
#include "Shell/view_clock.hpp"

namespace tarno::shell {

QString songTitle(const QString& filename) {
  static const QString kExtension = QStringLiteral(".als");
  // Only a lowercase ".als" ending is dropped: "Song.ALS" stays whole.
  if (filename.endsWith(kExtension, Qt::CaseSensitive)) return filename.chopped(kExtension.size());
  return filename;
}

std::optional<QString> savedPart(const app::FileState& song, double nowUnix) {
  auto age = app::relativeTimeString(song.lastSaved, nowUnix);
  if (!age) return std::nullopt;
  // A registration time reads "tracked 5m ago", a save from Live "saved 5m ago"; without an age
  // there is no part.
  return (song.lastSavedIsRegistration ? QStringLiteral("tracked ") : QStringLiteral("saved ")) + *age;
}

std::optional<QString> songMetaLine(const app::FileState& song, double nowUnix) {
  QStringList parts;
  if (song.lastVersion) parts << song.lastVersion->name;
  if (auto saved = savedPart(song, nowUnix)) parts << *saved;
  // Neither a version nor a saved time gives none rather than an empty string.
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" \u00b7 "));
}

DiffRange diffRangeOf(const app::FileState& song, const std::optional<QString>& savedTip) {
  // With a named version the diff spans its commit to the branch's tip.
  if (song.lastVersion)
    return {song.lastVersion->commit, song.branch, QStringLiteral("since ") + song.lastVersion->name};
  QString head = song.branch;
  // Otherwise the newest save: a given saved tip first, then the last change commit when it
  // differs from head, else the branch; "~1" names its parent, so the diff covers that one save.
  if (savedTip)
    head = *savedTip;
  else if (song.lastChangeCommit && song.lastChangeCommit != song.headCommit)
    head = *song.lastChangeCommit;
  return {head + QStringLiteral("~1"), head, QStringLiteral("latest save")};
}

std::optional<QString> currentVariationName(const app::FileState& song) {
  for (const app::VariationInfo& v : song.variations)
    if (v.isCurrent) return v.name;
  return std::nullopt;
}

bool variationDeletable(const app::FileState& song, const app::VariationInfo& variation) {
  // The current variation and a song's only variation are never deletable.
  return !variation.isCurrent && song.variations.size() > 1;
}

QString variationDeleteText(const QString& name) {
  return QStringLiteral("Delete ") + name + QStringLiteral("? Unmerged work is lost.");
}

QString versionDeleteText(const QString& name) {
  return QStringLiteral("Delete ") + name + QStringLiteral("? Its saves stay in history.");
}

QString songDeleteText(const QString& filename) {
  return QStringLiteral("Moves ") + filename + QStringLiteral(" to the Trash and removes its history from TARNO.");
}

QString shortVariation(const QString& branch) {
  static const QString kPrefix = QStringLiteral("song/");
  if (!branch.startsWith(kPrefix)) return branch;
  // Searches past the prefix: "song/Intro/alt" gives "alt", while "song/Intro" without a second
  // slash is returned whole.
  const qsizetype slash = branch.indexOf(QLatin1Char('/'), kPrefix.size());
  if (slash < 0) return branch;
  return branch.mid(slash + 1);
}

bool matchesSaved(const app::AlbumVersion& version, const app::RepoViewModel& repo) {
  // A differing song count fails at once, so a project with an added song never matches.
  if (version.songs.size() != repo.fileStates.size()) return false;
  for (const app::AlbumVersionSong& pinned : version.songs) {
    auto song = std::find_if(repo.fileStates.begin(), repo.fileStates.end(),
                             [&](const app::FileState& s) { return s.filename == pinned.file; });
    if (song == repo.fileStates.end()) return false;
    // On its pinned variation, or at its pinned commit, as on the branch a
    // restore makes when that variation has moved on since.
    const bool atCommit = song->headCommit && !pinned.commit.isEmpty() && *song->headCommit == pinned.commit;
    if (shortVariation(song->branch) != pinned.variation && !atCommit) return false;
  }
  return true;
}

bool isSafetySnapshot(const app::AlbumVersion& version) {
  // Versions named "auto/…" are skipped when naming the current one.
  return version.name.startsWith(QStringLiteral("auto/"));
}

CurrentLabel currentLabel(const std::vector<app::AlbumVersion>& versions, const app::RepoViewModel* repo) {
  const CurrentLabel unsaved{QStringLiteral("unsaved"), false};
  if (!repo) return unsaved;
  // Newest first: after restoring an older version the project matches that one.
  auto matched = std::find_if(versions.begin(), versions.end(), [&](const app::AlbumVersion& v) {
    return !isSafetySnapshot(v) && matchesSaved(v, *repo);
  });
  if (matched == versions.end()) return unsaved;
  return {matched->name, true};
}

QString SongTexts::relativeTime(const QVariant& created, const QVariant& now) const {
  if (!created.isValid() || created.isNull()) return {};
  // The passed moment wins, then a pinned test moment, then the wall clock; no result becomes an
  // empty string.
  const double moment = momentOr(now, now_.value_or(wallClockNow()));
  return app::relativeTimeString(created.toLongLong(), moment).value_or(QString());
}

}  // namespace tarno::shell
