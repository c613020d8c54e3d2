#include "ableton_bridge.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tarno::app::ableton_bridge {
namespace {

// "Song.als" → "Song": the name Live gives a set.
QString setName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  if (name.endsWith(QStringLiteral(".als"), Qt::CaseInsensitive)) name.chop(4);
  return name;
}

QString projectName(const QString& path) { return QFileInfo(QFileInfo(path).absolutePath()).fileName(); }

bool sameFile(const QString& a, const QString& b) {
  const QString first = QFileInfo(a).canonicalFilePath();
  const QString second = QFileInfo(b).canonicalFilePath();
  if (!first.isEmpty() && !second.isEmpty()) return first == second;
  return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// Asks each of `lives` to quit and waits until all have ended: the installed
// Live the first ran (empty when there was none to quit).
QCoro::Task<Result<QString>> quitAndWait(LivePlatform& platform, std::vector<LiveInstance> lives) {
  if (lives.empty()) co_return QString();
  for (const LiveInstance& live : lives)
    if (auto asked = platform.askToQuit(live); !asked) co_return asked.error();
  const auto deadline = platform.now() + platform.quitTimeout();
  while (true) {
    if (std::all_of(lives.begin(), lives.end(), [&](const LiveInstance& live) { return platform.hasEnded(live); }))
      co_return lives.front().application;
    if (platform.now() > deadline) co_return Failure{kQuitTimedOut};
    auto pause = sleepFor(platform.pollInterval());
    co_await pause;
  }
}

std::optional<LiveInstance> chosenOf(const std::vector<LiveInstance>& running, ChosenLive chosen) {
  if (!chosen) return std::nullopt;
  const auto found = std::find_if(running.begin(), running.end(),
                                  [&](const LiveInstance& live) { return live.handle == *chosen; });
  if (found == running.end()) return std::nullopt;
  return *found;
}

// The regular .als files directly inside `folder`, hidden ones left out, in
// the file system's listing order (unsorted: it decides ties).
QFileInfoList setEntries(const QString& folder) {
  QFileInfoList sets;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
    if (!entry.isHidden() && entry.suffix().toLower() == u"als" && entry.isFile()) sets.append(entry);
  return sets;
}

}  // namespace

std::optional<TitledSet> titledSet(const QString& title) {
  static const QString marker = QStringLiteral(" - Ableton Live");
  const qsizetype at = title.lastIndexOf(marker);
  if (at < 0) return std::nullopt;
  const qsizetype after = at + marker.size();
  if (after < title.size() && title[after] != u' ') return std::nullopt;
  QString head = title.left(at).trimmed();
  TitledSet found;
  if (head.endsWith(u']')) {
    const qsizetype open = head.lastIndexOf(QStringLiteral(" ["));
    if (open >= 0) {
      found.project = head.mid(open + 2, head.size() - open - 3);
      head = head.left(open);
    }
  }
  if (head.endsWith(u'*')) head.chop(1);
  found.set = head.trimmed();
  if (found.set.isEmpty()) return std::nullopt;
  return found;
}

namespace {

// Where a path lies against the song's project folder: in it, in another
// folder of its name (a copy of the project), or neither. The nearest folder
// of that name counts, so a copy kept inside the project is a copy.
enum class Place { song, copy, neither };

Place placeOf(const QString& path, const QStringList& sets) {
  if (sets.isEmpty() || path.isEmpty()) return Place::neither;
  const QString folder = QDir::cleanPath(QFileInfo(sets.front()).absolutePath());
  const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
  const QString name = QFileInfo(folder).fileName();
  for (QString at = QDir::cleanPath(path); at.size() > 1; at = QFileInfo(at).path()) {
    if (QFileInfo(at).fileName() != name) continue;
    return at == folder || at == canonicalFolder ? Place::song : Place::copy;
  }
  return Place::neither;
}

// What a Live's set on its command line, its open files and its folder say
// of the song: `song` or `copy` when they agree, else `neither`. A set of
// another name it was started with says nothing: it has opened another since.
Place placeOf(const LiveInstance& live, const QStringList& sets) {
  bool song = false, copy = false;
  const auto note = [&](Place place) {
    song = song || place == Place::song;
    copy = copy || place == Place::copy;
  };
  for (const QString& started : live.startedWith) {
    if (std::any_of(sets.begin(), sets.end(), [&](const QString& set) { return sameFile(started, set); }))
      note(Place::song);
    else if (std::any_of(sets.begin(), sets.end(), [&](const QString& set) {
               return QFileInfo(started).fileName() == QFileInfo(set).fileName();
             }))
      note(placeOf(started, sets));
  }
  for (const QString& file : live.openFiles) note(placeOf(file, sets));
  note(placeOf(live.folder, sets));
  if (song == copy) return Place::neither;
  return song ? Place::song : Place::copy;
}

}  // namespace

