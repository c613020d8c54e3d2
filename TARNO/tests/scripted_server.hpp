#pragma once
// A listening Unix socket whose one peer a test scripts by hand: it reads the
// request lines and writes whatever replies and events the test wants.

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tarno::app::testing {

class ScriptedServer {
 public:
  explicit ScriptedServer(const QString& path) {
    // Bound by hand: QLocalServer refuses paths that Linux still takes.
    QByteArray bytes = path.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(bytes.size()) >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ::unlink(bytes.constData());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 8) != 0) {
      ::close(fd);
      return;
    }
    ok_ = server_.listen(fd);
  }
  bool ok() const { return ok_; }

  QLocalSocket* peer() {
    if (!peer_ && server_.waitForNewConnection(0)) peer_ = server_.nextPendingConnection();
    return peer_;
  }
  bool waitPeer() { return QTest::qWaitFor([&] { return peer() != nullptr; }, 5000); }
  // Lines received so far.
  QList<QByteArray> lines() {
    if (peer()) buffer_ += peer_->readAll();
    QList<QByteArray> out = buffer_.split('\n');
    out.removeLast();
    return out;
  }
  bool waitLines(qsizetype count) {
    return QTest::qWaitFor([&] { return lines().size() >= count; }, 5000);
  }
  void write(const QByteArray& bytes) {
    peer_->write(bytes);
    peer_->flush();
  }
  void dropPeer() {
    peer_->abort();
    peer_ = nullptr;
    buffer_.clear();
  }

 private:
  QLocalServer server_;
  QLocalSocket* peer_ = nullptr;
  QByteArray buffer_;
  bool ok_ = false;
};

// A listening socket that takes no connection, as a stopped or swamped
// daemon's. With a full queue (one place, taken by a connection of its own)
// a connect finds no room; with room, connects succeed and nothing answers.
class SilentListener {
 public:
  enum class Queue { Full, Room };
  SilentListener(const QString& path, Queue queue) {
    QByteArray bytes = path.toUtf8();
    if (size_t(bytes.size()) >= sizeof(address_.sun_path)) return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, bytes.constData(), size_t(bytes.size()));
    ::unlink(bytes.constData());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
        ::listen(listener_, queue == Queue::Full ? 0 : 8) != 0)
      return;
    if (queue == Queue::Full) {
      int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(filler, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0) return;
      held_.push_back(filler);
    }
    ok_ = true;
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() {
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return ok_; }
  // Takes one queued connection, which makes room for another.
  void acceptOne() {
    int taken = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (taken >= 0) held_.push_back(taken);
  }

 private:
  sockaddr_un address_{};
  int listener_ = -1;
  std::vector<int> held_;
  bool ok_ = false;
};

}  // namespace tarno::app::testing
