/*
 * Parses one daemon line into a DaemonEvent. The text overload parses the JSON object, and the
 * object overload chooses the variant by its "event" field. Field reads go through JsonFields,
 * which is checked once with failed() after the event is built, so every read in the chosen branch
 * runs before any error is reported.
 */
#include "Models/event.hpp"

#include "Models/json_fields.hpp"

namespace tarno::app {

Result<DaemonEvent> readEvent(QByteArrayView line) {
  auto object = parseObjectLine(line);
  // Parse errors get the same context label as field errors.
  if (!object) return object.error().context(QStringLiteral("Unreadable event"));
  return readEvent(object.value());
}

Result<DaemonEvent> readEvent(const QJsonObject& object) {
  JsonFields f(object);
  QString name = f.text("event");
  // A name that matches none of the branches below stays Unknown and keeps the name, instead of
  // failing.
  DaemonEvent event = events::Unknown{.event = name};
  if (name == u"save_detected")
    event = events::SaveDetected{.repo = f.text("repo"),
                                 .path = f.optText("path"),
                                 .commit = f.text("commit"),
                                 .deltaCount = f.integer("delta_count")};
  else if (name == u"error")
    event = events::Error{.message = f.text("message")};
  else if (name == u"discovery_changed")
    event = events::DiscoveryChanged{.discovered = f.integer("discovered")};
  else if (name == u"project_changed")
    event = events::ProjectChanged{.repo = f.text("repo"),
                                   .path = f.optText("path"),
                                   .file = f.optText("file"),
                                   .to = f.optText("to"),
                                   .change = f.text("change")};
  // This check covers every read, so one missing or mistyped field in the chosen branch fails the
  // whole event.
  if (f.failed()) return f.failure().context(QStringLiteral("Unreadable event"));
  return event;
}

}  // namespace tarno::app
