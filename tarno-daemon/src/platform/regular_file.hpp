#pragma once
// Reading a regular file: a saved set, or a file whose bytes are committed.
// Only a regular file is read; a FIFO or a device in its place is refused
// without blocking on it. Errors carry the system's text alone, for the
// caller to put its path in front.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "platform/fd.hpp"

namespace tarno::platform {

// Whether a symbolic link in the file's place is followed. A song file the
// daemon is about to act on is refused as a link: one planted in a project
// could lead to any file of the user's.
enum class Links { Follow, Refuse };

// An open regular file and its size when it was opened.
struct RegularFile {
  Fd fd;
  std::uint64_t size = 0;
};

// "Is a directory" for a folder, "not a regular file" for any other file
// that is not one (a link too, when links are refused), else the system's
// text when it cannot be opened.
Result<RegularFile> open_regular_file(const std::filesystem::path& path,
                                      Links links = Links::Follow);

// Reads from the file's position to its end in pieces of at most `piece`
// bytes, handing each to `take`; stops early when take returns false.
Result<void> read_pieces(const RegularFile& file, std::size_t piece,
                         const std::function<bool(std::string_view)>& take);

// Puts the file's position back at its start.
Result<void> rewind(const RegularFile& file);

// The whole of a regular file, in one buffer sized from the file.
Result<ByteBuffer> read_regular_file(const std::filesystem::path& path,
                                     Links links = Links::Follow);

}  // namespace tarno::platform
