#pragma once
// Saves of a song graph, written the short way in the graph tests.

#include <optional>

#include "Models/records.hpp"

namespace tarno::shell::test {

inline app::SongGraphNode graphNode(const char* id, qint64 lane, QStringList parents = {}, bool merge = false,
                                    std::optional<QString> version = std::nullopt) {
  app::SongGraphNode n;
  n.id = QString::fromUtf8(id);
  n.lane = lane;
  n.parents = std::move(parents);
  n.isMerge = merge;
  n.version = std::move(version);
  return n;
}

}  // namespace tarno::shell::test
