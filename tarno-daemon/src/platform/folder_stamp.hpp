#pragma once
// A stamp of files as they stand: a digest of every entry's name, inode,
// kind, size and times. Two stamps that match saw the same files, unless a
// change fell within the file system's timestamp resolution of the first
// one; `settled` tells when that can no longer happen. The walk that stamps
// a folder also sums its sizes, so one pass serves both.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "digest/digest.hpp"

namespace tarno::platform {

// How old the newest time in a stamp must be before the stamp is trusted:
// wider than the coarsest file system's timestamps (FAT keeps two seconds).
inline constexpr std::chrono::seconds kSettleTime{3};

struct Stamp {
  digest::Hasher hasher;
  std::int64_t newest_ns = 0;  // newest modification or change time met
};

struct FolderWalk {
  // Bytes below the folder without any `.git`; links count at their own length.
  std::uint64_t size_bytes = 0;
  // A `.git` below the top: another repository, whose own state the walk skips.
  bool nested_repo = false;
};

// Adds one file, links followed; a missing or unreadable file is a state too.
void stamp_file(Stamp& stamp, const std::filesystem::path& path);
// Adds the folder and everything below it, never entering `.git` entries nor
// following links. An explicit stack, so deep trees cannot exhaust the stack.
FolderWalk stamp_folder(Stamp& stamp, const std::filesystem::path& root);
// Whether every time the stamp met is old enough that a later change cannot
// carry the same time.
bool settled(const Stamp& stamp, std::chrono::system_clock::time_point now);

}  // namespace tarno::platform
