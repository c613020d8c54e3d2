#include "platform/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarno::app::platform {
namespace {

Failure posixFailure(const char* what, int err) {
  return Failure{QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)))};
}

}  // namespace

Result<int> connectUnixSocket(const QByteArray& path, uid_t expectedPeerUid) {
  sockaddr_un address{};
  static_assert(sizeof(address.sun_path) == kMaxSocketPathBytes + 1);
  if (path.size() > kMaxSocketPathBytes)
    return Failure{QStringLiteral("Socket path is longer than %1 bytes").arg(kMaxSocketPathBytes)};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posixFailure("socket", errno);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int err = errno;
    ::close(fd);
    return posixFailure("connect", err);
  }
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
