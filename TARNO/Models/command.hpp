#pragma once
// The requests the app writes to tarno-daemon: one compact JSON object per
// line, absent keys left out (never null), present lists written even when
// empty.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarno::app {

struct IPCMergeKeySide {
  QString key_id;
  QString side;  // "from" or "into"
  bool operator==(const IPCMergeKeySide&) const = default;
};

struct IPCCommand {
  QString cmd;
  std::optional<QString> repo{};
  std::optional<QString> branch{};
  std::optional<QString> name{};
  std::optional<QString> message{};
  std::optional<QString> path{};
  std::optional<QString> file{};
  std::optional<QString> base{};
  std::optional<QString> head{};
  std::optional<QString> from{};
  std::optional<QString> to{};
  std::optional<QString> into{};
  std::optional<QString> conflict_id{};
  std::optional<QString> choice{};
  std::optional<QString> note{};
  std::optional<QStringList> approved_ids{};
  std::optional<std::vector<IPCMergeKeySide>> picks{};
  std::optional<std::vector<IPCMergeKeySide>> fallback_sides{};
  std::optional<QString> fingerprint{};
  std::optional<qint64> n{};  // how many items a listing gives at most
  bool operator==(const IPCCommand&) const = default;
};

// The command as one compact JSON object, without the line break.
QByteArray encodeCommand(const IPCCommand& command);

// "version_create": the note loses surrounding whitespace and line breaks and
// is left out when nothing remains.
IPCCommand versionCreateCommand(const QString& repo, const QString& name, const QString& note);

}  // namespace tarno::app
