#pragma once
// The song page to show: a project's registered name and a song's file name.
// A value type in QML too (songRoute).

#include <QMetaType>
#include <QString>

namespace tarno::app {

struct SongRoute {
  Q_GADGET
  Q_PROPERTY(QString repoName MEMBER repoName)
  Q_PROPERTY(QString filename MEMBER filename)

 public:
  QString repoName;
  QString filename;
  bool operator==(const SongRoute&) const = default;
};

}  // namespace tarno::app
