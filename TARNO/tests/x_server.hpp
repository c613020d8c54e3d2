#pragma once
// An X server (Xvfb) of a test's own. Xvfb picks the display number itself
// among the free ones and tells it once it accepts connections: a number the
// test guessed may be another test's server, one that ends with that test and
// takes every window on it along. It never resets: by default an X server
// resets when its last client leaves, and a client that connects meanwhile
// (a stand-in Live started right after the previous one ended) is dropped.

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarno::app::testing {

class XServer {
 public:
  // Starts Xvfb with one screen of `screen` ("640x480x24"); display() is
  // empty when Xvfb is not installed or did not come up.
  explicit XServer(const QString& screen) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // The number comes on descriptor 3; the server's chatter goes nowhere.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = program.toStdString();
    const std::string size = screen.toStdString();
    const std::string fd = std::to_string(kReadyFd);
    std::vector<const char*> argv{path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", size.c_str(),
                                  "-nolisten", "tcp", "-noreset", nullptr};
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()),
                                      environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) pid_ = -1;
    else display_ = readDisplay(ready[0]);
    ::close(ready[0]);
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":<n>", or empty when there is no server.
  const QString& display() const { return display_; }

 private:
  static constexpr int kReadyFd = 3;

  // The line Xvfb writes once it is ready; empty when it ends or stays silent.
  static QString readDisplay(int fd) {
    QByteArray number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!number.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[32];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;  // the server ended without a display
      number.append(buffer, got);
    }
    number = number.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
  }

  pid_t pid_ = -1;
  QString display_;
};

}  // namespace tarno::app::testing
