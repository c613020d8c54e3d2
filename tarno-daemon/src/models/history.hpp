#pragma once
// The records of a repository's branches and commits, one form for the git
// store that lists them and the replies that carry them. Plain values.

#include <cstdint>
#include <string>

namespace tarno::models {

// One local branch.
struct BranchInfo {
  std::string name{};         // short name, without refs/heads/
  bool is_current = false;    // HEAD is on it
  std::string head_commit{};  // 40 hex digits, or empty when the tip is not a commit
  bool operator==(const BranchInfo&) const = default;
};

// One commit of a log.
struct CommitInfo {
  std::string id{};
  std::string message{};
  std::int64_t timestamp = 0;  // committer time, Unix seconds
  bool operator==(const CommitInfo&) const = default;
};

}  // namespace tarno::models
