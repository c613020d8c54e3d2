#include "platform/live_linux.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/desktop_entry.hpp"
#include "platform/launcher_script.hpp"
#include "platform/wine_shortcut.hpp"
#include "platform/x_display.hpp"

namespace tarno::app::platform {
namespace {

ProcessImage processImage(pid_t pid) {
  ProcessImage image{.executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
                     .commandLine = {}};
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!cmdline.open(QIODevice::ReadOnly)) return image;
  QByteArray bytes = cmdline.readAll();
  if (bytes.endsWith('\0')) bytes.chop(1);
  for (const QByteArray& word : bytes.split('\0')) image.commandLine.append(QFile::decodeName(word));
  return image;
}

// A process's environment; empty when it cannot be read.
QList<QByteArray> environmentOf(pid_t pid) {
  QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!environment.open(QIODevice::ReadOnly)) return {};
  return environment.readAll().split('\0');
}

std::optional<QByteArray> variable(const QList<QByteArray>& environment, const QByteArray& name) {
  for (const QByteArray& entry : environment)
    if (entry.startsWith(name) && entry.size() > name.size() && entry[name.size()] == '=')
      return entry.mid(name.size() + 1);
  return std::nullopt;
}

// The path a program name or path is started by (through PATH, links
// kept); empty when none, and for a relative path, which names a file only
// in the folder it is run from.
QString programFound(const QString& program) {
  if (program.contains(u'/') && !program.startsWith(u'/')) return {};
  return program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
}

// The file a program name or path runs, links resolved; empty when none.
QString programPath(const QString& program) {
  const QString found = programFound(program);
  return found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath();
}

// The files a process holds open (the regular files of /proc/<pid>/fd) and
// the folder it works in: where they lie tells which copy of a project it
// has open.
constexpr int kMaxOpenFiles = 4096;
QStringList openFilesOf(pid_t pid) {
  QStringList files;
  const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    if (files.size() >= kMaxOpenFiles) break;
    const QString target = QFile::symLinkTarget(fds + u'/' + fd);
    if (target.startsWith(u'/') && !target.startsWith(QStringLiteral("/dev/")) &&
        !target.startsWith(QStringLiteral("/proc/")) && !target.endsWith(QStringLiteral(" (deleted)")))
      files.append(target);
  }
  return files;
}

// The process a process was started by; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // "pid (name) state ppid …": the name may hold spaces and parentheses.
  const qsizetype after = text.lastIndexOf(')');
  if (after < 0) return 0;
  const QList<QByteArray> fields = text.mid(after + 2).split(' ');
  return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
}

// The set files a Live's command line names, as absolute paths: under Wine
// a Windows path lies in the process's prefix; a relative one in its folder.
QStringList setsOnCommandLine(pid_t pid, const ProcessImage& image, const QList<QByteArray>& environment,
                              const QString& home) {
  QStringList sets;
  for (const QString& word : image.commandLine.mid(1)) {
    if (!word.endsWith(QStringLiteral(".als"), Qt::CaseInsensitive)) continue;
    QString path;
    if (word.size() > 2 && word[0].isLetter() && word[1] == u':') {
      const auto named = variable(environment, "WINEPREFIX");
      const QString prefix = named ? QFile::decodeName(*named) : home + QStringLiteral("/.wine");
      path = unixPathInPrefix(prefix, QString(word).replace(u'/', u'\\'));
    } else if (word.startsWith(u'/')) {
      path = word;
    } else {
      const QString folder = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
      if (!folder.isEmpty()) path = folder + u'/' + word;
    }
    if (!path.isEmpty()) sets.append(QDir::cleanPath(path));
  }
  return sets;
}

// The prefix Wine runs the entry's program in.
QString winePrefix(const ExecProgram& program, const QString& home) {
  for (const QString& assignment : program.assignments)
    if (assignment.startsWith(QStringLiteral("WINEPREFIX="))) return assignment.mid(11);
  return qEnvironmentVariable("WINEPREFIX", home + QStringLiteral("/.wine"));
}