Holding holding(const LiveInstance& live, const QStringList& sets) {
  bool titled = false, fits = false;
  for (const QString& title : live.titles) {
    const auto shown = titledSet(title);
    if (!shown) continue;
    titled = true;
    for (const QString& set : sets)
      if (shown->set == setName(set) && (shown->project.isEmpty() || shown->project == projectName(set))) fits = true;
  }
  if (titled && !fits) return Holding::other;
  const Place place = placeOf(live, sets);
  if (place == Place::song) return Holding::song;
  // What it was started with or works in may be a copy's, yet its title may
  // name the song it opened since.
  if (place == Place::copy) return titled ? Holding::copy : Holding::other;
  if (titled) return Holding::titled;
  // No window of a set yet (Live is starting): the set it was started with.
  return live.startedWith.isEmpty() ? Holding::unknown : Holding::other;
}

QuitPlan quitPlan(const std::vector<LiveInstance>& running, const QStringList& sets) {
  QuitPlan plan;
  std::vector<LiveInstance> titled, unknown, copy;
  for (const LiveInstance& live : running) {
    switch (holding(live, sets)) {
      case Holding::song: plan.quit.push_back(live); break;
      case Holding::titled: titled.push_back(live); break;
      case Holding::copy: copy.push_back(live); break;
      case Holding::unknown: unknown.push_back(live); break;
      case Holding::other: break;
    }
  }
  if (!plan.quit.empty()) return plan;
  // Titles that name the song in two Lives: copies of one project.
  std::vector<LiveInstance>& candidates = !titled.empty() ? titled : !unknown.empty() ? unknown : copy;
  if (candidates.size() == 1) plan.quit = std::move(candidates);
  else plan.choose = std::move(candidates);
  return plan;
}

bool mayHold(LivePlatform& platform, const QStringList& sets) {
  const std::vector<LiveInstance> running = platform.runningLive();
  return std::any_of(running.begin(), running.end(),
                     [&](const LiveInstance& live) { return holding(live, sets) != Holding::other; }) ||
         platform.unverifiedLiveRunning();
}

QCoro::Task<Result<Relaunched>> relaunch(LivePlatform& platform, QString file, QStringList sets, ChosenLive chosen) {
  if (sets.isEmpty()) sets = QStringList{file};
  // A Live that cannot be verified may hold the set whatever the others
  // hold: the set opened beside it would leave it with the old state.
  if (platform.unverifiedLiveRunning()) co_return Failure{kUnverified};
  const std::vector<LiveInstance> running = platform.runningLive();
  std::vector<LiveInstance> toQuit;
  if (auto picked = chosenOf(running, chosen)) {
    toQuit.push_back(*picked);
  } else {
    QuitPlan plan = quitPlan(running, sets);
    if (!plan.choose.empty()) co_return Relaunched{.choose = std::move(plan.choose)};
    toQuit = std::move(plan.quit);
  }
  auto quitting = quitAndWait(platform, std::move(toQuit));
  auto quit = co_await quitting;
  if (!quit) co_return quit.error();
  if (auto opened = platform.openSet(file, quit.value()); !opened) co_return opened.error();
  co_return Relaunched{};
}

QCoro::Task<Result<Relaunched>> relaunchApp(LivePlatform& platform, ChosenLive chosen) {
  const std::vector<LiveInstance> running = platform.runningLive();
  if (running.empty() && platform.unverifiedLiveRunning()) co_return Failure{kUnverified};
  std::vector<LiveInstance> toQuit;
  if (auto picked = chosenOf(running, chosen)) toQuit.push_back(*picked);
  else if (running.size() > 1) co_return Relaunched{.choose = running};
  else toQuit = running;
  auto quitting = quitAndWait(platform, std::move(toQuit));
  auto quit = co_await quitting;
  if (!quit) co_return quit.error();
  if (auto opened = platform.openLive(quit.value()); !opened) co_return opened.error();
  co_return Relaunched{};
}

QStringList setFiles(const QString& folder) {
  QStringList sets;
  for (const QFileInfo& entry : setEntries(folder)) sets.append(entry.absoluteFilePath());
  return sets;
}

std::optional<QString> mostRecentALS(const QString& folder) {
  std::optional<QFileInfo> best;
  for (const QFileInfo& entry : setEntries(folder)) {
    QDateTime modified = entry.lastModified();
    if (!best || (best->lastModified() < modified)) best = entry;
  }
  if (!best) return std::nullopt;
  return best->absoluteFilePath();
}

}  // namespace tarno::app::ableton_bridge
