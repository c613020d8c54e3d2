#pragma once
// A count with its noun, the noun agreeing with the number.

#include <QString>

namespace tarno::shell {

// "0 songs", "1 song", "2 songs"; `plural` for a noun that takes more than an "s".
QString countText(qint64 count, const QString& noun, const QString& plural = {});

}  // namespace tarno::shell
