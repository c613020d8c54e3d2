// Commits read in part: the header and the start of the message, so that a
// walk over history never inflates a message of hundreds of MiB whole.
#include "git/commit_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "git/detail.hpp"
#include "git/git.hpp"
#include "utf8.hpp"

namespace tarno::git {
namespace {

// Commits up to this size are read by libgit2 itself (which keeps the small
// ones in its cache); larger ones only as far as their message's start.
constexpr std::size_t kReadWhole = kMessageHead + 16 * 1024;
// A header past this size is no commit the daemon reads in part.
constexpr std::size_t kMaxHeader = std::size_t{1} << 20;
constexpr std::size_t kStreamPiece = 64 * 1024;
// Tags that name tags, followed at most this far.
constexpr int kMaxTagChain = 16;

Result<OdbPtr> object_store(git_repository& repo) {
  git_odb* raw = nullptr;
  if (int rc = git_repository_odb(&raw, &repo); rc < 0) return git_failure(rc);
  return OdbPtr(raw);
}

std::string_view without_leading_line_feeds(std::string_view message) {
  return message.substr(std::min(message.find_first_not_of('\n'), message.size()));
}

CommitHead head_of(const git_commit& commit) {
  CommitHead head;
  head.id = Oid(*git_commit_id(&commit));
  head.tree = Oid(*git_commit_tree_id(&commit));
  for (unsigned i = 0; i < git_commit_parentcount(&commit); ++i)
    head.parents.emplace_back(*git_commit_parent_id(&commit, i));
  head.time = static_cast<std::int64_t>(git_commit_time(&commit));
  const char* message = git_commit_message(&commit);
  const std::string_view text = message == nullptr ? std::string_view() : std::string_view(message);
  head.message = std::string(text.substr(0, kMessageHead));
  head.whole_message = text.size() <= kMessageHead;
  return head;
}

Result<CommitHead> read_whole(git_repository& repo, const Oid& id) {
  TARNO_TRY_ASSIGN(commit, detail::lookup_commit(repo, id.raw()));
  return head_of(*commit);
}

Result<Oid> oid_field(std::string_view line, std::string_view key, const Oid& commit) {
  auto id = Oid::parse(line.substr(key.size()));
  if (!id) return Error(fmt::format("commit {} has a malformed {}line", commit.hex(), key));
  return *id;
}

// The committer time out of "committer Name <mail> 1700000000 +0100".
std::int64_t committer_time(std::string_view line) {
  const std::size_t mail_end = line.rfind('>');
  if (mail_end == std::string_view::npos) return 0;
  std::string_view rest = line.substr(mail_end + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::int64_t time = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), time);
  return time;
}

// The fields of a commit object's text, read up to `text`'s end; `whole`
// says whether the text holds the whole object.
Result<CommitHead> parse_head(const Oid& id, std::string_view text, bool whole) {
  const std::size_t header_end = text.find("\n\n");
  if (header_end == std::string_view::npos) return Error(fmt::format("commit {} has no message", id.hex()));
  CommitHead head;
  head.id = id;
  bool has_tree = false;
  std::string_view header = text.substr(0, header_end + 1);
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    header.remove_prefix(end + 1);
    if (line.starts_with("tree ")) {
      TARNO_TRY_ASSIGN(tree, oid_field(line, "tree ", id));
      head.tree = tree;
      has_tree = true;
    } else if (line.starts_with("parent ")) {
      TARNO_TRY_ASSIGN(parent, oid_field(line, "parent ", id));
      head.parents.push_back(parent);
    } else if (line.starts_with("committer ")) {
      head.time = committer_time(line);
    }  // author, encoding, signatures and their continuation lines: not read
  }
  if (!has_tree) return Error(fmt::format("commit {} names no tree", id.hex()));
  const std::string_view message = without_leading_line_feeds(text.substr(header_end + 2));
  head.message = std::string(message.substr(0, kMessageHead));
  head.whole_message = whole && message.size() <= kMessageHead;
  return head;
}

}  // namespace

