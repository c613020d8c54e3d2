#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarno::platform {

namespace {

Error system_error(int err) { return Error(std::strerror(err)); }

// Reads into `out` until it is full or the file ends; the count read.
Result<std::size_t> read_some(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file
  // reads the same either way.
  const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (!fd && errno == ELOOP && links == Links::Refuse) return Error("not a regular file");
  if (!fd) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<void> read_pieces(const RegularFile& file, std::size_t piece,
                         const std::function<bool(std::string_view)>& take) {
  auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  for (;;) {
    TARNO_TRY_ASSIGN(got, read_some(file.fd.get(), buffer.get(), piece));
    if (got == 0 || !take(std::string_view(buffer.get(), got))) return success();
  }
}

Result<void> rewind(const RegularFile& file) {
  if (::lseek(file.fd.get(), 0, SEEK_SET) < 0) return system_error(errno);
  return success();
}

Result<ByteBuffer> read_regular_file(const std::filesystem::path& path, Links links) {
  TARNO_TRY_ASSIGN(file, open_regular_file(path, links));
  ByteBuffer bytes;
  // One byte past the size: a file that grew since is read to its end too.
  bytes.resize_for_overwrite(static_cast<std::size_t>(file.size) + 1);
  std::size_t filled = 0;
  for (;;) {
    TARNO_TRY_ASSIGN(got, read_some(file.fd.get(), bytes.data() + filled, bytes.size() - filled));
    filled += got;
    if (filled < bytes.size()) break;
    bytes.resize_for_overwrite(bytes.size() * 2);
  }
  bytes.resize_for_overwrite(filled);
  return bytes;
}

}  // namespace tarno::platform
