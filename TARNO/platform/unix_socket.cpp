#include "platform/unix_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarno::app::platform {
namespace {

Failure posixFailure(const char* what, int err) {
  return Failure{QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)))};
}

}  // namespace

Result<UnixConnect> UnixConnect::open(const QByteArray& path) {
  sockaddr_un address{};
  static_assert(sizeof(address.sun_path) == kMaxSocketPathBytes + 1);
  if (path.size() > kMaxSocketPathBytes)
    return Failure{QStringLiteral("Socket path is longer than %1 bytes").arg(kMaxSocketPathBytes)};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return posixFailure("socket", errno);
  return UnixConnect(fd, address);
}

UnixConnect::UnixConnect(UnixConnect&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(other.address_) {}

UnixConnect::~UnixConnect() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> UnixConnect::step() {
  if (fd_ < 0) return Failure{QStringLiteral("connect: the socket was handed over")};
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_));
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 || errno == EISCONN) return true;
  // A full queue answers EAGAIN on a Unix socket; the others are the general
  // non-blocking connect in flight.
  if (errno == EAGAIN || errno == EINPROGRESS || errno == EALREADY) return false;
  return posixFailure("connect", errno);
}

Result<int> UnixConnect::take(uid_t expectedPeerUid) {
  int fd = std::exchange(fd_, -1);
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) {
    int err = errno;
    ::close(fd);
    return posixFailure("SO_PEERCRED", err);
  }
  if (peer.uid != expectedPeerUid) {
    ::close(fd);
    return Failure{QStringLiteral("The socket belongs to another user (uid %1)").arg(peer.uid)};
  }
  return fd;
}

}  // namespace tarno::app::platform
