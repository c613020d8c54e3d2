#pragma once
// A connected Unix-domain stream socket to a path, refused unless the peer
// runs as the expected user: another user's socket is no daemon of ours.

#include <QByteArray>

#include <sys/types.h>

#include "result.hpp"

namespace tarno::app::platform {

// Linux keeps the path in 108 bytes with its terminating NUL.
inline constexpr qsizetype kMaxSocketPathBytes = 107;

// The connected descriptor (blocking, close-on-exec), or why there is none.
Result<int> connectUnixSocket(const QByteArray& path, uid_t expectedPeerUid);

}  // namespace tarno::app::platform