std::string_view CommitHead::first_line() const {
  std::string_view line = std::string_view(message).substr(0, message.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string CommitHead::shown_message() const {
  if (whole_message) return utf8::is_valid(message) ? message : std::string();
  const std::string_view start = utf8::prefix(message, message.size());
  if (!utf8::is_valid(start)) return {};
  return std::string(start) + "…";
}

Result<CommitHead> read_commit_head(git_repository& repo, const Oid& id) {
  TARNO_TRY_ASSIGN(odb, object_store(repo));
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (int rc = git_odb_read_header(&size, &type, odb.get(), &id.raw()); rc < 0) return git_failure(rc);
  if (type != GIT_OBJECT_COMMIT) return Error(fmt::format("{} is not a commit", id.hex()));
  if (size <= kReadWhole) return read_whole(repo, id);

  git_odb_stream* raw = nullptr;
  if (git_odb_open_rstream(&raw, &size, &type, odb.get(), &id.raw()) < 0) {
    git_error_clear();
    return read_whole(repo, id);  // packed: libgit2 reads only whole objects there
  }
  OdbStreamPtr stream(raw);
  std::string text;
  bool ended = false;
  auto piece = std::make_unique_for_overwrite<char[]>(kStreamPiece);
  const auto fill = [&](std::size_t want) -> Result<void> {
    while (!ended && text.size() < want) {
      const int got = git_odb_stream_read(stream.get(), piece.get(), kStreamPiece);
      if (got < 0) return git_failure(got);
      if (got == 0) ended = true;
      text.append(piece.get(), static_cast<std::size_t>(got));
    }
    return success();
  };
  std::size_t header_end = std::string::npos;
  while ((header_end = text.find("\n\n")) == std::string::npos) {
    // No header's end in sight: libgit2 reads it whole, and says what is wrong.
    if (ended || text.size() >= kMaxHeader) return read_whole(repo, id);
    TARNO_TRY(fill(text.size() + kStreamPiece));
  }
  // One byte past the message's start tells whether it goes on.
  TARNO_TRY(fill(header_end + 2 + kMessageHead + 1));
  return parse_head(id, text, ended);
}

Result<Oid> peeled_commit_id(git_repository& repo, const Oid& object) {
  TARNO_TRY_ASSIGN(odb, object_store(repo));
  Oid id = object;
  for (int depth = 0; depth < kMaxTagChain; ++depth) {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (int rc = git_odb_read_header(&size, &type, odb.get(), &id.raw()); rc < 0) return git_failure(rc);
    if (type == GIT_OBJECT_COMMIT) return id;
    if (type != GIT_OBJECT_TAG) break;
    git_tag* tag = nullptr;
    if (int rc = git_tag_lookup(&tag, &repo, &id.raw()); rc < 0) return git_failure(rc);
    TagPtr held(tag);
    id = Oid(*git_tag_target_id(tag));
  }
  return Error(fmt::format("{} does not lead to a commit", object.hex()));
}

Result<Oid> peeled_commit_id(git_reference& ref) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_resolve(&raw, &ref); rc < 0) return git_failure(rc);
  RefPtr direct(raw);
  auto id = peeled_commit_id(*git_reference_owner(direct.get()), Oid(*git_reference_target(direct.get())));
  if (!id) return Error(fmt::format("'{}' does not lead to a commit", git_reference_name(&ref)));
  return id;
}

std::optional<std::int64_t> branch_log_start(git_repository& repo, std::string_view branch) {
  // The oldest entry is the log's first line: "<old> <new> <name> <<mail>>
  // <time> <zone>\t<message>". Only its start is read, as a message may be
  // long (saves before the log kept first lines only).
  const std::filesystem::path log =
      std::filesystem::path(git_repository_commondir(&repo)) / "logs" / "refs" / "heads" / std::string(branch);
  std::ifstream in(log, std::ios::binary);
  std::string start(4096, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t end = start.find_first_of("\t\n");
  if (end == std::string::npos) return std::nullopt;
  const std::string_view entry = std::string_view(start).substr(0, end);
  if (entry.find('>') == std::string_view::npos) return std::nullopt;
  return committer_time(entry);
}

bool is_init_commit(const CommitHead& commit) {
  return commit.parents.empty() && commit.first_line() == kInitMessage;
}

}  // namespace tarno::git
