#pragma once
// The song page to show: a project's registered name and a song's file name.

#include <QString>

namespace tarno::app {

struct SongRoute {
  QString repoName;
  QString filename;
  bool operator==(const SongRoute&) const = default;
};

}  // namespace tarno::app
