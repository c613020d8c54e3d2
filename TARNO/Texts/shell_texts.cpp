/*
 * Computes the strings the shell's views show: footer status, version, card meta lines, Live
 * relaunch notices, labels for choosing among running Lives, watch paths and picker labels.
 * ShellTexts unpacks QML maps into records and passes them to the plain functions. Times come from
 * the moment QML passes, else a test's pinned moment, else the wall clock; the home folder is
 * pinned the same way.
 */
#include "Texts/shell_texts.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QVariantMap>

#include <algorithm>

#include "Models/relative_time.hpp"
#include "Models/view_maps.hpp"
#include "Texts/count_text.hpp"
#include "Texts/middle_elider.hpp"
#include "Texts/song_texts.hpp"
#include "Shell/view_clock.hpp"

namespace tarno::shell {

bool tagsEqual(const QString& a, const QString& b) {
  // Equal strings skip normalizing; otherwise both go to NFC, so a precomposed "é" matches "e"
  // followed by a combining accent.
  return a == b ||
         a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString selectedLabel(const std::vector<PickerOption>& options, const QString& selection) {
  // Scans in order, so with duplicate tags the first option's label wins.
  for (const PickerOption& option : options)
    if (tagsEqual(option.tag, selection)) return option.label;
  return selection;
}

QString footerDetailText(app::DaemonState::ConnectionState state, std::optional<qsizetype> projectCount) {
  using State = app::DaemonState::ConnectionState;
  switch (state) {
    case State::Connecting: return QStringLiteral("daemon \u00b7 connecting\u2026");
    case State::Disconnected: return QStringLiteral("daemon \u00b7 offline");
    case State::Connected: break;
  }
  // Once the count is known: "daemon · watching 3 projects"; zero reads "0 projects".
  if (!projectCount) return QStringLiteral("daemon \u00b7 connected");
  return QStringLiteral("daemon \u00b7 watching ") + countText(*projectCount, QStringLiteral("project"));
}

QString versionText(const QVariant& shortVersion) {
  // Only a variant holding a QString counts; a number or an invalid variant reads "v?".
  if (shortVersion.typeId() == QMetaType::QString) return QStringLiteral("v") + shortVersion.toString();
  return QStringLiteral("v?");
}

QString fileSizeText(qint64 bytes) {
  // A fixed English (US) locale keeps the decimal point and unit words the same on every system;
  // with one decimal, 4,200,000 reads "4.2 MB".
  return QLocale(QLocale::English, QLocale::UnitedStates)
      .formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString cardMetaLine(const std::vector<app::FileState>& songs, qint64 sizeBytes, double nowUnix) {
  QStringList parts{countText(songs.size(), QStringLiteral("song"))};
  // A size of zero or below is left out.
  if (sizeBytes >= 1) parts << fileSizeText(sizeBytes);
  // The newest save Live made; without one, when the songs were first tracked.
  const app::FileState* newest = nullptr;
  // Songs never saved never win; a real save from Live outranks a registration whatever their
  // times, and only between two of the same kind does the later time win. Example: a save at 100
  // beats a registration at 200.
  const auto newer = [](const app::FileState& a, const app::FileState* b) {
    if (!a.lastSaved) return false;
    if (!b) return true;
    if (a.lastSavedIsRegistration != b->lastSavedIsRegistration) return !a.lastSavedIsRegistration;
    return *a.lastSaved > *b->lastSaved;
  };
  for (const app::FileState& song : songs)
    if (newer(song, newest)) newest = &song;
  if (newest) parts << *savedPart(*newest, nowUnix);
  return parts.join(QStringLiteral(" \u00b7 "));
}

int changedCount(const std::vector<app::FileState>& songs) {
  return int(std::count_if(songs.begin(), songs.end(),
                           [](const app::FileState& s) { return s.changedSinceVersion; }));
}

namespace {

QString noticeSetName(const app::AbletonNotice& notice) {
  return notice.file ? *notice.file : notice.repoName + QStringLiteral("'s current set");
}

QString noticeWith(const app::AbletonNotice& notice, const QString& set) {
  // Worded for what rewrote the set, and short: the banner gives it three lines.
  QString before;
  switch (notice.action) {
    case app::AbletonAction::Switch: before = QStringLiteral("the switch"); break;
    case app::AbletonAction::Merge: before = QStringLiteral("the merge"); break;
    case app::AbletonAction::Resolve: before = QStringLiteral("you chose a side"); break;
    case app::AbletonAction::Restore: before = QStringLiteral("the restore"); break;
  }
  return QStringLiteral("Live still has ") + set + QStringLiteral(" from before ") + before +
         QStringLiteral(" \u2014 don't save it. Relaunch loads the new one.");
}

// The start and end of `name` around "…", `keep` characters in all.
QString middleOf(const QString& name, qsizetype keep) {
  // Example: keep 5 of "Summer Tune.als" gives "Sum…ls".
  return name.left((keep + 1) / 2) + QChar(0x2026) + name.right(keep / 2);
}

}  // namespace

QString noticeMessage(const app::AbletonNotice& notice) { return noticeWith(notice, noticeSetName(notice)); }

QString fittedNoticeMessage(const app::AbletonNotice& notice, const QFont& font, qreal width, int maxLines) {
  const QString name = noticeSetName(notice);
  const QString full = noticeWith(notice, name);
  auto fits = [&](const QString& text) { return wrappedLineCount(text, font, width) <= maxLines; };
  // A zero or negative width cannot be measured against, so the full text is returned.
  if (width <= 0 || fits(full)) return full;
  // The longest shortened name that fits; a name cut to one character that
  // still does not fit is the best there is.
  qsizetype low = 1, high = name.size() - 1, best = 1;
  while (low <= high) {
    const qsizetype keep = (low + high) / 2;
    if (fits(noticeWith(notice, middleOf(name, keep)))) {
      best = keep;
      low = keep + 1;
    } else {
      high = keep - 1;
    }
  }
  return noticeWith(notice, middleOf(name, best));
}

QString liveChoiceLabel(const app::LiveInstance& live) {
  QString name = live.name.isEmpty() ? QStringLiteral("Ableton Live") : live.name;
  // Drops "Ableton " (8 characters): "Ableton Live 12 Suite" becomes "Live 12 Suite"; the default
  // "Ableton Live" lacks the trailing space and stays whole.
  if (name.startsWith(QStringLiteral("Ableton Live "))) name = name.mid(8);
  // The first title titledSet recognises supplies the set; with none the label is the name alone.
  for (const QString& title : live.titles)
    if (const auto shown = app::ableton_bridge::titledSet(title)) return name + QStringLiteral(" \u00b7 ") + shown->set;
  return name;
}

namespace {

// The main window's title without Live's own part: "Song* [Project]".
QString titleHead(const app::LiveInstance& live) {
  static const QString marker = QStringLiteral(" - Ableton Live");
  for (const QString& title : live.titles)
    if (app::ableton_bridge::titledSet(title)) return title.left(title.lastIndexOf(marker)).trimmed();
  return {};
}

// The places of `labels` that read like another.
QList<qsizetype> alike(const QStringList& labels) {
  QList<qsizetype> found;
  for (qsizetype i = 0; i < labels.size(); ++i)
    if (labels.count(labels[i]) > 1) found.append(i);
  return found;
}

}  // namespace

QStringList liveChoiceLabels(const std::vector<app::LiveInstance>& lives) {
  QStringList labels;
  for (const app::LiveInstance& live : lives) labels.append(liveChoiceLabel(live));
  // The untouched labels are kept for the pid pass, which builds on the short form even where the
  // title pass changed a label.
  const QStringList plain = labels;
  // The whole title where it tells them apart ("Song*" unsaved, another
  // project); where it does not, the short label with the process id.
  for (const qsizetype i : alike(plain)) {
    // A copy without titles, so liveChoiceLabel yields only the shortened name; the title head
    // then supplies set and project.
    const QString name = liveChoiceLabel({.handle = lives[i].handle, .application = {}, .name = lives[i].name,
                                          .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}});
    if (const QString head = titleHead(lives[i]); !head.isEmpty()) labels[i] = name + QStringLiteral(" \u00b7 ") + head;
  }
  // Runs on the labels after the title pass: those still alike, such as two Lives showing the same
  // title, get the plain label and their process id.
  for (const qsizetype i : alike(labels)) labels[i] = plain[i] + QStringLiteral(" \u00b7 pid %1").arg(lives[i].handle);
  return labels;
}

QString liveChoiceText(const std::optional<app::AbletonNotice>& notice) {
  if (!notice)
    return QStringLiteral("Several Lives are running \u2014 choose the one to relaunch.");
  return QStringLiteral("Several Lives are running and TARNO can't tell which has ") + noticeSetName(*notice) +
         QStringLiteral(" \u2014 choose the one to quit and reopen it in.");
}

QString displayedWatchPath(const QString& path, const QString& home) {
  QString base = home;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  // An empty home or the root would prefix every path, so no "~" is used then.
  if (base.isEmpty() || base == QLatin1String("/")) return path;
  if (path == base) return QStringLiteral("~");
  // Needs a slash after the home: "/home/u/Music" reads "~/Music" while "/home/user" stays whole.
  if (path.startsWith(base + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(base.size());
  return path;
}

QString discoveredMetaLine(qsizetype setCount) {
  return QStringLiteral("UNTRACKED \u00b7 ") + countText(setCount, QStringLiteral("set")).toUpper();
}

QString trimmedName(const QString& typed) { return typed.trimmed(); }

QString keepPartsTogether(const QString& line) {
  const QChar noBreak(0x00A0);
  QStringList parts = line.split(QStringLiteral(" \u00b7 "));
  // Example: "3 songs · 4.2 MB" becomes "3 songs", a no-break space, then "· 4.2 MB", with
  // no-break spaces inside each part; the space after the dot is the only place left to wrap.
  for (QString& part : parts) part.replace(QLatin1Char(' '), noBreak);
  // The dot stays at the end of the line it closes.
  return parts.join(QString(noBreak) + QStringLiteral("\u00b7 "));
}

std::vector<app::FileState> songsOfViewMap(const QVariantMap& repo) {
  std::vector<app::FileState> songs;
  for (const QVariant& entry : repo.value("fileStates").toList())
    songs.push_back(app::fileStateFromViewMap(entry.toMap()));
  return songs;
}

QString ShellTexts::selectedLabel(const QVariantList& options, const QString& selection) const {
  std::vector<PickerOption> list;
  list.reserve(options.size());
  for (const QVariant& option : options) {
    const QVariantMap map = option.toMap();
    list.push_back({map.value("tag").toString(), map.value("label").toString()});
  }
  return shell::selectedLabel(list, selection);
}

bool ShellTexts::tagsEqual(const QString& a, const QString& b) const { return shell::tagsEqual(a, b); }

QString ShellTexts::footerDetail(int connectionState, int projectCount, bool projectKnown) const {
  // The int is cast straight to the enum, so QML must pass its values; projectCount is read only
  // when projectKnown.
  return footerDetailText(app::DaemonState::ConnectionState(connectionState),
                          projectKnown ? std::optional<qsizetype>(projectCount) : std::nullopt);
}

QString ShellTexts::version() const {
  // An empty application version becomes an invalid variant, which versionText reads as "v?".
  return versionText(QCoreApplication::applicationVersion().isEmpty()
                         ? QVariant()
                         : QVariant(QCoreApplication::applicationVersion()));
}

QString ShellTexts::cardMeta(const QVariantMap& repo, const QVariant& now) const {
  return cardMetaLine(songsOfViewMap(repo), repo.value("sizeBytes").toLongLong(), nowUnix(now));
}

QVariant ShellTexts::relativeTimeString(const QVariant& fromUnix, const QVariant& now) const {
  // Null or missing stays null for QML rather than becoming an empty string.
  if (!fromUnix.isValid() || fromUnix.isNull()) return {};
  return *app::relativeTimeString(fromUnix.toLongLong(), nowUnix(now));
}

double ShellTexts::nowUnix(const QVariant& given) const { return momentOr(given, now_ ? *now_ : wallClockNow()); }

int ShellTexts::changedSongs(const QVariantMap& repo) const { return changedCount(songsOfViewMap(repo)); }

QString ShellTexts::notice(const QString& repoName, const QVariant& file) const {
  app::AbletonNotice n{repoName, {}, {}};
  if (file.isValid() && !file.isNull()) n.file = file.toString();
  return noticeMessage(n);
}

QString ShellTexts::fittedNotice(const QString& repoName, const QVariant& file, int action, const QFont& font,
                                 qreal width, int maxLines) const {
  app::AbletonNotice n{repoName, {}, {}};
  if (file.isValid() && !file.isNull()) n.file = file.toString();
  // An action outside Switch to Restore leaves the record's default action in place.
  if (action >= int(app::AbletonAction::Switch) && action <= int(app::AbletonAction::Restore))
    n.action = app::AbletonAction(action);
  return fittedNoticeMessage(n, font, width, maxLines);
}

QString ShellTexts::watchPath(const QString& path) const {
  // A pinned test home wins over the real home folder; homeFolder picks the same way.
  return displayedWatchPath(path, home_ ? *home_ : QDir::homePath());
}

QString ShellTexts::discoveredMeta(int setCount) const { return discoveredMetaLine(setCount); }

QString ShellTexts::trimmed(const QString& typed) const { return trimmedName(typed); }

QString ShellTexts::keepPartsTogether(const QString& line) const { return shell::keepPartsTogether(line); }

QUrl ShellTexts::homeFolder() const { return QUrl::fromLocalFile(home_ ? *home_ : QDir::homePath()); }

}  // namespace tarno::shell
