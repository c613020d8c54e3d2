#pragma once
// One event line of the daemon, read as the case its "event" names; any other
// name gives Unknown (the daemon's "conflict_found" arrives that way).

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

#include "result.hpp"

namespace tarno::app {

namespace events {

struct SaveDetected {
  QString repo;
  std::optional<QString> path{};
  QString commit;
  qint64 deltaCount = 0;
  bool operator==(const SaveDetected&) const = default;
};
// The daemon's list of discovered folders changed without a request (its
// start-up search found some): the status holds them.
struct DiscoveryChanged {
  qint64 discovered = 0;
  bool operator==(const DiscoveryChanged&) const = default;
};
// A command changed a project outside the save pipeline (another client's
// init, switch or rename among them): its status and pages are stale.
struct ProjectChanged {
  QString repo;
  std::optional<QString> path{};
  std::optional<QString> file{};
  std::optional<QString> to{};  // a renamed song's new name
  QString change;  // the command that made it
  bool operator==(const ProjectChanged&) const = default;
};
struct Error {
  QString message;
  bool operator==(const Error&) const = default;
};
struct Unknown {
  QString event;
  bool operator==(const Unknown&) const = default;
};

}  // namespace events

using DaemonEvent =
    std::variant<events::SaveDetected, events::Error, events::Unknown, events::DiscoveryChanged,
                 events::ProjectChanged>;

Result<DaemonEvent> readEvent(QByteArrayView line);
// The same for a line already parsed (by parseObjectLine).
Result<DaemonEvent> readEvent(const QJsonObject& object);

}  // namespace tarno::app
