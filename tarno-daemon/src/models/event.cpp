/*
 * Turns an Event into one compact JSON object. serialize opens the object and visits the variant.
 * The visit writes the held alternative's kEvent under "event", then calls the write_payload
 * overload chosen by that alternative's type to add its fields. ReplyWriter::finish appends the
 * result to the caller's string. event_line adds the line feed and stays empty when finish fails.
 */
#include "models/event.hpp"

#include "json/json.hpp"
#include "models/response.hpp"

namespace tarno::models {

namespace {

void write_payload(ReplyWriter& out, const events::SaveDetected& v) {
  out.json.key("repo").string(v.repo);
  out.json.key("path");
  out.path(v.path);
  out.json.key("commit").string(v.commit);
  out.json.key("delta_count").number(v.delta_count);
}

void write_payload(ReplyWriter& out, const events::ConflictFound& v) {
  out.json.key("repo").string(v.repo);
  out.json.key("conflicts");
  out.array(v.conflicts);
}

void write_payload(ReplyWriter& out, const events::Error& v) {
  out.json.key("message").string(v.message);
}

void write_payload(ReplyWriter& out, const events::DiscoveryChanged& v) {
  out.json.key("discovered").number(v.discovered);
}

void write_payload(ReplyWriter& out, const events::ProjectChanged& v) {
  out.json.key("repo").string(v.repo);
  out.json.key("path");
  out.path(v.path);
  out.json.key("file");
  // "file" is always written, as null when the command named no song; "to" is left out entirely
  // when absent.
  if (v.file)
    out.json.string(*v.file);
  else
    out.json.null();
  if (v.to) out.json.key("to").string(*v.to);
  out.json.key("change").string(v.change);
}

}  // namespace

std::string_view Event::name() const {
  return std::visit([](const auto& event) { return std::remove_cvref_t<decltype(event)>::kEvent; },
                    kind);
}

Result<void> Event::serialize(std::string& out) const {
  ReplyWriter writer;
  writer.json.begin_object();
  std::visit(
      [&](const auto& event) {
        // The tag comes from the alternative's type, so it always matches what name() returns for
        // the same event.
        writer.json.key("event").string(std::remove_cvref_t<decltype(event)>::kEvent);
        write_payload(writer, event);
      },
      kind);
  writer.json.end_object();
  return writer.finish(out);
}

std::string event_line(const Event& event) {
  std::string line;
  // On failure the line is returned empty, without a lone line feed.
  if (!event.serialize(line)) return {};
  line += '\n';
  return line;
}

}  // namespace tarno::models