// A Wine program seen through the shortcut it names (directly, or through
// start.exe /Unix as Wine's desktop shortcuts do): the shortcut's target with
// the words after it. Nothing when the shortcut cannot be read: a Live started
// through it cannot be told.
std::optional<ExecProgram> throughShortcut(ExecProgram program, const QString& home) {
  qsizetype at = 0;
  bool unixPath = false;
  if (foldedFileName(program.words.front()) == u"start.exe") {
    at = 1;
    if (at < program.words.size() && program.words[at].compare(QStringLiteral("/unix"), Qt::CaseInsensitive) == 0) {
      unixPath = true;
      ++at;
    }
    if (at >= program.words.size()) return std::nullopt;
  }
  if (!program.words[at].endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive))
    return at == 0 ? std::optional(program) : std::nullopt;
  const QString file =
      unixPath ? program.words[at] : unixPathInPrefix(winePrefix(program, home), program.words[at]);
  if (file.isEmpty()) return std::nullopt;
  const auto target = readShortcut(file);
  if (!target) return std::nullopt;
  // The shortcut's own arguments come before the entry's.
  QStringList words{QString(target->path).replace(u'%', QStringLiteral("%%"))};
  if (target->hasArguments) words.append(QStringLiteral("%F"));
  program.words = words + program.words.mid(at + 1);
  return program;
}

Result<void> startDetached(const QStringList& argv) {
  if (argv.isEmpty()) return Failure{QStringLiteral("The desktop entry has no program")};
  QString program = argv.front();
  if (!program.contains(u'/')) {
    QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return Failure{QStringLiteral("'%1' is not installed").arg(program)};
    program = found;
  }
  if (!QProcess::startDetached(program, argv.mid(1)))
    return Failure{QStringLiteral("Could not start '%1'").arg(program)};
  return {};
}

}  // namespace

LinuxLivePlatform::LinuxLivePlatform(QString home, ProcessTable* processes)
    : home_(std::move(home)), processes_(processes) {
  if (!processes_) {
    ownTable_ = std::make_unique<UserProcesses>();
    processes_ = ownTable_.get();
  }
}

LinuxLivePlatform::~LinuxLivePlatform() {
  for (auto& [pid, fd] : pidfds_) ::close(fd);
}

LinuxLivePlatform::Scan LinuxLivePlatform::scan() {
  // Forget the ones that have ended first: their pids may be taken again.
  for (auto it = pidfds_.begin(); it != pidfds_.end();) {
    pollfd p{.fd = it->second, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 0) != 0) {
      ::close(it->second);
      it = pidfds_.erase(it);
    } else {
      ++it;
    }
  }
  const LivePrograms live = livePrograms();
  // The entry whose program the process runs.
  const auto verified = [&](const ProcessImage& image) -> const LiveProgram* {
    for (const LiveProgram& program : live.programs)
      if (runsProgram(program.exec, program.resolved, image)) return &program;
    return nullptr;
  };
  Scan found;
  std::vector<pid_t> lookAlikes;
  const QByteArray ours = qgetenv("DISPLAY");
  for (const pid_t pid : processes_->processes()) {
    // A Live shown on another display is no Live of this desktop: its
    // windows cannot be asked to close from here. One display may be
    // spelled several ways (":71", ":71.0").
    const QList<QByteArray> environment = environmentOf(pid);
    const std::optional<QByteArray> display = variable(environment, "DISPLAY");
    if (!ours.isEmpty() && display && !sameDisplay(*display, ours)) continue;
    const ProcessImage image = processImage(pid);
    const LiveProgram* program = verified(image);
    // One that names no display may show its windows where this app cannot
    // reach them (a Wayland session), and a signal would end it without
    // asking about unsaved work: it is left to the musician.
    if (!program || (!ours.isEmpty() && !display)) {
      // Live's own Windows program run with other words may be Live,
      // started in a way the entries do not show.
      const bool livesOwn = std::any_of(live.programs.begin(), live.programs.end(), [&](const LiveProgram& known) {
        return runsWindowsProgram(known.exec, image);
      });
      if (program || livesOwn ||
          looksLikeLive(image, live.launchers, live.relativePrograms, live.reachable, live.untold))
        lookAlikes.push_back(pid);
      continue;
    }
    if (!pidfds_.contains(pid)) {
      int fd = int(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      // Checked again through the pidfd's process: the pid may have been
      // taken by another between the look and the open.
      if (verified(processImage(pid)) != program) {
        ::close(fd);
        continue;
      }
      pidfds_[pid] = fd;
    }
    found.verified.push_back(LiveInstance{.handle = pid,
                                          .application = program->entryId,
                                          .name = program->entryName,
                                          .titles = {},
                                          .startedWith = setsOnCommandLine(pid, image, environment, home_),
                                          .openFiles = openFilesOf(pid),
                                          .folder = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid))});
  }
  // A launcher that runs a verified Live as its child is no Live of its own.
  std::set<pid_t> launchersOfVerified;
  for (const LiveInstance& instance : found.verified) {
    pid_t at = parentOf(instance.handle);
    while (at > 1 && launchersOfVerified.insert(at).second) at = parentOf(at);
  }
  found.unverified = std::any_of(lookAlikes.begin(), lookAlikes.end(),
                                 [&](pid_t pid) { return !launchersOfVerified.contains(pid); });
  // Which set each holds, as its windows' titles name it.
  std::vector<pid_t> pids;
  for (const LiveInstance& instance : found.verified) pids.push_back(instance.handle);
  const std::map<pid_t, QStringList> titles = windowTitles(pids);
  for (LiveInstance& instance : found.verified)
    if (auto shown = titles.find(instance.handle); shown != titles.end()) instance.titles = shown->second;
  return found;
}

