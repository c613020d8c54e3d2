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

}  // namespace tarno::app::testing
