/*
 * Turns a Response into one compact JSON line for the control socket. serialize opens an object,
 * writes "type" from the held kind's kType, then lets overload resolution pick that kind's
 * write_payload. Payload fields holding records go through write_record, and vectors go through
 * ReplyWriter::array, whose item overloads send each element to write_record or to its own model's
 * write_json. A path that is not UTF-8 is written as null and leaves a fault in the writer. finish
 * reports that fault, or any non-UTF-8 text in the built line, before appending anything, and
 * reply_line turns such a failure into an error reply and adds the line feed.
 */
#include "models/response.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "json/json.hpp"
#include "utf8.hpp"

namespace tarno::models {

namespace {

namespace fs = std::filesystem;

// Each write_record writes one record as a JSON object whose keys follow the struct's members. An
// optional member either keeps its key with null or has its key left out, as each overload shows.
void write_record(ReplyWriter& out, const VariationInfo& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("is_current").boolean(v.is_current);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const SongVersionRef& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("commit").string(v.commit);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const FileState& v) {
  out.json.begin_object();
  out.json.key("filename").string(v.filename);
  out.json.key("branch").string(v.branch);
  out.json.key("is_modified").boolean(v.is_modified);
  out.json.key("last_version");
  // last_version is written directly rather than through item, since no item overload takes a
  // SongVersionRef. Its key is always present, null when there is none.
  if (v.last_version) {
    write_record(out, *v.last_version);
  } else {
    out.json.null();
  }
  out.json.key("changed_since_version").boolean(v.changed_since_version);
  // last_saved, head_commit and last_change_commit also keep their keys, with null for none.
  out.json.key("last_saved");
  out.optional_int(v.last_saved);
  out.json.key("variations");
  out.array(v.variations);
  out.json.key("head_commit");
  if (v.head_commit)
    out.json.string(*v.head_commit);
  else
    out.json.null();
  out.json.key("last_change_commit");
  if (v.last_change_commit)
    out.json.string(*v.last_change_commit);
  else
    out.json.null();
  out.json.key("last_saved_is_registration").boolean(v.last_saved_is_registration);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const RepoStatus& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("path");
  // A path that is not UTF-8 writes null here and sets the writer's fault, so finish fails the
  // whole reply instead of sending this record with a null path.
  out.path(v.path);
  out.json.key("current_branch").string(v.current_branch);
  out.json.key("head_commit").string(v.head_commit);
  out.json.key("head_message").string(v.head_message);
  out.json.key("is_dirty").boolean(v.is_dirty);
  out.json.key("file_states");
  out.array(v.file_states);
  out.json.key("size_bytes").number(v.size_bytes);
  out.json.key("created_at");
  out.optional_int(v.created_at);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const BranchInfo& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("is_current").boolean(v.is_current);
  out.json.key("head_commit").string(v.head_commit);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const CommitInfo& v) {
  out.json.begin_object();
  out.json.key("id").string(v.id);
  out.json.key("message").string(v.message);
  out.json.key("timestamp").number(v.timestamp);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const TagInfo& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("commit").string(v.commit);
  // created's key is left out when there is none, unlike FileState's null keys. When present it is
  // a number, whereas VersionInfo's created is a text.
  if (v.created) out.json.key("created").number(*v.created);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const GraphNode& v) {
  out.json.begin_object();
  out.json.key("id").string(v.id);
  // The member short_id goes out under the key "short".
  out.json.key("short").string(v.short_id);
  out.json.key("message").string(v.message);
  out.json.key("timestamp").number(v.timestamp);
  out.json.key("parents");
  out.array(v.parents);
  out.json.key("lane").number(v.lane);
  out.json.key("variation").string(v.variation);
  out.json.key("is_merge").boolean(v.is_merge);
  out.json.key("is_tip").boolean(v.is_tip);
  if (v.version) out.json.key("version").string(*v.version);
  // registration is written only when true, and then always as true, so readers see either true or
  // no key.
  if (v.registration) out.json.key("registration").boolean(true);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const VersionSongInfo& v) {
  out.json.begin_object();
  out.json.key("file").string(v.file);
  out.json.key("variation").string(v.variation);
  out.json.key("commit").string(v.commit);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const VersionInfo& v) {
  out.json.begin_object();
  out.json.key("name").string(v.name);
  out.json.key("created").string(v.created);
  if (v.note) out.json.key("note").string(*v.note);
  out.json.key("songs");
  out.array(v.songs);
  out.json.end_object();
}

void write_record(ReplyWriter& out, const DiscoveredProjectInfo& v) {
  out.json.begin_object();
  out.json.key("path");
  out.path(v.path);
  out.json.key("name").string(v.name);
  out.json.key("als_files");
  out.array(v.als_files);
  out.json.end_object();
}

// Each kind's payload keys, after "type".
void write_payload(ReplyWriter&, const replies::Ok&) {}

void write_payload(ReplyWriter& out, const replies::Status& v) {
  out.json.key("repos");
  out.array(v.repos);
  // discovered is left out when empty, so a status with nothing found carries only repos.
  if (!v.discovered.empty()) {
    out.json.key("discovered");
    out.array(v.discovered);
  }
}

void write_payload(ReplyWriter& out, const replies::Branches& v) {
  out.json.key("branches");
  out.array(v.branches);
}

void write_payload(ReplyWriter& out, const replies::DiffResult& v) {
  out.json.key("deltas");
  out.array(v.deltas);
  out.json.key("summaries");
  out.array(v.summaries);
}

void write_payload(ReplyWriter& out, const replies::MergeResult& v) {
  out.json.key("conflicts");
  out.array(v.conflicts);
  out.json.key("auto_merged").number(v.auto_merged);
  // degrade_reason is left out when there is none and skipped when it is empty. conflicts and
  // auto_merged are always written, even as [] and 0.
  if (v.degrade_reason) out.json.key("degrade_reason").string(*v.degrade_reason);
  if (!v.skipped.empty()) {
    out.json.key("skipped");
    out.array(v.skipped);
  }
}

void write_payload(ReplyWriter& out, const replies::MergePreviewResult& v) {
  out.json.key("additions").number(v.additions);
  out.json.key("benign").number(v.benign);
  out.json.key("removals");
  out.array(v.removals);
  out.json.key("overwrites");
  out.array(v.overwrites);
}

void write_payload(ReplyWriter& out, const replies::MergePendingState& v) {
  out.json.key("from");
  // from and into are always present, null for none, while reason is left out when there is none.
  out.optional_string(v.from);
  out.json.key("into");
  out.optional_string(v.into);
  out.json.key("conflicts");
  out.array(v.conflicts);
  if (v.reason) out.json.key("reason").string(*v.reason);
}

void write_payload(ReplyWriter& out, const replies::MergePlanResult& v) {
  out.json.key("changes");
  out.array(v.changes);
  out.json.key("picks");
  out.array(v.picks);
  out.json.key("fallbacks");
  out.array(v.fallbacks);
  out.json.key("clean").boolean(v.clean);
  out.json.key("fingerprint").string(v.fingerprint);
}

void write_payload(ReplyWriter& out, const replies::Log& v) {
  out.json.key("commits");
  out.array(v.commits);
}

void write_payload(ReplyWriter& out, const replies::SongGraph& v) {
  out.json.key("nodes");
  out.array(v.nodes);
  out.json.key("lanes");
  out.array(v.lanes);
  out.json.key("current").string(v.current);
  out.json.key("total").number(v.total);
  out.json.key("saves").number(v.saves);
}

void write_payload(ReplyWriter& out, const replies::Tags& v) {
  out.json.key("tags");
  out.array(v.tags);
}

void write_payload(ReplyWriter& out, const replies::Versions& v) {
  out.json.key("versions");
  out.array(v.versions);
}

void write_payload(ReplyWriter& out, const replies::Discovered& v) {
  out.json.key("projects");
  out.array(v.projects);
}

void write_payload(ReplyWriter& out, const replies::WatchPaths& v) {
  out.json.key("paths");
  out.array(v.paths);
}

void write_payload(ReplyWriter& out, const replies::LaunchdInfo& v) {
  out.json.key("installed").boolean(v.installed);
}

void write_payload(ReplyWriter& out, const replies::SongVersionRestored& v) {
  out.json.key("file").string(v.file);
  out.json.key("name").string(v.name);
}

void write_payload(ReplyWriter& out, const replies::VariationDeleted& v) {
  out.json.key("file").string(v.file);
  out.json.key("name").string(v.name);
}

void write_payload(ReplyWriter& out, const replies::SongRenamed& v) {
  out.json.key("from").string(v.from);
  out.json.key("to").string(v.to);
}

void write_payload(ReplyWriter& out, const replies::ProjectRenamed& v) {
  out.json.key("name").string(v.name);
}

void write_payload(ReplyWriter& out, const replies::VariationRenamed& v) {
  out.json.key("file").string(v.file);
  out.json.key("from").string(v.from);
  out.json.key("to").string(v.to);
}

void write_payload(ReplyWriter& out, const replies::SongDeleted& v) {
  out.json.key("file").string(v.file);
}

void write_payload(ReplyWriter& out, const replies::Error& v) {
  out.json.key("message").string(v.message);
}

}  // namespace

// ---- ReplyWriter --------------------------------------------------------------

void ReplyWriter::path(const fs::path& value) {
  // The path's native bytes are checked as they are, with no conversion.
  const std::string& text = value.native();
  if (!utf8::is_valid(text)) {
    // Only the first fault is kept. Later bad paths still write null, so the JSON stays well
    // formed even though the reply will fail.
    if (!fault) fault = Error("path contains invalid UTF-8 characters");
    json.null();
    return;
  }
  json.string(text);
}

void ReplyWriter::optional_string(const std::optional<std::string>& value) {
  if (value) {
    json.string(*value);
  } else {
    json.null();
  }
}

void ReplyWriter::optional_int(const std::optional<std::int64_t>& value) {
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

void ReplyWriter::item(const std::string& value) { json.string(value); }
void ReplyWriter::item(const fs::path& value) { path(value); }
// Records from the delta and merge models write through their own write_json on the bare
// json::Writer, so they cannot reach path() or fault. Any text they write that is not UTF-8 is
// caught only by the whole-text check in finish.
void ReplyWriter::item(const SemanticDelta& value) { write_json(json, value); }
void ReplyWriter::item(const DeltaSummary& value) { write_json(json, value); }
void ReplyWriter::item(const MergeConflict& value) { write_json(json, value); }
void ReplyWriter::item(const MergePlanChange& value) { write_json(json, value); }
void ReplyWriter::item(const MergePlanPick& value) { write_json(json, value); }
void ReplyWriter::item(const MergePlanFallback& value) { write_json(json, value); }
// Records declared in the response header go through write_record above, which can use path() and
// the optional helpers.
void ReplyWriter::item(const RepoStatus& value) { write_record(*this, value); }
void ReplyWriter::item(const FileState& value) { write_record(*this, value); }
void ReplyWriter::item(const VariationInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const BranchInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const CommitInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const TagInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const GraphNode& value) { write_record(*this, value); }
void ReplyWriter::item(const VersionInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const VersionSongInfo& value) { write_record(*this, value); }
void ReplyWriter::item(const DiscoveredProjectInfo& value) { write_record(*this, value); }

Result<void> ReplyWriter::finish(std::string& out) {
  // The path fault is reported before the text check, so a bad path gives its own message. Either
  // way nothing is appended and out keeps its earlier contents.
  if (fault) return std::move(*fault);
  // Texts from the repository or a set are not checked on their way in, so the
  // whole line is checked once here: nothing that is not UTF-8 leaves.
  if (!utf8::is_valid(json.text())) return Error("text contains invalid UTF-8 characters");
  out += json.text();
  return success();
}

// ---- Response -----------------------------------------------------------------

std::string_view Response::type() const {
  // kType is a static member of each alternative. decltype of the lambda parameter is a const
  // reference, so remove_cvref_t is needed to name the type.
  return std::visit([](const auto& reply) { return std::remove_cvref_t<decltype(reply)>::kType; },
                    kind);
}

Result<void> Response::serialize(std::string& out) const {
  ReplyWriter writer;
  // "type" is always the first key, written before any payload key, whatever the kind.
  writer.json.begin_object();
  std::visit(
      [&](const auto& reply) {
        writer.json.key("type").string(std::remove_cvref_t<decltype(reply)>::kType);
        write_payload(writer, reply);
      },
      kind);
  writer.json.end_object();
  // The writer is local and finish appends only on success, so a failed reply leaves out exactly
  // as the caller passed it.
  return writer.finish(out);
}

Response error_response(std::string message) {
  return Response(replies::Error{.message = std::move(message)});
}

Response error_response(std::string_view prefix, const Error& error) {
  // The prefix is joined to the message with nothing between them, so it must carry its own
  // separator.
  return error_response(std::string(prefix) + error.message());
}

std::string reply_line(const Response& response) {
  std::string line;
  if (auto written = response.serialize(line); !written) {
    line.clear();
    // The fault text names no value, so this reply always writes.
    (void)error_response("Reply could not be written: " + written.error().message())
        .serialize(line);
  }
  // The line feed is added after either the reply or its fallback, so each request yields exactly
  // one line.
  line += '\n';
  return line;
}

}  // namespace tarno::models
