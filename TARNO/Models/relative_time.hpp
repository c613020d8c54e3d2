#pragma once
// The short age of a moment for the views: "just now", "5m ago", "3h ago",
// "2d ago".

#include <QString>

#include <optional>

namespace tarno::app {

// `nowUnix` is the current time in seconds since 1970; the views pass the clock.
std::optional<QString> relativeTimeString(std::optional<qint64> fromUnix, double nowUnix);
std::optional<QString> relativeTimeString(std::optional<qint64> fromUnix);

}  // namespace tarno::app
