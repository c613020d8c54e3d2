#pragma once
// A song's variation branches as the daemon names them: "song/<slug>/<variation>",
// where the slug is the song's file name cleaned for a branch name (white-space
// runs become "-", characters git refuses go). The app needs the slug to tell
// a variation's short name from a full branch name the daemon hands back.

#include <QString>

namespace tarno::app {

// The daemon's slug of a song file name; a name with nothing usable left
// gets the daemon's stable "unnamed-<hash>" instead.
QString songBranchSlug(const QString& file);
// "song/<slug>/".
QString songBranchPrefix(const QString& file);
// The variation's short name when `branch` is one of this song's branches;
// any other name unchanged.
QString variationOfBranch(const QString& branch, const QString& file);

}  // namespace tarno::app
