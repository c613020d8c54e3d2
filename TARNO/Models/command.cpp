/*
 * Turns IPCCommand values into the daemon's JSON request text. encodeCommand always writes cmd,
 * then writes each optional field only when it is set. Unset fields are therefore absent rather
 * than null, and lists that are set are written even when empty. versionCreateCommand builds the
 * one command whose input is cleaned before encoding.
 */
#include "Models/command.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarno::app {
namespace {

QJsonArray sidesArray(const std::vector<IPCMergeKeySide>& sides) {
  QJsonArray array;
  for (const auto& side : sides)
    array.append(QJsonObject{{QStringLiteral("key_id"), side.key_id},
                             {QStringLiteral("side"), side.side}});
  return array;
}

}  // namespace

QByteArray encodeCommand(const IPCCommand& command) {
  QJsonObject object;
  object.insert(QStringLiteral("cmd"), command.cmd);
  auto text = [&](const char* key, const std::optional<QString>& value) {
    // An optional that holds an empty string is still written, as "".
    if (value) object.insert(QLatin1String(key), *value);
  };
  text("repo", command.repo);
  text("branch", command.branch);
  text("name", command.name);
  text("message", command.message);
  text("path", command.path);
  text("file", command.file);
  text("base", command.base);
  text("head", command.head);
  text("from", command.from);
  text("to", command.to);
  text("into", command.into);
  text("conflict_id", command.conflict_id);
  text("choice", command.choice);
  text("note", command.note);
  if (command.approved_ids)
    object.insert(QStringLiteral("approved_ids"), QJsonArray::fromStringList(*command.approved_ids));
  if (command.picks) object.insert(QStringLiteral("picks"), sidesArray(*command.picks));
  if (command.fallback_sides)
    object.insert(QStringLiteral("fallback_sides"), sidesArray(*command.fallback_sides));
  text("fingerprint", command.fingerprint);
  // Written only when set; a value of 0 is set and is written.
  if (command.n) object.insert(QStringLiteral("n"), *command.n);
  // Compact output contains no raw line breaks, because line breaks inside strings are escaped.
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

IPCCommand versionCreateCommand(const QString& repo, const QString& name, const QString& note) {
  IPCCommand command{.cmd = QStringLiteral("version_create"), .repo = repo, .name = name};
  // trimmed() strips whitespace at both ends, so "  hi\n" becomes "hi", and a note of only spaces
  // or newlines stays unset.
  QString trimmed = note.trimmed();
  if (!trimmed.isEmpty()) command.note = trimmed;
  return command;
}

}  // namespace tarno::app
