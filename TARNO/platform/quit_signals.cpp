/*
 * Routes SIGINT, SIGTERM and SIGHUP to the event loop through a socket pair: the handler writes
 * each signal's number as one byte, and a QSocketNotifier on the other end reads the bytes and
 * calls onQuit once per byte.
 */
#include "platform/quit_signals.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarno::app::platform {
namespace {

int signalPipe[2] = {-1, -1};

void writeByte(int signalNumber) {
  const char byte = char(signalNumber);
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Ignored since the program started: whoever started it (nohup) asked for that.
bool startedIgnoring(int signalNumber) {
  struct sigaction current {};
  return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void onQuitSignals(std::function<void(int signalNumber)> onQuit) {
  // Both ends are non-blocking, so the read loop stops once the socket is empty and a full socket
  // drops a byte instead of blocking the handler; if the pair cannot be made, no handler is
  // installed.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [onQuit = std::move(onQuit)] {
    char bytes[16];
    for (ssize_t got; (got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;)
      for (ssize_t i = 0; i < got; ++i) onQuit(bytes[i]);
  });
  struct sigaction action {};
  action.sa_handler = writeByte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  if (!startedIgnoring(SIGHUP)) ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace tarno::app::platform
