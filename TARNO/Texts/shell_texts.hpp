#pragma once
// Texts the shell's views compute from their inputs, as plain functions with
// a thin QML face.

#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "Models/records.hpp"
#include "daemon_state.hpp"

namespace tarno::shell {

struct PickerOption {
  QString tag;
  QString label;
};

// Tags are equal when canonically equivalent (NFC); letter case matters.
bool tagsEqual(const QString& a, const QString& b);
// The label of the first option whose tag equals the selection, else the
// selection itself.
QString selectedLabel(const std::vector<PickerOption>& options, const QString& selection);

// The footer's status line; the count of projects only once the daemon has
// told it (`projectCount` none until then).
QString footerDetailText(app::DaemonState::ConnectionState state, std::optional<qsizetype> projectCount);
// "v" and the bundle's short version when it is a string, else "v?".
QString versionText(const QVariant& shortVersion);
// A count of bytes in decimal multiples of 1,000 ("532 bytes", "4.2 MB").
QString fileSizeText(qint64 bytes);
// "<n> songs · <size> · saved <age>"; the size and the saved part only when present.
QString cardMetaLine(const std::vector<app::FileState>& songs, qint64 sizeBytes, double nowUnix);
int changedCount(const std::vector<app::FileState>& songs);
QString noticeMessage(const app::AbletonNotice& notice);
// The same, its set's name shortened in the middle as far as needed for the
// message to take at most `maxLines` lines wrapped at `width`.
QString fittedNoticeMessage(const app::AbletonNotice& notice, const QFont& font, qreal width, int maxLines);
// A running Live as the musician knows it: its version and edition, and the
// set its window names ("Live 12 Suite · Song").
QString liveChoiceLabel(const app::LiveInstance& live);
// The labels of the Lives the musician chooses among, one each; where two
// would read alike, what tells them apart is added: the window's title
// ("Live 12 Suite · Song* [Project]"), else the process id ("Live 12 Suite ·
// Song · pid 4242").
QStringList liveChoiceLabels(const std::vector<app::LiveInstance>& lives);
// The question of the choice among several Lives: for the notice's relaunch,
// which one holds its set; for the header's, which one to relaunch.
QString liveChoiceText(const std::optional<app::AbletonNotice>& notice);
// "~" stands for the home folder only at a path-component boundary.
QString displayedWatchPath(const QString& path, const QString& home);
QString discoveredMetaLine(qsizetype setCount);
// Names typed by the user, trimmed of white space and line breaks.
QString trimmedName(const QString& typed);
// A meta line that wraps only between its parts (joined by " · "): the spaces
// inside a part and before each dot become no-break spaces.
QString keepPartsTogether(const QString& line);

class ShellTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // options: [{ tag, label }]
  Q_INVOKABLE QString selectedLabel(const QVariantList& options, const QString& selection) const;
  Q_INVOKABLE bool tagsEqual(const QString& a, const QString& b) const;
  // projectKnown: the daemon has answered a status.
  Q_INVOKABLE QString footerDetail(int connectionState, int projectCount, bool projectKnown) const;
  Q_INVOKABLE QString version() const;
  // repo: a project as DaemonState gives it to the views; now: ViewClock.now.
  Q_INVOKABLE QString cardMeta(const QVariantMap& repo, const QVariant& now = {}) const;
  Q_INVOKABLE int changedSongs(const QVariantMap& repo) const;
  Q_INVOKABLE QString notice(const QString& repoName, const QVariant& file) const;
  // action: Navigation.noticeAction; fitted into `maxLines` lines of `width`.
  Q_INVOKABLE QString fittedNotice(const QString& repoName, const QVariant& file, int action, const QFont& font,
                                   qreal width, int maxLines) const;
  Q_INVOKABLE QString watchPath(const QString& path) const;
  Q_INVOKABLE QString discoveredMeta(int setCount) const;
  Q_INVOKABLE QString trimmed(const QString& typed) const;
  Q_INVOKABLE QString keepPartsTogether(const QString& line) const;
  // Where the folder dialog opens.
  Q_INVOKABLE QUrl homeFolder() const;
  // Unix seconds (or null) to "just now", "5m ago", …; null stays null.
  Q_INVOKABLE QVariant relativeTimeString(const QVariant& fromUnix, const QVariant& now = {}) const;

  // Tests pin the clock and the home folder.
  void setNow(double nowUnix) { now_ = nowUnix; }
  void setHome(const QString& home) { home_ = home; }

 private:
  double nowUnix(const QVariant& given) const;
  std::optional<double> now_;
  std::optional<QString> home_;
};

// The song records of a view map, as the meta line reads them.
std::vector<app::FileState> songsOfViewMap(const QVariantMap& repo);

}  // namespace tarno::shell
