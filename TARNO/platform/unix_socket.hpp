#pragma once
// A Unix-domain stream socket connected without blocking, refused unless the
// peer runs as the expected user: another user's socket is no daemon of ours.
// A daemon that is stopped or busy lets its listen queue fill; a blocking
// connect would then wait for as long as that lasts.

#include <QByteArray>

#include <sys/types.h>
#include <sys/un.h>

#include "result.hpp"

namespace tarno::app::platform {

// Linux keeps the path in 108 bytes with its terminating NUL.
inline constexpr qsizetype kMaxSocketPathBytes = 107;

// One connect in progress; owns its descriptor until take() hands it over.
class UnixConnect {
 public:
  // A non-blocking, close-on-exec socket for `path`, not yet connected.
  static Result<UnixConnect> open(const QByteArray& path);

  UnixConnect(UnixConnect&& other) noexcept;
  UnixConnect& operator=(UnixConnect&&) = delete;
  UnixConnect(const UnixConnect&) = delete;
  ~UnixConnect();

  // One try: true once connected, false while the listener's queue is full
  // (try again later), or why the connect failed.
  Result<bool> step();
  // The connected descriptor, if its peer runs as `expectedPeerUid`; the
  // descriptor is closed otherwise.
  Result<int> take(uid_t expectedPeerUid);

 private:
  UnixConnect(int fd, const sockaddr_un& address) : fd_(fd), address_(address) {}
  int fd_;
  sockaddr_un address_;
};

}  // namespace tarno::app::platform
