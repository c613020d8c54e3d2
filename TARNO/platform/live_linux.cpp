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
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

#include "platform/desktop_entry.hpp"
#include "platform/launcher_script.hpp"
#include "platform/wine_shortcut.hpp"

namespace tarno::app::platform {
namespace {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using Connection = std::unique_ptr<xcb_connection_t, FreeWith<xcb_disconnect>>;
template <class T>
using Reply = std::unique_ptr<T, FreeWith<free>>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> windowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netWmPid) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

bool acceptsDelete(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t deleteAtom) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
  if (!reply) return false;
  auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
  return std::find(atoms, atoms + count, deleteAtom) != atoms + count;
}

void collectWindows(xcb_connection_t* c, xcb_window_t parent, std::vector<xcb_window_t>& out, int depth) {
  if (depth > 8) return;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!tree) return;
  xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    out.push_back(children[i]);
    collectWindows(c, children[i], out, depth + 1);
  }
}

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

// The X display a process shows on, as its environment tells; nothing when
// it names none.
std::optional<QByteArray> displayOf(pid_t pid) {
  QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!environment.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& entry : environment.readAll().split('\0'))
    if (entry.startsWith("DISPLAY=")) return entry.mid(8);
  return std::nullopt;
}

// The file a program name or path runs, links resolved; empty when none.
QString programPath(const QString& program) {
  const QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
  return found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath();
}

// A file the kernel runs through an interpreter ("#!").
bool isScript(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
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

LinuxLivePlatform::LinuxLivePlatform(QString home) : home_(std::move(home)) {}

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
  const auto verified = [&](const ProcessImage& image) -> std::optional<QString> {
    for (const LiveProgram& program : live.programs)
      if (runsProgram(program.exec, program.resolved, image)) return program.entryId;
    return std::nullopt;
  };
  Scan found;
  const QByteArray ours = qgetenv("DISPLAY");
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  const QFileInfoList procs = QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& proc : procs) {
    bool numeric = false;
    pid_t pid = proc.fileName().toInt(&numeric);
    if (!numeric || pid == self || proc.ownerId() != uid) continue;
    // A Live shown on another display is no Live of this desktop: its
    // windows cannot be asked to close from here.
    const std::optional<QByteArray> display = displayOf(pid);
    if (!ours.isEmpty() && display && *display != ours) continue;
    const ProcessImage image = processImage(pid);
    const std::optional<QString> entryId = verified(image);
    // One that names no display may show its windows where this app cannot
    // reach them (a Wayland session), and a signal would end it without
    // asking about unsaved work: it is left to the musician.
    if (!entryId || (!ours.isEmpty() && !display)) {
      if (entryId || looksLikeLive(image, live.launchers)) found.unverified = true;
      continue;
    }
    if (!pidfds_.contains(pid)) {
      int fd = int(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      // Checked again through the pidfd's process: the pid may have been
      // taken by another between the look and the open.
      if (verified(processImage(pid)) != entryId) {
        ::close(fd);
        continue;
      }
      pidfds_[pid] = fd;
    }
    found.verified.push_back(LiveInstance{.handle = pid, .application = *entryId});
  }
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
      // Live's process runs the program the script ends by running.
      if (isScript(resolved)) {
        live.launchers.append(resolved);
        const auto inner = scriptProgram(resolved, home_);
        if (!inner) continue;
        program = *inner;
        resolved = program.wine ? QString() : programPath(program.program);
        if (!program.wine && (resolved.isEmpty() || isScript(resolved))) continue;
      }
    }
    // Under Wine the Windows program is compared as written; a shortcut
    // (.lnk) stands for the program it names.
    if (program.wine) {
      const auto target = throughShortcut(program, home_);
      if (!target) continue;
      program = *target;
    }
    live.programs.push_back({.exec = program, .resolved = resolved, .entryId = entry.id});
  }
  return live;
}

std::vector<LiveInstance> LinuxLivePlatform::runningLive() { return scan().verified; }

bool LinuxLivePlatform::unverifiedLiveRunning() {
  const Scan found = scan();
  return found.verified.empty() && found.unverified;
}

bool LinuxLivePlatform::hasEnded(const LiveInstance& live) {
  auto known = pidfds_.find(live.handle);
  if (known == pidfds_.end()) return true;
  pollfd p{.fd = known->second, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) != 0;
}

Result<void> LinuxLivePlatform::askToQuit(const LiveInstance& live) {
  auto known = pidfds_.find(live.handle);
  if (known == pidfds_.end()) return Failure{QStringLiteral("Unknown Ableton Live process")};
  const pid_t pid = known->first;
  const int pidfd = known->second;
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    return Failure{QStringLiteral("No X display to ask Ableton Live to quit on")};
  int screen = 0;
  Connection c(xcb_connect(nullptr, &screen));
  if (!c || xcb_connection_has_error(c.get()))
    return Failure{QStringLiteral("Cannot open the X display to ask Ableton Live to quit")};
  xcb_atom_t netWmPid = atom(c.get(), "_NET_WM_PID");
  xcb_atom_t protocols = atom(c.get(), "WM_PROTOCOLS");
  xcb_atom_t deleteWindow = atom(c.get(), "WM_DELETE_WINDOW");
  std::vector<xcb_window_t> windows;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it))
    collectWindows(c.get(), it.data->root, windows, 0);
  int asked = 0;
  for (xcb_window_t window : windows) {
    if (windowPid(c.get(), window, netWmPid) != uint32_t(pid)) continue;
    if (!acceptsDelete(c.get(), window, protocols, deleteWindow)) continue;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    ++asked;
  }
  // A round trip before the connection ends: the X server closes a client
  // that has hung up without handling the requests it has not read yet, so
  // the close messages could be lost.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  if (asked > 0 && !sync)
    return Failure{QStringLiteral("The X display closed while asking Ableton Live to quit")};
  // A process without a window has no unsaved work to ask about; Live is
  // never killed outright.
  if (asked == 0 && ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0)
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
