#pragma once
// The daemon's writes of song files that a crash may cut short. Each is noted
// in <state directory>/state/<project>/writes.json before the song file is
// touched and dropped once the write, and the variation change it belongs to,
// are done; the next start finishes what a crash left begun. Read and written
// only under the project's lock.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"

namespace tarno::handlers {

// A commit onto `branch` whose content the write carries to the disk. Noted
// before the commit is made: it is made once the branch has moved on from
// `parent`, and the write counts only while the branch tip holds it.
struct CarriedCommit {
  std::string branch;
  git::Oid parent;
  bool operator==(const CarriedCommit&) const = default;
};

struct PendingWrite {
  std::optional<git::Oid> blob;          // the bytes being put in the song's place; none: the file goes
  std::optional<std::string> variation;  // the song's branch once they are there
  bool whole_song = false;               // with the file, the song goes: its history and scope entry
  std::optional<CarriedCommit> carries;  // the commit the write follows
  bool operator==(const PendingWrite&) const = default;
};

// By song file name.
using PendingWrites = std::map<std::string, PendingWrite, std::less<>>;

// The project's noted writes; none when there is no journal. Fails when the
// journal cannot be read or is not one this build wrote.
Result<PendingWrites> load_pending_writes(std::string_view project);
// Replaces the journal; an empty one removes the file.
Result<void> save_pending_writes(std::string_view project, const PendingWrites& writes);

// Notes (or replaces) the write of one song.
Result<void> note_pending_write(std::string_view project, std::string_view file,
                                const PendingWrite& write);
// Drops the writes of these songs; a failure is logged, never returned: the
// next start then only finds them done.
void drop_pending_writes(std::string_view project, const std::vector<std::string>& files);

}  // namespace tarno::handlers
