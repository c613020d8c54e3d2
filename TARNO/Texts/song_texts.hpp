#pragma once
// Texts of the song page and the album strip, computed from records: plain
// functions, table-tested, with a thin QML face.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "Models/records.hpp"
#include "daemon_state.hpp"

namespace tarno::shell {

// The file name without a trailing ".als" (exact case; ".ALS" stays).
QString songTitle(const QString& filename);
// "saved <age>", or "tracked <age>" for a song Live has not saved since its
// folder was registered; nothing without a time.
std::optional<QString> savedPart(const app::FileState& song, double nowUnix);
// "<version> · saved <age>", either part alone, or nothing.
std::optional<QString> songMetaLine(const app::FileState& song, double nowUnix);
// The diff range of a song: base, head and the header's context.
struct DiffRange {
  QString base;
  QString head;
  QString context;
  bool operator==(const DiffRange&) const = default;
};
// Since the song's last version, else its latest change: a rename at the tip
// changed nothing, so the change below it. `savedTip`: a save of the current
// variation that the status may not show yet.
DiffRange diffRangeOf(const app::FileState& song, const std::optional<QString>& savedTip = std::nullopt);
// The name of the first current variation, if any.
std::optional<QString> currentVariationName(const app::FileState& song);
// A variation may be deleted when it is not current and not the only one.
bool variationDeletable(const app::FileState& song, const app::VariationInfo& variation);
// "Delete <name>? Unmerged work is lost." and its kin.
QString variationDeleteText(const QString& name);
QString versionDeleteText(const QString& name);
QString songDeleteText(const QString& filename);

// "song/<slug>/<rest>" gives <rest>; any other name stays as it is.
QString shortVariation(const QString& branch);
// The album version pins exactly the project's songs, each on its current
// variation or at its pinned commit (a restore of a variation that has moved
// on puts the song on a branch of its own at that commit). A song saved again
// on its pinned variation still matches.
bool matchesSaved(const app::AlbumVersion& version, const app::RepoViewModel& repo);
bool isSafetySnapshot(const app::AlbumVersion& version);
// The newest named album version the project matches, else "unsaved";
// `matched` says which, so a version named "unsaved" looks saved.
struct CurrentLabel {
  QString text;
  bool matched = false;
  bool operator==(const CurrentLabel&) const = default;
};
CurrentLabel currentLabel(const std::vector<app::AlbumVersion>& versions, const app::RepoViewModel* repo);

class SongTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE QString title(const QString& filename) const { return songTitle(filename); }
  Q_INVOKABLE QString variationDelete(const QString& name) const { return variationDeleteText(name); }
  Q_INVOKABLE QString versionDelete(const QString& name) const { return versionDeleteText(name); }
  Q_INVOKABLE QString songDelete(const QString& filename) const { return songDeleteText(filename); }
  // created: Unix seconds or null; empty when there is no text. now: ViewClock.now.
  Q_INVOKABLE QString relativeTime(const QVariant& created, const QVariant& now = {}) const;

  // Tests pin the clock.
  void setNow(double nowUnix) { now_ = nowUnix; }

 private:
  std::optional<double> now_;
};

}  // namespace tarno::shell