LinuxLivePlatform::LivePrograms LinuxLivePlatform::livePrograms() const {
  LivePrograms live;
  for (const DesktopEntry& entry : findLiveEntries(xdgDataDirs(home_))) {
    ExecProgram program = execProgram(entry.exec);
    if (program.program.isEmpty()) continue;
    QString resolved;
    if (!program.wine) {
      resolved = programPath(program.program);
      if (resolved.isEmpty()) continue;
      // A launcher script runs Live as its child, or becomes it with exec:
      // Live's process runs the program the script ends by running. Where
      // the script cannot be read to its end, a process running any program
      // it may run, or (from a folder it does not tell) a relative program
      // of it, looks like Live, yet cannot be verified.
      if (isScriptFile(resolved)) {
        live.launchers.append(resolved);
        const LauncherReading reading = readLauncher(resolved, programFound(program.program), home_);
        live.relativePrograms += reading.relativePrograms;
        if (!reading.program) {
          live.reachable += reading.reachable;
          live.untold = true;
          continue;
        }
        program = *reading.program;
        resolved = program.wine ? QString() : programPath(program.program);
        if (!program.wine && (resolved.isEmpty() || isScriptFile(resolved))) {
          live.untold = live.untold || !resolved.isEmpty();
          continue;
        }
      }
    }
    // Under Wine the Windows program is compared as written; a shortcut
    // (.lnk) stands for the program it names.
    if (program.wine) {
      const auto target = throughShortcut(program, home_);
      if (!target) {
        live.untold = true;
        continue;
      }
      program = *target;
    }
    live.programs.push_back({.exec = program, .resolved = resolved, .entryId = entry.id, .entryName = entry.name});
  }
  return live;
}

std::vector<LiveInstance> LinuxLivePlatform::runningLive() { return scan().verified; }

bool LinuxLivePlatform::unverifiedLiveRunning() { return scan().unverified; }

bool LinuxLivePlatform::hasEnded(const LiveInstance& live) {
  auto known = pidfds_.find(live.handle);
  if (known == pidfds_.end()) return true;
  pollfd p{.fd = known->second, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) != 0;
}

Result<void> LinuxLivePlatform::askToQuit(const LiveInstance& live) {
  auto known = pidfds_.find(live.handle);
  if (known == pidfds_.end()) return Failure{QStringLiteral("Unknown Ableton Live process")};
  const auto asked = askWindowsToClose(known->first);
  if (!asked) return asked.error();
  // A process without a window has no unsaved work to ask about; Live is
  // never killed outright.
  if (asked.value() == 0 && ::syscall(SYS_pidfd_send_signal, known->second, SIGTERM, nullptr, 0) != 0)
    return Failure{QStringLiteral("Cannot ask Ableton Live to quit")};
  return {};
}

std::optional<DesktopEntry> LinuxLivePlatform::entryToStart(const QString& application) const {
  const std::vector<DesktopEntry> entries = findLiveEntries(xdgDataDirs(home_));
  const auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const DesktopEntry& entry) { return entry.id == application; });
  if (!application.isEmpty() && same != entries.end()) return *same;
  return defaultLiveEntry(entries, xdgMimeappsLists(home_));
}

Result<void> LinuxLivePlatform::openSet(const QString& file, const QString& application) {
  if (auto entry = entryToStart(application)) return startDetached(execArguments(entry->exec, file));
  return startDetached({QStringLiteral("xdg-open"), file});
}

Result<void> LinuxLivePlatform::openLive(const QString& application) {
  auto entry = entryToStart(application);
  if (!entry) return Failure{ableton_bridge::kNotInstalled};
  return startDetached(execArguments(entry->exec, std::nullopt));
}

std::chrono::nanoseconds LinuxLivePlatform::now() {
  // Counts through suspend, so a wait across a sleep of the machine ends.
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace tarno::app::platform
