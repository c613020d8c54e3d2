#pragma once
// What a file on disk holds, in short: whether an action changed a song's
// bytes is told by its digest before and after.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarno::app {

// The SHA-256 of the file's bytes; nothing when it is absent or unreadable.
std::optional<QByteArray> fileDigest(const QString& path);

}  // namespace tarno::app
